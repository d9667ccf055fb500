#include "platform/stderr_lock.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "fd_capture.h"

namespace vesk {
namespace {

TEST(StderrLock, TwoThreadsWriteWholeLines) {
  // Lines longer than the 64-byte buffer need several writes each: without
  // the lock, the two threads' pieces would interleave.
  const std::string a_line(150, 'a');
  const std::string b_line(150, 'b');
  constexpr int kLines = 2000;
  std::string output;
  {
    testing::FdCapture capture(2);
    std::thread a([&] {
      for (int i = 0; i < kLines; i++) write_stderr_line(a_line);
    });
    std::thread b([&] {
      for (int i = 0; i < kLines; i++) write_stderr_line(b_line);
    });
    a.join();
    b.join();
    output = capture.finish();
  }
  std::istringstream lines(output);
  std::string line;
  int a_count = 0;
  int b_count = 0;
  while (std::getline(lines, line)) {
    if (line == a_line) {
      a_count++;
    } else if (line == b_line) {
      b_count++;
    } else {
      FAIL() << "a mixed line: " << line.substr(0, 80);
    }
  }
  EXPECT_EQ(a_count, kLines);
  EXPECT_EQ(b_count, kLines);
}

TEST(StderrLock, TheHolderMayTakeItAgainAndOrderIsKept) {
  std::string output;
  {
    testing::FdCapture capture(2);
    {
      StderrLock outer;
      writer_write(outer.writer(), "outer ");
      {
        StderrLock inner;
        writer_write(inner.writer(), "inner ");
      }
      writer_write(outer.writer(), "again\n");
    }
    write_stderr_error_line(ErrorCode::NotBuilt);
    output = capture.finish();
  }
  EXPECT_EQ(output, "outer inner again\nerror: NotBuilt\n");
}

}  // namespace
}  // namespace vesk
