// A growable list in memory of a given allocator: items, count, capacity.
//
// Lists that a command keeps (a loaded program's per-file lists, ...) grow in
// the compile-time arena and are freed with it, so the list has no destructor.
// Items must be trivially copyable.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/allocator.h"

namespace vesk {

template <class T>
struct ArenaList {
  static_assert(std::is_trivially_copyable_v<T>, "ArenaList holds plain records");

  T* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  // Appends `item`; false (and the list unchanged) when memory runs out.
  bool push(AllocatorRef allocator, const T& item) {
    if (count == capacity && !grow(allocator)) return false;
    items[count++] = item;
    return true;
  }

  T& operator[](uint32_t index) { return items[index]; }
  const T& operator[](uint32_t index) const { return items[index]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }

 private:
  bool grow(AllocatorRef allocator) {
    uint64_t wanted = capacity ? uint64_t{capacity} * 2 : 8;
    if (wanted > UINT32_MAX) return false;
    constexpr uint8_t align = alignof(T) >= 16 ? 4 : alignof(T) >= 8 ? 3 : alignof(T) >= 4 ? 2 : alignof(T) >= 2 ? 1 : 0;
    T* bigger = static_cast<T*>(allocator.alloc(wanted * sizeof(T), align));
    if (!bigger) return false;
    if (count) std::memcpy(static_cast<void*>(bigger), items, uint64_t{count} * sizeof(T));
    if (items) allocator.free(items, uint64_t{capacity} * sizeof(T), align);
    items = bigger;
    capacity = static_cast<uint32_t>(wanted);
    return true;
  }
};

}  // namespace vesk
