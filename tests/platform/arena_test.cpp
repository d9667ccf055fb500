#include "platform/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/page_allocator.h"
#include "platform/runtime_allocators.h"

namespace vesk {
namespace {

// A child allocator over mimalloc that never grows a buffer in place and
// records the sizes of the buffers it hands out.
struct RecordingChild {
  std::vector<uint64_t> sizes;
  int frees = 0;
};

void* recording_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t ret) {
  static_cast<RecordingChild*>(context)->sizes.push_back(length);
  return mimalloc_allocator().hooks->alloc(nullptr, length, log2_align, ret);
}
bool recording_resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
void* recording_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
void recording_free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t ret) {
  static_cast<RecordingChild*>(context)->frees += 1;
  mimalloc_allocator().hooks->free(nullptr, block, length, log2_align, ret);
}
constexpr AllocatorHooks kRecordingHooks = {recording_alloc, recording_resize, recording_remap, recording_free};

// A child that hands out one large reserved region and can grow it in place.
alignas(64) unsigned char g_reserved[1 << 20];
void* reserved_alloc(void*, uint64_t length, uint8_t, uintptr_t) { return length <= sizeof g_reserved ? g_reserved : nullptr; }
bool reserved_resize(void*, void*, uint64_t, uint8_t, uint64_t new_length, uintptr_t) {
  return new_length <= sizeof g_reserved;
}
void* reserved_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
void reserved_free(void*, void*, uint64_t, uint8_t, uintptr_t) {}
constexpr AllocatorHooks kReservedHooks = {reserved_alloc, reserved_resize, reserved_remap, reserved_free};

TEST(Arena, GrowsTheNewestBufferInPlaceBeforeTakingANewOne) {
  Arena arena = make_arena(AllocatorRef{nullptr, &kReservedHooks});
  AllocatorRef a = arena_allocator(arena);
  for (int i = 0; i < 1000; i++) ASSERT_NE(a.alloc(100, 4), nullptr);
  EXPECT_EQ(arena.newest->next, nullptr) << "one buffer, grown in place";
  EXPECT_GE(arena_capacity(arena), 100000u);
  // Past what the child can grow, a new buffer is taken.
  EXPECT_EQ(a.alloc(sizeof g_reserved, 4), nullptr) << "this child has no second region";
  arena_deinit(arena);
}

TEST(Arena, ServesAlignedBlocksOneAfterTheOther) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  auto* first = static_cast<char*>(a.alloc(3, 0));
  auto* second = static_cast<char*>(a.alloc(8, 3));
  auto* third = static_cast<char*>(a.alloc(1, 6));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % 64, 0u);
  EXPECT_GE(second, first + 3);
  EXPECT_GE(third, second + 8);
  std::memset(first, 1, 3);
  std::memset(second, 2, 8);
  std::memset(third, 3, 1);
  EXPECT_EQ(first[2], 1);
  arena_deinit(arena);
  EXPECT_EQ(arena_capacity(arena), 0u);
}

TEST(Arena, NewBufferIsOneAndAHalfTimesPreviousPlusRequest) {
  RecordingChild child;
  Arena arena = make_arena(AllocatorRef{&child, &kRecordingHooks});
  AllocatorRef a = arena_allocator(arena);
  ASSERT_NE(a.alloc(100, 4), nullptr);
  // (0 + 100 + 16 + 32) * 3 / 2
  ASSERT_EQ(child.sizes.size(), 1u);
  EXPECT_EQ(child.sizes[0], 222u);
  // Usable size of the first buffer: 222 - 16 = 206; 100 bytes used.
  ASSERT_NE(a.alloc(200, 4), nullptr);
  ASSERT_EQ(child.sizes.size(), 2u);
  EXPECT_EQ(child.sizes[1], (206u + 200u + 16u + 32u) * 3 / 2);
  EXPECT_EQ(arena_capacity(arena), child.sizes[0] + child.sizes[1]);
  arena_deinit(arena);
  EXPECT_EQ(child.frees, 2);
}

TEST(Arena, BlocksStayIntactWhileBuffersGrowOrAreAdded) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  // Enough small requests to outgrow several pages: the newest buffer grows
  // in place when the pages after it are free, else a new buffer is taken.
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 2000; i++) {
    auto* block = static_cast<unsigned char*>(a.alloc(64, 4));
    ASSERT_NE(block, nullptr);
    std::memset(block, i & 0xFF, 64);
    blocks.push_back(block);
  }
  for (int i = 0; i < 2000; i++) {
    for (int j = 0; j < 64; j++) ASSERT_EQ(blocks[i][j], i & 0xFF) << i;
  }
  EXPECT_GE(arena_capacity(arena), 2000u * 64u);
  arena_deinit(arena);
}

TEST(Arena, NewestBlockGrowsShrinksAndIsFreed) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  ASSERT_NE(a.alloc(4000, 4), nullptr);  // the first buffer has room beyond the next block
  a.free(a.alloc(16, 4), 16);
  auto* block = static_cast<char*>(a.alloc(100, 4));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(a.resize(block, 100, 150));
  EXPECT_EQ(a.remap(block, 150, 200), block);
  EXPECT_TRUE(a.resize(block, 200, 50));
  // The end moved back: the next block starts right after the shrunk one.
  auto* next = static_cast<char*>(a.alloc(1, 0));
  EXPECT_EQ(next, block + 50);
  a.free(next, 1);
  a.free(block, 50);
  EXPECT_EQ(a.alloc(100, 4), block);
  // Growth beyond the buffer fails without moving.
  EXPECT_FALSE(a.resize(block, 100, uint64_t{1} << 40));
  EXPECT_EQ(a.remap(block, 100, uint64_t{1} << 40), nullptr);
  arena_deinit(arena);
}

