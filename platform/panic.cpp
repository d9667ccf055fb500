/*
 * Ends the process in a fixed order: claim the report, flush standard output, write the message,
 * then the trace, and abort.
 */
#include "platform/panic.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/stack_trace.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"

namespace vesk {

namespace {
// Panics being reported in the process; a second one gives up at once.
std::atomic<int> g_panicking{0};
}  // namespace

void panic_hook(std::string_view message, uintptr_t return_address) {
  // Gives the old count: 0 for the first panic, more for a later one on any thread, since nothing
  // lowers it.
  if (g_panicking.fetch_add(1) > 0) {
    static constexpr char kRecursive[] = "aborting due to recursive panic\n";
    write_all(STDERR_FILENO, kRecursive, sizeof kRecursive - 1);
    std::abort();
  }
  flush_stdout_once();
  {
    StderrLock lock;
    Writer& out = lock.writer();
    writer_write(out, "thread ");
    writer_write_u64(out, static_cast<uint64_t>(syscall(SYS_gettid)));
    writer_write(out, " panic: ");
    writer_write(out, message);
    writer_write_byte(out, '\n');
    // The trace bypasses this writer, so the message must leave the buffer first to stand above
    // it.
    writer_flush(out);
    write_stack_trace(STDERR_FILENO, return_address);
  }
  std::abort();
}

}  // namespace vesk
