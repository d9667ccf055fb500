// The opcode numbers the compiler emits, by mnemonic, as plain bytes: one
// constant per row of the shared opcode list.
#pragma once

#include <cstdint>

#include "vm/opcodes.h"

namespace vesk::op {

#define VESK_COMPILER_OPCODE(name, ops, dk, flags, meaning) \
  inline constexpr uint8_t name = static_cast<uint8_t>(::vesk::Opcode::name);
VESK_OPCODES(VESK_COMPILER_OPCODE)
#undef VESK_COMPILER_OPCODE

static_assert(call == 34 && loadk == 50 && trap == 62 && jnone == 106, "the fixed opcode numbering");

}  // namespace vesk::op
