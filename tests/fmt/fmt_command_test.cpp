// The formatter end to end: canonical texts of whole files in both dialects
// (each must also format to itself), the failures a file can meet, and what
// `--write` does to the files on the disk.
#include "fmt/fmt_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fmt/fmt_node.h"
#include "grammar/language.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "platform/stack_thread.h"

namespace vesk {
namespace {

struct Formatted {
  ErrorCode error;
  bool parse_failed;
  std::string text;
  std::string detail;
};

struct FormatJob {
  std::string_view text;
  std::string_view path;
  Formatted result;
};

void format_job(void* context) {
  auto* job = static_cast<FormatJob*>(context);
  Arena arena = make_arena(page_allocator());
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  set_fmt_error_detail({});
  FmtOutcome outcome = format_source_text(arena_allocator(arena), parser, job->text, job->path);
  job->result = {outcome.error, outcome.parse_failed, std::string(outcome.canonical), std::string(fmt_error_detail())};
  ts_parser_delete(parser);
  arena_deinit(arena);
}

// Formats as the command does, on a thread with the formatter's stack.
Formatted format(std::string_view text, std::string_view path) {
  FormatJob job{text, path, {}};
  EXPECT_TRUE(run_on_stack_thread(kFmtThreadStack, format_job, &job));
  return job.result;
}

struct Golden {
  std::string_view path;
  std::string_view input;
  std::string_view canonical;
};

void expect_goldens(std::initializer_list<Golden> goldens) {
  for (const Golden& golden : goldens) {
    Formatted once = format(golden.input, golden.path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << golden.input << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, golden.canonical) << golden.input;
    // The canonical text is its own canonical text.
    Formatted twice = format(golden.canonical, golden.path);
    EXPECT_EQ(twice.error, ErrorCode::Ok) << golden.canonical << "\ndetail: " << twice.detail;
    EXPECT_EQ(twice.text, golden.canonical) << "not idempotent:\n" << golden.canonical;
  }
}

TEST(FmtGolden, ZiriStatements) {
  expect_goldens({
      {"a.zuze", "", ""},
      {"a.zuze", "\n  \n\n", ""},
      {"a.zuze", "func f\nsee 1\n", "func f()\n\tsee 1\n"},
      {"a.zuze", "func f(a,b)\n  return a+b\nfunc g\n", "func f(a, b)\n\treturn a + b\n\nfunc g()\n"},
      {"a.zuze", "IF x\nSEE 1\nBUT y\nSEE 2\nELSE\nSEE 3\nOK\n", "if x\n\tsee 1\nbut y\n\tsee 2\nelse\n\tsee 3\nok\n"},
      {"a.zuze", "if x\nsee 1\nelse\nok\n", "if x\n\tsee 1\nelse\nok\n"},
      {"a.zuze", "for i=1 to 10 step 2\nsee i\nnext\n", "for i = 1 to 10 step 2\n\tsee i\nnext\n"},
      {"a.zuze", "foreach v in [1,2]\n see v\nendfor\n", "for v in [1, 2]\n\tsee v\nnext\n"},
      {"a.zuze", "while x<3\nx++\nendwhile\n", "while x < 3\n\tx++\nend\n"},
      {"a.zuze", "do\nx+=1\nagain x<3\n", "do\n\tx += 1\nagain x < 3\n"},
      {"a.zuze", "switch x\non 1,2\nsee 1\nother\nsee 0\noff\n",
       "switch x\n\ton 1, 2\n\t\tsee 1\n\tother\n\t\tsee 0\noff\n"},
      {"a.zuze", "try\nf()\ncatch(e)\nsee e\nfinally\nsee 1\ndone\n",
       "try\n\tf()\ncatch(e)\n\tsee e\nfinally\n\tsee 1\ndone\n"},
      {"a.zuze", "load  package 'lib.zuze'\nimport a.b\n", "load package 'lib.zuze'\nimport a.b\n"},
      {"a.zuze", "func f\nexit 2\nloop\nreturn & x\nbye\n", "func f()\n\texit 2\n\tloop\n\treturn & x\n\tbye\n"},
      {"a.zuze", "? 1\ngive x\n", "? 1\ngive x\n"},
      {"a.zuze", "class Point from Shape\nx=0\nfunc m\nreturn x\n",
       "class Point from Shape\n\tx = 0\n\n\tfunc m()\n\t\treturn x\n"},
      {"a.zuze", "package my.app\nfunc f\n", "package my.app\n\tfunc f()\n"},
  });
}

TEST(FmtGolden, ZiriExpressions) {
  expect_goldens({
      {"a.zuze", "x = -(a+b)*c\n", "x = -(a + b) * c\n"},
      {"a.zuze", "see - -x\n", "see - -x\n"},
      {"a.zuze", "see 1:10\n", "see 1:10\n"},
      {"a.zuze", "see a-(b-c)\n", "see a - (b - c)\n"},
      {"a.zuze", "see (a-b)-c\n", "see (a - b) - c\n"},
      {"a.zuze", "see a  AND  b\n", "see a and b\n"},
      {"a.zuze", "x = new P()\ny = new P\nz = new from a.P(1,2)\n", "x = new P()\ny = new P\nz = new from a.P(1, 2)\n"},
      {"a.zuze", "f = func(a,b) { return a }\n", "f = func(a, b) {\n\treturn a\n}\n"},
      {"a.zuze", "x = null\ny = TRUE\nz = false\n", "x = NULL\ny = true\nz = false\n"},
      {"a.zuze", "x = this.a\ny = self.b\n", "x = This.a\ny = self.b\n"},
      {"a.zuze", "see f(1,[2,3],k)[0].name\n", "see f(1, [2, 3], k)[0].name\n"},
      {"a.zuze", "x = [a = 1, b = :s]\n", "x = [a = 1, b = :s]\n"},
      {"a.zuze", "call f\n", "call f\n"},
      // Only a statement that begins its line keeps its leading `not` on the
      // operand; the lifted one is printed so that its line reads the same,
      // and the kept one bare, since a line that begins with "(" continues
      // the statement before it.
      {"a.zuze", "x = 1; not a = b\nnot a = b\n", "x = 1\nnot (a = b)\nnot a = b\n"},
      {"a.zuze", "x = f(1)\n!!a + 1 = b\n", "x = f(1)\nnot (not a) + 1 = b\n"},
  });
}

TEST(FmtGolden, ZiriComments) {
  expect_goldens({
      {"a.zuze", "see 1 # one\n# two\nsee 2\n", "see 1  # one\n# two\nsee 2\n"},
      {"a.zuze", "func f\nsee 1\n# about g\nfunc g\n", "func f()\n\tsee 1\n\n# about g\nfunc g()\n"},
      {"a.zuze", "# head\nclass C\n", "# head\nclass C\n"},
      // A comment on a block's header line opens the block's body.
      {"a.zuze", "while x # loop\nsee 1\nend # done\n", "while x\n\t# loop\n\tsee 1\nend  # done\n"},
  });
}

TEST(FmtGolden, VantraForms) {
  expect_goldens({
      {"a.vesk", "func f(a)\n  print a\nend\n", "func f(a)\n\tprint a\nend\n"},
      {"a.vesk", "func g\n  return 1\nend\nfunc h\nend\n", "func g\n\treturn 1\nend\n\nfunc h\nend\n"},
      {"a.vesk", "if x\n  print 1\nelseif y\n  print 2\nelse\n  print 3\nend\n",
       "if x\n\tprint 1\nelseif y\n\tprint 2\nelse\n\tprint 3\nend\n"},
      {"a.vesk", "for i = 1 to 3\n  print i\nend\nwhile x\nend\n", "for i = 1 to 3\n\tprint i\nend\nwhile x\nend\n"},
      {"a.vesk", "switch x\ncase 1\n  print 1\nelse\n  print 0\nend\n",
       "switch x\n\tcase 1\n\t\tprint 1\n\telse\n\t\tprint 0\nend\n"},
      {"a.vesk", "class C\n  x = 1\n  def m\n    return x\n  end\nend\n",
       "class C\n\tx = 1\n\n\tdef m\n\t\treturn x\n\tend\nend\n"},
      {"a.vesk", "record R\n  x = 1\nend\n\nprint 1\nfunc f\nend\n", "record R\n\tx = 1\nend\n\nprint 1\n\nfunc f\nend\n"},
      {"a.vesk", "record R\n  x = 1\nend\n", "record R\n\tx = 1\nend\n"},
      {"a.vesk", "func f(a) maybe\n  return a\nend\n", "func f(a) maybe\n\treturn a\nend\n"},
      {"a.vesk", "func g\nend\nfunc f(a) maybe\nend\nclass K\n  def m(a) maybe\n  end\nend\n",
       "func g\nend\n\nfunc f(a) maybe\nend\n\nclass K\n\tdef m(a) maybe\n\tend\nend\n"},
      {"a.vesk", "try\n  f()\ncatch e\n  print e\nend\n", "try\n\tf()\ncatch (e)\n\tprint e\nend\n"},
      {"a.vesk", "within x = 1\n  print x\nend\n", "within x = 1\n\tprint x\nend\n"},
      {"a.vesk", "print a and b or not c\n", "print a and b or not c\n"},
      {"a.vesk", "x = this.a\n", "x = this.a\n"},
  });
}

TEST(FmtGolden, Failures) {
  const struct {
    std::string_view path;
    std::string_view input;
    ErrorCode error;
    bool parse_failed;
    std::string_view detail;
  } rows[] = {
      {"a.zuze", "see (\n", ErrorCode::Shape, true, "the parser reports an error in the file"},
      {"a.vesk", "see 1\n", ErrorCode::Unprintable, false, "one spelling: `print`; written see"},
      {"a.vesk", "x = a && b\n", ErrorCode::Unprintable, false, "one spelling: `and`; written &&"},
      {"a.vesk", "x = !a\n", ErrorCode::Unprintable, false, "one spelling: `not`; written !"},
      {"a.vesk", "if x\nprint 1\nbut y\nend\n", ErrorCode::Unprintable, false, "one spelling: `elseif`; written but"},
      {"a.vesk", "switch x\non 1\nend\n", ErrorCode::Unprintable, false, "one spelling: `case`; written on"},
      {"a.vesk", "if x\nprint 1\nok\n", ErrorCode::Unprintable, false, "a block ends with `end`; written ok"},
      {"a.vesk", "while x {\nprint 1\n}\n", ErrorCode::Unprintable, false,
       "a block has no braces -- it ends with `end`; written {"},
      {"a.vesk", "def f\nend\n", ErrorCode::Unprintable, false, "a function is defined with `func`; written def"},
      {"a.vesk", "class C\nfunc m\nend\nend\n", ErrorCode::Unprintable, false,
       "a method is defined with `def`; written func"},
      {"a.vesk", "func f()\nend\n", ErrorCode::Unprintable, false,
       "a definition without parameters has no parentheses; written ()"},
      {"a.vesk", "func f a, b\nend\n", ErrorCode::Unprintable, false,
       "a definition's parameters stand in parentheses; written a, b"},
      {"a.vesk", "// note\nprint 1\n", ErrorCode::Unprintable, false, "one spelling: `#`; written // note"},
      {"a.vesk", "x = a.\nb()\n", ErrorCode::Unprintable, false,
       "a chain across lines continues with its dot at the start of the next line; written ."},
      {"a.vesk", "x = null\n", ErrorCode::Unprintable, false, "null_"},
      {"a.zuze", "func main a\v\nsee 1\n", ErrorCode::Unprintable, false,
       "a parameter name that holds a vertical tab or form feed"},
      // The block rewriter counts this `if` and the grammar reads a name:
      // dropping the `end` would close the function one block early.
      {"a.vesk", "func F\n\x01if 1 > 0\nprint 1\nend\nreturn 1\nend\n", ErrorCode::Unprintable, false,
       "an `end` that closes no block"},
      {"a.vesk", "x = f() else 0\n", ErrorCode::Unprintable, false, "an `else` that resolves a maybe"},
      {"a.vesk", "m = [a: 1]\n", ErrorCode::Unprintable, false, "a map literal"},
      {"a.vesk", "func f\n  print 1\n", ErrorCode::Unprintable, false,
       "a definition ends with `end`, and this one has none; written f"},
  };
  for (const auto& row : rows) {
    Formatted result = format(row.input, row.path);
    EXPECT_EQ(result.error, row.error) << row.input;
    EXPECT_EQ(result.parse_failed, row.parse_failed) << row.input;
    EXPECT_EQ(result.detail, row.detail) << row.input;
  }
}

// ---- --write on the disk ----

class FmtWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-fmt-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void put(const char* name, std::string_view text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static int fmt(std::initializer_list<const char*> args) {
    return fmt_command(std::data(args), static_cast<uint32_t>(args.size()));
  }

  std::string folder_;
  char previous_[4096];
};

TEST_F(FmtWrite, AnUnchangedFileKeepsItsBytesAndTime) {
  put("a.zuze", "see 1\n");
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.zuze", old_times, 0), 0);
  EXPECT_EQ(fmt({"--write", "--write", "a.zuze"}), 0);
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  EXPECT_NE(access("a.zuze.fmt-tmp", F_OK), 0);
}

TEST_F(FmtWrite, ARewrittenFileKeepsItsMode) {
  put("a.zuze", "see   1\n");
  ASSERT_EQ(chmod("a.zuze", 0640), 0);
  EXPECT_EQ(fmt({"--write", "a.zuze", "a.zuze"}), 0);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_NE(access("a.zuze.fmt-tmp", F_OK), 0);
}

TEST_F(FmtWrite, AnExistingTemporaryFileIsNeverTouched) {
  put("a.zuze", "see   1\n");
  put("a.zuze.fmt-tmp", "mine");
  put("b.zuze", "see   2\n");
  EXPECT_EQ(fmt({"--write", "a.zuze", "b.zuze"}), 1);
  EXPECT_EQ(get("a.zuze"), "see   1\n");
  EXPECT_EQ(get("a.zuze.fmt-tmp"), "mine");
  EXPECT_EQ(get("b.zuze"), "see 2\n");
}

TEST_F(FmtWrite, AFailingFileIsLeftAsItWas) {
  put("bad.zuze", "see (\n");
  put("bad.vesk", "see 1\n");
  EXPECT_EQ(fmt({"--write", "bad.zuze", "bad.vesk"}), 1);
  EXPECT_EQ(get("bad.zuze"), "see (\n");
  EXPECT_EQ(get("bad.vesk"), "see 1\n");
  EXPECT_NE(access("bad.zuze.fmt-tmp", F_OK), 0);
  EXPECT_NE(access("bad.vesk.fmt-tmp", F_OK), 0);
}

TEST_F(FmtWrite, ASymbolicLinkIsFollowed) {
  put("real.zuze", "see   1\n");
  ASSERT_EQ(symlink("real.zuze", "link.zuze"), 0);
  EXPECT_EQ(fmt({"--write", "link.zuze"}), 0);
  struct stat info;
  ASSERT_EQ(lstat("link.zuze", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(get("real.zuze"), "see 1\n");
}

}  // namespace
}  // namespace vesk
