// The rules that strict files put on running commands: a command line given
// to `system` or `systemcmd` is written at the call or is an invocation of a
// declared command, and `systemrun` is asked of an invocation (only the
// judge library calls it by name).
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// What a call that runs a command compiles to.
enum class CommandCall : uint8_t {
  Plain,    // the ordinary call
  Guarded,  // the ordinary call, with the run-time check of its argument first
  Done,     // refused with a noted cause; the empty text was loaded instead
};

// How the argument of a command call is written: 0 a text literal, 1 a text
// built at the call, 2 a value not known when compiling.
uint8_t classify_command_argument(const SourceNode& node);

// `system` (the builtin row `builtin_id`) and `systemcmd`/`systemrun` (native
// calls, builtin_id < 0) with matching name `name` in a strict file.
Err check_command_call(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args, uint32_t argc,
                       int32_t builtin_id, uint8_t target, CommandCall* out);

// Emits the run-time check that the command value in `reg` is no text.
Err emit_command_guard(ProgramBuilder& b, uint8_t reg);

}  // namespace vesk
