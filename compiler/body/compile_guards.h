// Scoped changes to the builder's compile state, undone when the statement
// or expression that made them is compiled.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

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

}  // namespace vesk
