// System commands: Ziri's `system` on a command line, invocation objects run
// as child processes (`system`, `systemcmd`, `systemrun`), and the built-in
// natives `systemcmd`, `systemrun` and `shutdown`.
//
// An invocation's program and arguments are passed to the child as a list,
// never through a shell. Outputs are captured together in one poll loop (see
// platform/child_process.h), each up to 1 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/natives/vnt_abi.h"
#include "runtime/value.h"

namespace vesk {

inline constexpr uint64_t kCommandOutputLimit = 0x40000000;  // bytes of each captured stream, and of an input file

// How an invocation runs.
enum class RunMode : uint8_t {
  System = 0,     // streams inherited (output discarded when quiet); result: exit code
  Command = 1,    // output captured; result: standard output
  Run = 2,        // output captured; result: [exit code, standard output, standard error]
};

// A text with one line end dropped: CR LF, else LF.
std::string_view trim_one_line_end(std::string_view text);

// Ziri's `system` on a command line: -1 for a text holding a NUL byte (nothing
// runs); otherwise the shell's exit code. Flushes the program's output first.
int64_t system_command_line(std::string_view command);

// Runs an invocation object (the caller has checked its class). On success
// stores the result in *result (store rule) and returns true; on failure
// returns false with the message to raise in *message.
bool run_invocation(const Value& invocation, RunMode mode, Value* result, std::string* message);

// The run of an invocation with a standard input read from the file at
// `input_path` (a place the caller has resolved for reading). Result as in
// RunMode::Run.
bool run_invocation_with_input(const Value& invocation, std::string_view input_path, Value* result,
                               std::string* message);

// Whether an invocation has what every run needs (at least 5 attributes, a
// non-empty argument list of texts); a run of one that has not raises
// "Bad parameter type!".
bool invocation_is_runnable(const Value& invocation);

// The RUN_INPUT message for a second argument of `systemrun` that is no place.
std::string run_input_message(const Value& given);

// The COMMAND_NOT_STARTED messages, by their ending.
std::string command_not_started_error(std::string_view command, std::string_view program);
std::string command_output_error(std::string_view command, std::string_view program);
std::string command_wait_error(std::string_view command, std::string_view program);

inline constexpr std::string_view kRunTakesInvocation =
    "Error (RUN_TAKES_INVOCATION) : a run is asked of an invocation -- hCall.Run()";
inline constexpr std::string_view kCommandLineBuilt =
    "Error (COMMAND_LINE_BUILT) : a command line is written at the call, or is an invocation of a declared COMMAND; "
    "this text was made elsewhere";

// The built-in natives.
uint32_t native_systemcmd(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t native_systemrun(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t native_shutdown(NativeValue* args, uint32_t count, NativeValue* result);

}  // namespace vesk
