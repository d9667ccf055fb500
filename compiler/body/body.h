// The body compile: every function's statements into instructions.
//
// `finish_compile` compiles every body twice: the first pass finds every
// local and global, the local-kind analysis (kinds/) runs between the
// passes, and the second pass compiles with all of them known. A statement
// that cannot be compiled so that running it gives the right answer is
// refused: its code becomes a stop that ends a run there. The statement and
// expression compilers (statements.h), objects (objects.h), protected
// blocks, line marks and register sharing are this phase's parts; the
// strict rules (strict/) and the forms of eval text (eval/) are applied from
// inside it.
//
// Hands to the link step: the builder's code with its call patches, every
// function's frame, register mask and flags, and the UNUSABLE flag spread
// over callers.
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

// Spreads the UNUSABLE flag from refused functions to their callers (calls
// by name, listed callees, and calls by method name of any method that is
// UNUSABLE) until nothing changes; counts in `dispatch_poisoned` the
// functions made unusable through a method name.
void propagate_unusable(ProgramBuilder& b);

}  // namespace vesk
