// The operands that index without a table of their own.
#include "image/code_check.h"

#include "vm/limits.h"

namespace vesk {

bool operands_fit(const Instruction& ins, const OperandBounds& bounds) {
  const uint64_t d = uint32_t(ins.d);
  if (kOpcodeInfo[ins.op].d_kind == DKind::Slot) return d < bounds.slots;
  switch (Opcode(ins.op)) {
    case Opcode::bcall:
    case Opcode::ncall:
      // R[b] .. R[b+c-1]
      return uint32_t(ins.b) + ins.c <= kActivationRegisters;
    case Opcode::dvclr:
      // R[a] .. R[a+b-1]
      return uint32_t(ins.a) + ins.b <= kActivationRegisters;
    case Opcode::trap:
      // d > 0: the cause is R[d-1]
      return ins.d >= 0 && d <= kActivationRegisters;
    case Opcode::vnew:
      return ins.d >= 0 && (d <= bounds.code || d <= kRoomWithoutCode);
    case Opcode::call:
      return ins.c < kMaskSlots || ins.c == kNoMaskSlot;
    default:
      return true;
  }
}

}  // namespace vesk
