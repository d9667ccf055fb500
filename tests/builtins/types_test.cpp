// Type predicates, type() and string() in both rule sets.
#include <gtest/gtest.h>

#include "runtime/environment.h"
#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

// A boolean counts as a number outside the strict dialect and not inside it. Id 42 accepts an
// empty text, a missing value and the exact lower-case "null", but neither "Null" nor 0. The
// pointer row builds its Value by hand, since the tag alone has to decide the answer.
TEST(TypeBuiltins, Predicates) {
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(15, {arg_list({})}), "i:1"},
      {call_builtin(16, {arg_int(5)}), "i:0"},
      {call_builtin(17, {arg_bool(true)}), "i:1"},
      {call_builtin(17, {arg_bool(true)}, true), "i:0"},
      {call_builtin(17, {arg_text("5")}), "i:0"},
      {call_builtin(17, {arg_decimal(1, 0)}), "i:1"},
      {call_builtin(24, {arg_text("")}, true), "i:1"},
      {call_builtin(24, {arg_list({})}, true), "i:0"},
      {call_builtin(24, {arg_int(0)}, true), "i:0"},
      {call_builtin(42, {arg_text("")}), "i:1"},
      {call_builtin(42, {arg_text("null")}), "i:1"},
      {call_builtin(42, {arg_text("Null")}), "i:0"},
      {call_builtin(42, {arg_int(0)}), "i:0"},
      {call_builtin(42, {arg_none()}), "i:1"},
      {call_builtin(51, {arg_int(0)}), "i:0"},
      {call_builtin(52, {Arg{Value{1, ValueTag::Pointer, 0}}}), "i:1"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(TypeBuiltins, TypeWordsAndStrings) {
  // Has to come before the table, because the rows are computed while it is being filled and some
  // of them print with this setting.
  runtime_settings().decimals = 2;
  // Outside the strict dialect a fraction is printed with the set number of places, so 2.5 and
  // decimal 1.5 become 2.50 and 1.50. The strict dialect prints floats in short form and decimals
  // with their own places, so 150 with two places is 1.50. A whole float prints as 3 in both. A
  // missing value has the type word STRING, yet id 43 refuses to convert it.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(44, {arg_float(1.5)}), "t:NUMBER"},
      {call_builtin(44, {arg_bool(true)}), "t:NUMBER"},
      {call_builtin(44, {arg_bool(true)}, true), "t:BOOLEAN"},
      {call_builtin(44, {arg_decimal(15, 1)}), "t:NUMBER"},
      {call_builtin(44, {arg_decimal(15, 1)}, true), "t:DECIMAL"},
      {call_builtin(44, {arg_none()}), "t:STRING"},
      {call_builtin(44, {arg_list({})}), "t:LIST"},
      {call_builtin(44, {Arg{Value{1, ValueTag::Library, 0}}}), "t:DLL"},
      {call_builtin(43, {arg_float(2.5)}), "t:2.50"},
      {call_builtin(43, {arg_float(2.5)}, true), "t:2.5"},
      {call_builtin(43, {arg_float(3.0)}), "t:3"},
      {call_builtin(43, {arg_float(3.0)}, true), "t:3"},
      {call_builtin(43, {arg_bool(true)}), "t:1"},
      {call_builtin(43, {arg_bool(true)}, true), "t:true"},
      {call_builtin(43, {arg_decimal(150, 2)}, true), "t:1.50"},
      {call_builtin(43, {arg_decimal(15, 1)}), "t:1.50"},
      {call_builtin(43, {arg_int(-7)}), "t:-7"},
      {call_builtin(43, {arg_text("x")}), "t:x"},
      {call_builtin(43, {arg_list({arg_int(1)})}), "e:Bad parameter type!"},
      {call_builtin(43, {arg_none()}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace vesk::testing
