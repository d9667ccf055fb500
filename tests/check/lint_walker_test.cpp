/*
 * Runs the lint walker over short scripts held as string literals and compares its findings, in
 * order, with tables. A table row is parsed, its local names are sorted into sets, and a context
 * pointing at those sets and at a findings list goes to the walker, whose result is read back
 * before everything is released. Other tests call the walker's helper functions directly on nodes
 * picked out of a parsed tree. Memory comes from a counting heap that can be told to fail one
 * request, so leaks and allocation failures are tested along with the rules.
 */
#include "check/lint_walker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/findings.h"
#include "check/lint_rules.h"
#include "check/local_names.h"
#include "check_test_support.h"

namespace vesk::check {
namespace {

using test::FailingHeap;
using test::ParsedFile;
using test::SeenFinding;

// Short forms for the severity column, which sits second in an expected finding, after the rule
// name.
constexpr Severity E = Severity::error;
constexpr Severity W = Severity::warn;
constexpr Severity P = Severity::perf;
constexpr Severity N = Severity::note;
constexpr Severity A = Severity::adv;

// One script and the complete list of findings it must give. An empty list is a real expectation:
// the script must pass without a single finding.
struct Row {
  // The name handed to the parser and, through it, to the context. The rows use two endings, .zuze
  // and .vesk, to run the rules in both dialects.
  const char* file;
  std::string text;
  // Each entry holds rule, severity, line, column and message. Lines and columns count from one,
  // and the order is the order in which the walker reports.
  std::vector<SeenFinding> expected;
};

// Walks the file as the per-file driver does: the local-name pass first,
// then the walker over the root.
Err lint_text(FailingHeap& heap, const ParsedFile& parsed, std::vector<SeenFinding>* out,
              const std::vector<std::string_view>& listeners = {}) {
  // The sets and the list are locals that the context below refers to by address, so they must
  // stay in place until the walk is over.
  LocalNameSets sets;
  FindingsList list = make_findings_list(heap.ref());
  // Each stage runs only if the one before it succeeded, so the first error is the one returned
  // and the walker is not started on half-filled name sets.
  Err result = init_local_name_sets(heap.ref(), sets);
  if (result == Err::Ok) result = classify_locals(heap.ref(), parsed.root(), sets);
  if (result == Err::Ok) {
    // The three sets are passed in a fixed order: assigned, text, handle. Swapping two would still
    // compile, as all are name sets, but the rules would then look names up in the wrong one.
    LintContext context{heap.ref(), &list, parsed.name, &sets.assigned_names, &sets.text_names, &sets.handle_names};
    // The listener names travel as a pointer and a count into the caller's vector, which has to
    // outlive the walk. With the default argument the count is zero.
    context.listeners = listeners.data();
    context.listener_count = listeners.size();
    result = lint_walker(context, parsed.root());
  }
  *out = test::seen(list);
  // Both releases run whatever the result was, also after a failed set-up, because callers check
  // that no allocation is left. The findings have to be read out of the list before this point.
  release_findings_list(list, heap.ref());
  release_local_name_sets(heap.ref(), sets);
  return result;
}

// Gives every row its own parse and its own heap, so one row cannot affect the next. An error from
// the walk ends the whole table at that row, while a mere mismatch in findings is recorded and the
// following rows still run.
void run_rows(const std::vector<Row>& rows, const std::vector<std::string_view>& listeners = {}) {
  for (const Row& r : rows) {
    // Puts the file name and the script into the failure message, since the assertions below have
    // the same line number for every row.
    SCOPED_TRACE(std::string(r.file) + ": " + r.text);
    ParsedFile parsed(r.file, r.text);
    FailingHeap heap;
    std::vector<SeenFinding> got;
    ASSERT_EQ(lint_text(heap, parsed, &got, listeners), Err::Ok);
    // The vectors are compared whole, so an extra finding, a changed order or a different wording
    // fails just as a missing finding does.
    EXPECT_EQ(got, r.expected);
    // Checked after the list and the sets were released: anything still live was allocated during
    // the walk and not given back.
    EXPECT_EQ(heap.live, 0);
  }
}

// Builds nested scripts of a chosen depth. A count of zero or less gives the empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// These two texts also cover the other spellings: `break` is reported with the exit message and
// `continue` with the loop message.
const char* const kExitOutside = "exit outside any loop — Error (R9) the moment this line runs";
const char* const kLoopOutside = "loop outside any loop — Error (R22) the moment this line runs";

// ---- the walk and its helpers ----------------------------------------------

TEST(LintWalker, Walk) {
  // Columns in the nested row follow from its text: two spaces, `x = ` and 61 opening parentheses
  // fill 67 columns, so substr is expected at column 68.
  const std::string kSubstrInLoop = "substr() inside a loop";
  run_rows({
      {"a.zuze", "x = 1\nsee x + 2\nfunc f(a)\n  return a\nend\n", {}},
      {"a.vesk", "x = 1\n", {}},
      // A method call has no callee name.
      {"m.zuze", "while i < 3\n  o.substr(s, 1)\n  o.varptr(:x)\nend\n", {}},
      // Every spelling of the callee is the one name.
      {"v.zuze",
       "x = 0\nfor i = 1 to 3\n  p = VARPTR(:x)\n  q = VarPtr(:x)\n  r = varptr(:x)\nnext\n",
       {{"vesk/varptr-in-loop", P, 3, 7, "varptr() inside a loop"},
        {"vesk/varptr-in-loop", P, 4, 7, "varptr() inside a loop"},
        {"vesk/varptr-in-loop", P, 5, 7, "varptr() inside a loop"}}},
      // A node's own rules run before those of its descendants.
      {"o.zuze", "for x in l\n  s = substr(t, 1)\nnext\nexit\n",
       {{"vesk/advise-forin", A, 1, 1, "for-in loop — an indexed for is ~2x faster"},
        {"vesk/substr-in-loop", P, 2, 7, kSubstrInLoop},
        {"vesk/exit-outside-loop", E, 4, 1, "exit outside any loop — Error (R9) the moment this line runs"}}},
      // The same rules in a dialect file.
      {"o.vesk", "for x in l\n  s = substr(t, 1)\nnext\n",
       {{"vesk/advise-forin", A, 1, 1, "for-in loop — an indexed for is ~2x faster"},
        {"vesk/substr-in-loop", P, 2, 7, kSubstrInLoop}}},
      // The loop is 63 ancestors up, then 65.
      {"d.zuze", "while 1\n  x = " + repeat("(", 61) + "substr(s, 1)" + repeat(")", 61) + "\nend\n",
       {{"vesk/substr-in-loop", P, 2, 68, kSubstrInLoop}}},
      {"d.zuze", "while 1\n  x = " + repeat("(", 63) + "substr(s, 1)" + repeat(")", 63) + "\nend\n", {}},
      // A syntax error does not stop the walk.
      {"e.zuze", "x = = 1\nexit\nx = )\nloop\n",
       {{"vesk/unparsed", N, 1, 3, "could not parse from here — no rules were applied to this file"},
        {"vesk/exit-outside-loop", E, 2, 1, kExitOutside},
        {"vesk/exit-outside-loop", E, 4, 1, kLoopOutside}}},
  });
}

// The ancestors the rules read when the walk starts below the root.
TEST(LintWalker, StartsBelowTheRoot) {
  ParsedFile parsed("s.zuze", "while 1\n  s = substr(t, 1)\nend\n");
  // The loop is the first statement of the file. Its first named child is the condition `1`, so
  // the body statement is child 1.
  SourceNode loop = source_node_named_child(parsed.root(), 0);
  SourceNode statement = source_node_named_child(loop, 1);
  // Pins the node chosen by index. If the grammar numbered the children differently, the test
  // would stop here instead of walking some other node.
  ASSERT_EQ(node_type_name(statement), "expression_statement");
  FailingHeap heap;
  FindingsList list = make_findings_list(heap.ref());
  // No classification pass runs in this test, so one empty set stands in for all three. The substr
  // rule needs only the call and its ancestors.
  NameSet empty;
  LintContext context{heap.ref(), &list, "s.zuze", &empty, &empty, &empty};
  // Only the statement is handed over, while the loop is its parent. The finding can therefore
  // appear only if the rule climbs above the node where the walk began.
  ASSERT_EQ(lint_walker(context, statement), Err::Ok);
  EXPECT_EQ(test::seen(list), (std::vector<SeenFinding>{{"vesk/substr-in-loop", P, 2, 7, "substr() inside a loop"}}));
  release_findings_list(list, heap.ref());
  EXPECT_EQ(heap.live, 0);
}

// Finds the first node of type `type` in pre-order.
SourceNode first_of(const SourceNode& root, std::string_view type) {
  for (const SourceNode& n : test::all_nodes_in_order(root)) {
    if (node_type_name(n) == type) return n;
  }
  // Nothing matched: the result is a null node that keeps the source of the root. Callers can test
  // it with ts_node_is_null.
  return SourceNode{TSNode{}, root.source};
}

TEST(LintWalker, CallArgument) {
  ParsedFile empty("c.zuze", "f()\n");
  SourceNode call = first_of(empty.root(), "call_expression");
  // The call itself must have been found, otherwise the null result below would say nothing about
  // a call without arguments.
  ASSERT_FALSE(ts_node_is_null(call.node));
  EXPECT_TRUE(ts_node_is_null(call_argument(call, 0).node));

  // A comment among the arguments counts as one.
  ParsedFile commented("c.zuze", "f(a, /* c */ b)\n");
  call = first_of(commented.root(), "call_expression");
  EXPECT_EQ(node_text(call_argument(call, 0)), "a");
  EXPECT_EQ(node_type_name(call_argument(call, 1)), "comment");
  EXPECT_EQ(node_text(call_argument(call, 2)), "b");
  // The comment took index 1 and moved `b` to index 2, so index 3 is the first one past the end,
  // and that gives a null node, not an error.
  EXPECT_TRUE(ts_node_is_null(call_argument(call, 3).node));

  // The parser hangs a comment that stands before the first argument on the
  // call itself, outside its arguments, so it is not one of them.
  ParsedFile leading("c.zuze", "f(/* first */ a, b)\n");
  call = first_of(leading.root(), "call_expression");
  EXPECT_EQ(node_text(call_argument(call, 0)), "a");
  EXPECT_EQ(node_text(call_argument(call, 1)), "b");
}

// A symbol and a string in either kind of quotes name the same key, `k`, with the colon or quotes
// removed. A number or a variable is not a literal key and is reported through the flag.
TEST(LintWalker, LiteralKeyName) {
  struct Case {
    const char* text;
    const char* type;
    bool found;
    const char* name;
  } cases[] = {
      {"x = :k\n", "symbol", true, "k"},
      {"x = \"k\"\n", "string", true, "k"},
      {"x = 'k'\n", "string", true, "k"},
      {"x = \"\"\n", "string", true, ""},
      {"x = 5\n", "number", false, ""},
      {"x = y\n", "identifier", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedFile parsed("k.zuze", c.text);
    SourceNode value = first_of(parsed.root(), c.type);
    // The first identifier in pre-order would be `x`, the target of the assignment. The value
    // wanted here is the right-hand side, the second named child.
    if (std::string_view(c.type) == "identifier") {
      value = source_node_named_child(first_of(parsed.root(), "assignment_expression"), 1);
    }
    ASSERT_FALSE(ts_node_is_null(value.node));
    // Starts as true so that the cases expecting false pass only if the function really writes the
    // flag.
    bool found = true;
    std::string_view name = literal_key_name(value, &found);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(name, c.name);
  }
}

TEST(LintWalker, InsideLoopAndKind) {
  ParsedFile parsed("l.zuze",
                    "while 1\n  f = func { g = substr(s, 1) }\nend\n"
                    "func h()\n  try\n    x()\n  catch\n    y = 1\n  done\nend\n");
  SourceNode call = first_of(parsed.root(), "call_expression");
  ASSERT_EQ(node_text(call), "substr(s, 1)");
  // The function literal between the call and the loop does not stop this climb, so its body
  // counts as inside the loop. The exit and loop rules differ: for them a function cuts off the
  // loops around it.
  EXPECT_TRUE(inside_loop(call));
  EXPECT_FALSE(is_inside_kind(call, NodeKind::CatchClause));
  SourceNode assigned = first_of(first_of(parsed.root(), "catch_clause"), "identifier");
  ASSERT_EQ(node_text(assigned), "y");
  EXPECT_TRUE(is_inside_kind(assigned, NodeKind::CatchClause));
  // The enclosing function is itself compared before the climb ends, so asking for a function
  // definition succeeds although nothing above it is reached.
  EXPECT_TRUE(is_inside_kind(assigned, NodeKind::FunctionDefinition));
  EXPECT_FALSE(is_inside_kind(assigned, NodeKind::SourceFile));  // the function stops the climb
  // The while loop in this script stands beside the function, not around it, so it is no ancestor
  // of `y`.
  EXPECT_FALSE(inside_loop(assigned));

  // A loop does surround this call, but 63 parentheses put it beyond the number of ancestors the
  // climb looks at, so the answer is false.
  std::string deep = "while 1\n  x = " + repeat("(", 63) + "substr(s, 1)" + repeat(")", 63) + "\nend\n";
  ParsedFile far("l.zuze", deep);
  EXPECT_FALSE(inside_loop(first_of(far.root(), "call_expression")));
}

// The list starts with the function node and goes on through the statements that follow it at the
// same level, even after its `end`. The next function or class stops it: in the second case `see
// 2` is taken, but `x = 3` after `class K` is not.
TEST(LintWalker, FunctionBodyNodes) {
  struct Case {
    const char* text;
    std::vector<std::string> types;
  } cases[] = {
      {"func f()\n  a = 1\nend\nsee 2\nx = 3\nfunc g()\n",
       {"function_definition", "see_statement", "expression_statement"}},
      {"func f()\n  a = 1\nend\nsee 2\nclass K\nx = 3\n", {"function_definition", "see_statement"}},
      {"func f()\n  a = 1\nfunc g()\n", {"function_definition"}},
      {"func f()\nend\n", {"function_definition"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedFile parsed("b.zuze", c.text);
    SourceNode f = first_of(parsed.root(), "function_definition");
    FailingHeap heap;
    SourceNodeList list;
    ASSERT_EQ(function_body_nodes(heap.ref(), f, list), Err::Ok);
    std::vector<std::string> types;
    for (uint64_t i = 0; i < list.count; ++i) types.emplace_back(node_type_name(list.items[i]));
    EXPECT_EQ(types, c.types);
    // The first entry must be the very node passed in, not just another node of the same type.
    EXPECT_TRUE(ts_node_eq(list.items[0].node, f.node));
    release_source_node_list(heap.ref(), list);
    EXPECT_EQ(heap.live, 0);
  }
  ParsedFile parsed("b.zuze", "func f()\nend\nsee 2\n");
  SourceNode f = first_of(parsed.root(), "function_definition");
  FailingHeap heap;
  SourceNodeList list;
  // Requests are numbered from one, so this refuses the first allocation.
  heap.fail_at = 1;
  EXPECT_EQ(function_body_nodes(heap.ref(), f, list), Err::OutOfMemory);
  // After a failure the list is empty and nothing is live, so the caller has nothing to release.
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(heap.live, 0);
}

// Deep nesting is walked on a heap stack.
TEST(LintWalker, DeepNesting) {
  // A walk that used one call frame per level would need 200000 of them here. The `exit` on the
  // second line shows that the walk comes back up out of the nesting and carries on with the next
  // statement.
  std::string text = "x = " + repeat("(", 200000) + "1" + repeat(")", 200000) + "\nexit\n";
  ParsedFile parsed("d.zuze", text);
  FailingHeap heap;
  std::vector<SeenFinding> got;
  ASSERT_EQ(lint_text(heap, parsed, &got), Err::Ok);
  EXPECT_EQ(got, (std::vector<SeenFinding>{{"vesk/exit-outside-loop", E, 2, 1, kExitOutside}}));
}

// Every allocation of the walk may fail; the failure comes back as
// OutOfMemory, never as a finding left out.
TEST(LintWalker, OutOfMemory) {
  // The script sets off seven different rules, among them `loop 3` inside a single loop and
  // char(256), so that allocations made on behalf of many kinds of finding get their turn to fail.
  ParsedFile parsed("m.zuze",
                    "exit\nfor x in l\n  s = substr(t, 1)\n  loop 3\nnext\nx = cCatchError\nsee char(256) + a[:k]\n");
  // This run is left to succeed. It supplies the reference findings and, in its request count, the
  // number of allocations to fail one by one.
  FailingHeap full;
  std::vector<SeenFinding> expected;
  ASSERT_EQ(lint_text(full, parsed, &expected), Err::Ok);
  // Guards the script: if a rule stopped firing, the loop below would quietly cover fewer
  // allocations.
  ASSERT_EQ(expected.size(), 7u);
  // The upper bound is inclusive because requests count from one. The count covers the list and
  // the name sets as well as the walk, since all of them use the same heap.
  for (uint64_t fail_at = 1; fail_at <= full.requests; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingHeap heap;
    heap.fail_at = fail_at;
    std::vector<SeenFinding> got;
    EXPECT_EQ(lint_text(heap, parsed, &got), Err::OutOfMemory);
    // This must stop the test on failure, because the next line indexes the reference by the same
    // position. Findings made before the failure have to be an exact prefix of the full run.
    ASSERT_LE(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    EXPECT_EQ(heap.live, 0);
  }
}

// ---- control-flow rules ----------------------------------------------------

TEST(LintControlFlow, Rules) {
  // A depth is checked only when it is a plain decimal number, and it must lie between 1 and the
  // number of loops around it within the same function. Underscores are dropped first: in ten
  // loops `exit 1_0` means 10 and passes, while `exit 1_1` means 11 and is reported. Hexadecimal,
  // fractional, variable and overlong depths give no finding. With 130 loops the count stops at
  // 128, so `exit 128` passes and `exit 129` is reported. A bad depth is placed at the number, a
  // missing loop at the keyword.
  run_rows({
      {"t.zuze", "exit\n", {{"vesk/exit-outside-loop", E, 1, 1, kExitOutside}}},
      {"t.zuze", "loop\n", {{"vesk/exit-outside-loop", E, 1, 1, kLoopOutside}}},
      {"t.zuze", "see 1\n  exit 2\n", {{"vesk/exit-outside-loop", E, 2, 3, kExitOutside}}},
      {"t.zuze", "break\ncontinue\n",
       {{"vesk/exit-outside-loop", E, 1, 1, kExitOutside}, {"vesk/exit-outside-loop", E, 2, 1, kLoopOutside}}},
      {"f.zuze", "func f()\n  for i = 1 to 3\n    exit\n  next\nend\n", {}},
      {"f.zuze", "for i = 1 to 3\n  f()\nnext\nfunc f()\n  exit\nend\n",
       {{"vesk/exit-outside-loop", E, 5, 3, kExitOutside}}},
      {"f.zuze", "for i = 1 to 3\n  g = func { loop }\nnext\n", {{"vesk/exit-outside-loop", E, 2, 14, kLoopOutside}}},
      {"d.zuze", "for i = 1 to 3\n  exit 1\nnext\n", {}},
      {"d.zuze", "for i = 1 to 3\n  exit 2\nnext\n",
       {{"vesk/exit-bad-depth", E, 2, 8, "exit 2 inside 1 loop(s) — Error (R10) the moment this line runs"}}},
      {"d.zuze", "while x\n  loop 0\nend\n",
       {{"vesk/exit-bad-depth", E, 2, 8, "loop 0 inside 1 loop(s) — Error (R23) the moment this line runs"}}},
      {"d.zuze", "do\n  while y\n    exit 3\n  end\nagain x\n",
       {{"vesk/exit-bad-depth", E, 3, 10, "exit 3 inside 2 loop(s) — Error (R10) the moment this line runs"}}},
      {"d.zuze", "while x\n  exit 2\n  exit 0x2\n  exit 1.5\n  exit n\n  exit\nend\n",
       {{"vesk/exit-bad-depth", E, 2, 8, "exit 2 inside 1 loop(s) — Error (R10) the moment this line runs"}}},
      {"d.zuze", repeat("while 1\n", 10) + "exit 1_0\n" + repeat("end\n", 10), {}},
      {"d.zuze", repeat("while 1\n", 10) + "exit 1_1\n" + repeat("end\n", 10),
       {{"vesk/exit-bad-depth", E, 11, 6, "exit 11 inside 10 loop(s) — Error (R10) the moment this line runs"}}},
      {"d.zuze", "while 1\n  exit 99999999999999999999\nend\n", {}},
      // Only the first 128 ancestors are counted.
      {"d.zuze", repeat("while 1\n", 130) + "exit 129\n" + repeat("end\n", 130),
       {{"vesk/exit-bad-depth", E, 131, 6, "exit 129 inside 128 loop(s) — Error (R10) the moment this line runs"}}},
      {"d.zuze", repeat("while 1\n", 130) + "exit 128\n" + repeat("end\n", 130), {}},
      {"d.vesk", "while x\n  exit 2\nend\n",
       {{"vesk/exit-bad-depth", E, 2, 8, "exit 2 inside 1 loop(s) — Error (R10) the moment this line runs"}}},

      {"c.zuze", "try\n  f()\ncatch\n  x = 1\ndone\n", {}},
      {"c.zuze", "try\n  f()\ncatch\ndone\n",
       {{"vesk/empty-catch", W, 3, 1, "empty catch — this leaks a VM stack slot per caught error"}}},
      {"c.zuze", "try\n  f()\ncatch\nfinally\n  g()\ndone\n", {}},
      {"c.zuze", "try\n  f()\nCATCH\nend\n",
       {{"vesk/empty-catch", W, 3, 1, "empty catch — this leaks a VM stack slot per caught error"}}},
      // The whole text of the clause is compared, so a bound handler does
      // not open it.
      {"c.zuze", "try\n  f()\ncatch (e)\ndone\n", {}},
      {"c.zuze", "try\n  f()\nfinally\n  g()\ndone\n", {}},

      {"e.zuze", "cCatchError = 0\n", {}},
      {"e.zuze", "x = cCatchError\n",
       {{"vesk/last-error-read", N, 1, 5,
         "cCatchError read outside a handler -- it is the last error of whoever raised, not this code's"}}},
      {"e.zuze", "see CCATCHERROR\n",
       {{"vesk/last-error-read", N, 1, 5,
         "cCatchError read outside a handler -- it is the last error of whoever raised, not this code's"}}},
      {"e.zuze", "see obj.cCatchError\n", {}},
      {"e.zuze", "see cCatchError.x\n",
       {{"vesk/last-error-read", N, 1, 5,
         "cCatchError read outside a handler -- it is the last error of whoever raised, not this code's"}}},
      {"e.zuze", "see cCatchErrors\n", {}},
      {"e.zuze", "try\n  f()\ncatch\n  see cCatchError\ndone\n",
       {{"vesk/last-error-read", N, 4, 7,
         "cCatchError read in its handler -- bind the error instead (`catch e`) and read e"}}},
      // The handler around a function does not count inside it.
      {"e.zuze", "try\n  f()\ncatch\n  g = func { see cCatchError }\ndone\n",
       {{"vesk/last-error-read", N, 4, 18,
         "cCatchError read in its handler -- bind the error instead (`catch e`) and read e"}}},
  });
}

// ---- rules about Ziri's run-time behaviour -------------------------------

TEST(LintBehaviour, Rules) {
  // Expected at the first error node only. For a token that is missing the position is where it
  // should have stood: `see (1` is six characters long, so column 7.
  const char* const kUnparsed = "could not parse from here — no rules were applied to this file";
  // An odd number of backslashes before the closing quote counts, an even number does not: one or
  // three are reported, two are taken as escaped pairs. Both literals must end that way, and the
  // finding sits on the left one.
  const char* const kTwoLiterals =
      "two string literals in a row, each ending in a backslash — these are escaped quotes that did not escape";
  // Expected for a symbol or string key that is read. Assigning to `a[:key]` gives nothing, nor
  // does a numeric index or a key held in a variable.
  const char* const kKeyedKey = "keyed read of 'key' -- on Ziri 1.27 a MISSING key is inserted by this read";
  // Names are compared without regard to case, so assigning TOTAL anywhere in the file satisfies
  // `:total`. The finding is placed at the argument, not at the call.
  const char* const kUnknownTotal = "varptr(:total) — no variable 'total' is assigned anywhere in this file";
  // The byte in the char() messages is the argument modulo 256, brought into 0 to 255: 0x4E2D is
  // 20013, which leaves 45, and -1 gives 255. The largest value checked is 2147483647; one more
  // gives no finding. Unlike an exit depth, a number with underscores such as 1_000 is left alone
  // here.
  run_rows({
      // Only the first error node is reported; the other rules go on.
      {"u.zuze", "x = = 1\nx = )\nsee a[:k]\n",
       {{"vesk/unparsed", N, 1, 3, kUnparsed},
        {"vesk/keyed-read-inserts", N, 3, 5,
         "keyed read of 'k' -- on Ziri 1.27 a MISSING key is inserted by this read"}}},
      {"u.vesk", "x = = 1\n", {{"vesk/unparsed", N, 1, 3, kUnparsed}}},
      // A missing token counts as well.
      {"u.zuze", "see (1\n", {{"vesk/unparsed", N, 1, 7, kUnparsed}}},

      {"s.zuze", "see \"say \\\"hi\\\" now\"\n",
       {{"vesk/string-escape", E, 1, 12,
         "`hi\\` is an identifier holding a backslash — a string literal above it ended early"}}},
      {"s.zuze", "x = \"a\\\" + \"b\\\"\n", {{"vesk/string-escape", E, 1, 5, kTwoLiterals}}},
      {"s.zuze", "x = \"a\\\" + b\n", {}},
      {"s.zuze", "x = \"a\\\\\" + \"b\\\\\"\n", {}},
      {"s.zuze", "x = \"a\\\\\\\" + 'b\\'\n", {{"vesk/string-escape", E, 1, 5, kTwoLiterals}}},

      {"k.zuze", "x = a[:key]\n", {{"vesk/keyed-read-inserts", N, 1, 5, kKeyedKey}}},
      {"k.zuze", "x = a[\"key\"]\n", {{"vesk/keyed-read-inserts", N, 1, 5, kKeyedKey}}},
      {"k.zuze", "a[:key] = 1\n", {}},
      {"k.zuze", "x = a[1]\ny = a[k]\n", {}},

      {"v.zuze", "TOTAL = 0\np = varptr(:total)\n", {}},
      {"v.zuze", "p = varptr(:total)\n", {{"vesk/varptr-unknown-name", E, 1, 12, kUnknownTotal}}},
      {"v.zuze", "p = VarPtr(\"total\")\n", {{"vesk/varptr-unknown-name", E, 1, 12, kUnknownTotal}}},
      {"v.zuze", "p = varptr()\nq = varptr(n)\n", {}},
      // The unknown name first, then the loop, at the same call.
      {"v.zuze", "while 1\n  p = varptr(:total)\nend\n",
       {{"vesk/varptr-unknown-name", E, 2, 14, kUnknownTotal},
        {"vesk/varptr-in-loop", P, 2, 7, "varptr() inside a loop"}}},

      {"c.zuze", "see char(255)\nsee char(0)\n", {}},
      {"c.zuze", "see char(256)\n",
       {{"vesk/char-truncates", E, 1, 10,
         "char(256) is byte 0, not that codepoint — char() takes its argument modulo 256"}}},
      {"c.zuze", "see char(0x4E2D)\n",
       {{"vesk/char-truncates", E, 1, 10,
         "char(0x4E2D) is byte 45, not that codepoint — char() takes its argument modulo 256"}}},
      {"c.zuze", "see CHAR(-1)\n",
       {{"vesk/char-truncates", E, 1, 10,
         "char(-1) is byte 255, not that codepoint — char() takes its argument modulo 256"}}},
      {"c.zuze", "see char(2147483647)\n",
       {{"vesk/char-truncates", E, 1, 10,
         "char(2147483647) is byte 255, not that codepoint — char() takes its argument modulo 256"}}},
      {"c.zuze", "see char(1.5)\nsee char(1_000)\nsee char(n)\nsee char(2147483648)\nsee char()\n", {}},

      {"m.zuze", "memcpy(p, char(0), 1)\n",
       {{"vesk/memcpy-nul-source", W, 1, 11, "memcpy() source char() may start with a zero byte"}}},
      {"m.zuze", "memcpy(p, Int2Bytes(n), 4)\n",
       {{"vesk/memcpy-nul-source", W, 1, 11, "memcpy() source Int2Bytes() may start with a zero byte"}}},
      {"m.zuze", "memcpy(p, str(n), 4)\nmemcpy(p, x, 4)\nmemcpy(p)\n", {}},

      // With no listener named, no call is looked at.
      {"n.zuze", "listen(\"0.0.0.0\", 80)\n", {}},
  });
}

// Which first arguments of memcpy the text-destination rule is given.
TEST(LintBehaviour, MemcpyStringDestTarget) {
  // A name qualifies when it was assigned text, either a literal or the result of Left(), whatever
  // its case. One later assignment from VarPtr() takes it out again, and a member such as `s.x` is
  // not a plain name, so it gives no target.
  struct Case {
    const char* text;
    const char* target;  // the empty text: none
  } cases[] = {
      {"s = \"abc\"\nmemcpy(s, p, 3)\n", "s"},
      {"S = Left(t, 2)\nmemcpy(s, p, 3)\n", "s"},
      {"s = \"abc\"\ns = VarPtr(x)\nmemcpy(s, p, 3)\n", ""},
      {"n = 5\nmemcpy(n, p, 3)\n", ""},
      {"s = \"abc\"\nmemcpy(s.x, p, 3)\nmemcpy()\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedFile parsed("m.zuze", c.text);
    FailingHeap heap;
    LocalNameSets sets;
    ASSERT_EQ(init_local_name_sets(heap.ref(), sets), Err::Ok);
    // The target function looks names up in these sets, so the whole file must be classified
    // before the first call is examined.
    ASSERT_EQ(classify_locals(heap.ref(), parsed.root(), sets), Err::Ok);
    FindingsList list = make_findings_list(heap.ref());
    LintContext context{heap.ref(), &list, "m.zuze", &sets.assigned_names, &sets.text_names, &sets.handle_names};
    // Collects the targets of all calls in the script into one string, so a second, unexpected
    // target would show up as extra text.
    std::string seen_target;
    for (const SourceNode& n : test::all_nodes_in_order(parsed.root())) {
      if (node_type_name(n) != "call_expression") continue;
      // The helper is called directly on each call node and the walker is not run. The list is
      // there only to complete the context.
      SourceNode target = memcpy_string_dest_target(context, n);
      if (!ts_node_is_null(target.node)) seen_target += std::string(node_text(target));
    }
    EXPECT_EQ(seen_target, c.target);
    release_findings_list(list, heap.ref());
    release_local_name_sets(heap.ref(), sets);
  }
}

TEST(LintBehaviour, Listeners) {
  // The message starts with the callee as the script spells it, so only this tail is shared. The
  // address is shown in double quotes even where the script used single ones, as in the `Serve`
  // row.
  const char* const kAll = "() given \"0.0.0.0\" -- a listener bound to every interface";
  run_rows({
               {"n.zuze", "listen(\"0.0.0.0\", 80)\n",
                {{"vesk/listener-binds-all", W, 1, 8, std::string("listen") + kAll}}},
               {"n.zuze", "LISTEN(\"::\")\n",
                {{"vesk/listener-binds-all", W, 1, 8, "LISTEN() given \"::\" -- a listener bound to every interface"}}},
               {"n.zuze", "listen(\"\")\n",
                {{"vesk/listener-binds-all", W, 1, 8, "listen() given \"\" -- a listener bound to every interface"}}},
               {"n.zuze", "listen(\"127.0.0.1\")\nlisten(addr)\no.listen(\"0.0.0.0\")\nbind(\"0.0.0.0\")\n", {}},
               {"n.zuze", "listen(\"0.0.0.0\", \"::\")\n",
                {{"vesk/listener-binds-all", W, 1, 8, std::string("listen") + kAll},
                 {"vesk/listener-binds-all", W, 1, 19,
                  "listen() given \"::\" -- a listener bound to every interface"}}},
               {"n.zuze", "Serve(8080, '0.0.0.0')\n",
                {{"vesk/listener-binds-all", W, 1, 13, std::string("Serve") + kAll}}},
           },
           {"listen", "serve"});
}

// ---- performance and advice rules ------------------------------------------

TEST(LintAdvice, Rules) {
  const char* const kVarptr = "varptr() inside a loop";
  const char* const kGenarray = "zuzevm_genarray() inside a loop";
  const char* const kSubstr = "substr() inside a loop";
  // Expected for the limit and the step of a counting loop and for the condition of while and do
  // loops. The start value is exempt, as in `for i = len(s) to 1`, and so is a len() in the body.
  const char* const kLen = "len() in a loop header is re-evaluated every iteration";
  const char* const kForIn = "for-in loop — an indexed for is ~2x faster";
  // Needs a loop and both halves of the rebuild, left() before the patch and substr() after it.
  // The finding sits on the whole expression, so it comes ahead of the substr finding inside it.
  const char* const kPatch = "rebuilding a string to patch it — VntBuffer.Poke writes in place";
  // The same three calls are tried at top level, in a function and in while, for and do loops;
  // only the loops give findings. A function literal inside a loop still counts as in the loop.
  run_rows({
      {"l.zuze", "x = 1\np = varptr(:x)\na = zuzevm_genarray(l)\ns = substr(t, 1)\n", {}},
      {"l.zuze", "func f()\n  x = 1\n  p = varptr(:x)\n  a = zuzevm_genarray(l)\n  s = substr(t, 1)\nend\n", {}},
      {"l.zuze", "x = 1\nwhile i < 3\n  p = varptr(:x)\n  a = zuzevm_genarray(l)\n  s = substr(t, 1)\nend\n",
       {{"vesk/varptr-in-loop", P, 3, 7, kVarptr},
        {"vesk/genarray-in-loop", N, 4, 7, kGenarray},
        {"vesk/substr-in-loop", P, 5, 7, kSubstr}}},
      {"l.zuze", "x = 1\nfor i = 1 to 3\n  p = varptr(:x)\n  a = zuzevm_genarray(l)\n  s = substr(t, 1)\nnext\n",
       {{"vesk/varptr-in-loop", P, 3, 7, kVarptr},
        {"vesk/genarray-in-loop", N, 4, 7, kGenarray},
        {"vesk/substr-in-loop", P, 5, 7, kSubstr}}},
      {"l.zuze", "x = 1\ndo\n  p = varptr(:x)\n  a = zuzevm_genarray(l)\n  s = substr(t, 1)\nagain i < 3\n",
       {{"vesk/varptr-in-loop", P, 3, 7, kVarptr},
        {"vesk/genarray-in-loop", N, 4, 7, kGenarray},
        {"vesk/substr-in-loop", P, 5, 7, kSubstr}}},
      {"l.zuze", "while i < 3\n  s = SubStr(t, 1) + SUBSTR(t, 2)\nend\n",
       {{"vesk/substr-in-loop", P, 2, 7, kSubstr}, {"vesk/substr-in-loop", P, 2, 22, kSubstr}}},
      {"l.zuze", "while i < 3\n  f = func { s = substr(t, 1) }\nend\n", {{"vesk/substr-in-loop", P, 2, 18, kSubstr}}},

      {"h.zuze", "for i = 1 to len(s)\nnext\n", {{"vesk/len-in-loop-header", P, 1, 14, kLen}}},
      {"h.zuze", "for i = 1 to 9 step len(s)\nnext\n", {{"vesk/len-in-loop-header", P, 1, 21, kLen}}},
      {"h.zuze", "for i = len(s) to 1 step -1\nnext\n", {}},
      {"h.zuze", "while i <= len(s)\n  i = i + 1\nend\n", {{"vesk/len-in-loop-header", P, 1, 12, kLen}}},
      {"h.zuze", "do\n  i = i + 1\nagain i < LEN(s)\n", {{"vesk/len-in-loop-header", P, 3, 11, kLen}}},
      {"h.zuze", "while i < 3\n  n = len(s)\nend\nn = len(s)\n", {}},
      {"h.zuze", "for x in len(s)\nnext\n", {{"vesk/advise-forin", A, 1, 1, kForIn}}},

      {"f.zuze", "for x in aList\n  see x\nnext\n", {{"vesk/advise-forin", A, 1, 1, kForIn}}},
      {"f.zuze", "for i = 1 to 10\n  see i\nnext\n", {}},
      {"f.vesk", "for x in aList\n  see x\nnext\n", {{"vesk/advise-forin", A, 1, 1, kForIn}}},

      {"p.zuze", "while i < 3\n  s = left(s, 4) + patch + substr(s, 7)\nend\n",
       {{"vesk/advise-patch-rebuild", A, 2, 7, kPatch}, {"vesk/substr-in-loop", P, 2, 28, kSubstr}}},
      {"p.zuze", "s = left(s, 4) + patch + substr(s, 7)\n", {}},
      {"p.zuze", "while i < 3\n  s = patch + substr(s, 7)\nend\n", {{"vesk/substr-in-loop", P, 2, 15, kSubstr}}},
      {"p.zuze", "while i < 3\n  s = Left(s, 4) + patch\nend\n", {}},
  });
}

}  // namespace
}  // namespace vesk::check
