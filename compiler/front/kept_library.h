// Compiling a program on top of a kept library: the builder already holds
// the compiled functions, classes, code and top level of the files that
// the program loads. The result equals a compile afresh only when the
// program's own part does not interfere with the kept part;
// `split_top_level` checks that after the program's front half and before
// its bodies compile.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Checks that the kept library applies: the top level splits cleanly into
// the kept part and the program's part (only when `start` is 0), no
// function of the program has a name the library defines or calls as a
// native, no class of the program has a library class's name, and no class
// of the program inherits attribute initialisers from a library class.
// PrefixInapplicable with `onto_reason()` set when it does not apply;
// OutOfMemory; Ok. `roots` are the files' trees, main file first.
Err split_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start, AllocatorRef a);

// After the program's bodies compiled on top of a kept library: a global of
// the program that the library's code looked for as a global and did not
// find (it compiled that name as something else, or refused nothing a whole
// compile refuses) makes the library not apply. PrefixInapplicable with
// `onto_reason()` the name; Ok.
Err check_library_globals(const ProgramBuilder& b);

// Why the last `split_top_level` on this thread refused the kept library
// (empty after a success).
Text onto_reason();

}  // namespace vesk
