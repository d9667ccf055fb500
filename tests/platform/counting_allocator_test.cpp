/*
 * Checks the statistics that an allocator wrapper keeps while it passes requests on to an arena
 * over the page allocator. The tests send requests through counting_ and compare the counters they
 * read from allocation_stats(), a record shared by the whole process. Growing in place works only
 * on the arena's newest block, so the order of requests matters. The trace tests also capture
 * descriptor 2, where the wrapper writes its traces.
 */
#include "platform/counting_allocator.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fd_capture.h"
#include "platform/arena.h"
#include "platform/env_settings.h"
#include "platform/page_allocator.h"

namespace vesk {
namespace {

// The statistics are process-wide and only grow: each test starts them over.
class CountingAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocation_stats() = AllocationStats{};
    // Zero turns tracing off, so tests that choose no size write no trace.
    env_settings().trace_alloc_size = 0;
    arena_ = make_arena(page_allocator());
    arena_ref_ = arena_allocator(arena_);
    counting_ = counting_allocator(&arena_ref_);
  }
  void TearDown() override {
    arena_deinit(arena_);
    // The setting is shared by the process and would otherwise carry over to tests outside this
    // fixture.
    env_settings().trace_alloc_size = 0;
  }

  Arena arena_;
  // counting_ is made from the address of this member, which stays in place for the whole test.
  AllocatorRef arena_ref_;
  AllocatorRef counting_;
};

TEST_F(CountingAllocatorTest, HistogramCountsSizesUpTo128) {
  AllocationStats& stats = allocation_stats();
  counting_.alloc(128, 0);
  counting_.alloc(129, 0);
  counting_.alloc(0, 0);
  EXPECT_EQ(stats.histogram[128], 1u);
  EXPECT_EQ(stats.histogram[0], 1u);
  uint64_t histogram_total = 0;
  for (uint64_t count : stats.histogram) histogram_total += count;
  // Three requests but two in the histogram: 129 is left out of it, yet it still counts in class
  // 0, in the bytes (128 + 129 + 0 = 257) and as the largest.
  EXPECT_EQ(histogram_total, 2u);
  EXPECT_EQ(stats.class_requests[0], 3u);
  EXPECT_EQ(stats.class_bytes[0], 257u);
  EXPECT_EQ(stats.total_bytes, 257u);
  EXPECT_EQ(stats.largest, 129u);
}

TEST_F(CountingAllocatorTest, SizeClassBoundaries) {
  struct Case {
    uint64_t length;
    unsigned size_class;
  };
  // The lengths sit on both sides of each boundary: 1 KiB, 64 KiB and 1 MiB.
  const Case cases[] = {{0, 0},     {1023, 0},    {1024, 1},    {65535, 1},
                        {65536, 2}, {1048575, 2}, {1048576, 3}, {UINT64_MAX, 3}};
  for (const Case& c : cases) EXPECT_EQ(size_class(c.length), c.size_class) << c.length;

  AllocationStats& stats = allocation_stats();
  // The same boundaries sent as real requests, without UINT64_MAX, which the arena could not
  // serve.
  for (uint64_t length : {1023u, 1024u, 65535u, 65536u, 1048575u, 1048576u}) ASSERT_NE(counting_.alloc(length, 4), nullptr);
  EXPECT_EQ(stats.class_requests[0], 1u);
  EXPECT_EQ(stats.class_requests[1], 2u);
  EXPECT_EQ(stats.class_requests[2], 2u);
  EXPECT_EQ(stats.class_requests[3], 1u);
  EXPECT_EQ(stats.class_bytes[1], 1024u + 65535u);
  EXPECT_EQ(stats.class_bytes[3], 1048576u);
}

