// The words and layout of eval's failure messages: the syntax report of a
// text that does not parse and the E1 text of one that did not compile.
#include <gtest/gtest.h>

#include "resident/eval.h"

namespace vesk {
namespace {

constexpr std::string_view kC4 = "Error (C4) : Unclosed control structure, 'end' is missing";
constexpr std::string_view kC8 = "Error (C8) : Parentheses ')' is missing";
constexpr std::string_view kC27 = "Error (C27) : Syntax Error!";

TEST(EvalSyntaxReport, SortsByLineAndPrintsOneEntryPerLine) {
  std::vector<EvalSyntaxError> errors = {{kC4, 3}, {kC8, 1}, {kC27, 1}};
  EXPECT_EQ(format_eval_syntax_report(errors, EvalUnclosedLiteral{}),
            "\neval Line (1) Error (C8) : Parentheses ')' is missing\n"
            "\neval Line (3) Error (C4) : Unclosed control structure, 'end' is missing\n"
            "\neval errors count : 2 \n");
}

TEST(EvalSyntaxReport, NoDiagnosticIsASyntaxErrorOnLineOne) {
  EXPECT_EQ(format_eval_syntax_report({}, EvalUnclosedLiteral{}),
            "\neval Line (1) Error (C27) : Syntax Error!\n\neval errors count : 1 \n");
}

TEST(EvalSyntaxReport, AnUnclosedLiteralPrintsOnlyItsLines) {
  std::vector<EvalSyntaxError> errors = {{kC4, 2}};
  EXPECT_EQ(format_eval_syntax_report(errors, EvalUnclosedLiteral{4, 1}),
            "Error (S1) In file: eval \nIn Line (4) Literal not closed \nCalled from other source code file");
}

// "a\nb\r\n\n\r" is first cut back to "a\nb", whose one line feed makes 2 lines. Leading line
// feeds do count, and an empty text is still 1 line.
TEST(EvalSyntaxReport, LinesAreCountedWithoutTrailingLineEnds) {
  struct Case {
    std::string_view text;
    uint32_t lines;
  };
  const Case cases[] = {{"", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\r\n\n\r", 2}, {"\n\na", 3}};
  for (const Case& c : cases) EXPECT_EQ(eval_text_line_count(c.text), c.lines) << c.text;
}

TEST(EvalErrorText, QuotesTheConstructAfterTheCause) {
  char buffer[512];
  std::string_view out;
  ASSERT_TRUE(format_eval_error(buffer, sizeof buffer, "eval: a new global", "$g", &out));
  EXPECT_EQ(out, "Error (E1) : eval: a new global `$g`");
  ASSERT_TRUE(format_eval_error(buffer, sizeof buffer, "eval: could not compile", "", &out));
  EXPECT_EQ(out, "Error (E1) : eval: could not compile ``");
}

TEST(EvalErrorText, RefusesWhatDoesNotFit) {
  char buffer[512];
  std::string_view out;
  std::string cause(500, 'c');
  // 500 + 10 bytes and the 16 of fixed text make 526, too many for 512.
  EXPECT_FALSE(format_eval_error(buffer, sizeof buffer, cause, "0123456789", &out));
  // The fixed text is 16 bytes: 13 for "Error (E1) : ", a space and two backquotes. A cause of 496
  // therefore fills the buffer to its last byte, with no room kept for a terminating zero.
  std::string exact(512 - 16, 'c');
  EXPECT_TRUE(format_eval_error(buffer, sizeof buffer, exact, "", &out));
  EXPECT_EQ(out.size(), 512u);
}

}  // namespace
}  // namespace vesk
