// The link step of a compile.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Patches the calls, appends the call stubs and the start code, and fills
// `out` from the builder (whose lists it borrows). On failure only
// `out.error` is set.
void link_program(CompiledProgram& out, ProgramBuilder& b);

}  // namespace vesk
