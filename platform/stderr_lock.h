// Standard error, shared by all threads under one recursive lock.
//
// Every diagnostic (a note, a trace, a line of the usage) is written between
// one take and one release of the lock, so lines of different threads never
// mix. A thread that holds the lock may take it again: a panic raised while
// a diagnostic is being printed does not lock itself out. While held, the
// holder writes through a small writer of its own that the release flushes.
#pragma once

#include <string_view>

#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// Holds the standard-error lock for its lifetime.
class StderrLock {
 public:
  StderrLock();
  ~StderrLock();
  StderrLock(const StderrLock&) = delete;
  StderrLock& operator=(const StderrLock&) = delete;

  // The writer on standard error, buffered in this holder's 64 bytes.
  Writer& writer() { return writer_; }

 private:
  char buffer_[64];
  Writer writer_;
  StderrLock* outer_;  // the same thread's enclosing holder, if any
};

// Writes the text on standard error under the lock.
void write_stderr(std::string_view text);

// Writes the text and a line end on standard error under the lock.
void write_stderr_line(std::string_view text);

// Writes "error: <Name>" and a line end on standard error under the lock.
void write_stderr_error_line(ErrorCode code);

}  // namespace vesk
