// The operands of an instruction that index without a table of their own.
//
// The readers of images and prefixes check each d operand against the table
// its kind names (constants, names, globals, classes, instructions). These
// are the rest: an attribute slot, checked against the widest class; the
// register ranges an instruction reaches past its own operand bytes (the
// arguments of a builtin or a named call, the registers a `dvclr` clears, a
// `trap`'s cause register); a list's room, which the machine allocates at
// once; and a call's mask slot. A register named by one operand byte needs
// no check: every frame may name 256 registers from its base.
#pragma once

#include <cstdint>

#include "vm/opcodes.h"

namespace vesk {

struct OperandBounds {
  uint64_t code = 0;   // instructions in the program
  uint64_t slots = 0;  // attribute slots of the widest class
};

// A list literal's room is at most the program's length (each item is
// pushed by an instruction of its own), or this many values.
inline constexpr uint64_t kRoomWithoutCode = 65536;

// Whether the operands above of `ins` are inside their bounds.
bool operands_fit(const Instruction& ins, const OperandBounds& bounds);

}  // namespace vesk
