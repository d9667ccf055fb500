/*
 * Checks the table that hands out numbers for host pointers and turns them back into pointers. A
 * handle is a double that holds the slot's generation in its high 32 bits and the slot index plus
 * one in its low 32 bits. Releasing by handle or by pointer moves the generation on, so the old
 * number reads as stale. A state of 0 means the number names no handle, 1 means live and 2 means
 * stale. The table outlives a single test, so the fixture resets it before and after each one.
 */
#include "runtime/natives/handle_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesk {
namespace {

class HandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_handle_table_for_tests(); }
  void TearDown() override { reset_handle_table_for_tests(); }
  // Registered by address; their values are not read.
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(HandleTableTest, FirstHandleAndReuseWithTheNextGeneration) {
  double first = host_register_handle(&a_);
  EXPECT_EQ(first, 1.0);
  EXPECT_EQ(host_release_handle(first), &a_);
  double second = host_register_handle(&b_);
  EXPECT_EQ(second, 4294967297.0);  // slot 0, generation 1
  EXPECT_EQ(host_handle_pointer(second), &b_);
  EXPECT_EQ(host_handle_pointer(first), nullptr);
  EXPECT_EQ(host_handle_state(first), 2u);
}

// Registering a live pointer again gives back its existing handle and counts no extra owner. One
// release by pointer therefore reports 1 and ends both copies, and a second finds nothing and
// reports 0.
TEST_F(HandleTableTest, SamePointerSameHandleOneReleaseStalesBoth) {
  double h1 = host_register_handle(&a_);
  double h2 = host_register_handle(&a_);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(host_release_pointer(&a_), 1u);
  EXPECT_EQ(host_handle_state(h1), 2u);
  EXPECT_EQ(host_handle_pointer(h2), nullptr);
  EXPECT_EQ(host_release_handle(h1), nullptr);
  EXPECT_EQ(host_release_pointer(&a_), 0u);
}

TEST_F(HandleTableTest, MalformedNumbers) {
  host_register_handle(&a_);
  // 2.0 would be slot 1, which was never filled, and 4294967296.0 and 9007199254740992.0 have a
  // low word of zero, which names no slot. The last two are infinity and NaN, which must be
  // refused before any conversion to an integer.
  for (double bad : {0.0, 1.5, -1.0, 9007199254740992.0, 2.0, 4294967296.0, 1.0 / 0.0, 0.0 / 0.0}) {
    if (bad == 1.0) continue;
    EXPECT_EQ(host_handle_pointer(bad), nullptr) << bad;
    EXPECT_EQ(host_handle_state(bad), 0u) << bad;
    EXPECT_EQ(host_release_handle(bad), nullptr) << bad;
  }
  EXPECT_EQ(host_register_handle(nullptr), 0.0);
  EXPECT_EQ(host_release_pointer(nullptr), 0u);
  EXPECT_EQ(host_release_pointer(&b_), 0u);  // never registered
  // The refused releases above left the real handle, slot 0 at generation 0, live.
  EXPECT_EQ(host_handle_state(1.0), 1u);
}

TEST_F(HandleTableTest, SlotsAreReusedOldestFirst) {
  std::vector<int> cells(2000);
  std::vector<double> handles;
  for (int& cell : cells) handles.push_back(host_register_handle(&cell));
  for (double h : handles) ASSERT_NE(host_release_handle(h), nullptr);
  // Released in slot order, so the slots come back in that order, queue compaction included.
  for (size_t i = 0; i < cells.size(); i++) {
    double h = host_register_handle(&cells[i]);
    ASSERT_EQ(static_cast<uint64_t>(h) & 0xFFFFFFFF, i + 1);
    ASSERT_EQ(static_cast<uint64_t>(h) >> 32, 1u);
  }
  EXPECT_EQ(host_handle_pointer(host_register_handle(&a_)), &a_);  // a fresh slot
}

TEST_F(HandleTableTest, SlotIsRetiredBeforeItsGenerationWraps) {
  double h = host_register_handle(&a_);
  // Jumps slot 0 to its last generation, which saves releasing it that many times.
  set_handle_generation_for_tests(0, kHandleGenerationMask);
  double last = static_cast<double>((uint64_t{kHandleGenerationMask} << 32) | 1);
  EXPECT_EQ(host_handle_state(h), 2u);  // generation moved on
  EXPECT_EQ(host_handle_pointer(last), &a_);
  EXPECT_EQ(host_release_handle(last), &a_);
  double next = host_register_handle(&b_);
  // Had the generation wrapped to 0, slot 0 would give out 1.0 again and the long-dead `h` would
  // point at b_.
  EXPECT_EQ(static_cast<uint64_t>(next) & 0xFFFFFFFF, 2u);  // slot 0 is not reused
  EXPECT_EQ(host_handle_pointer(h), nullptr);                // the generation-0 number stays dead
  EXPECT_EQ(host_handle_state(last), 2u);
}

TEST_F(HandleTableTest, ThreadsShareTheTable) {
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> cells(4, std::vector<int>(500));
  for (auto& mine : cells) {
    threads.emplace_back([&mine] {
      for (int round = 0; round < 3; round++) {
        std::vector<double> handles;
        for (int& cell : mine) handles.push_back(host_register_handle(&cell));
        for (size_t i = 0; i < mine.size(); i++) {
          // Aborts instead of asserting, as a fatal assertion would just return from this lambda
          // and let the test go on.
          if (host_handle_pointer(handles[i]) != &mine[i]) std::abort();
          if (host_release_handle(handles[i]) != &mine[i]) std::abort();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(host_handle_state(host_register_handle(&c_)), 1u);
}

}  // namespace
}  // namespace vesk
