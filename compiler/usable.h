// Which functions cannot run correctly: a function with a refused statement,
// and every function that reaches one through a call.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Spreads the UNUSABLE flag from refused functions to their callers (calls
// by name, listed callees, and calls by method name of any method that is
// UNUSABLE) until nothing changes; counts in `dispatch_poisoned` the
// functions made unusable through a method name.
void propagate_unusable(ProgramBuilder& b);

}  // namespace vesk
