// List builtins without interpreter state, and the time and date builtins.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

// Builtin 49 with 2 sorts rows by their second item, so [2,3] comes before [1,9]. Sizes meet two
// separate limits: 40000 x 40000 is 1.6e9 items and out of range, while 30000 x 30000 is 9e8,
// within the range but refused with SIZE_LIMIT. Likewise 1e9 passes the range check and 1e9 + 1
// does not. A fractional size is cut, so 2.9 makes two items.
TEST(ListBuiltins, SortReverseAndMaking) {
  // The calls run while this table is being built; the loop after it only compares the strings.
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(48, {arg_list({arg_int(3), arg_int(1), arg_int(2)})}), "l[i:1,i:2,i:3]"},
      {call_builtin(49, {arg_list({arg_text("b"), arg_int(2), arg_text("a")}), arg_text("x")}), "l[i:2,t:a,t:b]"},
      {call_builtin(49, {arg_list({arg_list({arg_int(1), arg_int(9)}), arg_list({arg_int(2), arg_int(3)})}),
                         arg_int(2)}),
       "l[l[i:2,i:3],l[i:1,i:9]]"},
      {call_builtin(48, {arg_text("x")}), "e:Bad parameter type!"},
      {call_builtin(50, {arg_text("abc")}), "t:cba"},
      {call_builtin(50, {arg_list({arg_int(1), arg_text("a")})}), "l[t:a,i:1]"},
      {call_builtin(50, {arg_int(5)}), "e:Bad parameter type!"},
      {call_builtin(175, {arg_int(0)}), "e:Bad parameters value, error in range!"},
      {call_builtin(175, {arg_int(-1)}), "e:Bad parameters value, error in range!"},
      {call_builtin(175, {arg_float(2.9)}), "l[i:0,i:0]"},
      {call_builtin(176, {arg_int(2), arg_int(3)}), "l[l[i:0,i:0,i:0],l[i:0,i:0,i:0]]"},
      {call_builtin(198, {arg_int(40000), arg_int(40000)}), "e:Bad parameters value, error in range!"},
      {call_builtin(175, {arg_float(1e9 + 1)}), "e:Bad parameters value, error in range!"},
      {call_builtin(175, {arg_text("2")}), "e:Bad parameter type!"},
      {call_builtin(175, {arg_float(1e9)}), "e:Error (SIZE_LIMIT) : a list of this many items does not fit in memory"},
      {call_builtin(176, {arg_int(30000), arg_int(30000)}),
       "e:Error (SIZE_LIMIT) : a list of this many items does not fit in memory"},
      {call_builtin(166, {arg_int(1)}), "t:"},
      {call_builtin(166, {arg_text("x")}), "t:"},
      {call_builtin(166, {arg_int(0)}), "e:Error (R48) : Assertion Failed!"},
      {call_builtin(166, {arg_text("")}), "e:Error (R48) : Assertion Failed!"},
      {call_builtin(166, {arg_list({})}), "e:Error (R48) : Assertion Failed!"},
      {call_builtin(166, {arg_bool(true)}), "e:Bad parameter type!"},
      {call_builtin(98, {}), "i:0"},
      {call_builtin(192, {arg_int(1)}), "e:Bad parameter type!"},
      {call_builtin(204, {Arg{Value{999999, ValueTag::Pointer, 0}}, Arg{Value{999998, ValueTag::Pointer, 0}}}),
       "i:1"},
      {call_builtin(201, {arg_int(1)}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ListBuiltins, SortLeavesTheArgumentAndRefMarksIt) {
  Arg list = arg_list({arg_int(2), arg_int(1)});
  // The list now has two references. call_builtin releases one, so the list is still alive for the
  // checks that follow.
  retain_value(list.v);  // kept past the call
  EXPECT_EQ(call_builtin(48, {list}), "l[i:1,i:2]");
  // The sorted list was a separate one: the argument still has its items in the old order.
  EXPECT_EQ(show(list.v), "l[i:2,i:1]");
  BuiltinCall call;
  call.id = 192;
  call.args = &list.v;
  call.count = 1;
  // Runs the body directly, because call_builtin would release the argument and return only a
  // string, hiding whether the result is the same object.
  ASSERT_TRUE(run_list_builtin(call));
  // Equal payloads mean that the very same list came back, not a copy with equal items.
  EXPECT_EQ(call.result.payload, list.v.payload);
  EXPECT_EQ(as_list(list.v)->ref_flag, 1);
  // ref hands back the argument without a reference of its own, and the
  // first call released the reference the argument held: one is left.
  EXPECT_EQ(as_list(list.v)->ref_count, 1u);
  release_value(&list.v);
}

// The date cases cover the leap day (2024 has 29 February, 2023 does not), a step back over New
// Year, and a day that does not exist, 31/04. 146097 days are exactly 400 Gregorian years, 400 x
// 365 + 97 leap days, so 01/01/2000 lands on 01/01/2400. Differences are first date minus second,
// so swapping the arguments changes the sign.
TEST(TimeBuiltins, DatesAndClock) {
  const std::pair<std::string, std::string> cases[] = {
      {call_builtin(123, {arg_text("28/02/2024"), arg_int(1)}), "t:29/02/2024"},
      {call_builtin(123, {arg_text("28/02/2023"), arg_int(1)}), "t:01/03/2023"},
      {call_builtin(123, {arg_text("01.01.2024"), arg_int(-1)}), "t:31/12/2023"},
      {call_builtin(123, {arg_text("31/04/2024"), arg_int(1)}), "e:Bad parameter type!"},
      {call_builtin(123, {arg_text("01/01/2000"), arg_int(146097)}), "t:01/01/2400"},
      {call_builtin(123, {arg_text("01/01/2000"), arg_float(3e9)}), "e:Bad parameters value, error in range!"},
      {call_builtin(124, {arg_text("02/01/2024"), arg_text("01/01/2024")}), "i:1"},
      {call_builtin(124, {arg_text("01/01/2024"), arg_text("02/01/2024")}), "i:-1"},
      {call_builtin(124, {arg_text("01/04/2024"), arg_text("01/03/2024")}), "i:31"},
      {call_builtin(124, {arg_text("01/01/2998"), arg_text("01/01/2024")}), "e:Bad parameters value, error in range!"},
      {call_builtin(124, {arg_text("1/1/2024"), arg_text("01/01/2024")}), "e:Bad parameter type!"},
      {call_builtin(77, {}), "i:1000"},
      {call_builtin(61, {arg_int(0)}), "t:"},
      {call_builtin(61, {arg_int(-5)}), "t:"},
      {call_builtin(61, {arg_text("1")}), "e:Bad parameter type!"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  std::string list = call_builtin(122, {});
  EXPECT_EQ(list.substr(list.size() - 5), ",t:%]");
  // Twenty commas separate 21 items, provided that no item contains a comma itself.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 20);
  // Both sizes include the two-character "t:" prefix, leaving 10 characters here and 8 for the
  // next call.
  EXPECT_EQ(call_builtin(120, {}).size(), 12u);
  EXPECT_EQ(call_builtin(121, {}).size(), 10u);
  std::string c1 = call_builtin(76, {});
  call_builtin(61, {arg_int(20)});
  // Only a lower bound is checked, since a busy machine may take longer than the 20 units asked
  // for.
  EXPECT_GE(std::stoll(call_builtin(76, {}).substr(2)) - std::stoll(c1.substr(2)), 20);
}

}  // namespace vesk::testing
