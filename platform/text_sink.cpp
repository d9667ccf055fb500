/*
 * Carries text to a string or a descriptor behind the same TextSink call: each sink pairs a
 * context pointer with a function that casts it back. The target must therefore outlive its sink.
 * Bytes put into an FdWriter stay in its buffer until it is full and more arrive, so the owner
 * must end with fd_writer_flush.
 */
#include "platform/text_sink.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vesk {

namespace {

ErrorCode append_to_string(void* context, std::string_view bytes) {
  static_cast<std::string*>(context)->append(bytes);
  return ErrorCode::None;
}

ErrorCode put_to_fd_writer(void* context, std::string_view bytes) {
  return fd_writer_put(*static_cast<FdWriter*>(context), bytes);
}

}  // namespace

TextSink string_sink(std::string* target) { return TextSink{target, append_to_string}; }

ErrorCode write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return ErrorCode::None;
}

ErrorCode fd_writer_flush(FdWriter& writer) {
  ErrorCode error = write_whole(writer.fd, std::string_view(writer.buffer, writer.length));
  // Emptied on failure too, so the unsent bytes are dropped rather than written twice later.
  writer.length = 0;
  return error;
}

ErrorCode fd_writer_put(FdWriter& writer, std::string_view bytes) {
  while (!bytes.empty()) {
    if (writer.length == writer.capacity) {
      ErrorCode error = fd_writer_flush(writer);
      if (error != ErrorCode::None) return error;
      // Without a buffer, length and capacity are both 0 and room would stay 0 forever, so the
      // bytes go straight out.
      if (writer.capacity == 0) return write_whole(writer.fd, bytes);
    }
    size_t room = writer.capacity - writer.length;
    size_t take = bytes.size() < room ? bytes.size() : room;
    std::memcpy(writer.buffer + writer.length, bytes.data(), take);
    writer.length += static_cast<uint32_t>(take);
    bytes.remove_prefix(take);
  }
  return ErrorCode::None;
}

TextSink fd_writer_sink(FdWriter* writer) { return TextSink{writer, put_to_fd_writer}; }

void write_stderr_note(std::string_view note) { (void)write_whole(2, note); }

}  // namespace vesk
