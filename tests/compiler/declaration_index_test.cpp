// Tests and walks of a file's declaration index.
#include <string>

#include <gtest/gtest.h>

#include "compiler/front/declaration_index.h"
#include "compiler/node_util.h"
#include "test_front_end.h"

namespace vesk {
namespace {

using test::FrontEndRun;

TEST(DeclarationIndex, ExcerptsAreFoundInTheirLine) {
  Text text = "first line\nsecond x x\nthird";
  // Lines count from 0, and the first match in the line wins. Pointers are compared because the
  // result must lie inside the file's text, not merely equal the excerpt.
  Text found = locate_excerpt_in_line(text, 1, "x");
  EXPECT_EQ(found.data(), text.data() + text.find("x x"));
  EXPECT_EQ(found.size(), 1u);
  Text third = locate_excerpt_in_line(text, 2, "third");
  EXPECT_EQ(third.data(), text.data() + text.find("third"));
  Text elsewhere = "line";
  EXPECT_EQ(locate_excerpt_in_line(text, 2, elsewhere).data(), elsewhere.data());
  EXPECT_EQ(locate_excerpt_in_line(text, 7, elsewhere).data(), elsewhere.data());
}

TEST(DeclarationIndex, QualifiedNames) {
  test::TestHeap heap;
  Text out;
  ASSERT_EQ(qualified_name_text(heap.ref(), "pkg", "Thing", &out), Err::Ok);
  EXPECT_EQ(out, "pkg::Thing");
  heap.fail_after = 0;
  EXPECT_EQ(qualified_name_text(heap.ref(), "pkg", "Thing", &out), Err::OutOfMemory);
}

TEST(DeclarationIndex, ReturnValuesBelongToTheReturnsLine) {
  // In g the 1 stands on the line after the return, so it does not count as the returned value.
  FrontEndRun run("func f\n  return 1\nfunc g\n  return\n  1\n");
  ASSERT_EQ(run.result, Err::Ok);
  EXPECT_EQ(node_text(statement_on_header_line(run.function("f")->statements[0])), "1");
  EXPECT_TRUE(is_null(statement_on_header_line(run.function("g")->statements[0])));
}

TEST(DeclarationIndex, ComparisonsThatAStatementAssigns) {
  struct Case {
    const char* statement;
    const char* target;  // empty: none
  } cases[] = {
      // The grammar reads a statement that begins with a name and "=" as an
      // assignment; a comparison after "and" is no assignment.
      {"x = 1 and y = 2", ""},
      {"a != b and c = 2", ""},
      {"see 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    FrontEndRun run(std::string("func f\n  ") + c.statement + "\n");
    ASSERT_EQ(run.result, Err::Ok);
    const FunctionRecord* f = run.function("f");
    // A single statement shows that the whole comparison chain was read as one and not split.
    ASSERT_EQ(f->statements.count, 1u);
    // All cases expect the empty text, meaning that no target was found.
    EXPECT_EQ(node_text(comparison_target(f->statements[0])), c.target);
  }
}

}  // namespace
}  // namespace vesk
