// The steps the compile drivers share: the compile of every file up to the
// end of the bodies, the same on top of a kept library, the refusals that
// stand in a finished compile, and what a failed compile leaves for its
// message.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Every file of `roots` (main file first) into `b`: each file's front half,
// the class pass, the top level ordered by the loads, both body passes and
// the refusal spread. No link. Fails with the first step's error.
Err compile_all_files(ProgramBuilder& b, const SourceNode* roots, uint32_t count);

// The files from `start` on, leaving out those the kept library in `b`
// holds, compiled on top of it up to the end of the bodies, with the checks
// that the library applies. No link. PrefixInapplicable (onto_reason()
// says why) when it does not apply.
Err compile_part_from(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start);

struct CheckCompile;

// Fills `out` from the finished compile in `b`: its tables, and the
// refusal notes whose stop (a `loadk` of the note's message and a `trap`)
// is still in the code; notes of code that a later pass cut away are left
// out. The list of notes comes from `allocator`. OutOfMemory, or Ok; the
// error goes into `out.error` too.
Err find_standing_refusals(CheckCompile& out, const ProgramBuilder& b, AllocatorRef allocator);

// Keeps the compile's first refusal in last_compile_failure().
void remember_first_refusal(const ProgramBuilder& b);

}  // namespace vesk
