/*
 * Implements a hash set of names that ignores ASCII case by lowering keys as they are stored and
 * folding the looked-up name byte by byte. Adding first probes with `slot_of`, and only a missing
 * name reaches `insert`, which relies on that check and does not look for duplicates itself. Names
 * are never removed singly, so a probe may stop at the first empty slot.
 */
#include "check/name_set.h"

#include "platform/ascii.h"

namespace vesk::check {

namespace {

// Marks a stored empty key apart from an empty slot.
const char kEmptyKey[1] = {0};

// Stored keys are lowered, so only the looked-up name needs folding.
bool equal_folded(const NameSet::Slot& s, std::string_view name) {
  if (s.length != name.size()) return false;
  for (uint64_t i = 0; i < s.length; ++i) {
    if (s.key[i] != ascii_lower(name[i])) return false;
  }
  return true;
}

}  // namespace

uint64_t hash_folded_name(std::string_view name) {
  // FNV-1a over the folded bytes, then a final mix so that the low bits the
  // slot index takes depend on every byte.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(ascii_lower(c));
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::string_view lowered_copy(AllocatorRef a, std::string_view text, bool* ok) {
  *ok = true;
  if (text.empty()) return {};
  char* p = static_cast<char*>(a.alloc(text.size(), 0));
  if (p == nullptr) {
    *ok = false;
    return {};
  }
  for (size_t i = 0; i < text.size(); ++i) p[i] = ascii_lower(text[i]);
  return std::string_view(p, text.size());
}

NameSet::Slot* NameSet::slot_of(std::string_view name, uint64_t hash) const {
  if (slot_count == 0) return nullptr;
  uint64_t mask = slot_count - 1;
  // The loop has no other bound than an empty slot, which `insert` guarantees by growing early.
  // The mask wraps the probe: with 16 slots, index 15 is followed by 0.
  for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots[i];
    if (s.key == nullptr) return nullptr;
    if (s.hash == hash && equal_folded(s, name)) return &s;
  }
}

// The pointer goes into the slot array, so an insertion that grows the table leaves it dangling.
const uint32_t* NameSet::find(std::string_view name) const {
  const Slot* s = slot_of(name, hash_folded_name(name));
  return s ? &s->value : nullptr;
}

Err NameSet::put(AllocatorRef a, std::string_view name, uint32_t value, bool replace) {
  if (Slot* s = slot_of(name, hash_folded_name(name))) {
    if (replace) s->value = value;
    return Err::Ok;
  }
  return insert(a, name, value, true);
}

Err NameSet::add_lowered_view(AllocatorRef a, std::string_view lowered) {
  if (slot_of(lowered, hash_folded_name(lowered)) != nullptr) return Err::Ok;
  return insert(a, lowered, 0, false);
}

Err NameSet::insert(AllocatorRef a, std::string_view name, uint32_t value, bool copy) {
  // Keeps the table under three quarters full. With 16 slots, 11 names fit; the twelfth gives 12 *
  // 4 >= 16 * 3 and doubles the table to 32 first.
  if ((used + 1) * 4 >= slot_count * 3) {
    uint64_t n = slot_count == 0 ? 16 : slot_count * 2;
    auto* fresh = static_cast<Slot*>(a.alloc(n * sizeof(Slot), 3));
    if (fresh == nullptr) return Err::OutOfMemory;
    for (uint64_t i = 0; i < n; ++i) fresh[i] = Slot{};
    for (uint64_t i = 0; i < slot_count; ++i) {
      if (slots[i].key == nullptr) continue;
      uint64_t j = slots[i].hash & (n - 1);
      while (fresh[j].key != nullptr) j = (j + 1) & (n - 1);
      // The slot moves with its key pointer and `owned` flag, so only the old array is freed
      // below, not the keys.
      fresh[j] = slots[i];
    }
    if (slots != nullptr) a.free(slots, slot_count * sizeof(Slot), 3);
    slots = fresh;
    slot_count = n;
  }
  const char* key = kEmptyKey;
  bool owned = false;
  // `lowered_copy` gives a null pointer for empty text, which would read as an empty slot; the
  // static marker is used instead and stays unowned.
  if (!name.empty()) {
    if (copy) {
      bool ok = false;
      key = lowered_copy(a, name, &ok).data();
      // The table may have grown by now, but its names are the same and `used` is not yet raised.
      if (!ok) return Err::OutOfMemory;
      owned = true;
    } else {
      key = name.data();
    }
  }
  uint64_t hash = hash_folded_name(name);
  uint64_t mask = slot_count - 1;
  uint64_t i = hash & mask;
  while (slots[i].key != nullptr) i = (i + 1) & mask;
  slots[i] = Slot{key, name.size(), hash, value, owned};
  ++used;
  return Err::Ok;
}

void NameSet::release(AllocatorRef a) {
  for (uint64_t i = 0; i < slot_count; ++i) {
    const Slot& s = slots[i];
    if (s.key != nullptr && s.owned) a.free(const_cast<char*>(s.key), s.length, 0);
  }
  if (slots != nullptr) a.free(slots, slot_count * sizeof(Slot), 3);
  slots = nullptr;
  slot_count = used = 0;
}

}  // namespace vesk::check
