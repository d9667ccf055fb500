// The check of every canonical text: a printer made to fail each of its
// four conditions on purpose (through the test hook) gets its file refused
// with the condition's message, and no file is written.
#include "fmt/verify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fmt/fmt_command.h"
#include "tests/fmt/fmt_test_support.h"

namespace vesk {
namespace {

using test::format;
using test::Formatted;

// What the faulty printer does to the canonical text: replace the first
// `from` with `to`.
std::string fault_from;
std::string fault_to;

std::string_view faulty_printer(AllocatorRef arena, std::string_view canonical) {
  std::string text(canonical);
  size_t at = text.find(fault_from);
  if (at != std::string::npos) text.replace(at, fault_from.size(), fault_to);
  auto* bytes = static_cast<char*>(arena.alloc(text.size() ? text.size() : 1, 0));
  if (bytes == nullptr) return canonical;
  std::memcpy(bytes, text.data(), text.size());
  return std::string_view(bytes, text.size());
}

class FaultyPrinter : public ::testing::Test {
 protected:
  void SetUp() override { set_fmt_printed_hook(faulty_printer); }
  void TearDown() override { set_fmt_printed_hook(nullptr); }
  static void fault(std::string from, std::string to) {
    fault_from = std::move(from);
    fault_to = std::move(to);
  }
};

TEST_F(FaultyPrinter, EachConditionRefusesTheFile) {
  const struct {
    const char* title;
    const char* path;
    const char* input;
    const char* from;
    const char* to;
    const char* detail;
  } rows[] = {
      {"a syntax error", "a.zuze", "x = 1\nsee x\n", "see x", "see (x", "the printed text would not parse (line 2)"},
      {"a text that formats otherwise", "a.zuze", "x = 1\nsee x\n", "see x\n", "see   x\n",
       "the printed text would not format to itself (line 2)"},
      {"another program", "a.zuze", "x = 1\nsee x\n", "x = 1", "x = 2",
       "the printed text would compile differently (line 1)"},
      {"another program in the dialect", "a.vesk", "nX = 1\nprint nX\n", "nX = 1", "nX = 3",
       "the printed text would compile differently (line 1)"},
      // The first instruction of the function is on its body's first line.
      {"another name", "a.zuze", "func f\n\tsee 1\n", "func f", "func g",
       "the printed text would compile differently (line 2)"},
      {"another text", "a.zuze", "see \"ab\"\n", "\"ab\"", "\"ba\"",
       "the printed text would compile differently (line 1)"},
      {"a lost comment", "a.zuze", "x = 1\n# why\nsee x\n", "# why\n", "",
       "the printed text would lose or change a comment (line 2)"},
      {"a changed comment", "a.zuze", "x = 1 /* a */\n", "/* a */", "/* b */",
       "the printed text would lose or change a comment (line 1)"},
      {"comments out of order", "a.zuze", "# one\n# two\nx = 1\n", "# one\n# two", "# two\n# one",
       "the printed text would lose or change a comment (line 1)"},
      {"a lost comment in the dialect", "a.vesk", "# why\nprint 1\n", "# why\n", "",
       "the printed text would lose or change a comment (line 1)"},
  };
  for (const auto& row : rows) {
    fault(row.from, row.to);
    Formatted once = format(row.input, row.path);
    EXPECT_EQ(once.error, ErrorCode::Unprintable) << row.title;
    EXPECT_EQ(once.detail, row.detail) << row.title;
    EXPECT_EQ(once.text, "") << row.title;
  }
}

TEST_F(FaultyPrinter, AFaithfulTextPasses) {
  fault("no such text", "");
  Formatted once = format("x = 1  # kept\n\nfunc f a\n\treturn a + 1\n", "a.zuze");
  EXPECT_EQ(once.error, ErrorCode::Ok) << once.detail;
  EXPECT_EQ(once.text, "x = 1  # kept\n\nfunc f(a)\n\treturn a + 1\n");
}

// An empty file and its empty canonical text go through every check.
TEST(FmtCheck, AnEmptyFileIsCanonical) {
  for (const char* path : {"a.zuze", "a.vesk"}) {
    Formatted once = format("", path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << path << ": " << once.detail;
    EXPECT_EQ(once.text, "") << path;
  }
}

// The setting for tests shows what the printer alone would have done.
TEST_F(FaultyPrinter, TheCheckCanBeTurnedOff) {
  fault("x = 1", "x = 2");
  ASSERT_EQ(setenv("VESK_FMT_NO_VERIFY", "1", 1), 0);
  Formatted once = format("x = 1\n", "a.zuze");
  ASSERT_EQ(unsetenv("VESK_FMT_NO_VERIFY"), 0);
  EXPECT_EQ(once.error, ErrorCode::Ok);
  EXPECT_EQ(once.text, "x = 2\n");
}

}  // namespace
}  // namespace vesk
