// Sets of program names compared with ASCII letter case ignored.
//
// The checker's name sets (defined functions, classes, packages, assigned
// globals, the per-file local sets) hold every name with its letters A-Z
// lowered and nothing else changed. A lookup folds its key the same way while
// it hashes and compares, so a name of any length is asked for whole, without
// a copy and without a cut. A name may carry a u32 value, which makes the set
// a map from names (0 for a name added without one). Open addressing with
// linear probing; the keys are copies the set owns, made from the allocator
// given to `add`.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/status.h"
#include "platform/allocator.h"

namespace vesk::check {

struct NameSet {
  struct Slot {
    const char* key = nullptr;  // lowered copy; nullptr: empty slot
    uint64_t length = 0;
    uint64_t hash = 0;
    uint32_t value = 0;
    bool owned = false;  // the set made the copy and frees it
  };
  Slot* slots = nullptr;
  uint64_t slot_count = 0;  // a power of two, or 0
  uint64_t used = 0;

  // Whether the set holds `name` with A-Z folded.
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The value stored with `name`, or nullptr when the set lacks it.
  const uint32_t* find(std::string_view name) const;
  // Adds a lowered copy of `name`; nothing changes when it is already there.
  // `OutOfMemory` leaves the set as it was.
  Err add(AllocatorRef a, std::string_view name) { return put(a, name, 0, false); }
  // Adds `name` with `value`, or gives a name already there that value.
  Err put(AllocatorRef a, std::string_view name, uint32_t value) { return put(a, name, value, true); }
  // Adds `lowered`, which must already be lowered, without copying it: the
  // caller keeps its bytes alive as long as the set.
  Err add_lowered_view(AllocatorRef a, std::string_view lowered);
  uint64_t size() const { return used; }
  // Frees the slots and the copies this set made, and empties it. Views
  // given to `add_lowered_view` are not freed.
  void release(AllocatorRef a);

 private:
  Err put(AllocatorRef a, std::string_view name, uint32_t value, bool replace);
  Err insert(AllocatorRef a, std::string_view name, uint32_t value, bool copy);
  Slot* slot_of(std::string_view name, uint64_t hash) const;
};

// The hash `NameSet` gives a name: the same for names equal with A-Z folded.
uint64_t hash_folded_name(std::string_view name);

// A copy of `text` with A-Z lowered, in memory from `a`; `ok` is false when
// that memory cannot be had. The empty text needs no memory.
std::string_view lowered_copy(AllocatorRef a, std::string_view text, bool* ok);

}  // namespace vesk::check
