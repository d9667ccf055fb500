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

inline constexpr CompoundOp kCompoundOps[] = {
    {"+=", op::add}, {"-=", op::sub}, {"*=", op::mul}, {"/=", op::div},  {"%=", op::mod},
    {"&=", op::band}, {"|=", op::bor}, {"^=", op::bxor}, {"<<=", op::shl}, {">>=", op::shr},
};

}  // namespace vesk
