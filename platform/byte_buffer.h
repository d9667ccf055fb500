// A growable byte buffer over an allocator: the request buffers of the HTTP
// natives and the page server, the captured output of child processes, the
// text result buffers of the built-in natives.
//
// Growth is capacity + capacity/2 + 128 (at least what is asked). Out of
// memory is reported as `false` and leaves the contents as they were.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"

namespace vesk {

struct ByteBuffer {
  AllocatorRef allocator;   // where `data` lives; must be set before the first growth
  char* data = nullptr;
  uint64_t length = 0;      // bytes held
  uint64_t capacity = 0;    // room in `data`

  std::string_view view() const { return std::string_view(data ? data : "", length); }
};

// Makes room for at least `room` bytes in all; false when memory runs out.
bool byte_buffer_reserve(ByteBuffer& buffer, uint64_t room);
// Appends the bytes; false (nothing appended) when memory runs out.
bool byte_buffer_append(ByteBuffer& buffer, const void* bytes, uint64_t length);
inline bool byte_buffer_append(ByteBuffer& buffer, std::string_view text) {
  return byte_buffer_append(buffer, text.data(), text.size());
}
// Appends the number in decimal.
bool byte_buffer_append_u64(ByteBuffer& buffer, uint64_t value);
// Empties the buffer, keeping its memory.
inline void byte_buffer_clear(ByteBuffer& buffer) { buffer.length = 0; }
// Gives the memory back; the buffer is empty and keeps its allocator.
void byte_buffer_release(ByteBuffer& buffer);

}  // namespace vesk
