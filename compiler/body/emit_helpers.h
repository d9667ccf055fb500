// Small helpers the statement and expression compilers share: scopes that
// give back the temporaries a construct used and undo the compile-state
// changes it made, `emit` with operands that may arrive as wider integers,
// and the compound assignment operators.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/core.h"
#include "compiler/opcode_numbers.h"
#include "compiler/program_records.h"

namespace vesk {

// Restores the next free temporary when a construct is done with its own.
struct TempMark {
  ProgramBuilder& b;
  uint8_t saved;
  explicit TempMark(ProgramBuilder& builder) : b(builder), saved(builder.next_temp) {}
  ~TempMark() { b.next_temp = saved; }
};

// emit_instruction with operands a, b and c cut to their 8 bits.
inline Err emit(ProgramBuilder& b, uint8_t op, uint32_t a, uint32_t bb, uint32_t c, int32_t d,
                uint32_t* at = nullptr) {
  return emit_instruction(b, op, uint8_t(a), uint8_t(bb), uint8_t(c), d, at);
}

// --- Compile-state guards ---------------------------------------------------
//
// Scoped changes to the builder's compile state, undone when the statement
// or expression that made them is compiled.

// Counts the statements and expressions open around the one being compiled.
struct NestingGuard {
  ProgramBuilder& b;
  explicit NestingGuard(ProgramBuilder& builder) : b(builder) { ++b.nesting; }
  ~NestingGuard() { --b.nesting; }
};

// Keeps the register floor raised while a construct holds values in
// registers across the statements it encloses.
struct FloorGuard {
  ProgramBuilder& b;
  uint8_t saved;
  FloorGuard(ProgramBuilder& builder, uint8_t floor) : b(builder), saved(builder.register_floor) {
    if (b.register_floor < floor) b.register_floor = floor;
  }
  ~FloorGuard() { b.register_floor = saved; }
};

// --- Compound assignment operators ------------------------------------------
//
// The compound assignment operators (`+=`, `-=`, ...) and the instruction
// each one applies to the old value and the new one.

struct CompoundOp {
  std::string_view written;
  uint8_t code;
};

// The grammar also reads &=, |=, ^=, <<=, >>=, **= and ^^=; they have no
// arithmetic here, and an assignment written with one is refused.
inline constexpr CompoundOp kCompoundOps[] = {
    {"+=", op::add}, {"-=", op::sub}, {"*=", op::mul}, {"/=", op::div}, {"%=", op::mod},
};

// The d operand of a compound assignment's instruction. Only `add` takes the
// compound mark: 1 when the destination holds the target's value, 2 when it is
// a temporary loaded from a global. Every other operator gets 0: on `sub` a d of
// 1 means a unary minus (0 - x, or "neg" on an object), so x -= y would store -y,
// and `mul`, `div` and `mod` have no d at all.
inline constexpr int32_t compound_mark(const CompoundOp& c, bool global) {
  return c.code == op::add ? (global ? 2 : 1) : 0;
}

}  // namespace vesk
