// The number rules of ".vesk" files: text and numbers, floats and other
// numbers, inexact quotients of integer literals, non-integer indexes and a
// quotient given to an i-lettered name.
#include "check/number_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "check_rows.h"

namespace vesk::check {
namespace {

using namespace test;

constexpr const char* kNoCoercion = "vesk/no-coercion";
constexpr const char* kNumberMix = "vesk/number-mix";
constexpr const char* kDecimalInexact = "vesk/decimal-inexact";
constexpr const char* kIndexNotInteger = "vesk/index-not-integer";
constexpr const char* kTypeLetter = "vesk/type-letter";

std::string coercion(const std::string& what) {
  return what + " \xE2\x80\x94 Error (NO_COERCION) the moment this line runs";
}
std::string mix(const std::string& what) { return what + " \xE2\x80\x94 Error (NUMBER_MIX) the moment this line runs"; }
std::string inexact(const std::string& expression) {
  return expression + " has no exact decimal \xE2\x80\x94 Error (DECIMAL_INEXACT) the moment this line runs";
}
std::string index(const std::string& text, const std::string& kind) {
  return "the index `" + text + "` is a " + kind + " \xE2\x80\x94 Error (INDEX_NOT_INTEGER) the moment this line runs";
}
std::string lettered(const std::string& name) {
  return "`" + name +
         "` is lettered i, an integer, and is given a quotient, which is a decimal \xE2\x80\x94 Error (TYPE_LETTER) "
         "the moment this line runs";
}

bool is_number_rule(const std::string& rule) {
  return rule == kNoCoercion || rule == kNumberMix || rule == kDecimalInexact || rule == kIndexNotInteger ||
         rule == kTypeLetter;
}

// The rows' findings of the five rules only (the files draw others).
void run_rows(const std::vector<RuleRow>& rows) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    std::vector<SeenFinding> mine;
    for (const SeenFinding& f : check_row(row)) {
      if (is_number_rule(f.rule)) mine.push_back(f);
    }
    EXPECT_EQ(mine, row.expected);
  }
}

// The lines of the table below that draw a finding each, for the Ziri file
// and path rows.
constexpr const char* kEveryRule =
    "x = 'a' + 1\nx = dTotal * 2.5f\nx = 1 / 3\nx = aList[1.5]\niCount = a / b\n";

