// Effects of single nodes: see statements, writes of globals and calls of
// the builtins whose value moves on its own.
#include "check/effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_test_support.h"

namespace vesk {
namespace {

// Parses small programs, puts each node to find_impurity on its own and compares the effects
// reported with the expected ones. effects_of gathers them as SeenEffect values that own their
// text, so they stay comparable after the call texts have been freed. The other tests pin the
// names and order of the moving builtins, and the answer when a call's text cannot be allocated.
struct SeenEffect {
  std::string text;
  std::string node_type;
  uint32_t line;
  uint32_t column;
  bool operator==(const SeenEffect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SeenEffect& e) {
  return os << e.text << " (" << e.node_type << " " << e.line << ":" << e.column << ")";
}

// Every effect of the file, node by node in pre-order.
std::vector<SeenEffect> effects_of(const test::ParsedFile& file) {
  test::FailingHeap heap;
  std::vector<SeenEffect> out;
  for (const SourceNode& n : test::all_nodes_in_order(file.root())) {
    Effect e;
    EXPECT_EQ(find_impurity(heap.ref(), n, &e), Err::Ok);
    if (!e.found) continue;
    TSPoint p = ts_node_start_point(e.node.node);
    // Tree-sitter counts rows and columns from zero, and the rows of the test count from one: the
    // call in "x = Random(10)" starts at column 4 there and is expected at 5.
    out.push_back({std::string(e.text), std::string(node_type_name(e.node)), p.row + 1, p.column + 1});
    // A text that begins with "calls " belongs to the test and goes back to the heap, while
    // "prints" and "writes a global" are not freed. The copy into out has to come first, because
    // e.text only views the memory released here.
    if (e.text.substr(0, 6) == "calls ") heap.ref().free(const_cast<char*>(e.text.data()), e.text.size(), 0);
  }
  EXPECT_EQ(heap.live, 0);
  return out;
}

TEST(Effects, OneNodeAtATime) {
  struct Row {
    const char* text;
    std::vector<SeenEffect> effects;
  } rows[] = {
      {"see 1\n", {{"prints", "see_statement", 1, 1}}},
      {"print(1)\n", {}},
      {"$count = $count + 1\n", {{"writes a global", "assignment_expression", 1, 1}}},
      {"count = 1\n", {}},
      {"$list[1] = 2\n", {}},
      {"$obj.x = 1\n", {}},
      {"x = Random(10)\n", {{"calls Random()", "call_expression", 1, 5}}},
      {"x = CLOCK()\n", {{"calls CLOCK()", "call_expression", 1, 5}}},
      {"EvAl(code)\n", {{"calls EvAl()", "call_expression", 1, 1}}},
      {"x = obj.random()\n", {}},
      {"x = myrandom()\n", {}},
      {"x = loadlibfile(\"a\") + epochtime()\n",
       {{"calls loadlibfile()", "call_expression", 1, 5}, {"calls epochtime()", "call_expression", 1, 24}}},
      // A see inside an anonymous function is an effect where it stands.
      {"func f\n  x = func a { see a }\n", {{"prints", "see_statement", 2, 16}}},
      // A call of a program function that prints is none for the caller.
      {"func p\n  see 1\nfunc q\n  p()\n", {{"prints", "see_statement", 2, 3}}},
  };
  for (const Row& r : rows) {
    test::ParsedFile file("e.zuze", r.text);
    ASSERT_TRUE(file.parsed.parsed) << r.text;
    EXPECT_EQ(effects_of(file), r.effects) << r.text;
  }
}

TEST(Effects, TheMovingBuiltinsInTheirOrder) {
  const char* expected[] = {"random", "clock",  "date",   "time", "epochtime", "read",    "write",       "fopen",
                            "fwrite", "fread",  "remove", "system", "eval",    "loadlib", "loadlibfile", "input"};
  // A wrong size must stop the test here, since the loop below reads sixteen entries regardless.
  ASSERT_EQ(sizeof(MOVING_BUILTINS) / sizeof(MOVING_BUILTINS[0]), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(MOVING_BUILTINS[i], expected[i]);
}

TEST(Effects, ACallsTextThatCannotBeMadeIsOutOfMemory) {
  test::ParsedFile file("e.zuze", "x = random(3)\n");
  test::FailingHeap heap;
  heap.fail_at = 1;
  int calls = 0;
  for (const SourceNode& n : test::all_nodes_in_order(file.root())) {
    Effect e;
    Err err = find_impurity(heap.ref(), n, &e);
    if (node_type_name(n) == "call_expression") {
      ++calls;
      EXPECT_EQ(err, Err::OutOfMemory);
      // A failed request must not leave an effect marked as found, or a caller could read a text
      // that was never made.
      EXPECT_FALSE(e.found);
    } else {
      EXPECT_EQ(err, Err::Ok);
    }
  }
  // Without this count the test would also pass on a tree in which no node is a call_expression.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vesk
