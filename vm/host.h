// What the virtual machine needs from the builtins and natives of runtime/.
//
// The standard-output buffer, the panic hook, the standard-error lock, the
// settings and the watchdog deadline come from platform/. The hooks below
// are defined by the builtins when they exist; vm/host_fallback.cpp holds
// weak stand-ins so the VM links and runs on its own until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

struct VmState;

// ---- platform/ services, reached through vm/platform_shim.cpp ----
// (platform/errors.h and runtime/errors.h both name an `ErrorCode`, so no
// file of the VM includes the two together.)

// Appends to the program's StdoutBuffer; false once a write has failed.
bool vm_write_stdout(std::string_view text);
// Drains the StdoutBuffer if it was ever made.
void vm_flush_stdout();
// Ends the process (the StdoutBuffer is flushed first).
[[noreturn]] void vm_exit_process(int status);
// The panic hook: "oom", "register overflow", ...
[[noreturn]] void vm_panic(const char* message);
// One write to standard error under the standard-error lock.
void vm_write_stderr(std::string_view text);
// Settings read at start-up.
int64_t vm_watchdog_seconds();
bool vm_trace_native();
std::string_view vm_trace_ret_name();
// The watchdog's deadline (0 = off) and the wall clock, in ms since 1970.
uint64_t vm_watchdog_deadline_ms();
uint64_t vm_wall_clock_ms();
struct Instruction;

// Runs builtin `id` of the `bcall` at `index` (operands in `ins`). Returns
// true when done (result stored), false with the VmState's error_message set
// to raise it. The VM itself handles eval (id 195) before calling this.
bool run_builtin(VmState& vm, const Instruction& ins, uint32_t index, uint32_t base, uint32_t depth,
                 uint32_t handler_count);

// Runs the `ncall` at `index`: a program function, invocation method or
// native named by name id d. Same result convention as run_builtin.
bool run_native_call(VmState& vm, const Instruction& ins, uint32_t index, uint32_t base, uint32_t depth,
                     uint32_t handler_count);

// Whether a native named by name id `name_id` is registered (`nchk`).
bool native_exists(VmState& vm, uint32_t name_id);

// The BuiltinId's own member name, or null (the error report's place line).
const char* builtin_id_name(uint32_t id);

}  // namespace vesk
