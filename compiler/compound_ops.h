// The compound assignment operators (`+=`, `-=`, ...) and the instruction
// each one applies to the old value and the new one.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/opcode_numbers.h"

namespace vesk {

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
