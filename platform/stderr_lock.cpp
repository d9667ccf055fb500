#include "platform/stderr_lock.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vesk {

namespace {

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// The holder's thread; 0 when nobody holds the lock. Only the holder sets
// it to itself, so a thread that reads itself here holds the lock.
std::atomic<pthread_t> g_owner{0};
uint64_t g_depth = 0;  // nested holds of the owner
// The innermost holder on this thread, whose buffered bytes go out before a
// nested holder writes.
thread_local StderrLock* t_innermost = nullptr;

}  // namespace

StderrLock::StderrLock() : writer_(make_fd_writer(STDERR_FILENO, buffer_, sizeof buffer_)), outer_(nullptr) {
  pthread_t self = pthread_self();
  if (pthread_equal(g_owner.load(std::memory_order_relaxed), self)) {
    g_depth += 1;
  } else {
    pthread_mutex_lock(&g_mutex);
    g_owner.store(self, std::memory_order_relaxed);
    g_depth = 1;
  }
  outer_ = t_innermost;
  if (outer_ != nullptr) writer_flush(outer_->writer_);
  t_innermost = this;
}

StderrLock::~StderrLock() {
  writer_flush(writer_);
  t_innermost = outer_;
  g_depth -= 1;
  if (g_depth == 0) {
    g_owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_mutex);
  }
}

void write_stderr(std::string_view text) {
  StderrLock lock;
  writer_write(lock.writer(), text);
}

void write_stderr_line(std::string_view text) {
  StderrLock lock;
  writer_write(lock.writer(), text);
  writer_write_byte(lock.writer(), '\n');
}

void write_stderr_error_line(ErrorCode code) {
  StderrLock lock;
  writer_write(lock.writer(), "error: ");
  writer_write(lock.writer(), error_name(code));
  writer_write_byte(lock.writer(), '\n');
}

}  // namespace vesk
