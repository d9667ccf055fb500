// What the virtual machine needs from its host (the driver and the builtins).
//
// The driver defines these; vm/host_fallback.cpp holds weak stand-ins so the
// VM links and runs on its own (unit tests, tools) before the driver does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

struct VmState;
struct Instruction;

// Appends to the program's buffered standard output; false when the handle
// cannot be written.
bool write_stdout(const char* bytes, size_t length);
// Drains the standard-output buffer if it was ever made.
void flush_stdout();
// Flushes standard output once, prints the panic line and aborts.
[[noreturn]] void panic_hook(const char* message);
// The process-wide recursive standard-error lock.
void lock_stderr();
void unlock_stderr();
// Ends the process with `status` (after the caller flushed what it needs).
[[noreturn]] void exit_process(int status);

// Start-up settings the VM reads (filled once by the driver).
struct VmSettings {
  uint32_t watchdog_seconds = 0;  // VESK_WATCHDOG
  bool trace_native = false;      // VESK_TRACE_NATIVE present
  std::string trace_ret_name;     // VESK_TRACE_RET, empty = off
};
VmSettings& vm_settings();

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

// Whether the C-pointer table entry `index` names a live pointer (truth).
bool cpointer_is_live(uint64_t index);

}  // namespace vesk
