// The builtins whose bodies live with the natives: LoadLib (75), web_serve
// (114), web_wait (115), web_done (116), web_bye (117) and system (133).
#pragma once

#include <cstdint>

#include "vm/interp_internal.h"

namespace vesk {

inline constexpr uint16_t kBuiltinLoadLib = 75;
inline constexpr uint16_t kBuiltinWebServe = 114;
inline constexpr uint16_t kBuiltinWebWait = 115;
inline constexpr uint16_t kBuiltinWebDone = 116;
inline constexpr uint16_t kBuiltinWebBye = 117;
inline constexpr uint16_t kBuiltinSystem = 133;

// Runs builtin `id` on its arguments, which the builtin call layer has
// already checked (a text for LoadLib, web_wait and web_bye, a number for
// web_serve). True with the result stored in *result (store rule); false
// with the VmState's error_message set to the text to raise.
bool run_native_builtin_values(VmState& vm, uint16_t id, const Value* args, uint32_t count, Value* result);

}  // namespace vesk
