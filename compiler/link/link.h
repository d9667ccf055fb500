// The link step of a compile.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Points the compiled calls recorded from call patch `from` on at their
// functions' entries.
void patch_calls(ProgramBuilder& b, uint64_t from);

// Patches the calls, appends the call stubs and the start code, and fills
// `out` from the builder (whose lists it borrows). On failure only
// `out.error` is set.
void link_program(CompiledProgram& out, ProgramBuilder& b);

}  // namespace vesk
