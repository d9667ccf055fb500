// Expansions of the opcode list: the info table, names and jump relocation.
#include "vm/opcodes.h"

namespace vesk {

// Rows expand in the same list order that numbers the enum, so an opcode byte indexes its own row.
const OpcodeInfo kOpcodeInfo[kOpcodeCount] = {
#define VESK_OPCODE_INFO(name, ops, dk, flags, meaning) {#name, ops, DKind::dk, flags, meaning},
    VESK_OPCODES(VESK_OPCODE_INFO)
#undef VESK_OPCODE_INFO
};

// The cast picks the byte overload; without it this would call itself endlessly.
std::string_view opcode_name(Opcode op) { return opcode_name(static_cast<uint8_t>(op)); }

std::string_view opcode_name(uint8_t op) { return op < kOpcodeCount ? kOpcodeInfo[op].name : "?"; }

void relocate_jumps(Instruction* instructions, size_t count, int32_t offset) {
  for (size_t i = 0; i < count; ++i) {
    Instruction& ins = instructions[i];
    if (ins.op < kOpcodeCount && (kOpcodeInfo[ins.op].flags & OPF_JUMP)) {
      // Unsigned addition wraps where signed overflow would be undefined; d 12 with offset -5
      // still gives 7.
      ins.d = static_cast<int32_t>(static_cast<uint32_t>(ins.d) + static_cast<uint32_t>(offset));
    }
  }
}

}  // namespace vesk
