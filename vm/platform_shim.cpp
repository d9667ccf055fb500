// The VM's door to platform/: standard output, standard error, the panic
// hook, settings and the watchdog clock.
#include "platform/env_settings.h"
#include "platform/panic.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/watchdog.h"
#include "vm/host.h"

namespace vesk {

bool vm_write_stdout(std::string_view text) {
  write_stdout(text);
  return stdout_error() == ErrorCode::Ok;
}

void vm_flush_stdout() { (void)flush_stdout(); }

void vm_exit_process(int status) { exit_process(status); }

void vm_panic(const char* message) { panic_hook(message); }

void vm_write_stderr(std::string_view text) { write_stderr(text); }

int64_t vm_watchdog_seconds() { return env_settings().watchdog_seconds; }

bool vm_trace_native() { return env_settings().trace_native; }

std::string_view vm_trace_ret_name() { return env_settings().trace_ret_name; }

uint64_t vm_watchdog_deadline_ms() { return watchdog_deadline_ms(); }

uint64_t vm_wall_clock_ms() { return wall_clock_ms(); }

}  // namespace vesk
