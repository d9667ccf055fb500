// Small helpers the statement and expression compilers share: a scope that
// gives back the temporaries a construct used, and `emit` with operands
// that may arrive as wider integers.
#pragma once

#include <cstdint>

#include "compiler/core.h"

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

}  // namespace vesk
