#include "platform/first_blocks.h"

#include "platform/runtime_allocators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {
namespace {

struct Storage {
  alignas(16) unsigned char bytes[4096];
};

bool inside(const Storage& storage, const void* block) {
  auto* at = static_cast<const unsigned char*>(block);
  return at >= storage.bytes && at < storage.bytes + sizeof storage.bytes;
}

TEST(FirstBlocks, CutsAlignedBlocksInOrderUntilUsedUp) {
  Storage storage;
  FirstBlocks blocks(storage.bytes, sizeof storage.bytes);
  std::vector<std::pair<unsigned char*, size_t>> taken;
  for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100}}) {
    auto* block = static_cast<unsigned char*>(blocks.take(length));
    ASSERT_NE(block, nullptr) << length;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_TRUE(blocks.holds(block));
    EXPECT_EQ(blocks.length_of(block), length);
    std::memset(block, 0xAB, length);
    if (!taken.empty()) {
      EXPECT_GE(block, taken.back().first + taken.back().second);
    }
    taken.emplace_back(block, length);
  }
  for (auto& [block, length] : taken) EXPECT_EQ(blocks.length_of(block), length) << "headers survive the writes";
  EXPECT_EQ(blocks.take(kFirstBlockMax + 1), nullptr);
  EXPECT_NE(blocks.take(kFirstBlockMax), nullptr);
  // Used up: what does not fit is refused, and smaller requests still fit.
  EXPECT_EQ(blocks.take(kFirstBlockMax), nullptr);
  while (blocks.take(0) != nullptr) {
  }
  EXPECT_EQ(blocks.take(1), nullptr);
  int local = 0;
  EXPECT_FALSE(blocks.holds(&local));
  EXPECT_FALSE(blocks.holds(storage.bytes + sizeof storage.bytes));
  EXPECT_FALSE(blocks.holds(nullptr));
}

TEST(FirstBlocks, ThreadsNeverGetOverlappingBlocks) {
  static Storage storage;
  FirstBlocks blocks(storage.bytes, sizeof storage.bytes);
  std::vector<std::vector<std::pair<uintptr_t, uintptr_t>>> spans(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (;;) {
        size_t length = 8 + 24 * static_cast<size_t>(t);
        auto* block = static_cast<unsigned char*>(blocks.take(length));
        if (block == nullptr) return;
        std::memset(block, t, length);
        spans[t].emplace_back(reinterpret_cast<uintptr_t>(block), reinterpret_cast<uintptr_t>(block) + length);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::pair<uintptr_t, uintptr_t>> all;
  for (auto& list : spans) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  ASSERT_GT(all.size(), 40u);
  for (size_t i = 1; i < all.size(); i++) ASSERT_LE(all[i - 1].second, all[i].first);
}

// The parser's allocator: blocks move out of the first blocks when they grow
// past them, keep their bytes, and are freed wherever they came from.
TEST(FirstBlocks, MallocShapedFunctionsKeepContentsAcrossTheBoundary) {
  Storage storage;
  FirstBlocks blocks(storage.bytes, sizeof storage.bytes);
  auto* block = static_cast<unsigned char*>(first_or_mi_malloc(blocks, 40));
  ASSERT_TRUE(inside(storage, block));
  for (int i = 0; i < 40; i++) block[i] = static_cast<unsigned char>(i + 1);
  auto* grown = static_cast<unsigned char*>(first_or_mi_realloc(blocks, block, 200));
  ASSERT_TRUE(inside(storage, grown));
  EXPECT_NE(grown, block) << "a first block moves to grow";
  for (int i = 0; i < 40; i++) ASSERT_EQ(grown[i], i + 1);
  auto* shrunk = static_cast<unsigned char*>(first_or_mi_realloc(blocks, grown, 10));
  for (int i = 0; i < 10; i++) ASSERT_EQ(shrunk[i], i + 1);
  auto* moved = static_cast<unsigned char*>(first_or_mi_realloc(blocks, shrunk, kFirstBlockMax + 1000));
  ASSERT_NE(moved, nullptr);
  EXPECT_FALSE(inside(storage, moved));
  for (int i = 0; i < 10; i++) ASSERT_EQ(moved[i], i + 1);
  moved = static_cast<unsigned char*>(first_or_mi_realloc(blocks, moved, 100000));
  ASSERT_NE(moved, nullptr);
  for (int i = 0; i < 10; i++) ASSERT_EQ(moved[i], i + 1);
  first_or_mi_free(blocks, moved);
  first_or_mi_free(blocks, block);
  first_or_mi_free(blocks, nullptr);

  auto* fresh = static_cast<unsigned char*>(first_or_mi_realloc(blocks, nullptr, 24));
  EXPECT_TRUE(inside(storage, fresh));
  std::memset(storage.bytes + 2048, 0x77, 1024);  // calloc must not trust the storage to be zero
  auto* zeroed = static_cast<unsigned char*>(first_or_mi_calloc(blocks, 3, 100));
  ASSERT_TRUE(inside(storage, zeroed));
  for (int i = 0; i < 300; i++) ASSERT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(first_or_mi_calloc(blocks, SIZE_MAX / 2, 4), nullptr) << "an overflowing count is refused";
  auto* outside = static_cast<unsigned char*>(first_or_mi_calloc(blocks, 1000, 8));
  ASSERT_NE(outside, nullptr);
  EXPECT_FALSE(inside(storage, outside));
  first_or_mi_free(blocks, outside);
}

TEST(FirstBlocks, RuntimeAllocatorTakesSmallBlocksFirstAndMovesThemToGrow) {
  Storage storage;
  FirstBlocks blocks(storage.bytes, sizeof storage.bytes);
  AllocatorRef a = mimalloc_allocator(blocks);
  auto* small = static_cast<unsigned char*>(a.alloc(48, 4));
  ASSERT_TRUE(inside(storage, small));
  std::memset(small, 0x42, 48);
  void* aligned = a.alloc(48, 6);
  EXPECT_FALSE(inside(storage, aligned)) << "over 16-byte alignment comes from mimalloc";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
  a.free(aligned, 48, 6);
  auto* grown = static_cast<unsigned char*>(a.remap(small, 48, 5000, 4));
  ASSERT_NE(grown, nullptr);
  EXPECT_FALSE(inside(storage, grown));
  for (int i = 0; i < 48; i++) ASSERT_EQ(grown[i], 0x42);
  a.free(grown, 5000, 4);
  a.free(small, 48, 4);  // a first block is given back without harm
  // Under poisoning nothing comes from the first blocks.
  void* poisoned = poison_allocator().alloc(16, 4);
  EXPECT_FALSE(first_blocks().holds(poisoned));
  poison_allocator().free(poisoned, 16, 4);
}

}  // namespace
}  // namespace vesk
