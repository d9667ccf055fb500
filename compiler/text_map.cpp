/*
 * Stores u32 values under text keys by walking from the slot the key's hash selects until the key
 * or an empty slot turns up. Lookup and insertion take the same walk, so a stored key is met
 * before any gap. Growth places every entry anew, since the mask changes with the slot count.
 */
#include "compiler/text_map.h"

#include <cstring>

#include <wyhash/wyhash.h>

namespace vesk {

namespace {

// Marks the empty key so that an empty text can still be stored.
const char kEmptyKey[1] = {0};

}  // namespace

uint64_t hash_text(std::string_view key) { return wyhash(key.data(), key.size(), 0x5eed, _wyp); }

// The result points into the slot array, so a later put that grows the map leaves it dangling.
const uint32_t* TextMap::find(std::string_view key) const {
  if (slot_count == 0) return nullptr;
  uint64_t h = hash_text(key);
  uint64_t mask = slot_count - 1;
  for (uint64_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    if (s.key == nullptr) return nullptr;
    if (s.hash == h && s.length == key.size() && std::memcmp(s.key, key.data(), key.size()) == 0) return &s.value;
  }
}

bool TextMap::put(AllocatorRef a, std::string_view key, uint32_t value) {
  // Keeps empty slots so that each probe ends: with 16 slots, a put that finds 11 used doubles to
  // 32. The key is not looked up yet, so even a replacement can grow the map.
  if ((used + 1) * 4 >= slot_count * 3) {
    uint64_t n = slot_count == 0 ? 16 : slot_count * 2;
    Slot* fresh = static_cast<Slot*>(a.alloc(n * sizeof(Slot), 3));
    if (fresh == nullptr) return false;
    for (uint64_t i = 0; i < n; ++i) fresh[i] = Slot{};
    for (uint64_t i = 0; i < slot_count; ++i) {
      if (slots[i].key == nullptr) continue;
      uint64_t j = slots[i].hash & (n - 1);
      while (fresh[j].key != nullptr) j = (j + 1) & (n - 1);
      fresh[j] = slots[i];
    }
    if (slots != nullptr) a.free(slots, slot_count * sizeof(Slot), 3);
    slots = fresh;
    slot_count = n;
  }
  uint64_t h = hash_text(key);
  uint64_t mask = slot_count - 1;
  for (uint64_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots[i];
    if (s.key == nullptr) {
      s.key = key.empty() ? kEmptyKey : key.data();
      s.length = key.size();
      s.hash = h;
      s.value = value;
      ++used;
      return true;
    }
    if (s.hash == h && s.length == key.size() && std::memcmp(s.key, key.data(), key.size()) == 0) {
      // The slot keeps its first key pointer, so those bytes must stay alive.
      s.value = value;
      return true;
    }
  }
}

}  // namespace vesk
