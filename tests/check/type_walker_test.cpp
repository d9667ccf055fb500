// The type walker: the type-hint rules at every function definition, the
// type-hints-missing rule it raises itself, the order of its steps, and a
// deep tree.
#include "check/type_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/type_hints.h"
#include "check_rows.h"

namespace vesk::check {
namespace {

using namespace test;

const char kDash[] = "\xE2\x80\x94";

SeenFinding not_a_hint(uint32_t line, uint32_t column, const std::string& word, const std::string& suggestion) {
  return {"vesk/type-not-a-hint", N, line, column,
          "'" + word + "' is not one of Ziri's type hints " + kDash + " did you mean '" + suggestion + "'?"};
}
SeenFinding no_any(uint32_t line, uint32_t column, const std::string& word) {
  return {"vesk/type-not-a-hint", N, line, column,
          "'" + word + "' is not one of Ziri's type hints, and Ziri has no 'any'"};
}
SeenFinding hints_missing(uint32_t line, uint32_t column, const std::string& word) {
  return {"vesk/type-hints-missing", E, line, column,
          "'" + word + " func' raises Error (R24) " + kDash + " nothing here loads typehints.zuze"};
}
SeenFinding hints_elsewhere(uint32_t line, uint32_t column, const std::string& word) {
  return {"vesk/type-hints-missing", N, line, column,
          "'" + word + " func' needs typehints.zuze, which this file does not load"};
}
SeenFinding returns(uint32_t line, uint32_t column, const std::string& hint, const std::string& kind) {
  return {"vesk/type-return-mismatch", W, line, column, "declared '" + hint + "', returns a literal " + kind};
}
SeenFinding reassigned(uint32_t line, uint32_t column, const std::string& name, const std::string& type,
                       const std::string& kind) {
  return {"vesk/type-declared-conflict", W, line, column,
          "'" + name + "' is declared '" + type + " " + name + "' and reassigned here to a literal " + kind};
}

RowOptions with_file(const char* name, const char* text) {
  RowOptions o;
  o.also = {{name, text}};
  return o;
}

TEST(TypeHints, WordClasses) {
  for (const char* w : {"int", "LONG", "byte", "short", "Float", "double", "number", "signed", "unsigned"}) {
    EXPECT_TRUE(is_numeric_hint(w)) << w;
    EXPECT_FALSE(is_string_hint(w)) << w;
    EXPECT_FALSE(is_container_hint(w)) << w;
  }
  EXPECT_TRUE(is_string_hint("STRING"));
  EXPECT_TRUE(is_container_hint("Object"));
  EXPECT_TRUE(is_container_hint("list"));
  for (const char* w : {"char", "boolean", "void", "num", "lists", "", "in"}) {
    EXPECT_FALSE(is_numeric_hint(w) || is_string_hint(w) || is_container_hint(w)) << w;
  }
}

TEST(TypeHints, Rules) {
  run_rule_rows({
      // Parameter words: a near miss is placed at the function; hints and
      // class names are not reported.
      {"p.zuze", "func f(Bool b)\nend\n", {}, {not_a_hint(1, 1, "Bool", "boolean")}},
      {"p.zuze", "func f(INT n, Person p, char c)\nend\n", {}, {}},
      {"p.zuze", "func f(Any a)\nend\n", {}, {no_any(1, 1, "Any")}},
      {"p.zuze", "func f(var v)\nend\n", {}, {no_any(1, 1, "var")}},
      {"p.zuze", "x = 1\n  func f(str s, integer i, MAP m)\n  end\n", {},
       {not_a_hint(2, 3, "str", "string"), not_a_hint(2, 3, "integer", "int"), not_a_hint(2, 3, "MAP", "list")}},
      {"p.zuze", "func f(a, b)\nend\n", {}, {}},

      // A return hint: not-a-hint, then hints-missing, then the returned
      // literals.
      {"r.zuze", "string func g()\n  return 5\nend\n", {}, {hints_missing(1, 1, "string"), returns(2, 10, "string", "number")}},
      {"r.zuze", "number func g()\n  return \"five\"\nend\n", {},
       {hints_missing(1, 1, "number"), returns(2, 10, "number", "string")}},
      {"r.zuze", "number func g()\n  return 5\nend\nstring func h()\n  return 'a'\nend\n", {},
       {hints_missing(1, 1, "number"), hints_missing(4, 1, "string")}},
      {"r.zuze", "bool func h()\n  return 1\nend\n", {},
       {not_a_hint(1, 1, "bool", "boolean"), hints_missing(1, 1, "bool")}},
      {"r.zuze", "obj func h()\n  return 1\nend\n", {},
       {not_a_hint(1, 1, "obj", "object"), hints_missing(1, 1, "obj")}},
      {"r.zuze", "list func h()\n  return 0\nend\n", {}, {hints_missing(1, 1, "list"), returns(2, 10, "list", "number")}},
      {"r.zuze", "list func h()\n  return [1]\n  return\nend\n", {}, {hints_missing(1, 1, "list")}},
      // Two bare words before func: no hint at all.
      {"r.zuze", "x string func g()\n  return 5\nend\n", {}, {}},
      // A return in an anonymous function of the body counts.
      {"r.zuze", "int func g()\n  f = func { return \"s\" }\nend\n", {},
       {hints_missing(1, 1, "int"), returns(2, 21, "int", "string")}},
      // The hint library loaded here, or named only in a comment: the file
      // mentions it, so nothing is missing.
      {"r.zuze", "load \"typehints.zuze\"\nstring func g()\n  return 5\nend\n", {}, {returns(3, 10, "string", "number")}},
      {"r.zuze", "# typehints\nstring func g()\nend\n", {}, {}},
      {"r.zuze", "see \"TypeHints\"\nstring func g()\nend\n", {}, {hints_missing(2, 1, "string")}},
      // Another file of the unit mentions it: a note.
      // A file's name is not its text.
      {"r.zuze", "string func g()\nend\n", with_file("typehints.zuze", "see 1\n"), {hints_missing(1, 1, "string")}},
      {"r.zuze", "string func g()\nend\n", with_file("lib.zuze", "load \"typehints.zuze\"\n"),
       {hints_elsewhere(1, 1, "string")}},

      // A hinted parameter reassigned a literal of the other kind.
      {"d.zuze", "func f(number x)\n  x = \"a\"\nend\n", {}, {reassigned(2, 3, "x", "number", "string")}},
      {"d.zuze", "func f(number x)\n  X = \"a\"\nend\n", {}, {reassigned(2, 3, "x", "number", "string")}},
      {"d.zuze", "func f(number x)\n  x += \"a\"\n  x = 2\nend\n", {}, {reassigned(2, 3, "x", "number", "string")}},
      {"d.zuze", "func f(list l)\n  l = 0\nend\n", {}, {reassigned(2, 3, "l", "list", "number")}},
      {"d.zuze", "func f(list l)\n  l = \"a\"\nend\n", {}, {}},
      {"d.zuze", "func f(String s)\n  s = 1\nend\n", {}, {reassigned(2, 3, "s", "String", "number")}},
      {"d.zuze", "func f(Person x)\n  x = \"a\"\nend\n", {}, {}},
      {"d.zuze", "func f(number x)\n  y = \"a\"\nend\n", {}, {}},
      // Inside braces after an object, or inside a new expression, the name
      // is the object's.
      {"d.zuze", "func f(number x)\n  o { x = \"a\" }\nend\n", {}, {}},
      {"d.zuze", "func f(number x)\n  o = new P { x = \"a\" }\nend\n", {}, {}},
  });
}

// Every allocation failing in turn: OutOfMemory comes back with the
// findings raised before it, never a crash or a finding out of order.
TEST(TypeWalker, FailingAllocations) {
  const char* text =
      "bool func h()\n  return 1\nend\nfunc f(number x)\n  x = \"a\"\nend\nclass K\n  func m(Any a)\n  end\nend\n";
  const std::vector<SeenFinding> all = {not_a_hint(1, 1, "bool", "boolean"), hints_missing(1, 1, "bool"),
                                        reassigned(5, 3, "x", "number", "string"), no_any(8, 3, "Any")};
  ParsedUnit unit{{"h.zuze", text}};
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
    CheckerContext context = make_checker_context(index);
    FindingsList findings = make_findings_list(heap.ref());
    heap.fail_at = heap.allocations + k;
    Err e = check_unit(heap.ref(), unit.root(), "h.zuze", findings, context, {}, {});
    std::vector<SeenFinding> got = vesk::test::seen(findings);
    if (e == Err::Ok) {
      EXPECT_EQ(got, all);
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory);
    ASSERT_LE(got.size(), all.size());
    EXPECT_EQ(got, std::vector<SeenFinding>(all.begin(), all.begin() + got.size()));
    ASSERT_LT(k, 10000);
  }
}

// The hint rules search a function's whole subtree without recursion.
TEST(TypeWalker, DeepInsideAHintedFunction) {
  constexpr int kDepth = 300000;
  std::string text = "int func g(number x)\n  return ";
  text.append(kDepth, '(');
  text += "x = \"s\"";
  text.append(kDepth, ')');
  text += "\nend\n";
  RuleRow row{"deep.zuze", text, {}, {hints_missing(1, 1, "int")}};
  EXPECT_EQ(check_row(row), row.expected);
}

}  // namespace
}  // namespace vesk::check
