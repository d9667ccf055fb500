/*
 * Checks how names are turned into small ids and how the constant table is copied. intern_name()
 * compares names without regard to case, keeps the first spelling and hands out ids in order from
 * 0. The tests also drive it into its refusals: a frozen table, a failed allocation and no ids
 * left. The last test fills a constant table and checks that the copy has text storage of its own.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "test_arena.h"

namespace vesk {
namespace {

TEST(InternName, SpellingsShareOneIdAndKeepTheFirst) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  // The ids start at 9 so that a result of 0 proves the call wrote it.
  uint16_t a = 9, c = 9, d = 9;
  ASSERT_EQ(intern_name(b, "Total", &a), Err::Ok);
  ASSERT_EQ(intern_name(b, "TOTAL", &c), Err::Ok);
  ASSERT_EQ(intern_name(b, "total", &d), Err::Ok);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(b.names.count, 1u);
  EXPECT_EQ(b.names[0], "Total");
}

// The empty name is a name like others and takes id 0, so 0 does not mean that a name is missing.
// The two 300-byte names differ only in case and share id 1.
TEST(InternName, EmptyAndLongNames) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint16_t e = 9, l1 = 9, l2 = 9;
  ASSERT_EQ(intern_name(b, "", &e), Err::Ok);
  std::string long_name(300, 'Q');
  std::string long_lower(300, 'q');
  ASSERT_EQ(intern_name(b, long_name, &l1), Err::Ok);
  ASSERT_EQ(intern_name(b, long_lower, &l2), Err::Ok);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(l1, 1);
  EXPECT_EQ(l2, 1);
  uint16_t again = 9;
  ASSERT_EQ(intern_name(b, "", &again), Err::Ok);
  EXPECT_EQ(again, 0);
}

TEST(InternName, FrozenNamesRefuseNewOnes) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint16_t id = 0;
  ASSERT_EQ(intern_name(b, "known", &id), Err::Ok);
  // Freezing stops additions, not lookups: `KNOWN` is still found, while `fresh` is refused with a
  // recorded cause and the table keeps its one name.
  b.names_frozen = 1;
  EXPECT_EQ(intern_name(b, "KNOWN", &id), Err::Ok);
  EXPECT_EQ(intern_name(b, "fresh", &id), Err::Unsupported);
  EXPECT_EQ(b.first_refusal.cause, "eval: a name the program never mentions");
  EXPECT_EQ(b.first_refusal.excerpt, "fresh");
  EXPECT_EQ(b.names.count, 1u);
}

TEST(InternName, OutOfMemoryIsReported) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  heap.fail_after = 0;
  uint16_t id = 0;
  EXPECT_EQ(intern_name(b, "x", &id), Err::OutOfMemory);
  // A negative count lets allocations succeed again. The retry gets id 0, so the failed attempt
  // used up no id.
  heap.fail_after = -1;
  EXPECT_EQ(intern_name(b, "x", &id), Err::Ok);
  EXPECT_EQ(id, 0);
}

TEST(InternName, NoIdPastTheSixteenBitLimit) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  std::string name;
  uint16_t id = 0;
  for (int i = 0; i < 65536; ++i) {
    name = "n" + std::to_string(i);
    // `name` is overwritten on each pass, so its bytes are first copied into memory from the
    // builder's allocator, giving each interned name storage that stays unchanged.
    ASSERT_EQ(intern_name(b, std::string_view(static_cast<char*>(std::memcpy(b.allocator.alloc(name.size(), 0),
                                                                            name.data(), name.size())),
                                              name.size()),
                          &id),
              Err::Ok);
  }
  // The names `n0` to `n65535` take ids 0 to 65535, the largest that 16 bits hold. One more is
  // refused, yet a known name is still found in the full table.
  EXPECT_EQ(id, 65535);
  EXPECT_EQ(intern_name(b, "one_too_many", &id), Err::Unsupported);
  EXPECT_EQ(intern_name(b, "N0", &id), Err::Ok);
  EXPECT_EQ(id, 0);
}

TEST(CopyKonstTable, TextsBecomeStaticCopies) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  // The three constants are added in order to an empty table, so they are read back at 0, 1 and 2
  // and `k` need not be kept.
  uint32_t k = 0;
  ASSERT_EQ(intern_text_constant(b, "\"hello\"", &k), Err::Ok);
  ASSERT_EQ(intern_text_constant(b, "\"\"", &k), Err::Ok);
  ASSERT_EQ(intern_integer_constant(b, 42, &k), Err::Ok);
  Value* copy = nullptr;
  ASSERT_EQ(copy_konst_table(heap.ref(), b.constants.items, b.constants.count, &copy), Err::Ok);
  const auto* h0 = reinterpret_cast<const ConstTextHeader*>(copy[0].payload);
  EXPECT_EQ(std::string(h0->bytes, h0->length), "hello");
  EXPECT_EQ(h0->refcount, kStaticTextRefcount);
  // The bytes must lie at another address, or the copy would still depend on the builder's memory.
  EXPECT_NE(h0->bytes, reinterpret_cast<const ConstTextHeader*>(b.constants[0].payload)->bytes);
  const auto* h1 = reinterpret_cast<const ConstTextHeader*>(copy[1].payload);
  EXPECT_EQ(h1->length, 0u);
  // An empty text still has a byte to read, a closing zero.
  EXPECT_EQ(h1->bytes[0], 0);
  EXPECT_EQ(copy[2].tag, ValueTag::Integer);
  EXPECT_EQ(copy[2].payload, 42u);
}

}  // namespace
}  // namespace vesk
