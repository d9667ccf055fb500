#include "platform/page_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>


namespace vesk {

namespace {

uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Lengths beyond this are refused outright, so that rounding never wraps.
constexpr uint64_t kLargestRequest = uint64_t{1} << 47;

// In the sanitizer build page memory comes from the C heap, whole pages
// aligned to a page, so that the sanitizers see it; blocks then never grow in
// place.
constexpr bool kSystemHeap =
#if defined(VESK_SANITIZED)
    true;
#else
    false;
#endif

void* page_alloc(void*, uint64_t length, uint8_t log2_align, uintptr_t) {
  if (length > kLargestRequest || log2_align >= 48) return nullptr;
  uint64_t page = page_size();
  uint64_t align = uint64_t{1} << log2_align;
  uint64_t mapped = round_up(length == 0 ? 1 : length, page);
  if (kSystemHeap) {
    // Zeroed, as fresh pages are.
    uint64_t size = round_up(mapped, align);
    void* block = std::aligned_alloc(align > page ? align : page, size);
    return block == nullptr ? nullptr : std::memset(block, 0, size);
  }
  if (align <= page) {
    void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // A larger alignment: map enough to find an aligned start, then trim both ends.
  uint64_t over = mapped + align - page;
  void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = round_up(start, align);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + over;
  if (end > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
  return reinterpret_cast<void*>(aligned);
}

bool page_resize(void*, void* block, uint64_t length, uint8_t, uint64_t new_length, uintptr_t) {
  if (new_length > kLargestRequest) return false;
  uint64_t page = page_size();
  uint64_t old_mapped = round_up(length == 0 ? 1 : length, page);
  uint64_t new_mapped = round_up(new_length == 0 ? 1 : new_length, page);
  if (new_mapped == old_mapped) return true;
  if (kSystemHeap) return new_mapped < old_mapped;
  if (new_mapped < old_mapped) {
    munmap(static_cast<char*>(block) + new_mapped, old_mapped - new_mapped);
    return true;
  }
  // Growth succeeds only when the pages after the block are free (no move).
  void* grown = mremap(block, old_mapped, new_mapped, 0);
  return grown != MAP_FAILED;
}

void* page_remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                 uintptr_t ret) {
  if (page_resize(context, block, length, log2_align, new_length, ret)) return block;
  // Moving keeps the pages: the system maps them elsewhere, nothing is copied.
  if (kSystemHeap || new_length > kLargestRequest || (uint64_t{1} << log2_align) > page_size()) return nullptr;
  uint64_t page = page_size();
  void* moved = mremap(block, round_up(length == 0 ? 1 : length, page), round_up(new_length, page), MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void page_free(void*, void* block, uint64_t length, uint8_t, uintptr_t) {
  if (block == nullptr) return;
  if (kSystemHeap) {
    std::free(block);
    return;
  }
  munmap(block, round_up(length == 0 ? 1 : length, page_size()));
}

constexpr AllocatorHooks kPageHooks = {page_alloc, page_resize, page_remap, page_free};

}  // namespace

uint64_t page_size() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

AllocatorRef page_allocator() { return AllocatorRef{nullptr, &kPageHooks}; }

}  // namespace vesk
