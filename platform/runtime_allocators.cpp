#include "platform/runtime_allocators.h"

#include <mimalloc.h>

#include <cstdlib>
#include <cstring>

#if defined(VESK_SANITIZED) && !defined(VESK_TSAN)
#include <sanitizer/lsan_interface.h>
#define VESK_IGNORE_LEAK(block) __lsan_ignore_object(block)
#else
// The thread sanitizer build has no leak checker.
#define VESK_IGNORE_LEAK(block) ((void)(block))
#endif

#include "platform/alloc_failures.h"
#include "platform/first_blocks.h"
#include "platform/large_blocks.h"

namespace vesk {

namespace {

size_t alignment_of(uint8_t log2_align) { return size_t{1} << log2_align; }

bool takes_large_block(uint64_t length, uint8_t log2_align) {
  return length >= kLargeBlockBytes && log2_align <= kLargeBlockMaxLog2Align;
}

// The context is the first blocks small blocks come from first, or null.
FirstBlocks* first_blocks_of(void* context) { return static_cast<FirstBlocks*>(context); }

bool is_first_block(void* context, const void* block) {
  return context != nullptr && first_blocks_of(context)->holds(block);
}

void* mimalloc_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
  if (log2_align >= 48 || allocation_fails()) return nullptr;
  if (takes_large_block(length, log2_align)) return large_block_alloc(length);
  if (context != nullptr && log2_align <= 4) {
    if (void* first = first_blocks_of(context)->take(length)) return first;
  }
  return mi_malloc_aligned(length, alignment_of(log2_align));
}

bool mimalloc_resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }

void* mimalloc_remap(void* context, void* block, uint64_t, uint8_t log2_align, uint64_t new_length,
                     uintptr_t ret) {
  if (block == nullptr) return mimalloc_alloc(context, new_length, log2_align, ret);
  if (is_first_block(context, block)) {
    void* moved = mimalloc_alloc(context, new_length, log2_align, ret);
    if (moved == nullptr) return nullptr;
    uint64_t held = first_blocks_of(context)->length_of(block);
    std::memcpy(moved, block, held < new_length ? held : new_length);
    return moved;
  }
  if (allocation_fails()) return nullptr;
  if (is_large_block(block)) return large_block_grow(block, new_length);
  if (takes_large_block(new_length, log2_align)) {
    void* grown = large_block_alloc(new_length);
    if (grown == nullptr) return nullptr;
    uint64_t held = mi_usable_size(block);
    std::memcpy(grown, block, held < new_length ? held : new_length);
    mi_free(block);
    return grown;
  }
  return mi_realloc_aligned(block, new_length, alignment_of(log2_align));
}

void mimalloc_free(void* context, void* block, uint64_t, uint8_t, uintptr_t) {
  if (is_first_block(context, block)) return;
  if (is_large_block(block)) {
    large_block_free(block);
    return;
  }
  mi_free(block);
}

// The C heap (under the sanitizers, which then see every block).
void* heap_alloc(void*, uint64_t length, uint8_t log2_align, uintptr_t) {
  if (log2_align >= 48 || allocation_fails()) return nullptr;
  size_t align = alignment_of(log2_align);
  if (align <= alignof(std::max_align_t)) return std::malloc(length == 0 ? 1 : length);
  // aligned_alloc wants a multiple of the alignment.
  uint64_t rounded = (length + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* heap_remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                 uintptr_t ret) {
  if (block == nullptr) return heap_alloc(context, new_length, log2_align, ret);
  if (allocation_fails()) return nullptr;
  if (alignment_of(log2_align) <= alignof(std::max_align_t)) return std::realloc(block, new_length == 0 ? 1 : new_length);
  void* moved = heap_alloc(context, new_length, log2_align, ret);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, length < new_length ? length : new_length);
  std::free(block);
  return moved;
}

void heap_free(void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); }

constexpr bool kSystemHeap =
#if defined(VESK_SANITIZED)
    true;
#else
    false;
#endif

void* poison_alloc(void*, uint64_t length, uint8_t log2_align, uintptr_t ret) {
  if (kSystemHeap) return heap_alloc(nullptr, length, log2_align, ret);
  return mimalloc_alloc(nullptr, length, log2_align, ret);
}

void* poison_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }

// The block stays allocated for good, so its memory is never handed out again.
void poison_free(void*, void* block, uint64_t length, uint8_t, uintptr_t) {
  if (block == nullptr) return;
  std::memset(block, kPoisonByte, length);
#if defined(VESK_SANITIZED)
  // Kept on purpose: not a leak.
  VESK_IGNORE_LEAK(block);
#endif
}

constexpr AllocatorHooks kRuntimeHooks = {mimalloc_alloc, mimalloc_resize, mimalloc_remap, mimalloc_free};
constexpr AllocatorHooks kHeapHooks = {heap_alloc, mimalloc_resize, heap_remap, heap_free};
constexpr AllocatorHooks kPoisonHooks = {poison_alloc, mimalloc_resize, poison_remap, poison_free};

// Freed pages stay with the process for a second before they go
// back to the system. mimalloc's own default (25 ms) returns the pages of a
// long list between two calls that build one, and every page is then faulted
// in again: on a virtual machine under load that costs more than the work.
// A MIMALLOC_DECOMMIT_DELAY in the environment still wins.
bool keep_freed_pages_a_while() {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY") == nullptr) mi_option_set(mi_option_decommit_delay, 1000);
  return true;
}

}  // namespace

AllocatorRef mimalloc_allocator() {
  if (kSystemHeap) return system_heap_allocator();
  return mimalloc_allocator(first_blocks());
}

AllocatorRef system_heap_allocator() { return AllocatorRef{nullptr, &kHeapHooks}; }

AllocatorRef mimalloc_allocator(FirstBlocks& first) {
  static const bool configured = keep_freed_pages_a_while();
  (void)configured;
  return AllocatorRef{&first, &kRuntimeHooks};
}

void keep_for_the_process(const void* block) {
#if defined(VESK_SANITIZED)
  if (block != nullptr) VESK_IGNORE_LEAK(block);
#else
  (void)block;
#endif
}

AllocatorRef poison_allocator() { return AllocatorRef{nullptr, &kPoisonHooks}; }

AllocatorRef& runtime_allocator() {
  static AllocatorRef slot = mimalloc_allocator();
  return slot;
}

}  // namespace vesk
