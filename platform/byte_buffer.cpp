/*
 * Both appends make room through byte_buffer_reserve, which swaps in a larger block only once it
 * is in hand, so a failed growth leaves the buffer unchanged.
 */
#include "platform/byte_buffer.h"

#include <cstring>

namespace vesk {

bool byte_buffer_reserve(ByteBuffer& buffer, uint64_t room) {
  if (room <= buffer.capacity) return true;
  if (buffer.allocator.hooks == nullptr) return false;
  // An empty buffer asked for 10 bytes gets 128; asked then for 129, it grows to 320.
  uint64_t capacity = buffer.capacity + buffer.capacity / 2 + 128;
  if (capacity < room) capacity = room;
  void* moved = nullptr;
  if (buffer.data != nullptr) moved = buffer.allocator.remap(buffer.data, buffer.capacity, capacity, 0);
  // Reached with null on a first growth or a refused remap; only the bytes held are copied.
  if (moved == nullptr) {
    moved = buffer.allocator.alloc(capacity, 0);
    if (moved == nullptr) return false;
    if (buffer.data != nullptr) {
      std::memcpy(moved, buffer.data, buffer.length);
      buffer.allocator.free(buffer.data, buffer.capacity, 0);
    }
  }
  buffer.data = static_cast<char*>(moved);
  buffer.capacity = capacity;
  return true;
}

bool byte_buffer_append(ByteBuffer& buffer, const void* bytes, uint64_t length) {
  if (length == 0) return true;
  // Otherwise the sum below could wrap to a small number and pass the reserve.
  if (length > UINT64_MAX - buffer.length) return false;
  if (!byte_buffer_reserve(buffer, buffer.length + length)) return false;
  std::memcpy(buffer.data + buffer.length, bytes, length);
  buffer.length += length;
  return true;
}

bool byte_buffer_append_u64(ByteBuffer& buffer, uint64_t value) {
  char digits[24];
  int n = 0;
  // Digits fill the array from its end, lowest first; zero still yields one digit.
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return byte_buffer_append(buffer, digits + sizeof digits - n, static_cast<uint64_t>(n));
}

void byte_buffer_release(ByteBuffer& buffer) {
  if (buffer.data != nullptr) buffer.allocator.free(buffer.data, buffer.capacity, 0);
  buffer.data = nullptr;
  buffer.length = 0;
  buffer.capacity = 0;
}

}  // namespace vesk