TEST_F(CountingAllocatorTest, GrowthCountsOnlyTheGrowthAndShrinkCountsNothing) {
  AllocationStats& stats = allocation_stats();
  void* block = counting_.alloc(100, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(counting_.resize(block, 100, 150));
  // Growing from 100 to 150 is recorded as one more request of 50 bytes, so the total is 100 + 50.
  EXPECT_EQ(stats.histogram[50], 1u);
  EXPECT_EQ(stats.class_requests[0], 2u);
  EXPECT_EQ(stats.total_bytes, 150u);
  EXPECT_TRUE(counting_.resize(block, 150, 120));
  EXPECT_EQ(stats.class_requests[0], 2u);
  EXPECT_EQ(stats.total_bytes, 150u);
  counting_.free(block, 120);
  EXPECT_EQ(stats.total_bytes, 150u);
}

TEST_F(CountingAllocatorTest, ResizeLeavesLargestAloneButRemapRaisesIt) {
  AllocationStats& stats = allocation_stats();
  void* block = counting_.alloc(100, 4);
  ASSERT_NE(block, nullptr);
  counting_.resize(block, 100, 5000);
  EXPECT_EQ(stats.largest, 100u);
  // The class follows from the growth, 5000 - 100 = 4900, which is past the limit of 1023 for
  // class 0.
  EXPECT_EQ(stats.class_requests[1], 1u);  // the growth of 4900 bytes
  counting_.remap(block, 5000, 6000);
  // Remap looks at the whole new length of 6000, not at the growth of 1000.
  EXPECT_GE(stats.largest, 6000u);
  // A remap that does not grow still raises the largest.
  allocation_stats().largest = 0;
  counting_.remap(block, 6000, 3000);
  EXPECT_EQ(stats.largest, 3000u);
}

TEST_F(CountingAllocatorTest, PassesRequestsOnToTheArena) {
  void* block = counting_.alloc(64, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(arena_capacity(arena_), 64u);
  EXPECT_EQ(counting_.remap(block, 64, 80), block);
  counting_.free(block, 80);
  // The newest block was given back: the next request gets the same place.
  EXPECT_EQ(counting_.alloc(64, 4), block);
}

TEST_F(CountingAllocatorTest, TraceEvery25000thAllocationOfTheChosenSize) {
  env_settings().trace_alloc_size = 64;
  AllocationStats& stats = allocation_stats();
  std::string before;
  {
    testing::FdCapture capture(2);
    // One request short of the 25000 that set off a trace.
    for (int i = 0; i < 24999; i++) counting_.alloc(64, 3);
    // Other sizes and growth to the chosen size do not count.
    counting_.alloc(63, 3);
    void* block = counting_.alloc(32, 3);
    counting_.remap(block, 32, 64);
    counting_.resize(block, 64, 64);
    before = capture.finish();
  }
  EXPECT_EQ(before, "");
  EXPECT_EQ(stats.trace_count, 24999u);

  std::string first;
  {
    testing::FdCapture capture(2);
    counting_.alloc(64, 3);
    first = capture.finish();
  }
  EXPECT_EQ(first.rfind("\n--- 64-byte request #25000 ---\n", 0), 0u) << first;
  EXPECT_GT(first.size(), std::string("\n--- 64-byte request #25000 ---\n").size()) << "a stack trace follows";

  std::string second;
  {
    testing::FdCapture capture(2);
    // The count runs on from 25000, so only the last request of this loop, number 50000, writes a
    // trace.
    for (int i = 0; i < 25000; i++) counting_.alloc(64, 3);
    second = capture.finish();
  }
  EXPECT_EQ(second.rfind("\n--- 64-byte request #50000 ---\n", 0), 0u) << second;
  // The header's own "request #" starts at offset 13; searching from 20 skips it and would find
  // only a second header.
  EXPECT_EQ(second.find("request #", 20), std::string::npos) << "one trace only";
  EXPECT_FALSE(stats.trace_in_progress);
}

TEST_F(CountingAllocatorTest, NoTraceWhenTheSizeIsZero) {
  std::string output;
  {
    testing::FdCapture capture(2);
    // These requests match the setting of 0 exactly, so this shows that zero means off and not
    // "trace requests of size 0".
    for (int i = 0; i < 25000; i++) counting_.alloc(0, 0);
    output = capture.finish();
  }
  EXPECT_EQ(output, "");
  EXPECT_EQ(allocation_stats().trace_count, 0u);
}

}  // namespace
}  // namespace vesk
