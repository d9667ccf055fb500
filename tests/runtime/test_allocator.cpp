/*
 * Hands out memory through the run-time allocator slot and keeps a record of each live block, so a
 * test can find leaks and frees with a wrong size or alignment. The hooks are static functions
 * that get the object back through the context pointer. A block enters live_ in alloc and leaves
 * it in free, which either returns it to the system or, in poisoning mode, fills it and parks it
 * in poisoned_ until the destructor runs.
 */
#include "tests/runtime/test_allocator.h"

#include <cstdlib>
#include <cstring>

namespace vesk {
namespace testing {

TestAllocator::TestAllocator(bool poison) : poison_(poison) {}

TestAllocator::~TestAllocator() {
  if (installed_) runtime_allocator() = previous_;
  for (auto& [block, size] : poisoned_) std::free(block);
  for (auto& [block, info] : live_) std::free(block);
}

void TestAllocator::install() {
  static const AllocatorHooks hooks = {&TestAllocator::alloc, &TestAllocator::resize, &TestAllocator::remap,
                                       &TestAllocator::free};
  previous_ = runtime_allocator();
  runtime_allocator() = AllocatorRef{this, &hooks};
  installed_ = true;
}

uint64_t TestAllocator::live_bytes() const {
  uint64_t total = 0;
  for (auto& [block, info] : live_) total += info.length;
  return total;
}

bool TestAllocator::poison_intact() const {
  for (auto& [block, size] : poisoned_) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (uint64_t i = 0; i < size; i++) {
      if (bytes[i] != 0xDD) return false;
    }
  }
  return true;
}

void* TestAllocator::alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
  auto* self = static_cast<TestAllocator*>(context);
  uint64_t align = uint64_t(1) << log2_align;
  if (align < sizeof(void*)) align = sizeof(void*);
  // aligned_alloc wants a size that is a multiple of the alignment. With alignment 8, 13 bytes
  // become 16, and 0 bytes become 8 on the next line.
  uint64_t rounded = (length + align - 1) / align * align;
  if (rounded == 0) rounded = align;
  void* block = std::aligned_alloc(align, rounded);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xAB, rounded);  // fresh memory is never zero by luck
  self->allocations_++;
  // Keeps the length asked for, not the rounded one, since free compares it with the caller's
  // number.
  self->live_[block] = Block{length, log2_align};
  return block;
}

void* TestAllocator::remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                          uintptr_t) {
  auto* self = static_cast<TestAllocator*>(context);
  // The block always moves. If this fails, the old block is untouched and still live.
  void* fresh = alloc(context, new_length, log2_align, 0);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, length < new_length ? length : new_length);
  free(context, block, length, log2_align, 0);
  (void)self;
  return fresh;
}

void TestAllocator::free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t) {
  auto* self = static_cast<TestAllocator*>(context);
  auto it = self->live_.find(block);
  if (it == self->live_.end() || it->second.length != length || it->second.log2_align != log2_align) {
    // A mismatched block stays in live_, so it also counts as a leak.
    self->bad_frees_++;
    return;
  }
  self->live_.erase(it);
  if (self->poison_) {
    std::memset(block, 0xDD, length);
    self->poisoned_[block] = length;
  } else {
    std::free(block);
  }
}

}  // namespace testing
}  // namespace vesk
