// The builtins that need the interpreter's state: the place prelude of the
// file builtins, and reflection over classes, functions and globals.
#pragma once

#include <cstdint>

#include "runtime/builtins/builtins.h"

namespace vesk {

struct VmState;

enum class PlaceStep : uint8_t { NotAPlace, Resolved, Refused };

// For makedir, remove, fexists, read, write, direxists and dir: when the
// first argument is an object of the program's place class, resolves it for
// the builtin's access and puts the path in the argument register. Refused:
// the VmState's error_message holds the place's error.
PlaceStep resolve_place_argument(VmState& vm, BuiltinCall& call, uint32_t index);

// Reflection: attributes, ismethod, isfunction, methods, getattribute,
// setattribute, isattribute, functions, classes, cfunctions, globals,
// prevfilename, packages, addattribute, addmethod, catchlast.
bool run_reflect_builtin(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t base, uint32_t depth);

// The admission builtins 206-216 and 219: their argument checks, then the
// VmState's admission hook (the resident program's service); without a
// hook they refuse with their fixed texts.
bool run_admission_builtin(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t base, uint32_t depth,
                           uint32_t handlers);

}  // namespace vesk
