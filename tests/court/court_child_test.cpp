// The children of the declared languages: captured output, exit status,
// working folder, standard input, output limits and the nesting count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "forge/forge_child.h"
#include "tests/front/loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::ScratchFolder;

// Holds copies, because the buffers go with the heap when run_shell returns.
struct ChildRun {
  bool ok = false;
  std::string out, err;
};

// The default limit is 1 MiB; the tests of the limit pass their own.
ChildRun run_shell(const char* script, const char* folder = nullptr, uint64_t limit = 1 << 20) {
  HeapAllocator heap;
  ByteBuffer out{heap.ref()}, err{heap.ref()};
  // The list must end in a null pointer, and the program is given by its full path because no
  // search is made.
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  ChildRun run;
  run.ok = run_language_child_argv(argv, folder, limit, out, err);
  run.out = std::string(out.view());
  run.err = std::string(err.view());
  return run;
}

// Restores the nesting variable as the test found it.
class ChildRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv(kLanguageDepthVariable);
    had_ = value != nullptr;
    // Copied as a string, since the pointer from getenv need not stay valid once the environment
    // is changed.
    if (had_) saved_ = value;
    // Each test starts without a nesting count, even when the tests themselves run inside a child
    // that has one.
    unsetenv(kLanguageDepthVariable);
  }
  void TearDown() override {
    if (had_) {
      setenv(kLanguageDepthVariable, saved_.c_str(), 1);
    } else {
      unsetenv(kLanguageDepthVariable);
    }
  }
  bool had_ = false;
  std::string saved_;
};

TEST_F(ChildRuns, CapturesBothStreamsAndNeedsExitStatusZero) {
  ChildRun run = run_shell("printf 'out'; printf 'err' >&2");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
  // Output alone is not enough: a nonzero exit status fails the run, and so does death by a signal
  // on the next line.
  EXPECT_FALSE(run_shell("printf 'forged X'; exit 3").ok);
  EXPECT_FALSE(run_shell("kill -9 $$").ok);
}

TEST_F(ChildRuns, RunsInItsFolderWithNoInput) {
  ScratchFolder scratch;
  // `cat` copies standard input, so the output is the folder alone only if the input is empty. An
  // input left open would keep the child waiting.
  ChildRun run = run_shell("pwd; cat", scratch.str().c_str());
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.out, scratch.str() + "\n");
}

// The limit is inclusive, so 8 bytes pass and 9 fail, and it holds for standard error as well as
// for standard output.
TEST_F(ChildRuns, OutputPastTheLimitFails) {
  EXPECT_TRUE(run_shell("printf '12345678'", nullptr, 8).ok);
  EXPECT_FALSE(run_shell("printf '123456789'", nullptr, 8).ok);
  EXPECT_FALSE(run_shell("printf '123456789' >&2", nullptr, 8).ok);
  // A child that keeps writing is ended.
  EXPECT_FALSE(run_shell("while :; do printf 'xxxxxxxxxxxxxxxx'; done", nullptr, 4096).ok);
}

TEST_F(ChildRuns, AProgramThatCannotBeStartedFails) {
  HeapAllocator heap;
  ByteBuffer out{heap.ref()}, err{heap.ref()};
  const char* argv[] = {"/no/such/program", nullptr};
  EXPECT_FALSE(run_language_child_argv(argv, nullptr, 1024, out, err));
  const char* relative[] = {"sh", "-c", "true", nullptr};  // no search of the executable path
  EXPECT_FALSE(run_language_child_argv(relative, nullptr, 1024, out, err));
}

// The child sees the parent's count plus one, and a missing count is taken as 0.
TEST_F(ChildRuns, TheNestingCountGrowsAndIsBounded) {
  ChildRun run = run_shell("printf '%s' \"$VESK_LANGUAGE_DEPTH\"");
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.out, "1");
  setenv(kLanguageDepthVariable, "3", 1);
  run = run_shell("printf '%s' \"$VESK_LANGUAGE_DEPTH\"");
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.out, "4");
  // At 4 the child is not started at all, which is why nothing is printed.
  setenv(kLanguageDepthVariable, "4", 1);
  run = run_shell("printf 'ran'");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "");
  // A number too large for the count is refused rather than wrapped round to a small one.
  setenv(kLanguageDepthVariable, "99999999999999999999", 1);
  EXPECT_FALSE(run_shell("true").ok);
  // Text that is no number counts as 0, so the child gets 1.
  setenv(kLanguageDepthVariable, "junk", 1);
  run = run_shell("printf '%s' \"$VESK_LANGUAGE_DEPTH\"");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "1");
}

}  // namespace
}  // namespace vesk
