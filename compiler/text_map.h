// A hash map from texts to u32 values for the compiler's tables (names,
// text constants, functions by name).
//
// Open addressing with linear probing over a power-of-two slot array; the
// keys are views whose bytes the caller keeps alive (the map copies none).
// Memory comes from the allocator passed to `put`; a failed growth leaves the
// map as it was and `put` reports false.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"

namespace vesk {

struct TextMap {
  struct Slot {
    const char* key = nullptr;  // nullptr: empty slot
    uint64_t length = 0;
    uint64_t hash = 0;
    uint32_t value = 0;
  };
  Slot* slots = nullptr;
  uint64_t slot_count = 0;  // a power of two, or 0
  uint64_t used = 0;

  // The value stored under `key`, or nullptr.
  const uint32_t* find(std::string_view key) const;
  // Stores `value` under `key` (replacing an earlier value); false when
  // memory runs out.
  bool put(AllocatorRef a, std::string_view key, uint32_t value);
};

// The hash the map uses for a text.
uint64_t hash_text(std::string_view key);

}  // namespace vesk
