// Out-of-memory injection, for the tests that check every allocation's
// failure path.
//
// With VESK_FAIL_ALLOC=N in the environment the Nth allocation of the
// process, counted from start-up, and every later one fail as if memory had
// run out; with VESK_COUNT_ALLOC set (flag) the process prints
// "allocations: K" on standard error when it ends normally. Counted are the
// requests that can fail: an arena's alloc (the compile-time allocator's
// among them; growth in place is never refused), the run-time allocators'
// alloc and remap, the parser's blocks, operator new and the blocks that
// hold a whole cached or source file (image/file_block.h). Without either variable
// every request costs one load more.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

namespace alloc_failures_detail {
extern std::atomic<bool> g_counting;
bool count_and_check();
}  // namespace alloc_failures_detail

// Reads VESK_FAIL_ALLOC and VESK_COUNT_ALLOC and starts counting when either
// is set. Called once, first thing at start-up, on the main thread.
void start_allocation_failures();

// Counts one request; true when it must fail.
inline bool allocation_fails() {
  if (!alloc_failures_detail::g_counting.load(std::memory_order_relaxed)) return false;
  return alloc_failures_detail::count_and_check();
}

// The allocations counted so far.
uint64_t allocations_counted();

// For a process that ends without running its exit handlers (_exit, while
// a thread that is never joined lives): prints the count as the normal end
// does, when VESK_COUNT_ALLOC asked for it.
void print_allocation_count_before_exit();

// Starts counting from zero with the `fail_at`th request failing (0: none
// fails); for tests.
void set_allocation_failure(uint64_t fail_at);

// Stops counting and failing; for tests.
void stop_allocation_failures();

}  // namespace vesk
