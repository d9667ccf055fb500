// substr compiled by the kind of its arguments.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// substr(args...) into `target`: with a text second argument a search
// (sfind), with a number a copy from a position (substr2), with one of
// unknown kind the choice at run time (substr2d); three and four arguments
// call their builtins; any other count raises "Bad parameters count!".
Err compile_substr_call(ProgramBuilder& b, const SourceNode& args, uint8_t target);

}  // namespace vesk
