// A checking allocator for the run-time tests: counts requests, tracks every
// live block with its size and alignment (a free with other numbers fails the
// test), and in poisoning mode fills freed memory with 0xDD and never reuses it.
#pragma once

#include <cstdint>
#include <map>

#include "platform/allocator.h"

namespace vesk::testing {

class TestAllocator {
 public:
  explicit TestAllocator(bool poison = false);
  ~TestAllocator();
  // Installs this allocator in the run-time slot; the destructor puts the
  // previous one back.
  void install();

  uint64_t allocations() const { return allocations_; }
  uint64_t live_blocks() const { return live_.size(); }
  uint64_t live_bytes() const;
  uint64_t bad_frees() const { return bad_frees_; }
  // In poisoning mode: every freed block still holds only 0xDD (nothing
  // wrote through a stale pointer).
  bool poison_intact() const;

 private:
  struct Block {
    uint64_t length;
    uint8_t log2_align;
  };
  static void* alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t);
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t);
  static void free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t);

  bool poison_;
  bool installed_ = false;
  AllocatorRef previous_;
  uint64_t allocations_ = 0;
  uint64_t bad_frees_ = 0;
  std::map<void*, Block> live_;
  std::map<void*, uint64_t> poisoned_;  // freed blocks kept in poisoning mode
};

}  // namespace vesk::testing
