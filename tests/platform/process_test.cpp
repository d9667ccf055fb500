#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace vesk {
namespace {

TEST(Process, ExeFolderHoldsTheRunningExecutable) {
  std::string folder(exe_folder());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  EXPECT_NE(folder.back(), '/');
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(length, 0);
  std::string exe(path, static_cast<size_t>(length));
  EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + "/");
  EXPECT_EQ(exe.find('/', folder.size() + 1), std::string::npos);
  EXPECT_EQ(exe_folder().data(), exe_folder().data()) << "computed once";
}

}  // namespace
}  // namespace vesk
