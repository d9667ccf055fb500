// Families whose bodies are not here yet: each raises the error of a
// function without a definition, so a program that calls one stops with a
// clear message rather than a wrong result.
#include "runtime/builtins/builtins.h"

namespace vesk {

namespace {
constexpr const char* kMsgNoDefinition = "Error (R3) : Calling Function without definition";
}

bool run_strict_number_builtin(BuiltinCall& call) { return call.fail(kMsgNoDefinition); }
bool run_map_builtin(BuiltinCall& call) { return call.fail(kMsgNoDefinition); }
bool run_console_builtin(BuiltinCall& call) { return call.fail(kMsgNoDefinition); }

}  // namespace vesk
