// Child processes run against a deadline: a deadline of any size, up to the
// largest count of milliseconds, is a long one and never one already past.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/byte_buffer.h"
#include "platform/page_allocator.h"

namespace vesk {
namespace {

ChildResult run_shell(const char* script, uint64_t deadline_ms, ByteBuffer& out) {
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  ByteBuffer err{page_allocator()};
  ChildResult result = run_child_captured_until(argv, nullptr, nullptr, deadline_ms, 1024, out, err, true);
  byte_buffer_release(err);
  return result;
}

TEST(ChildDeadline, AnyDeadlineIsALongOne) {
  const uint64_t deadlines[] = {0,       60000,          4611686018428u, 9223372036855u, 10000000000009u,
                                INT64_MAX, uint64_t(INT64_MAX) + 1, UINT64_MAX};
  for (uint64_t deadline : deadlines) {
    ByteBuffer out{page_allocator()};
    ChildResult result = run_shell("echo ran", deadline, out);
    EXPECT_EQ(result.outcome, ChildOutcome::Finished) << deadline;
    EXPECT_EQ(result.exit_code, 0) << deadline;
    EXPECT_EQ(out.view(), "ran\n") << deadline;
    byte_buffer_release(out);
  }
}

TEST(ChildDeadline, AChildPastItsDeadlineIsStopped) {
  ByteBuffer out{page_allocator()};
  EXPECT_EQ(run_shell("exec sleep 60", 1, out).outcome, ChildOutcome::TimedOut);
  byte_buffer_release(out);
}

}  // namespace
}  // namespace vesk