TEST(NumberRules, Rows) {
  run_rows({
      // no-coercion: text with a number on either side.
      {"n.vesk", "x = 'a' + 1\n", {}, {{kNoCoercion, E, 1, 5, coercion("text + integer")}}},
      {"n.vesk", "x = 1.5 - \"ab\"\n", {}, {{kNoCoercion, E, 1, 5, coercion("decimal - text")}}},
      {"n.vesk", "x = tName * nCount\n", {}, {{kNoCoercion, E, 1, 5, coercion("text * number")}}},
      {"n.vesk", "x = nCount + tName\n", {}, {{kNoCoercion, E, 1, 5, coercion("number + text")}}},
      {"n.vesk", "x = 'a' + 'b'\nx = 'a' + bFlag\nx = 'a' + null\nx = 'a' + cName\n", {}, {}},
      // A call that answers one type.
      {"n.vesk", "x = String(5) + 1\n", {}, {{kNoCoercion, E, 1, 5, coercion("text + integer")}}},
      {"n.vesk", "x = sTRING(nCount) / 2.5f\n", {}, {{kNoCoercion, E, 1, 5, coercion("text / float")}}},
      {"n.vesk", "x = Float(a) + 1\n", {}, {{kNumberMix, E, 1, 5, mix("float + integer")}}},
      {"n.vesk", "x = Integer(a) * 2.5f\nx = Decimal(a) * 2.5f\n", {},
       {{kNumberMix, E, 1, 5, mix("integer * float")}, {kNumberMix, E, 2, 5, mix("decimal * float")}}},
      {"n.vesk", "x = integer(a) * 2.5f\nx = DECIMAL(a) * 2.5f\nx = Size(a) + 'a'\nx = o.Float() + 1\n", {}, {}},
      // number-mix: a float with a decimal or an integer, either way round.
      {"n.vesk", "x = dTotal * 2.5f\n", {}, {{kNumberMix, E, 1, 5, mix("decimal * float")}}},
      {"n.vesk", "x = fRate - iCount\n", {}, {{kNumberMix, E, 1, 5, mix("float - integer")}}},
      {"n.vesk", "x = 2F / 1.5\n", {}, {{kNumberMix, E, 1, 5, mix("float / decimal")}}},
      // A hexadecimal literal is a float.
      {"n.vesk", "x = 0x10 * 1\n", {}, {{kNumberMix, E, 1, 5, mix("float * integer")}}},
      // A float with a name lettered n, two floats, two integers: nothing.
      {"n.vesk", "x = 2.5f * nCount\nx = 1.5f * 2.5f\nx = iA + iB\nx = 1.5 * dRate\n", {}, {}},
      // Other operators are not read.
      {"n.vesk", "x = 'a' % 1\nx = 'a' = 1\nx = 2.5f ** 2\nx = 1 % 3\n", {}, {}},
      // The letters inside parentheses, however many pairs.
      {"n.vesk", "x = ((dTotal)) * (2.5f)\n", {}, {{kNumberMix, E, 1, 5, mix("decimal * float")}}},
      // A unary minus keeps its number's kind; an empty text is null.
      {"n.vesk", "x = -5 * 2.5f\nx = '' + 1\nx = -'a' + 1\n", {}, {{kNumberMix, E, 1, 5, mix("integer * float")}}},
      // decimal-inexact: a quotient of two integer literals whose reduced
      // denominator has a factor other than 2 and 5.
      {"n.vesk", "x = 1 / 3\n", {}, {{kDecimalInexact, E, 1, 5, inexact("1 / 3")}}},
      {"n.vesk", "x = 2  /  6\ny = -4 / 1_2\n", {}, {{kDecimalInexact, E, 1, 5, inexact("2  /  6")}}},
      {"n.vesk", "x = 1 / 4\nx = 3 / 6\nx = 0 / 7\nx = 10 / 0\nx = 7 / 20\nx = 1 / 80\n", {}, {}},
      {"n.vesk", "x = 9223372036854775807 / 7\nx = 1 / 9223372036854775807\n", {},
       {{kDecimalInexact, E, 2, 5, inexact("1 / 9223372036854775807")}}},
      // An operand in parentheses is not a number node; neither is a
      // decimal, a float or a value out of range.
      {"n.vesk", "x = (1) / 3\nx = 1 / (3)\nx = 1.0 / 3\nx = 99999999999999999999 / 3\nx = 1 * 3\n", {},
       {}},
      // index-not-integer.
      {"n.vesk", "x = aList[1.5]\n", {}, {{kIndexNotInteger, E, 1, 11, index("1.5", "decimal")}}},
      {"n.vesk", "x = aList[dPos]\nx = aList[ 2.5f ]\n", {},
       {{kIndexNotInteger, E, 1, 11, index("dPos", "decimal")}, {kIndexNotInteger, E, 2, 12, index("2.5f", "float")}}},
      {"n.vesk", "x = aList[(Float(a))]\n", {}, {{kIndexNotInteger, E, 1, 11, index("(Float(a))", "float")}}},
      {"n.vesk", "x = aList[iPos]\nx = aList[1]\nx = aList[nPos]\nx = aList['k']\nx = aList[pos]\n", {}, {}},
      // type-letter: a quotient given to an i-lettered name, in any number
      // of parentheses.
      {"n.vesk", "iCount = a / b\n", {}, {{kTypeLetter, E, 1, 10, lettered("iCount")}}},
      {"n.vesk", "iCount = ((a / b))\n$iTotal = (x / 2)\n", {},
       {{kTypeLetter, E, 1, 12, lettered("iCount")}, {kTypeLetter, E, 2, 12, lettered("$iTotal")}}},
      {"n.vesk", "piWidth = a / b\n", {}, {{kTypeLetter, E, 1, 11, lettered("piWidth")}}},
      {"n.vesk", "iCount /= b\niCount = a * b\ndCount = a / b\ncount = a / b\niCount = (a / b) + 1\n", {}, {}},
      // The assignment's rule first, then the quotient's own.
      {"n.vesk", "iX = 1 / 3\n", {},
       {{kTypeLetter, E, 1, 6, lettered("iX")}, {kDecimalInexact, E, 1, 6, inexact("1 / 3")}}},
      // Inside functions and classes too.
      {"n.vesk", "func Main\n  x = 'a' + 1\nclass K\n  func m\n    iA = b / c\n", {},
       {{kNoCoercion, E, 2, 7, coercion("text + integer")}, {kTypeLetter, E, 5, 10, lettered("iA")}}},
      // A Ziri file, or a path that only looks like a dialect file: nothing.
      {"n.zuze", kEveryRule, {}, {}},
      {"n.VESK", kEveryRule, {}, {}},
      {"n.vesk.bak", kEveryRule, {}, {}},
      // The whole set, closed or not, names closed or not: the rules do not
      // depend on them.
      {"n.vesk", kEveryRule, {}, {{kNoCoercion, E, 1, 5, coercion("text + integer")},
                                  {kNumberMix, E, 2, 5, mix("decimal * float")},
                                  {kDecimalInexact, E, 3, 5, inexact("1 / 3")},
                                  {kIndexNotInteger, E, 4, 11, index("1.5", "decimal")},
                                  {kTypeLetter, E, 5, 10, lettered("iCount")}}},
  });
}

