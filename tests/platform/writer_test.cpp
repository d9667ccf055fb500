#include "platform/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fd_capture.h"

namespace vesk {
namespace {

TEST(Writer, BuffersUntilFullThenDrainsInOrder) {
  int fd = testing::make_temporary_file();
  char buffer[8];
  Writer w = make_fd_writer(fd, buffer, sizeof buffer);
  EXPECT_EQ(writer_write(w, "abc"), ErrorCode::Ok);
  EXPECT_EQ(writer_write(w, "defgh"), ErrorCode::Ok);
  EXPECT_EQ(testing::read_whole_file(fd), "") << "eight bytes still fit";
  EXPECT_EQ(writer_write(w, "i"), ErrorCode::Ok);
  EXPECT_EQ(testing::read_whole_file(fd), "abcdefghi");
  EXPECT_EQ(writer_write(w, "0123456789abcdef"), ErrorCode::Ok);  // larger than the buffer
  writer_write_u64(w, 18446744073709551615u);
  writer_write_byte(w, ' ');
  writer_write_i64(w, INT64_MIN);
  EXPECT_EQ(writer_flush(w), ErrorCode::Ok);
  EXPECT_EQ(testing::read_whole_file(fd), "abcdefghi0123456789abcdef18446744073709551615 -9223372036854775808");
  EXPECT_EQ(w.position, 66u);
  close(fd);
}

TEST(Writer, KeepsTheFirstWriteError) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  char buffer[4];
  Writer w = make_fd_writer(fd, buffer, sizeof buffer);
  EXPECT_EQ(writer_write(w, "ab"), ErrorCode::Ok);
  EXPECT_EQ(writer_flush(w), ErrorCode::NoSpaceLeft);
  EXPECT_EQ(w.end, 0u) << "the lost bytes are not retried";
  EXPECT_EQ(writer_flush(w), ErrorCode::NoSpaceLeft) << "the error stays";
  close(fd);
}

TEST(Writer, UnbufferedWriterWritesStraightThrough) {
  int fd = testing::make_temporary_file();
  Writer w = make_fd_writer(fd, nullptr, 0);
  writer_write(w, "x");
  writer_write(w, "");
  EXPECT_EQ(testing::read_whole_file(fd), "x");
  close(fd);
}

}  // namespace
}  // namespace vesk
