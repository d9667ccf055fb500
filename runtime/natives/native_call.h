// The native part of the `ncall` instruction: calling a registered native
// with the program's Values, tracing the call, and taking its result.
//
// The virtual machine resolves the name first (program functions and the
// invocation run methods come before natives) and raises what this returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/natives/vnt_abi.h"
#include "runtime/value.h"

namespace vesk {

// Arguments beyond this many are not passed to a native.
inline constexpr uint32_t kMaxNativeArguments = 16;

enum class NativeCallOutcome : uint8_t {
  Done,     // the result is stored in the destination
  Failed,   // the native failed: raise *message, marked as a native's failure
  Refused,  // not called: raise *message (the command-line guard of strict files)
};

// Calls `function` (registered as `name`) with the first min(count, 16)
// `args`. `run_context` becomes the host table's run context. With `trace`,
// writes the call line before and the return or failure line after, on
// standard error (the program's output is flushed first). In strict files
// (`strict`) the built-in `systemcmd` refuses a text argument: a command line
// built from text never reaches the shell. On success stores the result into
// *destination (store rule); on failure leaves *destination alone.
NativeCallOutcome call_native(void* run_context, std::string_view name, NativeFunction function, const Value* args,
                              uint32_t count, Value* destination, bool trace, bool strict, std::string* message);

// The message of a failed native without a text of its own:
// "Error: native call failed: <name>", or the bare "Error: native call
// failed" when that would not fit in 256 bytes.
std::string native_failure_message(std::string_view name);

}  // namespace vesk