TEST(Arena, OlderBlocksShrinkWithoutGivingBackAndNeverGrow) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  auto* older = static_cast<char*>(a.alloc(100, 4));
  auto* newer = static_cast<char*>(a.alloc(100, 4));
  EXPECT_TRUE(a.resize(older, 100, 10));
  EXPECT_FALSE(a.resize(older, 100, 101));
  EXPECT_EQ(a.remap(older, 100, 200), nullptr);
  a.free(older, 100);
  // Freeing the older block gave nothing back: the next block follows the newer one.
  auto* after = static_cast<char*>(a.alloc(1, 0));
  EXPECT_EQ(after, newer + 100);
  arena_deinit(arena);
}

TEST(Arena, ResetKeepsOnlyTheNewestBufferWithinTheLimit) {
  RecordingChild child;
  Arena arena = make_arena(AllocatorRef{&child, &kRecordingHooks});
  AllocatorRef a = arena_allocator(arena);
  ASSERT_NE(a.alloc(100, 4), nullptr);
  ASSERT_NE(a.alloc(1000, 4), nullptr);                 // a second buffer (the child never grows one)
  ASSERT_NE(a.alloc(kArenaLargeRequest, 4), nullptr);   // a block of its own
  ASSERT_EQ(child.sizes.size(), 3u);
  const uint64_t newest = child.sizes[1];
  auto* first = static_cast<char*>(static_cast<void*>(arena.newest)) + sizeof(ArenaBuffer);

  // Within the limit: the older buffer and the large block go, the newest stays, emptied.
  arena_reset(arena, newest);
  EXPECT_EQ(child.frees, 2);
  EXPECT_EQ(arena_capacity(arena), newest);
  EXPECT_EQ(a.alloc(16, 4), first);
  EXPECT_EQ(child.sizes.size(), 3u);

  // Over the limit: nothing stays; the next request takes a new buffer.
  arena_reset(arena, newest - 1);
  EXPECT_EQ(child.frees, 3);
  EXPECT_EQ(arena_capacity(arena), 0u);
  EXPECT_NE(a.alloc(16, 4), nullptr);
  EXPECT_EQ(child.sizes.size(), 4u);
  arena_deinit(arena);
  EXPECT_EQ(child.frees, 4);
}

TEST(Arena, ResetToAMarkGivesBackOnlyWhatCameAfterIt) {
  RecordingChild child;
  Arena arena = make_arena(AllocatorRef{&child, &kRecordingHooks});
  AllocatorRef a = arena_allocator(arena);
  auto* kept = static_cast<char*>(a.alloc(100, 4));
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 7, 100);
  ArenaMark mark;
  ASSERT_TRUE(arena_take_mark(arena, &mark));
  // The block before the mark can no longer grow in place past it.
  EXPECT_FALSE(a.resize(kept, 100, 120));
  EXPECT_FALSE(arena_after_mark(arena, mark, kept + 99));
  auto* later = static_cast<char*>(a.alloc(40, 4));
  auto* big = static_cast<char*>(a.alloc(5000, 4));  // past the first buffer: a second one
  ASSERT_EQ(child.sizes.size(), 2u);
  EXPECT_TRUE(arena_after_mark(arena, mark, later));
  EXPECT_TRUE(arena_after_mark(arena, mark, big + 4999));
  int probe = 0;
  EXPECT_FALSE(arena_after_mark(arena, mark, &probe));

  arena_reset_to(arena, mark, true);
  EXPECT_EQ(child.frees, 1);  // the second buffer
  for (int i = 0; i < 100; ++i) ASSERT_EQ(kept[i], 7);
  // The next block starts where the mark stood, after the kept block.
  auto* again = static_cast<char*>(a.alloc(1, 0));
  EXPECT_EQ(again, kept + 100);
  arena_deinit(arena);
}

TEST(Arena, RefusesImpossibleRequests) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  EXPECT_EQ(a.alloc(UINT64_MAX, 4), nullptr);
  EXPECT_EQ(a.alloc(uint64_t{1} << 62, 4), nullptr);
  arena_deinit(arena);
}

TEST(Arena, PublishedMainArenaReportsItsCapacity) {
  EXPECT_EQ(main_arena_capacity(), 0u);
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  ASSERT_NE(a.alloc(1000, 4), nullptr);
  publish_main_arena(&arena);
  EXPECT_EQ(main_arena_capacity(), arena_capacity(arena));
  EXPECT_GE(main_arena_capacity(), 1000u);
  publish_main_arena(nullptr);
  arena_deinit(arena);
}

TEST(PageAllocator, HonoursLargeAlignmentsAndResizes) {
  AllocatorRef pages = page_allocator();
  void* block = pages.alloc(10000, 16);  // 64 KiB alignment
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 65536, 0u);
  std::memset(block, 7, 10000);
  EXPECT_TRUE(pages.resize(block, 10000, 5000));
  EXPECT_EQ(static_cast<char*>(block)[4999], 7);
  pages.free(block, 5000, 16);
}

}  // namespace
}  // namespace vesk
