// Unclosed strings and block comments, declaration heads, and reading files
// whole under the size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "front/source_scan.h"
#include "loader_test_support.h"
#include "platform/files.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::ScratchFolder;

// Checks the text scans that run without a parser, and the reading of whole files. The first two
// tests feed short texts to the scans for unclosed literals and for a leading declaration. The
// rest read real files and compare the error code, the text and the use of memory, at the size
// limit and for files whose size is not known beforehand.
TEST(FindUnclosedLiteral, Table) {
  struct Row {
    const char* text;
    uint32_t line;
    uint8_t is_string;
    uint8_t found;
  };
  const Row rows[] = {
      {"x = 'abc", 1, 1, 1},
      {"a\nb\n/* a", 3, 0, 1},
      {"# 'abc", 0, 0, 0},
      {"// 'abc\nx = 1", 0, 0, 0},
      {"see 'a\nb' x = \"c", 2, 1, 1},      // lines inside a closed string count
      {"/* 'a\n */ x = `", 2, 1, 1},       // a quote inside a comment is no string
      {"x = '# not a comment' y = \"", 1, 1, 1},
      {"x = 1 / 2 * 3", 0, 0, 0},
      {"\xEF\xBB\xBF'open", 1, 1, 1},
      {"'a' \"b\" `c` /* d */", 0, 0, 0},
      {"", 0, 0, 0},
      {"x = '\\'", 0, 0, 0},               // no escapes: the backslash is plain
      {"/*/", 1, 0, 1},
  };
  for (const Row& row : rows) {
    UnclosedLiteral got = find_unclosed_literal(row.text);
    EXPECT_EQ(got.found, row.found) << row.text;
    EXPECT_EQ(got.line, row.line) << row.text;
    EXPECT_EQ(got.is_string, row.is_string) << row.text;
  }
}

TEST(StartsWithDeclaration, SkipsBlankAndCommentLines) {
  EXPECT_TRUE(starts_with_declaration("DEFINE LANGUAGE x"));
  // Blank lines and both comment forms, # and --, are skipped, a line may end in \r\n, and tabs
  // separate the words as well as spaces do.
  EXPECT_TRUE(starts_with_declaration("\n  # note\n-- more\r\n\tDEFINE\tLANGUAGE"));
  // DEFINE must be a whole word in capitals with LANGUAGE after it, and it must come before any
  // other code.
  EXPECT_FALSE(starts_with_declaration("DEFINED x"));
  EXPECT_FALSE(starts_with_declaration("define LANGUAGE x"));
  EXPECT_FALSE(starts_with_declaration("DEFINE"));
  EXPECT_FALSE(starts_with_declaration("x = 1\nDEFINE LANGUAGE"));
  EXPECT_FALSE(starts_with_declaration("# only a comment"));
}

// 64 shifted left by 20 is 67,108,864 bytes.
constexpr uint64_t kLimit = 64ull << 20;

TEST(ReadWholeFile, ReadsAndReportsErrors) {
  ScratchFolder scratch;
  HeapAllocator heap;
  std::string path = scratch.write("a.zuze", "see 1\n");
  FileText read = read_whole_file(heap.ref(), path, kLimit);
  EXPECT_EQ(read.error, ErrorCode::Ok);
  EXPECT_EQ(read.text, "see 1\n");
  EXPECT_EQ(heap.allocations(), 1u);
  std::string empty = scratch.write("empty.zuze", "");
  read = read_whole_file(heap.ref(), empty, kLimit);
  EXPECT_EQ(read.error, ErrorCode::Ok);
  EXPECT_EQ(read.text, "");
  EXPECT_EQ(read_whole_file(heap.ref(), scratch.str() + "/missing.zuze", kLimit).error, ErrorCode::FileNotFound);
  EXPECT_EQ(read_whole_file(heap.ref(), scratch.str(), kLimit).error, ErrorCode::IsDir);
  // The path goes on below a regular file, which is reported differently from a missing name in a
  // real folder.
  EXPECT_EQ(read_whole_file(heap.ref(), path + "/below", kLimit).error, ErrorCode::NotDir);
  // Neither a folder nor a file: refused at once (a pipe is never waited on;
  // tests/image/cache_files.py loads one).
  EXPECT_EQ(read_whole_file(heap.ref(), "/dev/null", kLimit).error, ErrorCode::NotRegularFile);
  // The failure stays in force for this heap from here on, so this check comes last.
  heap.fail_after(0);
  EXPECT_EQ(read_whole_file(heap.ref(), path, kLimit).error, ErrorCode::OutOfMemory);
}

TEST(ReadWholeFile, SixtyFourMebibytesIsTheLimit) {
  ScratchFolder scratch;
  HeapAllocator heap;
  std::string path = scratch.write("big.zuze", "");
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Sparse: no disk is used for the zeros.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLimit + 1)), 0);
  // One byte over the limit is refused, and the check after it shows that no block is left behind
  // for the caller to free.
  FileText read = read_whole_file(heap.ref(), path, kLimit);
  EXPECT_EQ(read.error, ErrorCode::FileTooBig);
  EXPECT_EQ(heap.live_blocks(), 0u);
  // The same descriptor shrinks the file by that one byte, to exactly the limit, which is still
  // accepted.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLimit)), 0);
  ::close(fd);
  size_t before = heap.allocations();
  read = read_whole_file(heap.ref(), path, kLimit);
  EXPECT_EQ(read.error, ErrorCode::Ok);
  EXPECT_EQ(read.text.size(), kLimit);
  EXPECT_EQ(heap.allocations() - before, 1u);  // read whole in one block
}

TEST(ReadWholeFile, FilesWithoutASizeAreReadToTheEnd) {
  HeapAllocator heap;
  // Files under /proc report a size of 0 although they have content, so the reader has to go on
  // until the end of the data.
  FileText read = read_whole_file(heap.ref(), "/proc/self/status", kLimit);
  EXPECT_EQ(read.error, ErrorCode::Ok);
  EXPECT_NE(read.text.find("Name:"), std::string_view::npos);
  // The reported size cannot trigger the limit here, so it must be applied to the bytes as they
  // arrive.
  read = read_whole_file(heap.ref(), "/proc/self/status", 16);
  EXPECT_EQ(read.error, ErrorCode::FileTooBig);
}

}  // namespace
}  // namespace vesk
