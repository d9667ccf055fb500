// Large blocks are known by the record the allocator keeps, never by where a
// block lies: ordinary blocks that happen to sit where a large block would
// (64 bytes past a page boundary) stay ordinary through free and realloc.
#include "platform/large_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/alloc_failures.h"
#include "platform/counting_allocator.h"
#include "platform/arena.h"
#include "platform/first_blocks.h"
#include "platform/page_allocator.h"
#include "platform/runtime_allocators.h"

namespace vesk {
namespace {

struct Held {
  unsigned char* block;
  uint64_t length;
  unsigned char fill;
};

uint64_t page_offset(const void* block) { return reinterpret_cast<uintptr_t>(block) & (page_size() - 1); }

void fill(const Held& held) { std::memset(held.block, held.fill, held.length); }

void expect_filled(const Held& held, uint64_t length) {
  const unsigned char* end = held.block + length;
  const unsigned char* wrong = std::find_if(static_cast<const unsigned char*>(held.block), end, [&](unsigned char b) { return b != held.fill; });
  EXPECT_EQ(wrong, end) << "byte " << (wrong - held.block) << " of " << held.length;
}

// The mimalloc allocator itself (in every build) and the build's own.
std::vector<AllocatorRef> allocators_under_test(FirstBlocks& first) {
  return {mimalloc_allocator(first), mimalloc_allocator()};
}

TEST(LargeBlocks, SmallBlocksAtEveryPageOffsetAreNeverTakenForLargeOnes) {
  alignas(16) static unsigned char storage[8192];
  FirstBlocks first(storage, sizeof storage);
  for (AllocatorRef a : allocators_under_test(first)) {
    uint64_t live_before = live_large_blocks();
    std::vector<Held> held;
    std::vector<bool> offsets_seen(page_size() / 16, false);
    unsigned char next_fill = 1;
    // Sizes from 1 byte to 64 KiB, several of each, until ordinary blocks
    // have sat at every 16-byte offset into a page.
    for (int round = 0; round < 8; round++) {
      for (uint64_t length = 1; length <= 65536; length = length < 64 ? length + 1 : length + length / 7) {
        auto* block = static_cast<unsigned char*>(a.alloc(length, 3));
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(is_large_block(block)) << length;
        offsets_seen[page_offset(block) / 16] = true;
        held.push_back(Held{block, length, next_fill++});
        fill(held.back());
        if (next_fill == 0) next_fill = 1;
      }
    }
    uint64_t at_large_offset = 0;
    for (const Held& h : held) at_large_offset += page_offset(h.block) == 64;
    EXPECT_GT(at_large_offset, 0u) << "some ordinary blocks sit where large ones do";
    EXPECT_GT(std::count(offsets_seen.begin(), offsets_seen.end(), true), 200) << "blocks spread over a page";
    // A few large blocks among them.
    std::vector<Held> large;
    for (uint64_t length : {kLargeBlockBytes, kLargeBlockBytes + 1, 3 * kLargeBlockBytes + 4095}) {
      auto* block = static_cast<unsigned char*>(a.alloc(length, 6));
      ASSERT_NE(block, nullptr);
      large.push_back(Held{block, length, next_fill++});
      fill(large.back());
    }
    uint64_t expected_large = a.hooks == system_heap_allocator().hooks ? 0 : 3;
    EXPECT_EQ(live_large_blocks(), live_before + expected_large);
    for (const Held& h : large) EXPECT_EQ(is_large_block(h.block), expected_large != 0);
    // Every other ordinary block is grown (a few into large blocks) and checked.
    for (size_t i = 0; i < held.size(); i += 2) {
      Held& h = held[i];
      uint64_t grown_length = i % 64 != 0 ? h.length * 3 + 5 : kLargeBlockBytes + h.length;
      auto* grown = static_cast<unsigned char*>(a.remap(h.block, h.length, grown_length, 3));
      ASSERT_NE(grown, nullptr);
      uint64_t old_length = h.length;
      h.block = grown;
      expect_filled(h, old_length);
      h.length = grown_length;
      fill(h);
    }
    for (const Held& h : held) expect_filled(h, h.length);
    for (const Held& h : large) expect_filled(h, h.length);
    for (const Held& h : held) a.free(h.block, h.length, 3);
    for (const Held& h : large) a.free(h.block, h.length, 6);
    EXPECT_EQ(live_large_blocks(), live_before);
  }
}

TEST(LargeBlocks, TheRecordFollowsEveryBlockThroughGrowthAndFreeInAnyOrder) {
  uint64_t live_before = live_large_blocks();
  std::vector<Held> held;
  // More blocks than the record's first table holds, so it grows.
  for (int i = 0; i < 600; i++) {
    uint64_t length = kLargeBlockBytes + uint64_t(i % 7) * 4096;
    auto* block = static_cast<unsigned char*>(large_block_alloc(length));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(page_offset(block), 64u);
    EXPECT_GE(large_block_room(block), length);
    held.push_back(Held{block, 64, static_cast<unsigned char>(i % 251 + 1)});
    fill(held.back());
  }
  EXPECT_EQ(live_large_blocks(), live_before + 600);
  std::mt19937 shuffle(12345);
  std::shuffle(held.begin(), held.end(), shuffle);
  for (size_t i = 0; i < held.size(); i++) {
    if (i % 3 == 0) {
      auto* grown = static_cast<unsigned char*>(large_block_grow(held[i].block, 4 * kLargeBlockBytes));
      ASSERT_NE(grown, nullptr);
      held[i].block = grown;
      EXPECT_GE(large_block_room(grown), 4 * kLargeBlockBytes);
    }
  }
  for (size_t i = 0; i < held.size(); i++) {
    large_block_free(held[i].block);
    EXPECT_FALSE(is_large_block(held[i].block));
    // Every block not yet freed is still known, with its contents.
    if (i % 50 == 0) {
      for (size_t j = i + 1; j < held.size(); j++) {
        ASSERT_TRUE(is_large_block(held[j].block)) << j;
        expect_filled(held[j], 64);
      }
    }
  }
  EXPECT_EQ(live_large_blocks(), live_before);
}

TEST(SystemHeap, AlignedBlocksGrowWithTheirContents) {
  AllocatorRef a = system_heap_allocator();
  for (uint8_t log2 : {0, 3, 4, 6, 12}) {
    auto* block = static_cast<unsigned char*>(a.alloc(100, log2));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t{1} << log2), 0u);
    std::memset(block, 0x5A, 100);
    EXPECT_FALSE(a.resize(block, 100, 200, log2));
    auto* grown = static_cast<unsigned char*>(a.remap(block, 100, 3 * kLargeBlockBytes, log2));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % (uintptr_t{1} << log2), 0u);
    for (int i = 0; i < 100; i++) ASSERT_EQ(grown[i], 0x5A);
    EXPECT_FALSE(is_large_block(grown));
    a.free(grown, 3 * kLargeBlockBytes, log2);
  }
}

