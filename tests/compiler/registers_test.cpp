/*
 * Checks how locals and temporaries share one window of 200 registers, 0 to 199. Locals take
 * registers from 0 upwards in the order their names are first seen, temporaries continue from
 * next_temp, and temp_high_water keeps the highest register reached, not a count. Running out
 * gives Unsupported; whether window_full is raised as well depends on what ran out and on how many
 * locals there are.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "test_arena.h"

namespace vesk {
namespace {

struct Fixture {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  std::vector<std::string> names;
  Fixture() {
    b.current_function = &f;
    // A Text from name() views a string in this vector. 400 is more than the 201 names a test asks
    // for, so no push moves the strings.
    names.reserve(400);
  }
  Text name(int i) {
    names.push_back("v" + std::to_string(i));
    return names.back();
  }
};

TEST(Registers, NamesFoldCase) {
  Fixture x;
  LocalRecord* a = nullptr;
  LocalRecord* c = nullptr;
  ASSERT_EQ(find_or_add_local(x.b, "Count", &a), Err::Ok);
  ASSERT_EQ(find_or_add_local(x.b, "COUNT", &c), Err::Ok);
  EXPECT_EQ(a, c);
  EXPECT_EQ(x.f.locals.count, 1u);
  EXPECT_EQ(x.f.local_registers, 1);
  EXPECT_EQ(find_local(x.b, "count")->reg, 0);
  EXPECT_EQ(find_local(x.b, "other"), nullptr);
}

TEST(Registers, TwoHundredLocalsFillTheWindow) {
  Fixture x;
  LocalRecord* l = nullptr;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(find_or_add_local(x.b, x.name(i), &l), Err::Ok);
  EXPECT_EQ(l->reg, 199);
  EXPECT_EQ(x.f.window_full, 0);
  EXPECT_EQ(find_or_add_local(x.b, x.name(200), &l), Err::Unsupported);
  EXPECT_EQ(x.f.window_full, 1);
  EXPECT_EQ(x.b.temp_high_water, 199);
}

TEST(Registers, TemporariesSetWindowFullOnlyWithManyLocals) {
  // With 159 locals, 41 temporaries fit and the next one fails without setting window_full; with
  // 160 locals, 40 fit and the failure sets it.
  for (int locals : {159, 160}) {
    Fixture x;
    LocalRecord* l = nullptr;
    for (int i = 0; i < locals; ++i) ASSERT_EQ(find_or_add_local(x.b, x.name(i), &l), Err::Ok);
    x.b.next_temp = uint8_t(locals);
    uint8_t r = 0;
    for (int i = locals; i < 200; ++i) {
      ASSERT_EQ(alloc_temp_register(x.b, &r), Err::Ok);
      EXPECT_EQ(r, i);
    }
    EXPECT_EQ(alloc_temp_register(x.b, &r), Err::Unsupported);
    EXPECT_EQ(x.f.window_full, locals >= 160 ? 1 : 0) << locals;
    EXPECT_EQ(x.b.temp_high_water, 199);
  }
}

TEST(Registers, CheckRegisterAppliesTheWindowRule) {
  Fixture x;
  EXPECT_EQ(check_register(x.b, 199), Err::Ok);
  EXPECT_EQ(x.b.temp_high_water, 199);
  EXPECT_EQ(check_register(x.b, 200), Err::Unsupported);
}

}  // namespace
}  // namespace vesk
