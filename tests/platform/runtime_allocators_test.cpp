#include "platform/runtime_allocators.h"

#include "platform/large_blocks.h"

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

// Long blocks: growth keeps the contents across the switch from an ordinary
// block to a mapping and across mapping growth; freed blocks of either kind
// (whatever length the caller passes) go back, and a freed mapping is reused.
TEST(RuntimeAllocator, LargeBlocksKeepTheirContentsAndAreReused) {
  AllocatorRef a = mimalloc_allocator();
  const uint64_t small = 4096, large = kLargeBlockBytes, larger = 5 * kLargeBlockBytes;
  auto* block = static_cast<unsigned char*>(a.alloc(small, 3));
  ASSERT_NE(block, nullptr);
  for (uint64_t i = 0; i < small; i++) block[i] = static_cast<unsigned char>(i * 7);
  auto* grown = static_cast<unsigned char*>(a.remap(block, small, large, 3));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 8, 0u);
  for (uint64_t i = 0; i < small; i++) ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
  std::memset(grown + small, 0x3C, large - small);
  auto* grown_more = static_cast<unsigned char*>(a.remap(grown, large, larger, 3));
  ASSERT_NE(grown_more, nullptr);
  for (uint64_t i = 0; i < small; i++) ASSERT_EQ(grown_more[i], static_cast<unsigned char>(i * 7)) << i;
  for (uint64_t i = small; i < large; i++) ASSERT_EQ(grown_more[i], 0x3C) << i;
  std::memset(grown_more + large, 0x71, larger - large);
  // A length that understates the block still frees the right kind.
  a.free(grown_more, 16, 3);
  auto* again = static_cast<unsigned char*>(a.alloc(larger, 6));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
  again[0] = 1;
  again[larger - 1] = 2;
  // Ordinary blocks freed with a long length are still ordinary.
  void* ordinary = a.alloc(64, 3);
  ASSERT_NE(ordinary, nullptr);
  a.free(ordinary, larger, 3);
  a.free(again, larger, 6);
  // Many long blocks at once, each freed: more than are ever kept.
  std::set<void*> held;
  for (int i = 0; i < 10; i++) {
    void* b = a.alloc(large + uint64_t(i) * 4096, 3);
    ASSERT_NE(b, nullptr);
    std::memset(b, i, 4096);
    held.insert(b);
  }
  EXPECT_EQ(held.size(), 10u);
  for (void* b : held) a.free(b, 0, 3);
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
