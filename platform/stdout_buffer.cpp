/*
 * Keeps one process-wide writer over static storage and the flags that say whether it exists and
 * whether the emergency flush has run. stdout_writer builds it on first use; the other functions
 * check g_created first and leave an unbuilt writer alone. exit_process flushes before it picks
 * the way out.
 */
#include "platform/stdout_buffer.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/alloc_failures.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

char g_storage[kStdoutBufferSize];
Writer g_stdout;
std::atomic<bool> g_created{false};
// Set by the one emergency flush of the process (crash handler or panic).
std::atomic<bool> g_emergency_flushed{false};

}  // namespace

Writer& stdout_writer() {
  if (!g_created.load(std::memory_order_relaxed)) {
    g_stdout = make_fd_writer(STDOUT_FILENO, g_storage, sizeof g_storage);
    // Stored after g_stdout is filled in; the release pairs with the acquire loads, so whoever
    // sees true sees a complete writer.
    g_created.store(true, std::memory_order_release);
  }
  return g_stdout;
}

void write_stdout(std::string_view text) { writer_write(stdout_writer(), text); }

ErrorCode flush_stdout() {
  if (!g_created.load(std::memory_order_acquire)) return ErrorCode::Ok;
  return writer_flush(g_stdout);
}

void flush_stdout_once() {
  // The exchange lets exactly one caller through, even when a crash interrupts a panic's flush.
  if (g_emergency_flushed.exchange(true)) return;
  if (!g_created.load(std::memory_order_acquire)) return;
  // The process is going down: a failure here changes nothing.
  writer_flush(g_stdout);
}

bool stdout_buffer_created() { return g_created.load(std::memory_order_acquire); }

ErrorCode stdout_error() { return g_created.load(std::memory_order_acquire) ? g_stdout.error : ErrorCode::Ok; }

namespace {
std::atomic<bool> g_unjoined_thread{false};
}  // namespace

void note_unjoined_thread() { g_unjoined_thread.store(true, std::memory_order_release); }

void exit_process(int status) {
  ErrorCode lost = flush_stdout();
  if (lost != ErrorCode::Ok) {
    write_stderr_error_line(lost);
    status = 1;
  }
  if (g_unjoined_thread.load(std::memory_order_acquire)) {
    print_allocation_count_before_exit();
    // _exit skips the atexit handlers as well, hence the allocation count is printed by hand just
    // before.
    _exit(status);
  }
  std::exit(status);
}

}  // namespace vesk
