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

}  // namespace vesk
