/*
 * Backs the compiler's allocator interface with the C heap, so a test can make a chosen allocation
 * fail. Each block handed out is recorded in the TestHeap and released only by its destructor,
 * since the free hook does nothing.
 */
#include "test_arena.h"

#include <cstdlib>

namespace vesk::test {

namespace {

void* heap_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
  auto* h = static_cast<TestHeap*>(context);
  // With fail_after 2, two calls succeed and bring it to 0, where it stays, so later calls fail
  // too. A negative value is never counted down.
  if (h->fail_after == 0) return nullptr;
  if (h->fail_after > 0) --h->fail_after;
  uint64_t align = uint64_t(1) << (log2_align < 3 ? 3 : log2_align);
  // The size is a multiple of the alignment, as aligned_alloc wants, and never zero: 10 bytes at 8
  // become 16 + 8 = 24.
  void* p = std::aligned_alloc(align, (length + align - 1) / align * align + align);
  if (p == nullptr) return nullptr;
  // Blocks are kept until the heap goes, the way an arena keeps them.
  if (h->block_count == h->block_capacity) {
    h->block_capacity = h->block_capacity * 2 + 64;
    h->blocks = static_cast<void**>(std::realloc(h->blocks, h->block_capacity * sizeof(void*)));
  }
  h->blocks[h->block_count++] = p;
  ++h->live;
  return p;
}
bool heap_resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
void* heap_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
void heap_free(void*, void*, uint64_t, uint8_t, uintptr_t) {}

const AllocatorHooks kHooks = {heap_alloc, heap_resize, heap_remap, heap_free};

}  // namespace

AllocatorRef TestHeap::ref() { return AllocatorRef{this, &kHooks}; }

TestHeap::~TestHeap() {
  for (uint64_t i = 0; i < block_count; ++i) std::free(blocks[i]);
  std::free(blocks);
}

ProgramBuilder make_builder(TestHeap& heap) {
  ProgramBuilder b;
  b.allocator = heap.ref();
  b.keep_going = 1;
  return b;
}

}  // namespace vesk::test
