/*
 * Collects small writes in the caller's buffer and sends them on through the drain hook, which for
 * descriptors is fd_drain over write_all. The number writers format on the stack and join the same
 * path through writer_write. Nothing flushes by itself at the end, so the owner calls writer_flush
 * while the buffer is still alive.
 */
#include "platform/writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace vesk {

namespace {

ErrorCode fd_drain(Writer& writer, const char* data, uint64_t length) {
  ErrorCode result = write_all(writer.fd, writer.buffer, writer.end);
  // position grows only by pieces written whole; one that fails halfway adds nothing.
  if (result == ErrorCode::Ok) writer.position += writer.end;
  writer.end = 0;
  if (result == ErrorCode::Ok && length > 0) {
    result = write_all(writer.fd, data, length);
    if (result == ErrorCode::Ok) writer.position += length;
  }
  if (result != ErrorCode::Ok && writer.error == ErrorCode::Ok) writer.error = result;
  return result;
}

constexpr WriterHooks kFdWriterHooks = {fd_drain};

}  // namespace

ErrorCode write_all(int fd, const char* data, uint64_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    // A write that takes nothing counts as an error, since retrying it could loop forever.
    if (written == 0) return ErrorCode::InputOutput;
    data += written;
    length -= static_cast<uint64_t>(written);
  }
  return ErrorCode::Ok;
}

Writer make_fd_writer(int fd, char* buffer, uint64_t capacity) {
  Writer writer;
  writer.fd = fd;
  writer.hooks = &kFdWriterHooks;
  writer.buffer = buffer;
  writer.capacity = buffer != nullptr ? capacity : 0;
  return writer;
}

ErrorCode writer_write(Writer& writer, std::string_view text) {
  if (text.empty()) return ErrorCode::Ok;
  // end never exceeds capacity, so the subtraction cannot wrap. With capacity 64 and end 60, 4
  // bytes still fit; 5 make drain write the 60 and then the 5 directly, uncopied.
  if (text.size() <= writer.capacity - writer.end) {
    std::memcpy(writer.buffer + writer.end, text.data(), text.size());
    writer.end += text.size();
    return ErrorCode::Ok;
  }
  return writer.hooks->drain(writer, text.data(), text.size());
}

ErrorCode writer_write_byte(Writer& writer, char byte) { return writer_write(writer, std::string_view(&byte, 1)); }

ErrorCode writer_write_u64(Writer& writer, uint64_t value) {
  // Large enough for the longest value, 20 digits, so to_chars cannot run out of room.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return writer_write(writer, std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

ErrorCode writer_write_i64(Writer& writer, int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return writer_write(writer, std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

ErrorCode writer_flush(Writer& writer) {
  if (writer.end > 0) writer.hooks->drain(writer, nullptr, 0);
  return writer.error;
}

}  // namespace vesk
