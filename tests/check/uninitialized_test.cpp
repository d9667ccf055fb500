// The uninitialized-variable rule: reads of names that no parameter, local
// assignment, main-scope assignment or predefined name explains, judged per
// function body (and per method with the statements after it), once per
// name; what is and is not a read; the wording with and without --closed.
#include "check/uninitialized.h"

#include <gtest/gtest.h>

#include <string>

#include "check_rows.h"
#include "front/node_kinds.h"

namespace vesk::check {
namespace {

using namespace test;

constexpr const char *kRule = "vesk/uninitialized-variable";

std::string open_message(const std::string &name) {
  return name + " is read here, and nothing anywhere assigns it -- Error (R24) "
                "the moment this line runs";
}
std::string closed_message(const std::string &name) {
  return name +
         " is read here, and nothing anywhere assigns it -- checked closed";
}

SeenFinding read_of(const std::string &name, uint32_t line, uint32_t column) {
  return {kRule, W, line, column, open_message(name)};
}

void run_rows(const std::vector<RuleRow> &rows) {
  for (const RuleRow &row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    EXPECT_EQ(of_rule(check_row(row), kRule), row.expected);
  }
}

RowOptions closed() {
  RowOptions o;
  o.closed = true;
  return o;
}

RowOptions also(std::vector<SourceFile> files) {
  RowOptions o;
  o.also = std::move(files);
  return o;
}

RowOptions variables_not_closed() {
  RowOptions o;
  o.set_flags = true;
  o.variables_closed = false;
  return o;
}

// A read of `name` inside `depth` parentheses.
std::string in_parentheses(int depth, const std::string &name) {
  return std::string(depth, '(') + name + std::string(depth, ')');
}

TEST(Uninitialized, PlainFunctions) {
  run_rows({
      // The read of a name nothing assigns, in both wordings and both
      // dialects.
      {"u.zuze", "f()\nfunc f\n  see x\n", {}, {read_of("x", 3, 7)}},
      {"u.zuze",
       "f()\nfunc f\n  see x\n",
       closed(),
       {{kRule, W, 3, 7, closed_message("x")}}},
      {"u.vesk", "f()\nfunc f\n  see x\n", {}, {read_of("x", 3, 7)}},
      // The body is judged as a whole: a later assignment explains an
      // earlier read.
      {"u.zuze", "f()\nfunc f\n  see x\n  x = 1\n", {}, {}},
      {"u.vesk", "f()\nfunc f\n  see x\n  x = 1\n", {}, {}},
      // Once per body, at the first read, quoted as written; another body
      // has its own finding.
      {"u.zuze",
       "f()\ng()\nfunc f\n  see x\n  see X + 1\nfunc g\n  see X\n",
       {},
       {read_of("x", 4, 7), read_of("X", 7, 7)}},
      // A "$" name is judged in a plain function too.
      {"u.zuze",
       "f()\nfunc f\n  see $nowhere\n",
       {},
       {read_of("$nowhere", 3, 7)}},
  });
}

TEST(Uninitialized, WhatGivesAValue) {
  run_rows({
      // Parameters, in parentheses, command style and typed.
      {"u.zuze", "f(1, 2)\nfunc f(a, B)\n  see A + b\n", {}, {}},
      {"u.zuze", "f(1)\nfunc f a\n  see A\n", {}, {}},
      {"u.zuze", "f(1)\nfunc f(int n)\n  see n\n", {}, {}},
      // Both forms of for loop.
      {"u.zuze",
       "f()\nfunc f\n  for i = 1 to 3\n    see i\n  next\n  for v in [1, 2]\n  "
       "  see v\n  next\n",
       {},
       {}},
      // give, ++, --, +=, catch's bound name.
      {"u.zuze",
       "f()\nfunc f\n  give g\n  see g\n  c++\n  see c\n  d--\n  see d\n  n += "
       "1\n  see n\n  try\n    see 1\n"
       "  catch (e)\n    see e\n  done\n",
       {},
       {}},
      // An assignment anywhere in the body, nested in a statement.
      {"u.zuze",
       "f()\nfunc f\n  see deep\n  if 1\n    while 1\n      deep = 2\n    "
       "end\n  ok\n",
       {},
       {}},
      // Main-scope assignments of this file and of the unit's other files.
      {"u.zuze", "g = 1\nf()\nfunc f\n  see G\n", {}, {}},
      {"u.zuze",
       "f()\nfunc f\n  see shared + other\n",
       also({{"o.zuze", "Shared = 1\nfor other = 1 to 2 next\n"}}),
       {}},
      // The fifteen predefined names, in any letter case.
      {"u.zuze",
       "f()\nfunc f\n  see NL + True + sysArgv + cCatchError + This + TAB + cr "
       "+ stdin + stdout + stderr\n"
       "  see null + false + zuze_gettemp_var + ZUZE_SETTEMP_VAR + "
       "zuzeOptionalFunctions\n",
       {},
       {}},
      // Nothing else of that kind: a longer name is read.
      {"u.zuze", "f()\nfunc f\n  see nl2\n", {}, {read_of("nl2", 3, 7)}},
  });
}

TEST(Uninitialized, WhatIsARead) {
  run_rows({
      // Symbols, callees, class names after new, member names and the
      // callee of a method call are no reads.
      {"u.zuze",
       "f()\nfunc f\n  y = 1\n  see :name\n  g(y)\n  o = new Point\n  see "
       "o.missing\n  obj.m()\n  see o.a.b\n"
       "  see h(1).k\nclass Point\nend\n",
       {},
       {}},
      // The object of a member, the arguments of a call and of new are.
      {"u.zuze",
       "f()\nfunc f\n  see obj.x\n  o = new Point(z)\n  g(w)\nclass "
       "Point\nend\n",
       {},
       {read_of("obj", 3, 7), read_of("z", 4, 17), read_of("w", 5, 5)}},
      // An indexed target reads the list and the index.
      {"u.zuze",
       "f()\nfunc f\n  a[i] = 5\n",
       {},
       {read_of("a", 3, 3), read_of("i", 3, 5)}},
      // A member target reads its object; the right side is read.
      {"u.zuze",
       "f()\nfunc f\n  p.q = r\n",
       {},
       {read_of("p", 3, 3), read_of("r", 3, 9)}},
      // What an anonymous function or a brace expression assigns is not the
      // body's, and what they read is not looked at.
      {"u.zuze",
       "f()\nfunc f\n  h = func { y = 1 see z }\n  see y\n",
       {},
       {read_of("y", 4, 7)}},
      {"u.zuze",
       "f()\nfunc f\n  o = 1\n  o { q = 1 see r }\n  see q\n",
       {},
       {read_of("q", 5, 7)}},
      // A function's own name: read in a function of end-style body, but
      // not inside a braced function of that name.
      {"u.zuze", "f()\nfunc f\n  see f\n", {}, {read_of("f", 3, 7)}},
      {"u.zuze", "f()\nfunc f {\n  see F\n}\n", {}, {}},
      // `within` or `using` alone in a try is no read; elsewhere it is.
      {"u.zuze",
       "f()\nfunc f\n  try\n    within\n  catch\n    see 1\n  done\n  using\n",
       {},
       {read_of("using", 8, 3)}},
  });
}

TEST(Uninitialized, Methods) {
  run_rows({
      // In a method only "$" names are judged, under the same conditions;
      // each method is its own body; the statements before the first
      // method are not looked at.
      {"u.zuze",
       "$known = 1\nclass K\n  see $early\n  func m\n    see plain\n    see "
       "$g\n    see $G + $known\n"
       "  func n\n    $mine = 1\n    see $mine + $g\n",
       {},
       {read_of("$g", 6, 9), read_of("$g", 10, 17)}},
      // The statements after a braced method belong to its piece.
      {"u.zuze",
       "x = 1\nclass K\n  func m {\n    see $a\n  }\n  $a = 2\n  func n {\n    "
       "see $a\n  }\n",
       {},
       {read_of("$a", 8, 9)}},
      // A function after the file's first class gets no plain pass.
      {"u.zuze", "x = 1\nclass K\nend\nfunc g\n  see nope\n", {}, {}},
  });
}

TEST(Uninitialized, OnlyFunctionBodiesOfClosedUnits) {
  run_rows({
      // Top-level reads are never judged.
      {"u.zuze", "see x\nf()\nfunc f\n  see 1\n", {}, {}},
      // Variables not closed: by the flag, by an eval the index cannot
      // read, and in a library (nothing runs).
      {"u.zuze", "f()\nfunc f\n  see x\n", variables_not_closed(), {}},
      {"u.zuze", "f()\neval(code)\nfunc f\n  see x\n", {}, {}},
      {"u.zuze", "func f\n  see x\n", {}, {}},
      // An eval the index can read names what it assigns.
      {"u.zuze", "f()\neval(\"y = 1\")\nfunc f\n  see y\n", closed(), {}},
  });
}

// The search for a braced function of the read's name gives up after 256
// ancestors; the walks take a body of any depth.
TEST(Uninitialized, DeepBodies) {
  run_rows({
      {"u.zuze",
       "f()\nfunc f {\n  see " + in_parentheses(100, "f") + "\n}\n",
       {},
       {}},
      {"u.zuze",
       "f()\nfunc f {\n  see " + in_parentheses(300, "f") + "\n}\n",
       {},
       {read_of("f", 3, 307)}},
      // Both walks reach the bottom: the assignment (inside an expression
      // "=" compares, "+=" assigns) and the read.
      {"u.zuze",
       "f()\nfunc f\n  see " + in_parentheses(100000, "x += y") + "\n  see x\n",
       {},
       {read_of("y", 3, 100012)}},
  });
}

TEST(Uninitialized, BuiltinGlobals) {
  for (std::string_view name :
       {"this", "true", "false", "nl", "null", "sysargv", "stdin", "stdout",
        "stderr", "tab", "cr", "ccatcherror", "zuze_gettemp_var",
        "zuze_settemp_var", "zuzeoptionalfunctions"}) {
    EXPECT_TRUE(is_builtin_global(name)) << name;
  }
  // Compared lowered, byte for byte.
  for (std::string_view name :
       {"NL", "", "n", "nl ", "thi", "thiss", "$nl", "zuze_gettemp"}) {
    EXPECT_FALSE(is_builtin_global(name)) << name;
  }
}

// A context for calling the rule's functions directly.
struct DirectContext {
  vesk::test::FailingHeap heap;
  FindingsList findings = make_findings_list(heap.ref());
  TypeWalkContext context;
  explicit DirectContext(bool closed_option = false, bool method_pass = false) {
    context.allocator = heap.ref();
    context.arena = heap.ref();
    context.findings = &findings;
    context.path = "u.zuze";
    context.checker.closed_option = closed_option;
    context.in_method_pass = method_pass;
  }
  ~DirectContext() { release_findings_list(findings, heap.ref()); }
};

// The first node of `kind` in the file, in pre-order.
SourceNode first_of_kind(const vesk::test::ParsedFile &file, NodeKind kind) {
  for (const SourceNode &n : vesk::test::all_nodes_in_order(file.root())) {
    if (node_kind(n) == kind)
      return n;
  }
  return SourceNode{};
}

TEST(Uninitialized, AssignedLocals) {
  struct Row {
    const char *text;
    const char *names;
  };
  const Row rows[] = {
      {"func f(p)\n  a = 1\n  B += 2\n  c++\n  give g\n  for i = 1 to 2 next\n "
       " for v in l next\n",
       "a,b,c,g,i,v"},
      {"func f\n  try\n    see 1\n  catch (e)\n    see 2\n  done\n  try\n    "
       "see 3\n  catch\n    w = 1\n  done\n",
       "e,w"},
      // Not the targets that are no names, not below nested bodies.
      {"func f\n  x.y = 1\n  l[1] = 2\n  h = func { z = 1 }\n  o { q = 1 }\n  "
       "func g\n    r = 1\n",
       "h"},
      {"func f\n  see 1\n", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    vesk::test::ParsedFile file("u.zuze", row.text);
    DirectContext direct;
    NameSet known;
    EXPECT_EQ(collect_assigned_locals(
                  direct.context,
                  first_of_kind(file, NodeKind::FunctionDefinition), known),
              Err::Ok);
    EXPECT_EQ(names_of(known), row.names);
    known.release(direct.heap.ref());
  }
}

// The reads of one node, each way in: the node by its kind, its children,
// one identifier; in a method pass only "$" names.
TEST(Uninitialized, DirectReads) {
  vesk::test::ParsedFile file("u.zuze", "see f(a, $b).c + d\n");
  SourceNode call = first_of_kind(file, NodeKind::CallExpression);
  SourceNode d;
  for (const SourceNode &n : vesk::test::all_nodes_in_order(file.root())) {
    if (is_kind(n, NodeKind::Identifier) && node_text(n) == "d")
      d = n;
  }
  struct Case {
    bool method_pass;
    int way; // 0: check_reads on the call, 1: its children (the callee among
             // them), 2: the identifier d
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {false, 0, {"a", "$b"}}, {true, 0, {"$b"}}, {false, 1, {"f", "a", "$b"}},
      {false, 2, {"d"}},       {true, 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.way);
    DirectContext direct(false, c.method_pass);
    NameSet known;
    NameSet reported;
    Err e =
        c.way == 0 ? check_reads(direct.context, call, known, nullptr, reported)
        : c.way == 1 ? check_reads_in_children(direct.context, call, known,
                                               nullptr, reported)
                     : check_uninitialized_variable(direct.context, d, known,
                                                    nullptr, reported);
    EXPECT_EQ(e, Err::Ok);
    std::vector<std::string> seen;
    for (uint64_t i = 0; i < direct.findings.count; ++i) {
      std::string message(direct.findings.items[i].message);
      seen.push_back(message.substr(0, message.find(' ')));
    }
    EXPECT_EQ(seen, c.names);
    EXPECT_EQ(reported.size(), c.names.size());
    reported.release(direct.heap.ref());
  }
}

// The findings carry the rule's own explanation, or under --closed the
// closed-world one.
TEST(Uninitialized, Explanations) {
  vesk::test::ParsedFile file("u.zuze", "see Abc\n");
  SourceNode name = first_of_kind(file, NodeKind::Identifier);
  for (bool closed_option : {false, true}) {
    DirectContext direct(closed_option);
    ASSERT_EQ(write_uninitialized_finding(direct.context, name, "Abc"),
              Err::Ok);
    ASSERT_EQ(direct.findings.count, 1u);
    const Finding &f = direct.findings.items[0];
    Explanation e = closed_option ? Explanation::UninitializedVariableClosed
                                  : Explanation::UninitializedVariable;
    EXPECT_EQ(f.explanation, explanation_entry(e).text);
    EXPECT_EQ(f.rule, kRule);
    EXPECT_EQ(f.severity, Severity::warn);
    EXPECT_EQ(f.file, "u.zuze");
    EXPECT_EQ(f.line, 1u);
    EXPECT_EQ(f.column, 5u);
    EXPECT_EQ(f.message,
              closed_option ? closed_message("Abc") : open_message("Abc"));
  }
}

// Every allocation of the check failing in turn: OutOfMemory or success,
// the findings raised before the failure kept, nothing left behind.
TEST(Uninitialized, FailingAllocations) {
  ParsedUnit unit{{"u.zuze",
                   "$s = 1\nf()\nfunc f(p)\n  see x + p + y\n  see X\n  a[i] = "
                   "q\n  y = 1\nend\nclass K\n  func m\n"
                   "    see $g + $s + plain\n  func n\n    see $h\n"}};
  const std::vector<SeenFinding> expected{
      read_of("x", 4, 7),  read_of("a", 6, 3),   read_of("i", 6, 5),
      read_of("q", 6, 10), read_of("$g", 11, 9), read_of("$h", 13, 9)};
  EXPECT_EQ(
      of_rule(check_row({"u.zuze", std::string(unit.root().source), {}, {}}),
              kRule),
      expected);
  test::FailingHeap index_heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(index_heap.ref(), unit.files(), unit.count(), 0,
                               false, index),
            Err::Ok);
  CheckerContext context = make_checker_context(index);
  bool finished = false;
  bool partial = false; // some run failed between two of the rule's findings
  for (uint64_t k = 1; !finished; ++k) {
    SCOPED_TRACE(k);
    vesk::test::FailingHeap heap;
    heap.fail_at = k;
    FindingsList findings = make_findings_list(heap.ref());
    Err e = check_unit(heap.ref(), unit.root(), "u.zuze", findings, context, {},
                       InsertionMap{});
    std::vector<SeenFinding> mine = of_rule(vesk::test::seen(findings), kRule);
    if (e == Err::Ok) {
      EXPECT_EQ(mine, expected);
      finished = true;
    } else {
      EXPECT_EQ(e, Err::OutOfMemory);
      ASSERT_LE(mine.size(), expected.size());
      for (size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(mine[i], expected[i]);
      partial = partial || (!mine.empty() && mine.size() < expected.size());
    }
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
    ASSERT_LT(k, 100000u);
  }
  EXPECT_TRUE(partial);
}

} // namespace
} // namespace vesk::check
