// Number builtins of the strict dialect and the map builtins.
#include <gtest/gtest.h>

#include <climits>

#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

// All calls pass true for the strict dialect. A decimal prints as d:units/places, so d:268/2 is
// 2.68 and d:7000/3 is 7.000.
TEST(StrictNumberBuiltins, Conversions) {
  // Ties go to the even digit: "2.345" at two places gives 2.34, and the float 2.675 gives 2.68,
  // although its binary value lies slightly below 2.675, so the digits as written decide. Id 20
  // refuses 19 places and a float as the number of places. Id 21 reports 1e19 as NOT_WHOLE because
  // it does not fit 64 bits, although it has no fraction. Id 22 divides: 1 by 3 at four places is
  // 0.3333, and 2 by 3 at none rounds up to 1.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(18, {arg_int(2)}, true), "f:2"},
      {call_builtin(18, {arg_text("1.5")}, true), "f:1.5"},
      {call_builtin(18, {arg_text("x")}, true), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(18, {arg_bool(true)}, true), "e:Bad parameter type!"},
      {call_builtin(20, {arg_float(2.675), arg_int(2)}, true), "d:268/2"},
      {call_builtin(19, {arg_float(0.1)}, true),
       "e:Error (DECIMAL_INEXACT) : a float has no exact decimal -- say how many places: Decimal(f, iPlaces)"},
      {call_builtin(20, {arg_float(0.1), arg_int(3)}, true), "d:100/3"},
      {call_builtin(20, {arg_int(1), arg_int(19)}, true), "e:Bad parameter type!"},
      {call_builtin(20, {arg_int(1), arg_float(2.0)}, true), "e:Bad parameter type!"},
      {call_builtin(19, {arg_text(" 12.5 ")}, true), "d:125/1"},
      {call_builtin(19, {arg_text("1e3")}, true), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(20, {arg_text("2.345"), arg_int(2)}, true), "d:234/2"},
      {call_builtin(20, {arg_int(7), arg_int(3)}, true), "d:7000/3"},
      {call_builtin(21, {arg_float(2.0)}, true), "i:2"},
      {call_builtin(21, {arg_float(2.5)}, true), "e:Error (NOT_WHOLE) : this number is not whole -- round it first: Decimal(d, 0)"},
      {call_builtin(21, {arg_float(1e19)}, true), "e:Error (NOT_WHOLE) : this number is not whole -- round it first: Decimal(d, 0)"},
      {call_builtin(21, {arg_text(" 42 ")}, true), "i:42"},
      {call_builtin(21, {arg_text("4_2")}, true), "i:42"},
      {call_builtin(21, {arg_text("4.0")}, true), "e:Error (R41) : Invalid numeric string"},
      {call_builtin(21, {arg_decimal(300, 2)}, true), "i:3"},
      {call_builtin(22, {arg_int(1), arg_int(3), arg_int(4)}, true), "d:3333/4"},
      {call_builtin(22, {arg_int(2), arg_int(3), arg_int(0)}, true), "d:1/0"},
      {call_builtin(22, {arg_int(1), arg_int(0), arg_int(2)}, true), "e:Error (R1) : Can't divide by zero"},
      {call_builtin(22, {arg_float(1.5), arg_int(1), arg_int(2)}, true), "e:Bad parameter type!"},
      {call_builtin(23, {arg_float(0.1 + 0.2), arg_float(0.3), arg_float(1e-9)}, true), "i:1"},
      {call_builtin(23, {arg_int(1), arg_int(2), arg_float(0.5)}, true), "i:0"},
  };
  // The last two rows before this loop check comparison with a tolerance: 0.1 + 0.2 and 0.3 differ
  // as doubles but lie within 1e-9, while 1 and 2 are further apart than 0.5.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(StrictNumberBuiltins, RoundingPartsAndDigits) {
  // Ids 28 and 29 split a number into parts that both keep its sign, so -2.75 becomes -2 and
  // -0.75, which add up to the input again. Digit lists drop the sign but keep a decimal's
  // trailing zeros: the fraction of 1.50 lists 5 and 0. Id 32 fails on INT64_MIN because its
  // positive counterpart, 2^63, does not fit a signed 64-bit integer.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(25, {arg_int(5), arg_int(2)}, true), "t:5.00"},
      {call_builtin(25, {arg_float(2.5), arg_int(0)}, true), "t:2"},
      {call_builtin(27, {arg_float(2.675), arg_int(2)}, true), "f:2.6699999999999999"},
      {call_builtin(27, {arg_decimal(1005, 3), arg_int(2)}, true), "d:100/2"},
      {call_builtin(26, {arg_float(2.5)}, true), "i:2"},
      {call_builtin(26, {arg_float(3.5)}, true), "i:4"},
      {call_builtin(26, {arg_float(-2.5)}, true), "i:-2"},
      {call_builtin(26, {arg_float(1e300)}, true), "e:Error (INTEGER_OVERFLOW) : the integer leaves 64 bits"},
      {call_builtin(28, {arg_decimal(-275, 2)}, true), "i:-2"},
      {call_builtin(29, {arg_decimal(-275, 2)}, true), "d:-75/2"},
      {call_builtin(29, {arg_int(5)}, true), "i:0"},
      {call_builtin(30, {arg_decimal(150, 2)}, true), "l[i:5,i:0]"},
      {call_builtin(30, {arg_float(3.25)}, true), "l[i:2,i:5]"},
      {call_builtin(30, {arg_int(3)}, true), "l[]"},
      {call_builtin(31, {arg_float(3.25)}, true), "l[i:3,i:2,i:5]"},
      {call_builtin(31, {arg_int(-120)}, true), "l[i:1,i:2,i:0]"},
      {call_builtin(32, {arg_int(INT64_MIN)}, true), "e:Error (INTEGER_OVERFLOW) : the integer leaves 64 bits"},
      {call_builtin(32, {arg_decimal(-15, 1)}, true), "d:15/1"},
      {call_builtin(33, {arg_float(-0.0)}, true), "i:0"},
      {call_builtin(33, {arg_decimal(-1, 2)}, true), "i:-1"},
      {call_builtin(34, {arg_int(5), arg_int(1), arg_int(3)}, true), "i:3"},
      {call_builtin(34, {arg_int(2), arg_int(3), arg_int(1)}, true), "e:Bad parameter type!"},
      {call_builtin(34, {arg_float(1.5), arg_int(1), arg_int(2)}, true),
       "e:Error (NUMBER_MIX) : Clamp -- a float and another number do not mix; convert one: Float(x)"},
      {call_builtin(34, {arg_float(1.5), arg_float(1.0), arg_float(2.0)}, true), "f:1.5"},
      {call_builtin(35, {arg_text("ff")}, true), "i:255"},
      {call_builtin(35, {arg_text("20000000000000")}, true), "i:9007199254740992"},
      {call_builtin(35, {arg_text("7fffffffffffffff")}, true), "i:9223372036854775807"},
      {call_builtin(35, {arg_text("8000000000000000")}, true), "e:Error (INTEGER_OVERFLOW) : the integer leaves 64 bits"},
      {call_builtin(35, {arg_text("-1")}, true), "e:Error (INTEGER_OVERFLOW) : the integer leaves 64 bits"},
      {call_builtin(35, {arg_text("xyz")}, true), "e:Bad parameter type!"},
      {call_builtin(26, {arg_text("1")}, true), "e:Bad parameter type!"},
  };
  // The rows of id 34 expect a lower bound above the upper one to be refused, and a float mixed
  // with integers too. Id 35 must stay exact beyond what a double can count: hex 20000000000000 is
  // 2^53, and 7fffffffffffffff is the largest result. One more is an overflow, and so is "-1",
  // which id 59 of the other dialect reads as 2^64 - 1.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(MapBuiltins, KeysValuesAndHasKey) {
  // An ordinary list is not taken as a map, not even an empty one.
  EXPECT_EQ(call_builtin(37, {arg_list({})}, true), "e:Error (TYPE_LETTER) : a map is asked for, and this is a vector");
  // Id 36 reads its flat list as alternating keys and values: a, 1, b, 2 becomes the pairs [a, 1]
  // and [b, 2].
  EXPECT_EQ(call_builtin(36, {arg_list({arg_text("a"), arg_int(1), arg_text("b"), arg_int(2)})}, true),
            "l[l[t:a,i:1],l[t:b,i:2]]");
}

}  // namespace vesk::testing
