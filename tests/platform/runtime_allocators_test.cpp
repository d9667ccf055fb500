#include "platform/runtime_allocators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace vesk {
namespace {

TEST(RuntimeAllocator, AlignedBlocksAndReallocation) {
  AllocatorRef a = mimalloc_allocator();
  for (uint8_t log2 : {0, 3, 4, 6, 12}) {
    void* block = a.alloc(100, log2);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t{1} << log2), 0u);
    std::memset(block, 0x5A, 100);
    EXPECT_FALSE(a.resize(block, 100, 50, log2)) << "never resizes in place";
    auto* grown = static_cast<unsigned char*>(a.remap(block, 100, 100000, log2));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % (uintptr_t{1} << log2), 0u);
    for (int i = 0; i < 100; i++) ASSERT_EQ(grown[i], 0x5A);
    a.free(grown, 100000, log2);
  }
}

TEST(RuntimeAllocator, TheSlotStartsWithTheRuntimeAllocator) {
  EXPECT_EQ(runtime_allocator().hooks, mimalloc_allocator().hooks);
}

TEST(PoisonAllocator, FreedBlocksReadAsDDAndAreNeverReused) {
  AllocatorRef a = poison_allocator();
  auto* block = static_cast<unsigned char*>(a.alloc(256, 4));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x11, 256);
  a.free(block, 256);
  for (int i = 0; i < 256; i++) ASSERT_EQ(block[i], kPoisonByte) << i;
  // Blocks of the same size handed out afterwards never overlap the freed one.
  for (int i = 0; i < 1000; i++) {
    auto* later = static_cast<unsigned char*>(a.alloc(256, 4));
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later + 256 <= block || later >= block + 256);
    a.free(later, 256);
  }
  for (int i = 0; i < 256; i++) ASSERT_EQ(block[i], kPoisonByte) << i;
}

TEST(PoisonAllocator, GrowthAlwaysCopies) {
  AllocatorRef a = poison_allocator();
  void* block = a.alloc(64, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(a.resize(block, 64, 128));
  EXPECT_EQ(a.remap(block, 64, 128), nullptr);
  a.free(block, 64);
}

}  // namespace
}  // namespace vesk
