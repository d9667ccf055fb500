#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/page_allocator.h"

namespace vesk {

namespace {

// A large block starts kHeader bytes into its mapping, so every large block
// sits kHeader bytes past a page boundary: addresses elsewhere are told apart
// without a look at the table.
constexpr uint64_t kHeader = 64;
// Freed mappings kept for reuse, each at most kKeptLargest bytes (a longer
// one goes straight back to the system, so a freed huge list does not stay
// resident).
constexpr int kKept = 4;
constexpr uint64_t kKeptLargest = uint64_t{64} << 20;
constexpr uint64_t kLargestRequest = uint64_t{1} << 46;

struct KeptMappings {
  std::mutex lock;
  char* base[kKept] = {};
  uint64_t size[kKept] = {};
};

KeptMappings& kept_mappings() {
  static KeptMappings kept;
  return kept;
}

// The live large blocks: an open-addressed table (linear probing, deletion
// by shifting back) from a block's address to its mapping's size, in page
// memory of its own. Null addresses mark empty slots.
struct LiveSlot {
  uintptr_t block;
  uint64_t mapped;
};

struct LiveBlocks {
  std::mutex lock;
  LiveSlot* slots = nullptr;
  uint64_t capacity = 0;  // a power of two, or 0 before the first block
  uint64_t count = 0;
  std::atomic<uint64_t> live{0};  // count, readable without the lock
};

LiveBlocks& live_blocks() {
  static LiveBlocks live;
  return live;
}

constexpr uint64_t kFirstCapacity = 256;

uint64_t slot_of(uintptr_t block, uint64_t capacity) {
  // Blocks lie kHeader bytes into a page: the page number is what varies.
  uint64_t page_number = static_cast<uint64_t>(block) >> 12;
  return (page_number * 0x9E3779B97F4A7C15ull) >> 17 & (capacity - 1);
}

LiveSlot* map_slots(uint64_t capacity) {
  void* memory = mmap(nullptr, capacity * sizeof(LiveSlot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<LiveSlot*>(memory);
}

// Finds `block`'s slot, or the empty slot where it would go. Lock held.
uint64_t find_slot(const LiveBlocks& live, uintptr_t block) {
  uint64_t at = slot_of(block, live.capacity);
  while (live.slots[at].block != 0 && live.slots[at].block != block) at = (at + 1) & (live.capacity - 1);
  return at;
}

// Room for one more entry (the table stays at most half full). Lock held.
bool make_room(LiveBlocks& live) {
  if (live.capacity != 0 && (live.count + 1) * 2 <= live.capacity) return true;
  uint64_t capacity = live.capacity == 0 ? kFirstCapacity : live.capacity * 2;
  LiveSlot* slots = map_slots(capacity);
  if (slots == nullptr) return false;
  LiveSlot* old_slots = live.slots;
  uint64_t old_capacity = live.capacity;
  live.slots = slots;
  live.capacity = capacity;
  for (uint64_t i = 0; i < old_capacity; ++i) {
    if (old_slots[i].block != 0) live.slots[find_slot(live, old_slots[i].block)] = old_slots[i];
  }
  if (old_slots != nullptr) munmap(old_slots, old_capacity * sizeof(LiveSlot));
  return true;
}

bool record(uintptr_t block, uint64_t mapped) {
  LiveBlocks& live = live_blocks();
  std::lock_guard<std::mutex> hold(live.lock);
  if (!make_room(live)) return false;
  uint64_t at = find_slot(live, block);
  if (live.slots[at].block == 0) {
    live.count += 1;
    live.live.store(live.count, std::memory_order_release);
  }
  live.slots[at] = LiveSlot{block, mapped};
  return true;
}

// The mapping size recorded for `block`, or 0 when it is not a live large block.
uint64_t recorded_size(uintptr_t block) {
  LiveBlocks& live = live_blocks();
  std::lock_guard<std::mutex> hold(live.lock);
  if (live.count == 0) return 0;
  uint64_t at = find_slot(live, block);
  return live.slots[at].block == block ? live.slots[at].mapped : 0;
}

// Removes `block`'s entry (shifting later entries of its run back); returns
// its mapping size, or 0 when there was none.
uint64_t forget(uintptr_t block) {
  LiveBlocks& live = live_blocks();
  std::lock_guard<std::mutex> hold(live.lock);
  if (live.count == 0) return 0;
  uint64_t mask = live.capacity - 1;
  uint64_t hole = find_slot(live, block);
  if (live.slots[hole].block != block) return 0;
  uint64_t mapped = live.slots[hole].mapped;
  uint64_t next = (hole + 1) & mask;
  while (live.slots[next].block != 0) {
    uint64_t home = slot_of(live.slots[next].block, live.capacity);
    // The entry at `next` may move into the hole unless its home lies
    // cyclically after the hole and at or before `next`.
    bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!stays) {
      live.slots[hole] = live.slots[next];
      hole = next;
    }
    next = (next + 1) & mask;
  }
  live.slots[hole] = LiveSlot{0, 0};
  live.count -= 1;
  live.live.store(live.count, std::memory_order_release);
  return mapped;
}

uint64_t mapping_size_for(uint64_t length) {
  uint64_t page = page_size();
  return (length + kHeader + page - 1) / page * page;
}

bool may_lie_here(const void* block) {
  return block != nullptr && (reinterpret_cast<uintptr_t>(block) & (page_size() - 1)) == kHeader;
}

char* base_of(const void* block) { return static_cast<char*>(const_cast<void*>(block)) - kHeader; }
uintptr_t address_of(const void* block) { return reinterpret_cast<uintptr_t>(block); }

// Keeps a freed mapping for reuse, or gives it (or a smaller kept one) back.
void keep_or_unmap(char* base, uint64_t mapped) {
  char* drop = base;
  uint64_t drop_size = mapped;
  if (mapped <= kKeptLargest) {
    // Keep it in an empty place, or in place of a smaller kept mapping.
    KeptMappings& kept = kept_mappings();
    std::lock_guard<std::mutex> hold(kept.lock);
    int place = -1;
    for (int i = 0; i < kKept; ++i) {
      if (kept.base[i] == nullptr) {
        place = i;
        break;
      }
      if (kept.size[i] < mapped && (place < 0 || kept.size[i] < kept.size[place])) place = i;
    }
    if (place >= 0) {
      drop = kept.base[place];
      drop_size = kept.size[place];
      kept.base[place] = base;
      kept.size[place] = mapped;
    }
  }
  if (drop != nullptr) munmap(drop, drop_size);
}

}  // namespace

void* large_block_alloc(uint64_t length) {
  if (length > kLargestRequest) return nullptr;
  uint64_t wanted = mapping_size_for(length);
  char* base = nullptr;
  uint64_t mapped = 0;
  {
    // The smallest kept mapping that fits; else the largest, grown.
    KeptMappings& kept = kept_mappings();
    std::lock_guard<std::mutex> hold(kept.lock);
    int fit = -1, largest = -1;
    for (int i = 0; i < kKept; ++i) {
      if (kept.base[i] == nullptr) continue;
      if (kept.size[i] >= wanted && (fit < 0 || kept.size[i] < kept.size[fit])) fit = i;
      if (largest < 0 || kept.size[i] > kept.size[largest]) largest = i;
    }
    int take = fit >= 0 ? fit : largest;
    if (take >= 0) {
      base = kept.base[take];
      mapped = kept.size[take];
      kept.base[take] = nullptr;
      kept.size[take] = 0;
    }
  }
  if (base != nullptr && mapped < wanted) {
    void* grown = mremap(base, mapped, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      munmap(base, mapped);
      base = nullptr;
    } else {
      base = static_cast<char*>(grown);
      mapped = wanted;
    }
  }
  if (base == nullptr) {
    void* fresh = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return nullptr;
    base = static_cast<char*>(fresh);
    mapped = wanted;
  }
  if (!record(address_of(base + kHeader), mapped)) {
    keep_or_unmap(base, mapped);
    return nullptr;
  }
  return base + kHeader;
}

bool is_large_block(const void* block) {
  if (live_blocks().live.load(std::memory_order_acquire) == 0 || !may_lie_here(block)) return false;
  return recorded_size(address_of(block)) != 0;
}

uint64_t large_block_room(const void* block) { return recorded_size(address_of(block)) - kHeader; }

void* large_block_grow(void* block, uint64_t new_length) {
  if (new_length > kLargestRequest) return nullptr;
  uint64_t mapped = recorded_size(address_of(block));
  uint64_t wanted = mapping_size_for(new_length);
  if (wanted <= mapped) return block;
  void* moved = mremap(base_of(block), mapped, wanted, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  char* grown = static_cast<char*>(moved) + kHeader;
  // The entry moves with the block; taking one out first leaves room for it.
  forget(address_of(block));
  record(address_of(grown), wanted);
  return grown;
}

void large_block_free(void* block) {
  uint64_t mapped = forget(address_of(block));
  if (mapped != 0) keep_or_unmap(base_of(block), mapped);
}

uint64_t live_large_blocks() { return live_blocks().live.load(std::memory_order_acquire); }

}  // namespace vesk
