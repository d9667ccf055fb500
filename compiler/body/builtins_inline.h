// Builtins that compile to the machine's own instructions instead of a
// builtin call: len, floor of a whole division, add, insert, del, isglobal,
// classname, parentclassname, raise, substr, ascii of a text letter, and the
// strict dialect's FAbs and Dec.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Compiles the call `call` of the builtin `name` with the argument list
// `args` (a null node for none) into register `target` when it is one of the
// builtins above and its arguments fit; `*handled` then becomes true and the
// result is the compile's (Unsupported after a refusal). With `*handled`
// false nothing was emitted and the call resolves as any other.
Err compile_inline_builtin(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args,
                           uint8_t target, bool* handled);

}  // namespace vesk
