// Compiling function bodies into instructions.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Compiles the body of function `index`; a refused statement becomes a stop
// when the builder keeps going. Fails with OutOfMemory, or Unsupported when
// a statement was refused and the builder neither keeps going nor collects.
Err compile_function_body(ProgramBuilder& b, uint32_t index);
// Compiles every function the compile added, once.
Err compile_function_bodies(ProgramBuilder& b);
// Compiles every body twice: the first pass finds the locals and globals,
// the second compiles with all of them known.
Err finish_compile(ProgramBuilder& b);

}  // namespace vesk