TEST(NumberRules, IndependentOfClosedAndNames) {
  RowOptions closed;
  closed.closed = true;
  RowOptions open;
  open.set_flags = true;
  open.names_closed = false;
  open.variables_closed = false;
  std::string text = std::string(kEveryRule) + "eval(\"y = 1\")\n";
  std::vector<SeenFinding> expected{{kNoCoercion, E, 1, 5, coercion("text + integer")},
                                    {kNumberMix, E, 2, 5, mix("decimal * float")},
                                    {kDecimalInexact, E, 3, 5, inexact("1 / 3")},
                                    {kIndexNotInteger, E, 4, 11, index("1.5", "decimal")},
                                    {kTypeLetter, E, 5, 10, lettered("iCount")}};
  run_rows({{"n.vesk", text, closed, expected}, {"n.vesk", text, open, expected}, {"n.vesk", text, {}, expected}});
}

TEST(NumberRules, OperandTypeLetters) {
  struct Row {
    const char* operand;
    uint8_t letter;
  } rows[] = {
      {"1", 'i'},          {"1.5", 'd'},       {"2f", 'f'},          {"0x1f", 'f'},      {"'a'", 't'},
      {"''", 0},           {"null", 0},        {"true", 0},          {"[1]", 0},         {"new Box", 0},
      {"nCount", 'n'},     {"iCount", 'i'},    {"dRate", 'd'},       {"fRate", 'f'},     {"tName", 't'},
      {"bFlag", 0},        {"vnItems", 0},     {"count", 0},         {"pnWidth", 'n'},   {"$tName", 't'},
      {"String(1)", 't'},  {"FLOAT(1)", 'f'},  {"Integer(1)", 'i'},  {"INTEGER(1)", 0},  {"Decimal(1)", 'd'},
      {"decimal(1)", 0},   {"Other(1)", 0}, {"((1.5))", 'd'},  {"-7", 'i'},        {"-nCount", 0},
  };
  for (const Row& r : rows) {
    vesk::test::ParsedFile file("k.vesk", std::string("x = ") + r.operand + "\n");
    SourceNode assignment = source_node_named_child(source_node_named_child(file.root(), 0), 0);
    ASSERT_EQ(node_kind(assignment), NodeKind::AssignmentExpression) << r.operand;
    EXPECT_EQ(operand_type_letter(source_node_named_child(assignment, 1)), r.letter) << r.operand;
  }
}

// A type-letter finding carries its rule's explanation.
TEST(NumberRules, TypeLetterFinding) {
  vesk::test::ParsedFile file("k.vesk", "iX = a / b\n");
  SourceNode assignment = source_node_named_child(source_node_named_child(file.root(), 0), 0);
  vesk::test::FailingHeap heap;
  FindingsList findings = make_findings_list(heap.ref());
  ASSERT_EQ(write_type_letter_finding(findings, heap.ref(), "k.vesk", source_node_named_child(assignment, 1), "iX"),
            Err::Ok);
  ASSERT_EQ(findings.count, 1u);
  EXPECT_EQ(findings.items[0].explanation, explanation_entry(Explanation::TypeLetter).text);
  EXPECT_EQ(findings.items[0].rule, "vesk/type-letter");
  EXPECT_EQ(vesk::test::seen(findings)[0], (SeenFinding{kTypeLetter, E, 1, 6, lettered("iX")}));
  release_findings_list(findings, heap.ref());
  EXPECT_EQ(heap.live, 0);
}

// Deeply nested operands are read without deep recursion.
TEST(NumberRules, DeepParentheses) {
  constexpr int kDepth = 100000;
  std::string open(kDepth, '(');
  std::string close(kDepth, ')');
  std::string text = "iX = " + open + "a / b" + close + "\nx = " + open + "1" + close + " + 'a'\n";
  run_rows({{"deep.vesk", text, {},
             {{kTypeLetter, E, 1, 6 + kDepth, lettered("iX")}, {kNoCoercion, E, 2, 5, coercion("integer + text")}}}});
}

// Every allocation of the check failing in turn: OutOfMemory or success,
// the findings raised before the failure kept, nothing left behind.
TEST(NumberRules, FailingAllocations) {
  ParsedUnit unit{{"n.vesk", kEveryRule}};
  test::FailingHeap index_heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(index_heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  CheckerContext context = make_checker_context(index);
  bool finished = false;
  bool partial = false;  // some run failed between two of the rules' findings
  uint64_t k = 1;
  for (; !finished; ++k) {
    SCOPED_TRACE(k);
    vesk::test::FailingHeap heap;
    heap.fail_at = k;
    FindingsList findings = make_findings_list(heap.ref());
    Err e = check_unit(heap.ref(), unit.root(), "n.vesk", findings, context, {}, InsertionMap{});
    std::vector<SeenFinding> mine;
    for (const SeenFinding& f : vesk::test::seen(findings)) {
      if (is_number_rule(f.rule)) mine.push_back(f);
    }
    if (e == Err::Ok) {
      EXPECT_EQ(mine.size(), 5u);
      finished = true;
    } else {
      EXPECT_EQ(e, Err::OutOfMemory);
      EXPECT_LE(mine.size(), 5u);
      partial = partial || (!mine.empty() && mine.size() < 5);
    }
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
    ASSERT_LT(k, 100000u);
  }
  EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace vesk::check
