// Growable arrays and text helpers of the compiler.
//
// A `List<T>` is three words (items, count, capacity) with no constructor or
// destructor, so records that hold lists stay plain and can be copied and cut
// back freely. The memory comes from the allocator the caller passes to every
// growing operation; growing reports failure instead of throwing, and the
// caller turns it into `OutOfMemory`. Lists are never freed one by one: they
// live in the compile-time arena, which is released as a whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "platform/allocator.h"
#include "platform/ascii.h"

namespace vesk {

template <typename T>
struct List {
  T* items = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;

  T& operator[](uint64_t i) { return items[i]; }
  const T& operator[](uint64_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  bool empty() const { return count == 0; }
  T& back() { return items[count - 1]; }
  const T& back() const { return items[count - 1]; }

  // Makes room for `want` items in all; false when memory runs out (the list
  // is then unchanged).
  bool reserve(AllocatorRef a, uint64_t want) {
    if (want <= capacity) return true;
    uint64_t cap = capacity + capacity / 2 + 8;
    if (cap < want) cap = want;
    if (cap > (uint64_t(1) << 40) / sizeof(T)) return false;
    // The newest block of an arena grows where it stands, and a large one
    // moves with its pages: no copy, and no abandoned block left behind.
    if (items != nullptr) {
      if (void* moved = a.remap(items, capacity * sizeof(T), cap * sizeof(T), alignof(T) >= 16 ? 4 : 3)) {
        items = static_cast<T*>(moved);
        capacity = cap;
        return true;
      }
    }
    void* block = a.alloc(cap * sizeof(T), alignof(T) >= 16 ? 4 : 3);
    if (block == nullptr) return false;
    if (count != 0) std::memcpy(block, items, count * sizeof(T));
    if (items != nullptr) a.free(items, capacity * sizeof(T), alignof(T) >= 16 ? 4 : 3);
    items = static_cast<T*>(block);
    capacity = cap;
    return true;
  }

  // Appends one item; false when memory runs out.
  bool push(AllocatorRef a, const T& item) {
    if (count == capacity && !reserve(a, count + 1)) return false;
    items[count++] = item;
    return true;
  }

  // Gives the items' memory back (in an arena: when it is the newest block)
  // and empties the list.
  void release(AllocatorRef a) {
    if (items != nullptr) a.free(items, capacity * sizeof(T), alignof(T) >= 16 ? 4 : 3);
    items = nullptr;
    count = capacity = 0;
  }

  // Cuts the list back to `n` items (n ≤ count).
  void truncate(uint64_t n) {
    if (n < count) count = n;
  }
};

static_assert(std::is_trivially_copyable_v<List<int>>);

// Releases a scratch list when the scope that filled it ends, so that a walk
// which pushes and pops on a stack of its own leaves the arena as it found it.
template <typename T>
class ReleaseOnExit {
 public:
  ReleaseOnExit(AllocatorRef a, List<T>& list) : a_(a), list_(list) {}
  ~ReleaseOnExit() { list_.release(a_); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  AllocatorRef a_;
  List<T>& list_;
};

// Whether two names are the same name: equal with ASCII case ignored.
inline bool names_equal(std::string_view x, std::string_view y) { return equal_ignoring_ascii_case(x, y); }

// Copies a text into memory from the allocator; the empty view on failure
// (`ok` tells the two apart).
inline std::string_view copy_text(AllocatorRef a, std::string_view t, bool* ok) {
  *ok = true;
  if (t.empty()) return std::string_view();
  char* p = static_cast<char*>(a.alloc(t.size(), 0));
  if (p == nullptr) {
    *ok = false;
    return std::string_view();
  }
  std::memcpy(p, t.data(), t.size());
  return std::string_view(p, t.size());
}

// The parts one after another, in memory from `a` (for messages); the empty
// text when that memory cannot be had.
inline std::string_view join_texts(AllocatorRef a, std::initializer_list<std::string_view> parts) {
  uint64_t total = 0;
  for (std::string_view p : parts) total += p.size();
  char* out = static_cast<char*>(a.alloc(total == 0 ? 1 : total, 0));
  if (out == nullptr) return std::string_view();
  uint64_t k = 0;
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(out + k, p.data(), p.size());
    k += p.size();
  }
  return std::string_view(out, total);
}

}  // namespace vesk
