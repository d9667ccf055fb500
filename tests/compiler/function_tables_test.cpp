// Function name services: package qualification, the compiler's own names,
// the line of a name, the rule messages and the package step of resolving.
#include <string>

#include <gtest/gtest.h>

#include "compiler/function_tables.h"
#include "test_arena.h"

namespace vesk {
namespace {

// A joined name may take up to 300 bytes: the `pp` row lands exactly on 300 and passes, the `ppp`
// row needs 301 and fails. An empty package is refused, and so is a name that already holds a dot
// or a `::`.
TEST(FunctionTables, QualifiedNames) {
  std::string long_name(296, 'n');  // "p::" + 296 bytes = 299, "pp::" + 296 = 300, "ppp::" = 301
  struct Case {
    Text package;
    Text name;
    bool ok;
    std::string expected;
  } cases[] = {
      {"geo", "area", true, "geo::area"},
      {"", "area", false, ""},
      {"geo", "geo.area", false, ""},
      {"geo", "x::area", false, ""},
      {"pp", long_name, true, "pp::" + long_name},
      {"ppp", long_name, false, ""},
  };
  for (const Case& c : cases) {
    char buffer[kQualifiedNameLimit];
    Text out;
    // The name is cut to 10 bytes in the failure text, since two rows carry 296.
    EXPECT_EQ(qualify_name(c.package, buffer, c.name, &out), c.ok) << c.package << " " << c.name.substr(0, 10);
    if (c.ok) {
      EXPECT_EQ(std::string(out), c.expected);
    }
  }
}

// The match is exact and minds case. After `@@lambda` there must be at least one digit and nothing
// else, so `@@lambda0` passes while `@@lambda` and `@@lambda1a` do not. The `@@` prefix alone is
// not enough, as `@@clos` shows.
TEST(FunctionTables, InternalNames) {
  struct Case {
    Text name;
    bool internal;
  } cases[] = {
      {"@@main", true},     {"@@eval", true},     {"@@attrs", true},    {"@@lambda12", true}, {"@@lambda0", true},
      {"@@lambda1a", false}, {"@@lambda", false}, {"@@Main", false},    {"@@clos", false},    {"main", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_internal_name(c.name), c.internal) << c.name;
}

// The line is one more than the number of line ends before the slice: two stand before `Total`,
// giving 3, and three before the end of the text, giving 4. The empty slice at the very end still
// counts as inside.
TEST(FunctionTables, LineOfSlice) {
  Text source = "func a\n\nfunc Total\n";
  SliceLine first = line_of_slice(source, source.substr(5, 1));
  EXPECT_TRUE(first.valid);
  EXPECT_EQ(first.line, 1u);
  SliceLine third = line_of_slice(source, source.substr(source.find("Total"), 5));
  EXPECT_TRUE(third.valid);
  EXPECT_EQ(third.line, 3u);
  SliceLine end = line_of_slice(source, source.substr(source.size()));
  EXPECT_TRUE(end.valid);
  EXPECT_EQ(end.line, 4u);
  // Equal letters are not enough: the slice must lie in the source's own memory, so this copy of
  // `Total` is refused.
  std::string other = "Total";
  EXPECT_FALSE(line_of_slice(source, other).valid);
  EXPECT_FALSE(line_of_slice(Text(), source).valid);
  EXPECT_FALSE(line_of_slice(source.substr(0, 4), source.substr(2, 4)).valid);  // runs past the end
}

TEST(FunctionTables, MessageTexts) {
  test::TestHeap heap;
  Text out;
  ASSERT_EQ(format_case_clash_message(heap.ref(), "Total", 3, "total", 1200, &out), Err::Ok);
  EXPECT_EQ(out, "two functions differ only by case -- `Total` at line 3 and `total` at line 1200; written");
  ASSERT_EQ(format_case_clash_message(heap.ref(), "F", 0, "f", 0, &out), Err::Ok);
  EXPECT_EQ(out, "two functions differ only by case -- `F` at line 0 and `f` at line 0; written");
  ASSERT_EQ(format_spelling_in_file_message(heap.ref(), "nCount", "lib.zuze", &out), Err::Ok);
  EXPECT_EQ(out, "one spelling per name -- declared `nCount` in lib.zuze; written");
  // Zero makes the next allocation fail. It is set again before the second call so that the second
  // check does not depend on what the first left in the counter.
  heap.fail_after = 0;
  EXPECT_EQ(format_case_clash_message(heap.ref(), "Total", 3, "total", 1, &out), Err::OutOfMemory);
  heap.fail_after = 0;
  EXPECT_EQ(format_spelling_in_file_message(heap.ref(), "a", "b", &out), Err::OutOfMemory);
}

TEST(FunctionTables, PackageNamesAreTriedFirst) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord plain;
  plain.name = "area";
  FunctionRecord in_package;
  in_package.name = "GEO::Area";
  ASSERT_TRUE(b.functions.push(b.allocator, plain));
  ASSERT_TRUE(b.functions.push(b.allocator, in_package));
  EXPECT_EQ(resolve_function_name(b, "area").value, 0u);
  // With a package set, `area` finds `GEO::Area` at index 1, without regard to case, although the
  // plain `area` at index 0 matches the bare name too.
  b.current_package = "geo";
  Optional<uint32_t> found = resolve_function_name(b, "area");
  ASSERT_TRUE(found.present);
  EXPECT_EQ(found.value, 1u);
  found = resolve_function_name(b, "geo::area");
  ASSERT_TRUE(found.present);
  EXPECT_EQ(found.value, 1u);
  EXPECT_FALSE(resolve_function_name(b, "volume").present);
  EXPECT_FALSE(resolve_function_name(b, "").present);
}

}  // namespace
}  // namespace vesk
