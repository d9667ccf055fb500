// The instruction listing of `dis`: each function's header and named
// registers, then every instruction in fixed-width columns. Pure over the
// opcode list and the compiled program's tables; the writer is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/opcodes.h"

namespace vesk {

// A named register of a function.
struct ListingLocal {
  std::string_view name;
  uint8_t reg = 0;
  uint8_t kind = 0;  // low three bits: 0 unknown, 1 int, 2 list, 3 str, 4 ref
};

// What the listing shows of one function.
struct ListingFunction {
  std::string_view name;
  uint32_t entry = 0;
  uint8_t frame = 0;
  uint32_t mask_id = 0;
  uint64_t mask = 0;
  uint8_t return_kind = 0;
  const ListingLocal* locals = nullptr;
  uint64_t local_count = 0;
};

// Appends one instruction line ("   0  loadi      a=1  b=0  c=0  d=5\n").
void append_instruction_line(std::string& out, uint32_t index, const Instruction& ins);

// Writes the whole listing through `write` (false stops it: a write error).
bool write_disassembly(const ListingFunction* functions, uint64_t function_count, const Instruction* code,
                       uint64_t code_length, bool (*write)(void* context, std::string_view text), void* context);

}  // namespace vesk
