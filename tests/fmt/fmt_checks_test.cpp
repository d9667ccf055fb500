// The checks the gap sweep and the fmt fuzz target make (tests/fuzz/fmt_checks.h):
// where the gaps between tokens are, how refused statements and comments
// are compared, and what a printed, a refused and a set-aside text give.
#include "fmt/verify.h"
#include "tests/fuzz/fmt_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fmt/fmt_command.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/stack_thread.h"

namespace vesk {
namespace {

// Runs `body` with a Ziri parser on a thread with the formatter's stack.
void with_parser(const std::function<void(TSParser*)>& body) {
  install_vantra_front_end();
  struct Job {
    const std::function<void(TSParser*)>* body;
  } job{&body};
  auto run = [](void* argument) {
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    (*static_cast<Job*>(argument)->body)(parser);
    ts_parser_delete(parser);
  };
  ASSERT_TRUE(run_on_stack_thread(kFmtThreadStack, run, &job));
}

TEST(FmtChecks, GapsFollowEveryTokenButTheLast) {
  struct Case {
    const char* text;
    std::vector<uint32_t> gaps;
  };
  const Case cases[] = {
      {"", {}},
      {"x\n", {}},
      // x = 1 / ? x
      {"x = 1\n? x\n", {1, 3, 5, 7}},
      // A string and a comment are one token each, whatever they hold.
      {"? \"a # b\" # note\n", {1, 9}},
      {"/* a */ x = [1, 2] // b\n", {7, 9, 11, 13, 14, 15, 17, 18}},
      // A Vantra definition, read with the Ziri grammar: the same tokens.
      {"func F(a)\n\treturn a\nend\n", {4, 6, 7, 8, 9, 17, 19}},
  };
  with_parser([&](TSParser* parser) {
    for (const Case& c : cases) EXPECT_EQ(token_gaps(parser, c.text), c.gaps) << c.text;
  });
}

TEST(FmtChecks, RefusedStatementsCompareByCause) {
  const std::string located =
      "Vesk refused this statement (lambda was not lowered `func(a, b) {\n\treturn a\n}`, line 1 of a.zuze) and did "
      "not compile it -- running past it would give a wrong answer";
  struct Case {
    const char* message;
    const char* key;
  };
  const Case cases[] = {
      {located.c_str(), "lambda was not lowered"},
      // Another line, other blanks and a comment put into the quote.
      {"Vesk refused this statement (lambda was not lowered `func(a, /* c */ b) { return a }`, line 9 of a.zuze) and "
       "did not compile it -- running past it would give a wrong answer",
       "lambda was not lowered"},
      // Without a quote: the cause alone, its own parentheses kept.
      {"Vesk refused this statement (bare name is not a local (Rule A), line 12) and did not compile it -- running "
       "past it would give a wrong answer",
       "bare name is not a local (Rule A)"},
      // A quote cut within an inserted comment.
      {"Vesk refused this statement (parenthesized_expression `(((( /* c`, line 4 of a.zuze) and did not compile "
       "it -- running past it would give a wrong answer",
       "parenthesized_expression"},
      // The lines a cause names move with the statements.
      {"Vesk refused this statement (two functions differ only by case -- `Total` at line 8 and `total` at line 2; "
       "written `total`, line 5 of a.vesk) and did not compile it -- running past it would give a wrong answer",
       "two functions differ only by case --"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_cause(c.message), c.key) << c.message;
}

TEST(FmtChecks, CommentsInOrderAsTheCompilerReadsThem) {
  struct Case {
    const char* text;
    const char* path;
    std::vector<std::string> comments;
  };
  const Case cases[] = {
      {"# one  \nx = /* two */ 1 // three\t\n? \"# not one\"\n", "a.zuze", {"# one", "/* two */", "// three"}},
      {"# one\nfunc F\n\treturn 1 # two\nend\n", "a.vesk", {"# one", "# two"}},
      {"x = 1\n", "a.zuze", {}},
  };
  with_parser([&](TSParser* parser) {
    for (const Case& c : cases) EXPECT_EQ(comments_of(parser, c.text, c.path), c.comments) << c.text;
  });
}

TEST(FmtChecks, PrintedRefusedAndSetAsideTexts) {
  struct Case {
    const char* text;
    const char* path;
    bool printed;
    bool compiled;
  };
  const Case cases[] = {
      // Canonical already: printed as it is, compiled twice the same.
      {"x = 1  # one\n? x\n", "a.zuze", true, true},
      {"func F\n\treturn 1\nend\n\nprint F()\n", "a.vesk", true, true},
      // A parse error: refused, which passes.
      {"x = = 1\n", "a.zuze", false, false},
      // Two statements on one line: the compiles are not compared.
      {"x = 1 ? x\n", "a.zuze", true, false},
  };
  with_parser([&](TSParser* parser) {
    for (const Case& c : cases) {
      const FmtCheckResult result = check_fmt_text(parser, c.text, c.path, FmtCheckOptions{});
      EXPECT_EQ(result.printed, c.printed) << c.text;
      EXPECT_EQ(result.compiled, c.compiled) << c.text;
      EXPECT_TRUE(result.violations.empty()) << c.text << result.violations.front().detail;
      if (c.printed && c.compiled) {
        EXPECT_EQ(result.canonical, c.text);
      }
    }
  });
}

}  // namespace
}  // namespace vesk
