// Emission: the one place where instructions are appended, with the source
// line and file of each kept in two parallel lists.
#include "compiler/core.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

Err emit_instruction(ProgramBuilder& b, uint8_t op, uint8_t a, uint8_t bb, uint8_t c, int32_t d, uint32_t* index) {
  // Registers that borrow a container for a write must be reset by every
  // handler that is open around them.
  if (op == op::vgetw || op == op::gattrw || op == op::ggetw) {
    for (RegisterSet& set : b.written_register_sets) set.set(a);
  }
  uint64_t n = b.code.count;
  if (!b.code.reserve(b.allocator, n + 1) || !b.instruction_lines.reserve(b.allocator, n + 1) ||
      !b.instruction_files.reserve(b.allocator, n + 1)) {
    return Err::OutOfMemory;
  }
  b.code.push(b.allocator, encode_instruction(op, a, bb, c, d));
  b.instruction_lines.push(b.allocator, b.current_line);
  b.instruction_files.push(b.allocator, b.current_file);
  if (index != nullptr) *index = uint32_t(n);
  return Err::Ok;
}

void patch_d(ProgramBuilder& b, uint32_t at, int32_t d) { b.code[at] = with_d(b.code[at], d); }

void cut_code(ProgramBuilder& b, uint64_t n) {
  b.code.truncate(n);
  b.instruction_lines.truncate(n);
  b.instruction_files.truncate(n);
}

}  // namespace vesk