// VESK_FAIL_ALLOC's machinery: from the chosen request on, every request of
// every allocator that can fail is refused, and a count is kept.
TEST(AllocationFailures, TheChosenRequestAndAllLaterOnesFail) {
  alignas(16) static unsigned char storage[4096];
  FirstBlocks first(storage, sizeof storage);
  Arena arena = make_arena(page_allocator());
  AllocatorRef arena_ref = arena_allocator(arena);
  AllocatorRef counting = counting_allocator(&arena_ref);
  struct Case {
    const char* name;
    AllocatorRef allocator;
    bool remap_moves;  // whether remap may take new memory (an arena only grows in place; poison never remaps)
  };
  for (const Case& c : {Case{"mimalloc", mimalloc_allocator(first), true}, Case{"runtime", mimalloc_allocator(), true},
                        Case{"heap", system_heap_allocator(), true}, Case{"poison", poison_allocator(), false},
                        Case{"counting", counting, false}}) {
    set_allocation_failure(3);
    void* one = c.allocator.alloc(32);
    void* two = c.allocator.alloc(kLargeBlockBytes);
    EXPECT_NE(one, nullptr) << c.name;
    EXPECT_NE(two, nullptr) << c.name;
    EXPECT_EQ(c.allocator.alloc(32), nullptr) << c.name;
    EXPECT_EQ(c.allocator.alloc(8), nullptr) << c.name;
    if (c.remap_moves) {
      EXPECT_EQ(c.allocator.remap(one, 32, 5000), nullptr) << c.name;
    }
    EXPECT_EQ(allocations_counted(), c.remap_moves ? 5u : 4u) << c.name;
    stop_allocation_failures();
    c.allocator.free(one, 32);
    c.allocator.free(two, kLargeBlockBytes);
  }
  arena_deinit(arena);
  void* later = mimalloc_allocator().alloc(8);
  EXPECT_NE(later, nullptr) << "nothing fails once stopped";
  mimalloc_allocator().free(later, 8);
}

}  // namespace
}  // namespace vesk
