// Number and math builtins: domain checks, the whole-number rule, random,
// decimals, hex/dec, byte conversions and unsigned arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/environment.h"
#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

// Results are compared as strings whose prefix tells the kind: i: a whole number, f: a float, t: a
// text, e: an error. Whole-number rule: a whole result comes back as i:, so id 67 gives i:4 for 16
// but f:1.4142135623730951 for 2. The rule has an upper limit, since 1ll << 60 through id 7 and
// 1e300 through id 65 stay floats.
TEST(NumberBuiltins, MathAndWholeNumbers) {
  // The calls run while this array is being filled, top to bottom, so they are all done before the
  // first comparison. Id 91 separates its edge cases at zero: 0 with exponent -1 is a Value Error,
  // 0 with exponent 0 is 1. For id 8 a NaN loses to the number beside it, and a boolean is refused
  // rather than counted as 1.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(67, {arg_int(-1)}), "e:Error (R51) : Value Error"},
      {call_builtin(81, {arg_int(2)}), "e:Error (R51) : Value Error"},
      {call_builtin(88, {arg_int(0)}), "e:Error (R51) : Value Error"},
      {call_builtin(91, {arg_int(-8), arg_float(0.5)}), "e:Error (R51) : Value Error"},
      {call_builtin(91, {arg_int(0), arg_int(-1)}), "e:Error (R51) : Value Error"},
      {call_builtin(91, {arg_int(0), arg_int(0)}), "i:1"},
      {call_builtin(91, {arg_int(-2), arg_int(3)}), "i:-8"},
      {call_builtin(67, {arg_int(16)}), "i:4"},
      {call_builtin(67, {arg_int(2)}), "f:1.4142135623730951"},
      {call_builtin(78, {arg_int(0)}), "i:0"},
      {call_builtin(90, {arg_int(0)}), "i:1"},
      {call_builtin(88, {arg_int(1)}), "i:0"},
      {call_builtin(7, {arg_int(-3)}), "i:3"},
      {call_builtin(7, {arg_float(-2.5)}), "f:2.5"},
      {call_builtin(7, {arg_int(1ll << 60)}), "f:1.152921504606847e+18"},
      {call_builtin(8, {arg_int(1), arg_int(2)}), "i:2"},
      {call_builtin(8, {arg_int(2), arg_float(3.5)}), "f:3.5"},
      {call_builtin(9, {arg_float(1.5), arg_int(1)}), "i:1"},
      {call_builtin(8, {arg_float(NAN), arg_int(3)}), "i:3"},
      {call_builtin(65, {arg_float(1.2)}), "i:2"},
      {call_builtin(66, {arg_float(-1.2)}), "i:-2"},
      {call_builtin(65, {arg_float(1e300)}), "f:1.0000000000000001e+300"},
      {call_builtin(66, {arg_text("1")}), "e:Bad parameter type!"},
      {call_builtin(8, {arg_int(1), arg_bool(true)}), "e:Bad parameter type!"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that differs.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Id 10 turns a value into a number. Spaces around digits are ignored and an empty text is 0, but
// a text of blanks alone is an error. arg_decimal(15, 1) means 15 with one decimal place, hence
// 1.5. A trailing true in call_builtin selects the strict dialect, where the boolean that counted
// as 1 becomes a type error.
TEST(NumberBuiltins, NumberOfTextsAndBooleans) {
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(10, {arg_text("12")}), "i:12"},
      {call_builtin(10, {arg_text(" 7 ")}), "i:7"},
      {call_builtin(10, {arg_text("")}), "i:0"},
      {call_builtin(10, {arg_text("   ")}), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(10, {arg_text("1_000")}), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(10, {arg_text("abc")}), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(10, {arg_float(2.5)}), "f:2.5"},
      {call_builtin(10, {arg_float(3.0)}), "i:3"},
      {call_builtin(10, {arg_decimal(15, 1)}), "f:1.5"},
      {call_builtin(10, {arg_bool(true)}), "i:1"},
      {call_builtin(10, {arg_bool(true)}, true), "e:Bad parameter type!"},
      {call_builtin(10, {arg_list({})}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(NumberBuiltins, RandomRangesAndRepeats) {
  for (int i = 0; i < 200; ++i) {
    // substr(2) drops the "i:" prefix. If the builtin returned an error text instead, stoll would
    // find no digits and throw, which fails the test as well.
    int64_t r = std::stoll(call_builtin(95, {arg_int(10)}).substr(2));
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 10);
    // A negative limit mirrors the range: -5 draws from -5 to 0, with both ends allowed.
    int64_t n = std::stoll(call_builtin(95, {arg_int(-5)}).substr(2));
    EXPECT_GE(n, -5);
    EXPECT_LE(n, 0);
    int64_t any = std::stoll(call_builtin(96, {}).substr(2));
    EXPECT_GE(any, 0);
    EXPECT_LE(any, 32767);
  }
  // A limit of 0 leaves 0 as the single possible result, while 3e9, which is above the signed
  // 32-bit maximum, is refused instead of being cut down.
  EXPECT_EQ(call_builtin(95, {arg_int(0)}), "i:0");
  EXPECT_EQ(call_builtin(95, {arg_float(3e9)}), "e:Bad parameters value, error in range!");
  EXPECT_EQ(call_builtin(97, {arg_int(-1)}), "e:Bad parameters value, error in range!");
  EXPECT_EQ(call_builtin(97, {arg_text("1")}), "e:Bad parameter type!");
  // Seeding returns an empty text. No draw may come between this call and the five below, or the
  // recorded sequence would start at a later position than the one after the second seeding.
  EXPECT_EQ(call_builtin(97, {arg_int(42)}), "t:");
  std::string first[5];
  for (auto& s : first) s = call_builtin(96, {});
  // The same seed must restart the generator, so the next five draws have to equal the recorded
  // ones in the same order.
  call_builtin(97, {arg_int(42)});
  for (auto& s : first) EXPECT_EQ(call_builtin(96, {}), s);
}

// The setting lives in the shared runtime_settings(), so it outlasts a call and is left at 2 when
// this test ends. Tests that print floats assign it themselves and don't rely on what ran before.
TEST(NumberBuiltins, DecimalsSetting) {
  EXPECT_EQ(call_builtin(45, {arg_int(3)}), "t:");
  EXPECT_EQ(runtime_settings().decimals, 3u);
  // A fractional argument is cut, not rounded: 2.9 sets 2, where rounding would give 3.
  EXPECT_EQ(call_builtin(45, {arg_float(2.9)}), "t:");
  EXPECT_EQ(runtime_settings().decimals, 2u);
  const char* r33 = "e:Error (R33) : Bad decimals number (correct range >= 0 and <= 90)";
  EXPECT_EQ(call_builtin(45, {arg_int(91)}), r33);
  EXPECT_EQ(call_builtin(45, {arg_int(-1)}), r33);
  EXPECT_EQ(call_builtin(45, {arg_text("2")}), r33);
  // Still the 2 from the 2.9 call: the three refused arguments must leave the setting untouched.
  EXPECT_EQ(runtime_settings().decimals, 2u);
}

TEST(NumberBuiltins, HexDecAndBytes) {
  // Id 58 cuts fractions (255.9 gives ff) and shows -1 as its 64-bit two's complement. Id 59 reads
  // unsigned and stops at the first character that is no hex digit, so "12g" is 0x12 = 18, while
  // "g" has no digit at all and fails. Seventeen f digits saturate at 2^64 - 1, which prints as
  // f:1.8446744073709552e+19. The wanted bytes of id 167 need the explicit length 6 because the
  // literal holds zero bytes; the lowest byte comes first.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(58, {arg_int(0)}), "t:0"},
      {call_builtin(58, {arg_float(255.9)}), "t:ff"},
      {call_builtin(58, {arg_int(-1)}), "t:ffffffffffffffff"},
      {call_builtin(58, {arg_text("1")}), "e:Bad parameter type!"},
      {call_builtin(59, {arg_text("ff")}), "i:255"},
      {call_builtin(59, {arg_text("0xFF")}), "i:255"},
      {call_builtin(59, {arg_text("  -1")}), "f:1.8446744073709552e+19"},
      {call_builtin(59, {arg_text("g")}), "e:\nError (E7) : Internal error in using sscanf() function!\n"},
      {call_builtin(59, {arg_text("12g")}), "i:18"},
      {call_builtin(59, {arg_text("fffffffffffffffff")}), "f:1.8446744073709552e+19"},
      {call_builtin(167, {arg_int(1)}), std::string("t:\x01\0\0\0", 6)},
      {call_builtin(167, {arg_int(2147483648ll)}), "e:Bad parameters value, error in range!"},
      {call_builtin(168, {arg_text("\xff\xff\xff\xff")}), "i:-1"},
      {call_builtin(170, {arg_text("abc")}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // double2bytes then bytes2double gives the float back.
  BuiltinCall c;
  // This call is assembled by hand because call_builtin returns a printed string, and the second
  // step needs the Value itself. c.args points at the local x, which has to stay alive until the
  // builtin has run.
  Value x = make_float(0.1);
  c.id = 171;
  c.args = &x;
  c.count = 1;
  // ASSERT rather than EXPECT, since the lines below use c.result, which means nothing if the
  // builtin did not run.
  ASSERT_TRUE(run_number_builtin(c));
  retain_value(c.result);
  // Seventeen significant digits identify a double exactly, so this text shows that no bit of 0.1
  // was lost on the way.
  EXPECT_EQ(call_builtin(172, {Arg{c.result}}), "f:0.10000000000000001");
}

TEST(NumberBuiltins, UnsignedArithmetic) {
  // The operator may stand first or last but not between the operands. Arithmetic is modulo 2^64:
  // 0 - 1 gives 2^64 - 1, which does not fit a signed integer and so comes back as a float.
  // Negative operands and a shift by 64 are errors and do not wrap. Id 173 takes one operand, so
  // "+" is refused there.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(174, {arg_int(1), arg_int(2), arg_text("+")}), "i:3"},
      {call_builtin(174, {arg_int(0), arg_int(1), arg_text("-")}), "f:1.8446744073709552e+19"},
      {call_builtin(173, {arg_text("~"), arg_int(0)}), "f:1.8446744073709552e+19"},
      {call_builtin(174, {arg_int(1), arg_int(64), arg_text("<<")}), "e:Error (R51) : Value Error"},
      {call_builtin(174, {arg_int(5), arg_int(0), arg_text("/")}), "e:Error (R1) : Can't divide by zero"},
      {call_builtin(174, {arg_int(1), arg_text("+"), arg_int(2)}), "e:Bad parameter type!"},
      {call_builtin(174, {arg_int(3), arg_int(5), arg_text("<")}), "i:1"},
      {call_builtin(174, {arg_text(">>"), arg_int(256), arg_int(4)}), "i:16"},
      {call_builtin(173, {arg_int(3), arg_text("+")}), "e:Bad parameter type!"},
      {call_builtin(174, {arg_int(-1), arg_int(5), arg_text("+")}), "e:Bad parameters value, error in range!"},
      {call_builtin(174, {arg_int(1), arg_int(5), arg_text("%")}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace vesk::testing
