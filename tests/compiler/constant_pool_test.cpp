/*
 * Tests of the constant pool: which texts and numbers share an entry, how quotes are stripped, how
 * indices are offset and what a failed allocation leaves behind. Each test interns values into a
 * fresh builder and compares the returned indices, since equal indices mean a shared constant.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "test_arena.h"

namespace vesk {
namespace {

// Here k is a plain position in b.constants, which matches an interned index only while
// constant_base is 0.
std::string text_at(const ProgramBuilder& b, uint32_t k) {
  const auto* h = reinterpret_cast<const ConstTextHeader*>(b.constants[k].payload);
  return std::string(h->bytes, h->length);
}

TEST(ConstantPool, QuotedFormsShareOneText) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  const char* forms[] = {"\"abc\"", "'abc'", "`abc`", "abc"};
  for (const char* f : forms) {
    // Starting at 99 exposes a call that returns Ok without setting the index.
    uint32_t k = 99;
    ASSERT_EQ(intern_text_constant(b, f, &k), Err::Ok);
    EXPECT_EQ(k, 0u) << f;
  }
  EXPECT_EQ(b.constants.count, 1u);
  EXPECT_EQ(text_at(b, 0), "abc");
}

TEST(ConstantPool, QuoteEdgeCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\"", "\""}, {"\"\"", ""}, {"\"ab", "a"}, {"x\"", "x\""}};
  for (const Case& c : cases) {
    test::TestHeap heap;
    ProgramBuilder b = test::make_builder(heap);
    uint32_t k = 0;
    ASSERT_EQ(intern_text_constant(b, c.in, &k), Err::Ok);
    EXPECT_EQ(text_at(b, k), c.out) << c.in;
  }
}

TEST(ConstantPool, NumbersByKindAndValue) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t i1, i2, f1, z, nz, n1, n2, low;
  ASSERT_EQ(intern_integer_constant(b, 5, &i1), Err::Ok);
  ASSERT_EQ(intern_integer_constant(b, 5, &i2), Err::Ok);
  ASSERT_EQ(intern_float_constant(b, 5.0, &f1), Err::Ok);
  ASSERT_EQ(intern_float_constant(b, 0.0, &z), Err::Ok);
  ASSERT_EQ(intern_float_constant(b, -0.0, &nz), Err::Ok);
  ASSERT_EQ(intern_float_constant(b, std::nan(""), &n1), Err::Ok);
  ASSERT_EQ(intern_float_constant(b, std::nan(""), &n2), Err::Ok);
  ASSERT_EQ(intern_lowered_text_constant(b, "MiXeD", &low), Err::Ok);
  EXPECT_EQ(i1, i2);
  // The kind is part of the key, so integer 5 and float 5.0 stay apart.
  EXPECT_NE(i1, f1);
  EXPECT_EQ(z, nz);
  // Floats are matched by value: -0.0 equals 0.0 and shares its entry, while a NaN equals nothing
  // and gets a new one each time.
  EXPECT_NE(n1, n2);
  EXPECT_EQ(text_at(b, low), "mixed");
}

TEST(ConstantPool, EvalBaseOffsetsEveryIndex) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  b.constant_base = 100;
  uint32_t t1, t2, i1;
  ASSERT_EQ(intern_text_constant(b, "\"a\"", &t1), Err::Ok);
  ASSERT_EQ(intern_text_constant(b, "a", &t2), Err::Ok);
  ASSERT_EQ(intern_integer_constant(b, 7, &i1), Err::Ok);
  EXPECT_EQ(t1, 100u);
  EXPECT_EQ(t2, 100u);
  // The index is the base plus the position: 100 + 1.
  EXPECT_EQ(i1, 101u);
}

TEST(ConstantPool, OutOfMemoryLeavesThePoolConsistent) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t k = 0;
  // Each round lets the failure come one allocation later, so the steps of interning are
  // interrupted in turn until a call succeeds.
  for (int n = 0; n < 4; ++n) {
    heap.fail_after = n;
    Err e = intern_text_constant(b, "\"t\"", &k);
    heap.fail_after = -1;
    if (e == Err::Ok) break;
    EXPECT_EQ(e, Err::OutOfMemory);
    // A text left in the lookup after a failure would give later calls the index of a constant
    // that was never stored.
    EXPECT_EQ(b.text_constants.find("t"), nullptr);
  }
  ASSERT_EQ(intern_text_constant(b, "\"t\"", &k), Err::Ok);
  EXPECT_EQ(text_at(b, k), "t");
}

}  // namespace
}  // namespace vesk
