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
#include "compiler/link/run_tables.h"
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

// Compiling on top of a kept library. `compile_library_files` compiles the
// files from `first` on (by default those after the main file; 0 for a
// library kept on its own) into `b` (a fresh builder, see
// start_run_builder), patches their calls and sets its watermarks, so that
// `compile_files_from`
// then compiles the files from `start` on top of them, leaving out the files
// the library holds; it fails with PrefixInapplicable (onto_reason() says
// why) when the program's own part would not run as in a whole compile.
// Each leaves the first refusal of a failed compile in
// last_compile_failure().
void start_run_builder(ProgramBuilder& b, AllocatorRef allocator);
Err compile_library_files(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t first = 1);
void compile_files_from(CompiledProgram& out, ProgramBuilder& b, const SourceNode* roots, uint32_t count,
                        uint32_t start);

// The function named "@@main" (or, without one, `main`), or kNoIndex.
uint32_t find_entry_function(const CompiledProgram& p);

}  // namespace vesk
