// Text builtins through the shared checks and their bodies.
#include <gtest/gtest.h>

#include "runtime/environment.h"
#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

namespace {

// Both sides are finished strings, so the builtin calls of a list have already run when expect_all
// receives it.
struct Case {
  std::string got;
  std::string want;
};

void expect_all(const std::vector<Case>& cases) {
  // The index in the message counts from 0 and identifies the row, which helps where several rows
  // want the same text.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

}  // namespace

// Id 0 keeps the low eight bits: 256 gives a zero byte and -1 gives \xff. Case changes touch ASCII
// letters only, so the two UTF-8 bytes stay as they are; their literal is split because "bC" would
// otherwise continue the hex escape. Trimming removes spaces but not tabs. Counts are cut to whole
// numbers (1.9 takes one character), a count beyond the length gives the whole text, and a
// negative one gives an empty text.
TEST(TextBuiltins, CaseTrimCutAndCopy) {
  expect_all({
      {call_builtin(0, {arg_int(65)}), "t:A"},
      {call_builtin(0, {arg_int(256)}), std::string("t:\0", 3)},
      {call_builtin(0, {arg_int(-1)}), "t:\xff"},
      {call_builtin(1, {arg_text("\xc3\x84" "bC")}), "t:\xc3\x84" "bc"},
      {call_builtin(2, {arg_text("")}), "t:"},
      {call_builtin(1, {arg_int(5)}), "e:Bad parameter type!"},
      {call_builtin(3, {arg_text("  a b  ")}), "t:a b"},
      {call_builtin(3, {arg_text("\ta")}), "t:\ta"},
      {call_builtin(4, {arg_text("abc"), arg_int(5)}), "t:abc"},
      {call_builtin(4, {arg_text("abc"), arg_int(-1)}), "t:"},
      {call_builtin(5, {arg_text("abc"), arg_int(2)}), "t:bc"},
      {call_builtin(4, {arg_text("abc"), arg_float(1.9)}), "t:a"},
      {call_builtin(4, {arg_text("abc"), arg_text("2")}), "e:Bad parameter type!"},
      {call_builtin(6, {arg_text("ab"), arg_int(3)}), "t:ababab"},
      {call_builtin(6, {arg_text("ab"), arg_int(-2)}), "t:"},
      {call_builtin(6, {arg_text("x"), arg_float(1e12)}), "e:Error (SIZE_LIMIT) : a text holds at most 4294967295 bytes"},
  });
}

// The character classes answer 0 for an empty text and for bytes outside ASCII. Id 68 returns
// exactly -1, 0 or 1 and compares bytes as unsigned: \xff is 255 and sorts after "a", where signed
// bytes would put it first.
TEST(TextBuiltins, ClassesAsciiAndStrcmp) {
  expect_all({
      {call_builtin(57, {arg_text("")}), "i:0"},
      {call_builtin(57, {arg_text("123")}), "i:1"},
      {call_builtin(53, {arg_text("\xc3\xa9")}), "i:0"},
      {call_builtin(156, {arg_text(" \t")}), "i:1"},
      {call_builtin(158, {arg_text("!_")}), "i:1"},
      {call_builtin(161, {arg_text("aF9")}), "i:1"},
      {call_builtin(159, {arg_text("\x7f")}), "i:1"},
      {call_builtin(53, {arg_int(1)}), "e:Bad parameter type!"},
      {call_builtin(64, {arg_text("")}), "i:0"},
      {call_builtin(64, {arg_text("A")}), "i:65"},
      {call_builtin(64, {arg_text("\xff")}), "i:255"},
      {call_builtin(68, {arg_text("a"), arg_text("b")}), "i:-1"},
      {call_builtin(68, {arg_text("ab"), arg_text("a")}), "i:1"},
      {call_builtin(68, {arg_text(""), arg_text("")}), "i:0"},
      {call_builtin(68, {arg_text("\xff"), arg_text("a")}), "i:1"},
      {call_builtin(68, {arg_text("a"), arg_int(1)}), "e:Bad parameter type!"},
  });
}

// Positions start at 1, so 0 and 6 both lie outside "hello" and give an empty text. Id 70 has two
// meanings chosen by its arguments: two numbers are start and length, two texts are search and
// replacement, and a mix is a type error. Replacing scans from the left without overlap, so "aaa"
// with "aa" to "b" gives "ba". The fourth argument of id 71 ignores case when it is 1. An empty
// search text is refused.
TEST(TextBuiltins, Substr) {
  expect_all({
      {call_builtin(69, {arg_text("hello"), arg_int(2)}), "t:ello"},
      {call_builtin(69, {arg_text("hello"), arg_int(0)}), "t:"},
      {call_builtin(69, {arg_text("hello"), arg_int(6)}), "t:"},
      {call_builtin(70, {arg_text("hello"), arg_int(2), arg_int(3)}), "t:ell"},
      {call_builtin(70, {arg_text("hello"), arg_int(4), arg_int(10)}), "t:lo"},
      {call_builtin(70, {arg_text("hello"), arg_int(2), arg_int(0)}), "t:"},
      {call_builtin(70, {arg_text("aaa"), arg_text("aa"), arg_text("b")}), "t:ba"},
      {call_builtin(71, {arg_text("Hello"), arg_text("h"), arg_text("J"), arg_int(1)}), "t:Jello"},
      {call_builtin(71, {arg_text("Hello"), arg_text("h"), arg_text("J"), arg_int(0)}), "t:Hello"},
      {call_builtin(71, {arg_text("Hello"), arg_text("h"), arg_text("J"), arg_int(2)}), "t:"},
      {call_builtin(70, {arg_text("x"), arg_text(""), arg_text("y")}), "e:Bad parameter value!"},
      {call_builtin(70, {arg_text("x"), arg_none(), arg_text("y")}), "e:Bad parameter type!"},
      {call_builtin(70, {arg_text("x"), arg_int(1), arg_text("y")}), "e:Bad parameter type!"},
  });
}

TEST(TextBuiltins, LinesHexAndList2str) {
  // The setting is shared by all tests in the process, so it is fixed here before the rows run:
  // 2.5 prints as 2.50 outside the strict dialect, which ignores the setting.
  runtime_settings().decimals = 2;
  // For id 99 a line ends at \n or \r\n, a lone \r stays in the text, and a final line end adds no
  // empty line. In id 162 a blank counts as the digit 0, so "4 " is byte 0x40, "@". Id 165 takes
  // first and last positions, both included and counted from 1; a range that runs backwards is an
  // error, not an empty text. An element that holds nothing becomes an empty line.
  expect_all({
      {call_builtin(99, {arg_text("a\r\nb\r\n")}), "l[t:a,t:b]"},
      {call_builtin(99, {arg_text("a\rb")}), "l[t:a\rb]"},
      {call_builtin(99, {arg_text("")}), "l[]"},
      {call_builtin(99, {arg_text("\n")}), "l[t:]"},
      {call_builtin(99, {arg_text("a\n\nb")}), "l[t:a,t:,t:b]"},
      {call_builtin(162, {arg_text("4142")}), "t:AB"},
      {call_builtin(162, {arg_text("4 ")}), "t:@"},
      {call_builtin(162, {arg_text("414")}), "e:Bad parameters value, error in length!"},
      {call_builtin(162, {arg_text("4G")}), "e:Bad parameter value!"},
      {call_builtin(163, {arg_list({arg_int(1), arg_text("a"), arg_float(2.5)})}), "t:1\na\n2.50"},
      {call_builtin(163, {arg_list({arg_int(1), arg_text("a"), arg_float(2.5)})}, true), "t:1\na\n2.5"},
      {call_builtin(163, {arg_list({})}), "t:"},
      {call_builtin(164, {arg_list({}), arg_int(1)}), "e:Bad parameters value, error in range!"},
      {call_builtin(165, {arg_list({arg_int(1), arg_int(2), arg_int(3)}), arg_int(2), arg_int(3)}), "t:2\n3"},
      {call_builtin(165, {arg_list({arg_int(1), arg_int(2), arg_int(3)}), arg_int(3), arg_int(2)}),
       "e:Bad parameters value, error in range!"},
      {call_builtin(163, {arg_list({arg_none(), arg_int(2)})}), "t:\n2"},
  });
}

// The answer is a position counted from 1, with 0 for not found. Numbers match across kinds, so 2
// finds 2.0 in second place and decimal 1.5 equals float 1.5, but a boolean equals 1 outside the
// strict dialect only. Texts compare with case. Id 47 searches one column of a list of lists and
// returns the row; column 0 matches nothing.
TEST(TextBuiltins, FindInLists) {
  expect_all({
      {call_builtin(46, {arg_list({arg_int(1), arg_float(2.0), arg_text("2")}), arg_int(2)}), "i:2"},
      {call_builtin(46, {arg_list({arg_text("A")}), arg_text("a")}), "i:0"},
      {call_builtin(47, {arg_list({arg_list({arg_int(1), arg_text("x")})}), arg_text("x"), arg_int(2)}), "i:1"},
      {call_builtin(47, {arg_list({arg_list({arg_int(1)})}), arg_int(1), arg_int(0)}), "i:0"},
      {call_builtin(46, {arg_list({arg_bool(true)}), arg_int(1)}), "i:1"},
      {call_builtin(46, {arg_list({arg_bool(true)}), arg_int(1)}, true), "i:0"},
      {call_builtin(46, {arg_list({arg_decimal(15, 1)}), arg_float(1.5)}), "i:1"},
      {call_builtin(46, {arg_list({}), arg_int(1)}), "i:0"},
      {call_builtin(46, {arg_text("x"), arg_int(1)}), "e:Bad parameter type!"},
  });
}

}  // namespace vesk::testing
