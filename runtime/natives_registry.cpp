/*
 * Keeps one process-wide array of named native functions, which `register_native` appends to and
 * `find_native` searches from the front. An append copies the name, secures room in the array and
 * only then writes the entry, so a failed allocation leaves the existing entries and their count
 * as they were. Nothing is accepted until the registry has an allocator and is open. The two other
 * allocator slots play no part in the list.
 */
#include "runtime/natives_registry.h"

#include <cstring>

namespace vesk {

namespace {

// Makes room for one more entry; false when memory runs out.
bool reserve_one(NativesRegistry& registry) {
  if (registry.count < registry.capacity) return true;
  // Capacities run 0, 5, 12, 23 and so on. The sum is made in 64 bits so that it can be tested
  // against the 32-bit limit before it is narrowed.
  uint64_t new_capacity = uint64_t{registry.capacity} + registry.capacity / 2 + 5;
  if (new_capacity > UINT32_MAX) return false;
  uint64_t old_bytes = uint64_t{registry.capacity} * sizeof(NativeEntry);
  uint64_t new_bytes = new_capacity * sizeof(NativeEntry);
  constexpr uint8_t kLog2Align = 3;
  NativeEntry* entries = nullptr;
  // Only the allocator that made the array may move or free it.
  bool same_allocator = registry.entries_allocator.hooks == registry.allocator.hooks &&
                        registry.entries_allocator.context == registry.allocator.context;
  if (registry.entries != nullptr && same_allocator) {
    entries = static_cast<NativeEntry*>(registry.allocator.remap(registry.entries, old_bytes, new_bytes, kLog2Align));
  }
  // Reached on the first allocation, after a change of allocator, or when remap gives null. The
  // old block is still valid then, so it is copied and handed back to the allocator that made it.
  if (entries == nullptr) {
    entries = static_cast<NativeEntry*>(registry.allocator.alloc(new_bytes, kLog2Align));
    if (entries == nullptr) return false;
    if (registry.entries != nullptr) {
      std::memcpy(entries, registry.entries, old_bytes);
      registry.entries_allocator.free(registry.entries, old_bytes, kLog2Align);
    }
  }
  registry.entries = entries;
  registry.entries_allocator = registry.allocator;
  registry.capacity = static_cast<uint32_t>(new_capacity);
  return true;
}

}  // namespace

NativesRegistry& natives_registry() {
  static NativesRegistry registry;
  return registry;
}

void register_native(const char* name, NativeFunction function) {
  NativesRegistry& registry = natives_registry();
  if (!registry.open || registry.allocator.hooks == nullptr || name == nullptr) return;
  size_t length = std::strlen(name);
  // The length is stored in 32 bits.
  if (length > UINT32_MAX - 1) return;
  auto* copy = static_cast<char*>(registry.allocator.alloc(length + 1, 0));
  if (copy == nullptr) return;
  std::memcpy(copy, name, length + 1);
  if (!reserve_one(registry)) {
    registry.allocator.free(copy, length + 1, 0);
    return;
  }
  // Names are not checked for duplicates: a repeated name is stored, but lookups keep finding the
  // earlier entry.
  registry.entries[registry.count++] = NativeEntry{copy, static_cast<uint32_t>(length), function};
}

NativeFunction find_native(std::string_view name) {
  const NativesRegistry& registry = natives_registry();
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (uint32_t i = 0; i < registry.count; i++) {
    const NativeEntry& entry = registry.entries[i];
    // Equal lengths are what keep the index `k` inside both names below.
    if (entry.name_length != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; k++) same = lower(entry.name[k]) == lower(name[k]);
    if (same) return entry.function;
  }
  return nullptr;
}

AllocatorRef& http_natives_allocator() {
  static AllocatorRef slot;
  return slot;
}

AllocatorRef& command_natives_allocator() {
  static AllocatorRef slot;
  return slot;
}

}  // namespace vesk
