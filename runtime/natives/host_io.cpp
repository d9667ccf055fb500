/*
 * Passes each call straight on to the platform layer, adding no buffering, locking or error report
 * of its own.
 */
#include "runtime/natives/host_io.h"

#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"

namespace vesk {

void natives_flush_stdout() { flush_stdout(); }

void natives_write_stdout(std::string_view text) { write_stdout(text); }

void natives_write_stderr(std::string_view text) { write_stderr(text); }

void natives_exit_process(int status) { exit_process(status); }

}  // namespace vesk
