// The `ncall` instruction: a call by name resolved when it runs.
//
// In order: a function of the program known by the name (a frame is pushed
// and `ret` stores the result in R[a]); the run methods of an invocation
// (`systemrun`, `systemcmd` with the invocation as first argument); a native
// of the NativesRegistry (runtime/natives/native_call.h does the call).
#pragma once

#include <string>

#include "vm/interp_internal.h"

namespace vesk {

// Runs the `ncall` at pos. Call: a frame was pushed and pos moved to the
// callee; Next: the result is in R[a]; Raise: error_message is set.
Slow op_ncall(VmState& vm, const Instruction& ins, RunPosition& pos);

// Resolves a place object for reading into a path (the places builtins
// define it). False with the message to raise in *message.
bool resolve_place_for_reading(VmState& vm, const Value& place, std::string* path, std::string* message);

}  // namespace vesk
