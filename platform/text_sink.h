// Output through a table of functions, and whole writes to a descriptor.
//
// A `TextSink` lets a producer of text (the scan check's error lines, the
// refusals) write into whatever writer its caller owns: a buffered writer over
// standard output, or a string in tests. `FdWriter` is the small buffered
// writer over a descriptor that the refusals make for themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace vesk {

// A destination for text: `write` appends the bytes or returns the error that
// stopped it.
struct TextSink {
  void* context = nullptr;
  ErrorCode (*write)(void* context, std::string_view bytes) = nullptr;

  ErrorCode put(std::string_view bytes) const { return write(context, bytes); }
};

// A sink that appends to a std::string (tests and small texts).
TextSink string_sink(std::string* target);

// A writer with a fixed buffer over a descriptor. The buffer is the caller's.
struct FdWriter {
  int fd = 1;
  char* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
};

// Appends to the writer's buffer, writing it out when it fills.
ErrorCode fd_writer_put(FdWriter& writer, std::string_view bytes);

// Writes out what the buffer holds.
ErrorCode fd_writer_flush(FdWriter& writer);

// A sink over an `FdWriter`.
TextSink fd_writer_sink(FdWriter* writer);

// Writes all of `bytes` to the descriptor, retrying short writes.
ErrorCode write_whole(int fd, std::string_view bytes);

// Writes one whole note on standard error in a single piece, so that notes of
// different threads do not interleave.
void write_stderr_note(std::string_view note);

}  // namespace vesk
