// The compiler: syntax trees of a loaded program in, a linked program of
// register-machine instructions out.
//
// A compile registers every file's definitions (functions, classes,
// top-level statements), lays out classes, compiles every body twice (the
// first pass finds every local and global, the second compiles with all of
// them known) and links. A statement that cannot be compiled so that running
// it gives the right answer is refused: its code becomes a stop that ends
// the run there with "Vesk refused this statement (...)", and the rest of the
// program compiles. The trade-off chosen: a form the compiler does not know
// is always refused, never compiled approximately.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "compiler/run_tables.h"
#include "compiler/status.h"

namespace vesk {

// Compiles the files whose syntax trees are `roots` (main file first) into
// `out`, with every list allocated from `allocator` (out borrows them and
// lives as long as the allocator). `analysis` bit 0 keeps refusal records
// and runs the usable analysis (its rankings land in `out`, its timing line
// on standard error).
// On failure only `out.error` is set, and last_compile_failure() tells the
// first refusal.
void compile_program(CompiledProgram& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count,
                     uint8_t analysis);

// The function named "@@main" (or, without one, `main`), or kNoIndex.
uint32_t find_entry_function(const CompiledProgram& p);

}  // namespace vesk
