// The lint rules about what a body holds on to or hands over: text run as
// code, globals restored by hand, engine handles held across a raise, memcpy
// into a string, and methods that shadow a builtin inside their class.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/lint_rules.h"
#include "check/lint_walker.h"
#include "check/local_names.h"
#include "check_rows.h"

namespace vesk::check::test {
namespace {

const char* const kTextRun = "vesk/text-run-as-code";
const char* const kRestored = "vesk/global-restored-by-hand";
const char* const kHandle = "vesk/handle-held-across-raise";
const char* const kMemcpy = "vesk/memcpy-string-dest";
const char* const kShadows = "vesk/method-shadows-builtin";

const char* const kEval = "eval() runs text that is not a literal, and nothing in this body passed it to a validator";

std::string raise_between(const std::string& global, const std::string& local, int line) {
  return global + " is saved in " + local + " here and written back by hand at line " + std::to_string(line) +
         ", and a raise between leaves it set -- write `within " + global + " = ...`";
}

std::string in_catch(const std::string& global, const std::string& local, int line) {
  return global + " is saved in " + local + " here and written back by hand at line " + std::to_string(line) +
         ", in a catch too -- `within " + global + " = ...` is this shape, written once";
}

std::string held(const std::string& local, const std::string& callee) {
  return local + " holds an engine handle from " + callee +
         "() and no finally releases it -- a raise between leaves it held";
}

std::string shadows(const std::string& m, int n, int k) {
  return m + "() here resolves to this class's own method '" + m + "' (" + std::to_string(n) +
         " parameter(s)), not the builtin — called with " + std::to_string(k);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs the rows through check_unit and compares only the findings of the
// rules named, in order.
void run_rows_of(const std::vector<RuleRow>& rows, const std::set<std::string>& rules) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    std::vector<SeenFinding> got;
    for (const SeenFinding& f : check_row(row)) {
      if (rules.count(f.rule) != 0) got.push_back(f);
    }
    EXPECT_EQ(got, row.expected);
  }
}

RowOptions validators(std::vector<std::string_view> names) {
  RowOptions options;
  options.validators = std::move(names);
  return options;
}

TEST(LintResources, TextRunAsCode) {
  const RowOptions check_code = validators({"CheckCode"});
  run_rows_of(
      {
          // Literal text, alone or joined with "+" (comments between count).
          {"t.zuze", "eval(\"see 1\")\n", {}, {}},
          {"t.zuze", "eval(\"a\" + \"b\" + \"c\")\n", {}, {}},
          {"t.zuze", "eval(\"a\" /* joined */ + \"b\")\n", {}, {}},
          {"t.zuze", "eval()\n", {}, {}},
          // Anything else is not.
          {"t.zuze", "eval(cCode)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(\"a\" + x)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(x + \"a\" + \"b\")\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(\"a\" - \"b\")\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(\"a\" + \"b\" - \"c\")\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval((\"a\"))\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(1)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(f(\"a\"))\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "x = 1\n  y = eval(cCode)\n", {}, {{kTextRun, E, 2, 7, kEval}}},
          // The name in any case; a method call is not eval.
          {"t.zuze", "EVAL(cCode)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "Eval(cCode)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "o.eval(cCode)\n", {}, {}},
          {"t.zuze", "evaluate(cCode)\n", {}, {}},
          {"t.vesk", "eval(cCode)\n", {}, {{kTextRun, E, 1, 1, kEval}}},
          // Without validators every such eval is reported.
          {"t.zuze", "func f(y)\n  checkcode(y)\n  eval(y)\n", {}, {{kTextRun, E, 3, 3, kEval}}},
          // A validator anywhere in the body, before or after, with any
          // argument, covers every eval of the body.
          {"t.zuze", "func f(y)\n  checkcode(y)\n  eval(y)\n", check_code, {}},
          {"t.zuze", "func f(y)\n  eval(y)\n  eval(y + 1)\n  if y\n    CHECKCODE(z)\n  ok\n", check_code, {}},
          {"t.zuze", "func f(y)\n  g = func { checkcode(1) }\n  eval(y)\n", check_code, {}},
          {"t.zuze", "func f(y)\n  eval(y)\n", check_code, {{kTextRun, E, 2, 3, kEval}}},
          {"t.zuze", "func f(y)\n  o.checkcode(y)\n  checkcodes(y)\n  eval(y)\n", check_code,
           {{kTextRun, E, 4, 3, kEval}}},
          {"t.zuze", "func f(y)\n  eval(y)\n  checkCode(y)\n", validators({"Other", "CHECKcode"}), {}},
          // A validator in the caller does not count.
          {"t.zuze", "func g(y)\n  checkcode(y)\n  f(y)\nfunc f(y)\n  eval(y)\n", check_code,
           {{kTextRun, E, 5, 3, kEval}}},
          // Top-level code: only top-level statements count.
          {"t.zuze", "checkcode(c)\neval(c)\n", check_code, {}},
          {"t.zuze", "eval(c)\nif x\n  checkcode(c)\nok\n", check_code, {}},
          {"t.zuze", "eval(c)\nfunc f\n  checkcode(c)\n", check_code, {{kTextRun, E, 1, 1, kEval}}},
          {"t.zuze", "eval(c)\nclass K\n  func m\n    checkcode(c)\n", check_code, {{kTextRun, E, 1, 1, kEval}}},
          // A statement after a closed function belongs to that function's
          // body.
          {"t.zuze", "func f\n  checkcode(1)\nend\neval(c)\n", check_code, {}},
          {"t.zuze", "checkcode(1)\nfunc f\n  see 1\nend\neval(c)\n", check_code, {{kTextRun, E, 5, 1, kEval}}},
          // A statement in a class before any method is top-level code.
          {"t.zuze", "checkcode(c)\nclass K\n  x = eval(c)\n  func m\n    see 1\n", check_code, {}},
          {"t.zuze", "class K\n  x = eval(c)\n  func m\n    checkcode(c)\n", check_code, {{kTextRun, E, 2, 7, kEval}}},
      },
      {kTextRun});
}

// At one call, text-run-as-code comes before listener-binds-all.
TEST(LintResources, TextRunAsCodeComesFirstAtACall) {
  RowOptions options;
  options.listeners = {"eval"};
  run_rows_of({{"t.zuze",
                "eval(a, \"\")\n",
                options,
                {{kTextRun, E, 1, 1, kEval},
                 {"vesk/listener-binds-all", W, 1, 9, "eval() given \"\" -- a listener bound to every interface"}}}},
              {kTextRun, "vesk/listener-binds-all"});
}

TEST(LintResources, GlobalRestoredByHand) {
  run_rows_of(
      {
          // Written back on the normal path only.
          {"g.zuze", "func f\n  old = $cur\n  $cur = 1\n  g()\n  $cur = old\n", {},
           {{kRestored, W, 2, 3, raise_between("$cur", "old", 5)}}},
          {"g.vesk", "func f()\n  old = $cur\n  g()\n  $cur = old\nend\n", {},
           {{kRestored, W, 2, 3, raise_between("$cur", "old", 4)}}},
          // A second write-back in a catch: the first message, citing the
          // write-back nearest after the save.
          {"g.zuze", "func f\n  old = $cur\n  try\n    g()\n    $cur = old\n  catch\n    $cur = old\n  done\n", {},
           {{kRestored, W, 2, 3, in_catch("$cur", "old", 5)}}},
          {"g.zuze", "func f\n  old = $cur\n  try\n    g()\n  catch\n    $cur = old\n  done\n  $cur = old\n", {},
           {{kRestored, W, 2, 3, in_catch("$cur", "old", 6)}}},
          // A write-back in a finally, alone or with others: none.
          {"g.zuze", "func f\n  old = $cur\n  try\n    g()\n  finally\n    $cur = old\n  done\n", {}, {}},
          {"g.zuze",
           "func f\n  old = $cur\n  try\n    g()\n    $cur = old\n  catch\n    $cur = old\n  finally\n    $cur = old\n"
           "  done\n  $cur = old\n",
           {},
           {}},
          // Names compare without case; the message shows the save as
          // written.
          {"g.zuze", "func f\n  OLD = $Cur\n  g()\n  $cur = old\n", {},
           {{kRestored, W, 2, 3, raise_between("$Cur", "OLD", 4)}}},
          // No write-back, or one before the save.
          {"g.zuze", "func f\n  x = $g\n  g()\n", {}, {}},
          {"g.zuze", "func f\n  $g = x\n  x = $g\n", {}, {}},
          {"g.zuze", "func f\n  x = $g\n  $g = y\n  $h = x\n", {}, {}},
          // Never a save: a global or attribute on the left, no "$" on the
          // right.
          {"g.zuze", "func f\n  $x = $g\n  $g = $x\n", {}, {}},
          {"g.zuze", "func f\n  @a = $g\n  $g = @a\n", {}, {}},
          {"g.zuze", "func f\n  x = g\n  g = x\n", {}, {}},
          // Compound assignments are not plain.
          {"g.zuze", "func f\n  x += $g\n  $g = x\n", {}, {}},
          {"g.zuze", "func f\n  x = $g\n  $g += x\n", {}, {}},
          // Two saves are judged apart.
          {"g.zuze", "func f\n  a = $g\n  b = $h\n  g()\n  $g = a\n  $h = b\n", {},
           {{kRestored, W, 2, 3, raise_between("$g", "a", 5)}, {kRestored, W, 3, 3, raise_between("$h", "b", 6)}}},
          {"g.zuze", "func f\n  a = $g\n  b = $h\n  try\n    g()\n  finally\n    $h = b\n  done\n  $g = a\n", {},
           {{kRestored, W, 2, 3, raise_between("$g", "a", 9)}}},
          // Each function on its own; top-level code is not a function.
          {"g.zuze", "old = $cur\n$cur = old\n", {}, {}},
          {"g.zuze", "func f\n  old = $cur\nfunc g\n  $cur = old\n", {}, {}},
          {"g.zuze", "class C\n  func m\n    old = $cur\n    $cur = old\n", {},
           {{kRestored, W, 3, 5, raise_between("$cur", "old", 4)}}},
      },
      {kRestored});
}

// A function that takes a handle into h and calls `call` in the clause
// ("catch" or "finally") of a try.
std::string timer_with(const std::string& clause, const std::string& call) {
  return "func f\n  h = FvrEngineTimerCreate(5)\n  try\n    g(h)\n  " + clause + "\n    " + call + "\n  done\n";
}

TEST(LintResources, HandleHeldAcrossRaise) {
  const std::string kTimer = held("h", "FvrEngineTimerCreate");
  run_rows_of(
      {
          {"h.zuze", "func f\n  h = FvrEngineTimerCreate(5)\n  g(h)\n", {}, {{kHandle, W, 2, 3, kTimer}}},
          {"h.vesk", "func f()\n  h = FvrEngineTimerCreate(5)\n  g(h)\nend\n", {}, {{kHandle, W, 2, 3, kTimer}}},
          // Released in a finally: none; released elsewhere: reported.
          {"h.zuze", timer_with("finally", "FvrEngineRelease(h)"), {}, {}},
          {"h.zuze", "func f\n  h = FvrEngineTimerCreate(5)\n  g(h)\n  FvrEngineRelease(h)\n", {},
           {{kHandle, W, 2, 3, kTimer}}},
          {"h.zuze", timer_with("catch", "FvrEngineRelease(h)"), {}, {{kHandle, W, 2, 3, kTimer}}},
          // Any callee holding a release word counts, with the name among
          // its arguments; a finally before the assignment counts too.
          {"h.zuze", timer_with("finally", "CloseAll(h)"), {}, {}},
          {"h.zuze", timer_with("finally", "mydestroy(x, h)"), {}, {}},
          {"h.zuze", "func f\n  try\n    g()\n  finally\n    CloseAll(H)\n  done\n  h = FvrEngineTimerCreate(5)\n", {},
           {}},
          {"h.zuze", timer_with("finally", "CloseAll(g)"), {}, {{kHandle, W, 2, 3, kTimer}}},
          {"h.zuze", timer_with("finally", "o.release(h)"), {}, {{kHandle, W, 2, 3, kTimer}}},
          {"h.zuze", timer_with("finally", "FvrEngineFree(h)"), {}, {{kHandle, W, 2, 3, kTimer}}},
          // Returned anywhere: none.
          {"h.zuze", "func f\n  h = FvrEngineTimerCreate(5)\n  if x\n    return h\n  ok\n", {}, {}},
          {"h.zuze", "func f\n  h = FvrEngineTimerCreate(5)\n  return h + 1\n", {}, {{kHandle, W, 2, 3, kTimer}}},
          // What marks an engine handle.
          {"h.zuze", "func f\n  h = FVRENGINELOCKHOLD()\n", {}, {{kHandle, W, 2, 3, held("h", "FVRENGINELOCKHOLD")}}},
          {"h.zuze", "func f\n  h = FvrEngineHoldData()\n", {}, {}},
          {"h.zuze", "func f\n  h = FvrEngine()\n", {}, {}},
          {"h.zuze", "func f\n  h = engineCreate()\n", {}, {}},
          {"h.zuze", "func f\n  h = o.FvrEngineTimerCreate(5)\n", {}, {}},
          {"h.zuze", "func f\n  h += FvrEngineTimerCreate(5)\n", {}, {}},
          // Globals and attributes are not locals.
          {"h.zuze", "func f\n  $h = FvrEngineTimerCreate(5)\n", {}, {}},
          {"h.zuze", "func f\n  @h = FvrEngineTimerCreate(5)\n", {}, {}},
          // An attribute of the method's class.
          {"h.zuze", "class C\n  h = 0\n  func m\n    h = FvrEngineTimerCreate(5)\n", {}, {}},
          {"h.zuze", "class C\n  H = 0\n  func m\n    h = FvrEngineTimerCreate(5)\n", {}, {}},
          {"h.zuze", "class C\n  k = 0\n  func m\n    h = FvrEngineTimerCreate(5)\n", {},
           {{kHandle, W, 4, 5, kTimer}}},
          {"h.zuze", "func m\n  h = FvrEngineTimerCreate(5)\nclass C\n  h = 0\n", {}, {{kHandle, W, 2, 3, kTimer}}},
          // Two assignments, two findings.
          {"h.zuze", "func f\n  h = FvrEngineTimerCreate(5)\n  h = FvrEngineTimerCreate(6)\n", {},
           {{kHandle, W, 2, 3, kTimer}, {kHandle, W, 3, 3, kTimer}}},
      },
      {kHandle});
}

// At one function, global-restored-by-hand comes before
// handle-held-across-raise.
TEST(LintResources, FunctionRulesInOrder) {
  run_rows_of({{"o.zuze",
                "func f\n  h = FvrEngineTimerCreate(5)\n  old = $cur\n  $cur = old\n",
                {},
                {{kRestored, W, 3, 3, raise_between("$cur", "old", 4)},
                 {kHandle, W, 2, 3, held("h", "FvrEngineTimerCreate")}}}},
              {kRestored, kHandle});
}

TEST(LintResources, MemcpyAndShadowedBuiltins) {
  const char* const kNul = "vesk/memcpy-nul-source";
  run_rows_of(
      {
          {"m.zuze", "cBuf = \"xxxx\"\nmemcpy(cBuf, p, 4)\n", {},
           {{kMemcpy, E, 2, 8, "memcpy() into 'cBuf' does nothing — it holds a string, not a pointer"}}},
          {"m.zuze", "CBUF = \"xxxx\"\nmemcpy(cbuf, p, 4)\n", {},
           {{kMemcpy, E, 2, 8, "memcpy() into 'cbuf' does nothing — it holds a string, not a pointer"}}},
          {"m.zuze", "memcpy(p, q, 4)\n", {}, {}},
          // memcpy-string-dest comes before memcpy-nul-source at one call.
          {"m.zuze", "cBuf = \"x\"\nmemcpy(cBuf, char(0), 1)\n", {},
           {{kMemcpy, E, 2, 8, "memcpy() into 'cBuf' does nothing — it holds a string, not a pointer"},
            {kNul, W, 2, 14, "memcpy() source char() may start with a zero byte"}}},

          {"s.zuze", "class C\n  func len x\n    return 1\n  func f\n    see len(a, b)\n", {},
           {{kShadows, W, 5, 9, shadows("len", 1, 2)}}},
          {"s.zuze", "class C\n  func len x\n    return 1\n  func f\n    see len(a)\n", {}, {}},
          // Outside the class, or qualified: none.
          {"s.zuze", "see len(a, b)\nclass C\n  func len x\n    return 1\n", {}, {}},
          {"s.zuze", "class C\n  func len x\n    return 1\n  func f\n    see This.len(a, b)\n", {}, {}},
          // Names compare without case; the message shows the call as
          // written.
          {"s.zuze", "class C\n  func LEN x\n    return 1\n  func f\n    see Len(a, b)\n", {},
           {{kShadows, W, 5, 9, shadows("Len", 1, 2)}}},
          // The first of two methods of one name wins.
          {"s.zuze",
           "class C\n  func len x\n    return 1\n  func len x, y\n    return 2\n  func f\n    see len(a, b)\n",
           {},
           {{kShadows, W, 7, 9, shadows("len", 1, 2)}}},
          // A method not named like a watched builtin.
          {"s.zuze", "class C\n  func count x\n    return 1\n  func f\n    see count(a, b)\n", {}, {}},
          // No arguments.
          {"s.zuze", "class C\n  func sum\n    return 1\n  func f\n    see sum()\n", {}, {}},
          {"s.zuze", "class C\n  func sum x\n    return 1\n  func f\n    see sum()\n", {},
           {{kShadows, W, 5, 9, shadows("sum", 1, 0)}}},
          // The whole class is searched, its own statements too, and below
          // a call that was reported.
          {"s.zuze", "class C\n  n = len(a, b)\n  func len x\n    return 1\n", {},
           {{kShadows, W, 2, 7, shadows("len", 1, 2)}}},
          {"s.zuze", "class C\n  func len x\n    return len(len(a, b), c)\n", {},
           {{kShadows, W, 3, 12, shadows("len", 1, 2)}, {kShadows, W, 3, 16, shadows("len", 1, 2)}}},
          // Each class has its own methods.
          {"s.vesk",
           "class A\n  func len(x)\n    return 1\n  end\nend\n"
           "class B\n  func f()\n    return len(a, b)\n  end\nend\n",
           {},
           {}},
      },
      {kMemcpy, kShadows, kNul});
}

// ---- the walk with these rules, on deep trees and short of memory ----------

// The local-name pass, then the walker over the root, with `validators`.
Err lint_text(vesk::test::FailingHeap& heap, const vesk::test::ParsedFile& parsed, std::vector<SeenFinding>* out,
              const std::vector<std::string_view>& names) {
  LocalNameSets sets;
  FindingsList list = make_findings_list(heap.ref());
  Err result = init_local_name_sets(heap.ref(), sets);
  if (result == Err::Ok) result = classify_locals(heap.ref(), parsed.root(), sets);
  if (result == Err::Ok) {
    LintContext context{heap.ref(), &list, parsed.name, &sets.assigned_names, &sets.text_names, &sets.handle_names};
    context.validators = names.data();
    context.validator_count = names.size();
    result = lint_walker(context, parsed.root());
  }
  *out = vesk::test::seen(list);
  release_findings_list(list, heap.ref());
  release_local_name_sets(heap.ref(), sets);
  return result;
}

// Every search below a node keeps its place on a cursor: deep trees are
// searched in constant C stack.
TEST(LintResources, DeepTrees) {
  const int kDepth = 200000;
  std::string text = "class C\n  func len x\n    y = " + repeat("(", kDepth) + "len(a, b)" + repeat(")", kDepth) +
                     "\n    z = eval(\"a\"" + repeat(" + \"a\"", kDepth) + ")\n    w = eval(c)\n" +
                     "    h = FvrEngineTimerCreate(1)\n    old = $g\n    $g = old\n";
  vesk::test::ParsedFile parsed("d.zuze", text);
  vesk::test::FailingHeap heap;
  std::vector<SeenFinding> got;
  ASSERT_EQ(lint_text(heap, parsed, &got, {"Validate"}), Err::Ok);
  std::vector<SeenFinding> expected{
      {kShadows, W, 3, 9 + kDepth, shadows("len", 1, 2)},
      {kRestored, W, 7, 5, raise_between("$g", "old", 8)},
      {kHandle, W, 6, 5, held("h", "FvrEngineTimerCreate")},
      {kTextRun, E, 5, 9, kEval},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(heap.live, 0);
}

// Every allocation of these rules may fail: the failure comes back as
// OutOfMemory, never as a finding left out, and nothing is left behind.
TEST(LintResources, OutOfMemory) {
  vesk::test::ParsedFile parsed("m.zuze",
                                "func f(y)\n  eval(y)\n  old = $cur\n  $cur = old\n  h = FvrEngineTimerCreate(1)\n"
                                "  cBuf = \"x\"\n  memcpy(cBuf, p, 1)\nclass C\n  func len x\n    see len(a, b)\n"
                                "  func sum\n    see sum(1)\n");
  const std::vector<std::string_view> names{"Validate"};
  vesk::test::FailingHeap full;
  std::vector<SeenFinding> expected;
  ASSERT_EQ(lint_text(full, parsed, &expected, names), Err::Ok);
  ASSERT_EQ(expected.size(), 6u);
  for (uint64_t fail_at = 1; fail_at <= full.requests; ++fail_at) {
    SCOPED_TRACE(fail_at);
    vesk::test::FailingHeap heap;
    heap.fail_at = fail_at;
    std::vector<SeenFinding> got;
    EXPECT_EQ(lint_text(heap, parsed, &got, names), Err::OutOfMemory);
    ASSERT_LE(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    EXPECT_EQ(heap.live, 0);
  }
}

// The rules' helpers on their own.
TEST(LintResources, Helpers) {
  vesk::test::ParsedFile parsed("x.zuze",
                                "func f\n  try\n    x = 1\n  finally\n    CloseAll(a, h)\n  done\n  return h\n"
                                "  k = 2\n");
  SourceNode root = parsed.root();
  SourceNode function = source_node_named_child(root, 0);
  EXPECT_TRUE(returns_name(function, "H"));
  EXPECT_FALSE(returns_name(function, "a"));
  EXPECT_TRUE(released_in_finally(function, "h"));
  EXPECT_TRUE(released_in_finally(function, "A"));
  EXPECT_FALSE(released_in_finally(function, "x"));
  // `k = 2` is a statement of the function; the test does not search below.
  SourceNode statement = source_node_named_child(function, 3);
  EXPECT_TRUE(is_assignment_statement_to(statement, "K"));
  EXPECT_FALSE(is_assignment_statement_to(statement, "x"));
  EXPECT_FALSE(is_assignment_statement_to(function, "x"));

  vesk::test::FailingHeap heap;
  SourceNodeList copies;
  SourceNodeList calls;
  vesk::test::ParsedFile assignments("y.zuze", "a = b\nc = f()\nd += e\n$g = h(a = b)\n@i = j\nk = 1\n");
  ASSERT_EQ(collect_plain_assignments(heap.ref(), assignments.root(), copies, calls), Err::Ok);
  // `a = b` among a call's arguments is a comparison.
  ASSERT_EQ(copies.count, 2u);
  EXPECT_EQ(node_text(copies.items[0]), "a = b");
  EXPECT_EQ(node_text(copies.items[1]), "@i = j");
  ASSERT_EQ(calls.count, 2u);
  EXPECT_EQ(node_text(calls.items[0]), "c = f()");
  EXPECT_EQ(node_text(calls.items[1]), "$g = h(a = b)");
  release_source_node_list(heap.ref(), copies);
  release_source_node_list(heap.ref(), calls);
  EXPECT_EQ(heap.live, 0);
}

}  // namespace
}  // namespace vesk::check::test
