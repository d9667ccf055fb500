// Buffered writers: the shape of every output stream of the system.
//
// A writer copies into its buffer while the bytes fit; when they do not, the
// buffered bytes and then the new ones go to the destination (drain). Writes
// reach the destination in order. The first write error is kept in the
// writer, so that a command can tell at its end that output was lost.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors.h"

namespace vesk {

struct Writer;

// How a writer reaches its destination.
struct WriterHooks {
  // Writes the `end` buffered bytes and then `length` bytes at `data`;
  // afterwards the buffer is empty (also on failure, when the bytes are lost).
  ErrorCode (*drain)(Writer& writer, const char* data, uint64_t length);
};

struct Writer {
  int fd = -1;                        // the file descriptor written to
  uint64_t position = 0;              // bytes handed to the destination so far
  const WriterHooks* hooks = nullptr; // how bytes reach the destination
  char* buffer = nullptr;             // the buffer (not owned)
  uint64_t capacity = 0;              // its size in bytes; 0 writes straight through
  uint64_t end = 0;                   // bytes buffered and not yet written
  ErrorCode error = ErrorCode::Ok;    // the first write error, kept
};

// A writer on a file descriptor over the caller's buffer.
Writer make_fd_writer(int fd, char* buffer, uint64_t capacity);

// Writes the text; returns the error of this write, if any.
ErrorCode writer_write(Writer& writer, std::string_view text);
ErrorCode writer_write_byte(Writer& writer, char byte);
// Writes the number in decimal.
ErrorCode writer_write_u64(Writer& writer, uint64_t value);
ErrorCode writer_write_i64(Writer& writer, int64_t value);

// Writes out everything buffered; returns the writer's kept error (the
// first error of any write or flush so far).
ErrorCode writer_flush(Writer& writer);

// Writes all `length` bytes to `fd`, retrying after interruptions and short
// writes. Safe inside a signal handler.
ErrorCode write_all(int fd, const char* data, uint64_t length);

// The size of the report writer's buffer and of the `StdoutBuffer`.
inline constexpr uint64_t kStdoutBufferSize = 65536;

}  // namespace vesk
