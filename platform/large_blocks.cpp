#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#include "platform/page_allocator.h"

namespace vesk {

namespace {

// A large block starts kHeader bytes into its mapping, whose first word holds
// the mapping's size. Every large block therefore sits kHeader bytes past a
// page boundary, which is what may_be_large_block looks at.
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

uint64_t mapping_size_for(uint64_t length) {
  uint64_t page = page_size();
  return (length + kHeader + page - 1) / page * page;
}

char* base_of(const void* block) { return static_cast<char*>(const_cast<void*>(block)) - kHeader; }
uint64_t& size_word(char* base) { return *reinterpret_cast<uint64_t*>(base); }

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
  size_word(base) = mapped;
  return base + kHeader;
}

bool may_be_large_block(const void* block) {
  return block != nullptr && (reinterpret_cast<uintptr_t>(block) & (page_size() - 1)) == kHeader;
}

uint64_t large_block_room(const void* block) { return size_word(base_of(block)) - kHeader; }

void* large_block_grow(void* block, uint64_t new_length) {
  if (new_length > kLargestRequest) return nullptr;
  char* base = base_of(block);
  uint64_t mapped = size_word(base);
  uint64_t wanted = mapping_size_for(new_length);
  if (wanted <= mapped) return block;
  void* moved = mremap(base, mapped, wanted, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  size_word(static_cast<char*>(moved)) = wanted;
  return static_cast<char*>(moved) + kHeader;
}

void large_block_free(void* block) {
  char* base = base_of(block);
  uint64_t mapped = size_word(base);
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

}  // namespace vesk
