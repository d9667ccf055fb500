// The call checks: which calls are looked at, how the callee is resolved
// (the method chain, this file's functions, the unit's with --closed), the
// argument count, hinted arguments, conflicting return hints and undefined
// functions, each in its wordings and with its explanation.
#include "check/call_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/local_names.h"
#include "check/unknown_names.h"
#include "check_rows.h"
#include "front/node_kinds.h"

namespace vesk::check {
namespace {

using namespace test;

constexpr const char* kArity = "vesk/type-arity";
constexpr const char* kMismatch = "vesk/type-arg-mismatch";
constexpr const char* kConflict = "vesk/type-declared-conflict";
constexpr const char* kUndefined = "vesk/undefined-function";
const std::string kDash = "\xE2\x80\x94";

SeenFinding arity(uint32_t line, uint32_t column, const std::string& f, int n, int m, const std::string& file = "") {
  std::string message = f + "() takes " + std::to_string(n) + " argument(s), called with " + std::to_string(m) + " " +
                        kDash + " Error (" + (m < n ? "R19" : "R20") + ") at run time";
  if (!file.empty()) message += " (defined in " + file + ")";
  return {kArity, E, line, column, message};
}
SeenFinding mismatch(uint32_t line, uint32_t column, const std::string& f, const std::string& hint,
                     const std::string& parameter, const std::string& literal) {
  return {kMismatch, W, line, column,
          f + "() declares '" + hint + " " + parameter + "', called here with a literal " + literal};
}
SeenFinding conflict(uint32_t line, uint32_t column, const std::string& f, const std::string& hint,
                     const std::string& parameter, const std::string& g, const std::string& h) {
  return {kConflict, W, line, column,
          f + "() declares '" + hint + " " + parameter + "', but " + g + "() declares that it returns " + h};
}
SeenFinding undefined(uint32_t line, uint32_t column, const std::string& name) {
  return {kUndefined, E, line, column,
          name + "() is not defined anywhere this file can reach " + kDash + " Error (R3) the moment this line runs"};
}
SeenFinding undefined_closed(uint32_t line, uint32_t column, const std::string& name) {
  return {kUndefined, E, line, column,
          name +
              "() is not defined anywhere this file can reach -- checked closed: a name only eval, loadlib or an "
              "admission could make counts as absent"};
}

bool is_call_rule(std::string_view rule) {
  return rule == kArity || rule == kMismatch || rule == kUndefined ||
         rule == kConflict;  // the assignment form of the last is not drawn by these rows
}

std::vector<SeenFinding> call_findings(const std::vector<SeenFinding>& all) {
  std::vector<SeenFinding> out;
  for (const SeenFinding& f : all) {
    if (is_call_rule(f.rule)) out.push_back(f);
  }
  return out;
}

// The rows' findings of the call rules only (the files draw others).
void run_rows(const std::vector<RuleRow>& rows) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    EXPECT_EQ(call_findings(check_row(row)), row.expected);
  }
}

RowOptions closed() {
  RowOptions o;
  o.closed = true;
  return o;
}

RowOptions also(std::vector<SourceFile> files, bool closed_option = false) {
  RowOptions o;
  o.also = std::move(files);
  o.closed = closed_option;
  return o;
}

TEST(CallChecks, WhichCallsAreLookedAt) {
  run_rows({
      // A bare call is checked; Ziri's `call`, a member call and a call
      // statement continuing a previous one that ends with "." are not.
      {"c.zuze", "func f(a)\nend\nf()\n", {}, {arity(3, 1, "f", 1, 0)}},
      {"c.zuze", "func f(a)\nend\ncall f()\nx = call g()\n", {}, {}},
      {"c.zuze", "func f(a)\nend\no.f()\no.missing(1, 2)\n", {}, {}},
      {"c.zuze", "func f(a)\nend\nx = 1 .\nf()\n", {}, {}},
      {"c.zuze", "func f(a)\nend\nx = [1].\nf()\n", {}, {}},
      {"c.zuze", "func f(a)\nend\nx = 1\nf()\n", {}, {arity(4, 1, "f", 1, 0)}},
      // A call as a value, or one whose previous statement ends otherwise.
      {"c.zuze", "func f(a)\nend\nx = 1 .\ny = f()\n", {}, {arity(4, 5, "f", 1, 0)}},
      {"c.zuze", "func f(a)\nend\nx = (1)\nf(1, 2)\n", {}, {arity(4, 1, "f", 1, 2)}},
  });
}

TEST(CallChecks, Arity) {
  run_rows({
      {"a.zuze", "func f(a, b)\nend\nf(1)\n", {}, {arity(3, 1, "f", 2, 1)}},
      {"a.zuze", "func f(a, b)\nend\nf(1, 2, 3)\n", {}, {arity(3, 1, "f", 2, 3)}},
      {"a.zuze", "func f(a, b)\nend\nf(1, 2)\n", {}, {}},
      {"a.zuze", "func f\nend\nf()\n", {}, {}},
      {"a.zuze", "func f()\nend\nf(0)\n", {}, {arity(3, 1, "f", 0, 1)}},
      // Names compare in lower case; the message spells the definition.
      {"a.zuze", "func GetAll(a)\nend\nx = getall()\n", {}, {arity(3, 5, "GetAll", 1, 0)}},
      // The first definition of a name in the file counts.
      {"a.zuze", "func f(a)\nend\nfunc F(a, b)\nend\nf(1)\nf(1, 2)\n", {}, {arity(6, 1, "f", 1, 2)}},
      // Calls nested in arguments are checked one by one.
      {"a.zuze", "func f(a)\nend\nf(f(), f(1))\n", {},
       {arity(3, 1, "f", 1, 2), arity(3, 3, "f", 1, 0)}},
      // Inside a plain function.
      {"a.zuze", "func g\n  f()\nend\nfunc f(a)\nend\ng()\n", {}, {arity(2, 3, "f", 1, 0)}},
  });
}

TEST(CallChecks, MethodContext) {
  run_rows({
      // In a class the class's own method comes first, with no hint checks.
      {"m.zuze",
       "func m(a, b)\nend\nx = 1\nclass K\n  func m(int a)\n  end\n  func n\n    m()\n    m(\"s\")\n  end\nend\n",
       {}, {arity(8, 5, "m", 1, 0)}},
      // No method of the name: the file's function, still without hint
      // checks.
      {"m.zuze", "func g(int a)\nend\nx = 1\nclass K\n  func n\n    g()\n    g(\"s\")\n  end\nend\n", {},
       {arity(6, 5, "g", 1, 0)}},
      // Nothing of the name: undefined.
      {"m.zuze", "x = 1\nclass K\n  func n\n    missing()\n  end\nend\n", {}, {undefined(4, 5, "missing")}},
      // A method of a parent this file defines, and of its parent.
      {"m.zuze",
       "x = 1\nclass A\n  func m(a)\n  end\nend\nclass B from A\nend\nclass C from B\n  func n\n    M(1, 2)\n  end\nend\n",
       {}, {arity(10, 5, "m", 1, 2)}},
      // A parent defined in another file: the check ends, even for a name
      // nothing defines.
      {"m.zuze", "x = 1\nclass K from Base\n  func n\n    missing()\n    g()\n  end\nend\n",
       also({{"base.zuze", "class Base\nend\n"}}), {}},
      // A parent nobody defines ends it the same way.
      {"m.zuze", "x = 1\nclass K from Gone\n  func n\n    missing()\n  end\nend\n", {}, {}},
      // A class that inherits from itself, or two that go round.
      {"m.zuze", "x = 1\nclass K from K\n  func n\n    missing()\n  end\nend\n", {}, {}},
      {"m.zuze", "x = 1\nclass A from B\n  func n\n    missing()\n  end\nend\nclass B from A\nend\n", {}, {}},
      // Braces at top level: method context without a class; not checked.
      {"m.zuze", "func f(a)\nend\nx = 1\no { f() }\no { missing() }\n", {}, {}},
      // Braces in a class: the class's methods, and undefined only outside
      // the braces.
      {"m.zuze", "x = 1\nclass K\n  func m(a)\n  end\n  func n\n    o { m() }\n    o { missing() }\n  end\nend\n",
       {}, {arity(6, 9, "m", 1, 0)}},
      // The target of the braces keeps the flag it had.
      {"m.zuze", "func f(a)\nend\nx = 1\nf() { y = 1 }\n", {}, {arity(4, 1, "f", 1, 0)}},
      // A `new`: its arguments keep the flag, its braces get it.
      {"m.zuze", "func f(a)\nend\nx = new P(f())\ny = new P { f() }\nz = new P { missing() }\nclass P\nend\n", {},
       {arity(3, 11, "f", 1, 0)}},
      // In a class the parts of a `new` are resolved as methods: no brace
      // expression encloses them, so undefined is reported.
      {"m.zuze", "x = 1\nclass K\n  func n\n    y = new P { missing() }\n  end\nend\nclass P\nend\n", {},
       {undefined(4, 17, "missing")}},
  });
}

// A class of a chain of `count` parents, the last defining the method.
std::string chain(int count) {
  std::string text = "x = 1\nclass C0 from C1\n  func n\n    target()\n  end\nend\n";
  for (int i = 1; i <= count; ++i) {
    text += "class C" + std::to_string(i);
    if (i < count) text += " from C" + std::to_string(i + 1);
    text += "\n";
    if (i == count) text += "  func target(a)\n  end\n";
    text += "end\n";
  }
  return text;
}

TEST(CallChecks, AncestorLimit) {
  run_rows({
      {"l.zuze", chain(1), {}, {arity(4, 5, "target", 1, 0)}},
      {"l.zuze", chain(31), {}, {arity(4, 5, "target", 1, 0)}},
      {"l.zuze", chain(32), {}, {}},
  });
  // Thirty-one parents and no method: the functions come next.
  std::string text = chain(31);
  text.replace(text.find("  func target(a)\n  end\n"), 23, "");
  run_rows({{"l.zuze", text, {}, {undefined(4, 5, "target")}}});
}

TEST(CallChecks, OtherFiles) {
  const SourceFile lib{"lib.zuze", "func F(a, b)\nend\nstring func Name()\nend\n"};
  run_rows({
      // Without --closed another file's function is neither checked nor
      // reported.
      {"u.zuze", "load \"lib.zuze\"\nf(1)\nx = name(1)\n", also({lib}), {}},
      // With it, the arity message names the defining file.
      {"u.zuze", "load \"lib.zuze\"\nf(1)\nx = name(1)\nf(1, 2)\n", also({lib}, true),
       {arity(2, 1, "F", 2, 1, "lib.zuze"), arity(3, 5, "Name", 0, 1, "lib.zuze")}},
      // Its hints count too.
      {"u.zuze", "load \"lib.zuze\"\nfunc g(int n)\nend\ng(name())\n", also({lib}, true),
       {conflict(4, 3, "g", "int", "n", "name", "string")}},
      // In method context the chain falls through to it.
      {"u.zuze", "load \"lib.zuze\"\nclass K\n  func n\n    f()\n  end\nend\n", also({lib}, true),
       {arity(4, 5, "F", 2, 0, "lib.zuze")}},
      // A name two files of the unit define is not checked at all.
      {"u.zuze", "load \"a.zuze\"\nf(1)\nfunc f\nend\n",
       also({{"a.zuze", "load \"b.zuze\"\nfunc f(a, b)\nend\n"}, {"b.zuze", "func F(a, b)\nend\n"}}, true), {}},
      {"u.zuze", "load \"a.zuze\"\nf(1)\n", also({{"a.zuze", "func f(a, b)\nend\n"}, {"b.zuze", "func F\nend\n"}}, true),
       {}},
      {"u.zuze", "load \"a.zuze\"\nf(1)\n", also({{"a.zuze", "func f(a, b)\nend\n"}, {"b.zuze", "func F\nend\n"}}),
       {}},
  });
}

TEST(CallChecks, Hints) {
  run_rows({
      {"h.zuze", "func f(list x)\nend\nf(5)\n", {}, {mismatch(3, 3, "f", "list", "x", "number")}},
      {"h.zuze", "func f(String s)\nend\nf(5)\n", {}, {mismatch(3, 3, "f", "String", "s", "number")}},
      {"h.zuze", "func f(object o)\nend\nf(5)\n", {}, {mismatch(3, 3, "f", "object", "o", "number")}},
      {"h.zuze", "func f(string s, list l, object o)\nend\nf(\"a\", \"b\", 'c')\n", {}, {}},
      {"h.zuze", "func f(Number n, int i, char c, Person p)\nend\nf(5, 6, 7, 8)\n", {}, {}},
      {"h.zuze", "func f(INT n)\nend\nf(\"5\")\n", {}, {mismatch(3, 3, "f", "INT", "n", "string")}},
      {"h.zuze", "func f(unsigned u)\nend\nf('5')\n", {}, {mismatch(3, 3, "f", "unsigned", "u", "string")}},
      // Every parameter is checked; a finding does not end the loop.
      {"h.zuze", "func f(int n, a, list l)\nend\nf(\"a\", 1, 2)\n", {},
       {mismatch(3, 3, "f", "int", "n", "string"), mismatch(3, 11, "f", "list", "l", "number")}},
      // Other arguments are not looked at.
      {"h.zuze", "func f(int n, list l)\nend\nf(x, [1])\n", {}, {}},
      // Wrong count: arity only.
      {"h.zuze", "func f(int n)\nend\nf(\"a\", 2)\n", {}, {arity(3, 1, "f", 1, 2)}},
      // A call as argument: its declared return hint against the parameter.
      {"h.zuze", "string func g()\nend\nfunc f(int n)\nend\nf(G())\n", {},
       {conflict(5, 3, "f", "int", "n", "G", "string")}},
      {"h.zuze", "number func g()\nend\nfunc f(String s, a)\nend\nf(g(), g())\n", {},
       {conflict(5, 3, "f", "String", "s", "g", "number")}},
      {"h.zuze", "list func g()\nend\nfunc f(object o)\nend\nf(g())\n", {}, {}},
      {"h.zuze", "char func g()\nend\nfunc f(int n)\nend\nf(g())\n", {}, {}},
      {"h.zuze", "string func g()\nend\nfunc f(Person p)\nend\nf(g())\n", {}, {}},
      {"h.zuze", "func g()\nend\nfunc f(int n)\nend\nf(g())\n", {}, {}},
      // The inner call is checked on its own too.
      {"h.zuze", "string func g()\nend\nfunc f(list l)\nend\nf(g(1))\n", {},
       {conflict(5, 3, "f", "list", "l", "g", "string"), arity(5, 3, "g", 0, 1)}},
      // A member call as argument is not looked up.
      {"h.zuze", "string func g()\nend\nfunc f(int n)\nend\nf(o.g())\n", {}, {}},
  });
}

TEST(CallChecks, Undefined) {
  run_rows({
      {"d.zuze", "x = 1\nMissingOne()\n", {}, {undefined(2, 1, "MissingOne")}},
      {"d.zuze", "x = 1\nMissingOne()\n", closed(), {undefined_closed(2, 1, "MissingOne")}},
      // Builtins, the unit's functions, methods and classes are known.
      {"d.zuze", "x = len([1])\ny = Upper(\"a\")\n", {}, {}},
      {"d.zuze", "x = 1\nPoint()\nm()\nFOO()\nfunc foo\nend\nclass Point\n  func M\n  end\nend\n", {}, {}},
      {"d.zuze", "load \"o.zuze\"\nhelper()\n", also({{"o.zuze", "class K\n  func Helper\n  end\nend\n"}}), {}},
      // Inside braces (at top level they are not checked at all; in a
      // function neither).
      {"d.zuze", "func f\n  o { missing() }\nend\nf()\n", {}, {}},
      // The unit's names are not closed: silent, unless --closed vouches.
      {"d.zuze", "x = 1\neval(\"y = 1\")\nmissing()\n", {}, {}},
      {"d.zuze", "x = 1\neval(\"y = 1\")\nmissing()\n", closed(), {undefined_closed(3, 1, "missing")}},
      {"d.zuze", "func f\n  missing()\nend\n", {}, {}},
      {"d.zuze", "func f\n  missing()\nend\nf()\n", {}, {undefined(2, 3, "missing")}},
      {"d.zuze", "x = 1\nmissing()\n", [] {
         RowOptions o;
         o.unread_files = 1;
         o.closed = true;
         return o;
       }(),
       {}},
  });
}

TEST(CallChecks, Natives) {
  ParsedUnit unit{{"n.zuze", "x = 1\nMyNative(1)\nother()\n"}};
  FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  const std::string_view natives[] = {"mynative"};
  ASSERT_EQ(lowercase_name_set(index, heap.ref(), natives, 1), Err::Ok);
  CheckerContext context = make_checker_context(index);
  FindingsList findings = make_findings_list(heap.ref());
  ASSERT_EQ(check_unit(heap.ref(), unit.root(), "n.zuze", findings, context, {}, {}), Err::Ok);
  EXPECT_EQ(call_findings(vesk::test::seen(findings)), std::vector<SeenFinding>{undefined(3, 1, "other")});
  release_findings_list(findings, heap.ref());
}

// Each case carries the explanation the catalogue gives it.
TEST(CallChecks, Explanations) {
  struct Case {
    std::vector<SourceFile> files;
    bool closed;
    Explanation explanation;
  };
  const SourceFile lib{"lib.zuze", "func g(a)\nend\n"};
  const Case cases[] = {
      {{{"e.zuze", "func g(a)\nend\ng()\n"}}, false, Explanation::TypeArityThisFile},
      {{{"e.zuze", "load \"lib.zuze\"\ng()\n"}, lib}, true, Explanation::TypeArityLoadGraph},
      {{{"e.zuze", "x = 1\nclass K\n  func g(a)\n  end\n  func n\n    g()\n  end\nend\n"}}, false,
       Explanation::TypeArityMethod},
      {{{"e.zuze", "func g(a)\nend\nx = 1\nclass K\n  func n\n    g()\n  end\nend\n"}}, false,
       Explanation::TypeArityMethod},
      {{{"e.zuze", "load \"lib.zuze\"\nclass K\n  func n\n    g()\n  end\nend\n"}, lib}, true,
       Explanation::TypeArityFallsThrough},
      {{{"e.zuze", "func g(list l)\nend\ng(1)\n"}}, false, Explanation::TypeArgMismatch},
      {{{"e.zuze", "list func h()\nend\nfunc g(int n)\nend\ng(h())\n"}}, false, Explanation::TypeDeclaredConflictCall},
      {{{"e.zuze", "x = 1\ngone()\n"}}, false, Explanation::UndefinedFunction},
      {{{"e.zuze", "x = 1\ngone()\n"}}, true, Explanation::UndefinedFunctionClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0].text);
    ParsedUnit unit(c.files);
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, c.closed, index), Err::Ok);
    if (c.closed) {
      ASSERT_EQ(build_signature_table(index, heap.ref(), unit.files(), unit.count(), unit.paths()), Err::Ok);
    }
    CheckerContext context = make_checker_context(index);
    FindingsList findings = make_findings_list(heap.ref());
    ASSERT_EQ(check_unit(heap.ref(), unit.root(), "e.zuze", findings, context, {}, {}), Err::Ok);
    const ExplanationEntry& want = explanation_entry(c.explanation);
    int seen = 0;
    for (uint64_t i = 0; i < findings.count; ++i) {
      if (!is_call_rule(findings.items[i].rule)) continue;
      ++seen;
      EXPECT_EQ(findings.items[i].rule, rule_entry(want.rule).id);
      EXPECT_EQ(findings.items[i].explanation, want.text);
      EXPECT_EQ(findings.items[i].severity, want.severity);
    }
    EXPECT_EQ(seen, 1);
    release_findings_list(findings, heap.ref());
  }
}

TEST(CallChecks, HintsConflict) {
  struct Row {
    const char* a;
    const char* b;
    bool conflict;
  };
  const Row rows[] = {
      {"int", "string", true},    {"STRING", "Double", true}, {"list", "string", true}, {"number", "object", true},
      {"Object", "LIST", false},  {"int", "float", false},    {"string", "String", false},
      {"char", "string", false},  {"int", "Person", false},   {"", "int", false},       {"boolean", "list", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hints_conflict(r.a, r.b), r.conflict) << r.a << " " << r.b;
    EXPECT_EQ(hints_conflict(r.b, r.a), r.conflict) << r.b << " " << r.a;
  }
}

TEST(CallChecks, ArgumentCount) {
  vesk::test::ParsedFile file("c.zuze", "f()\nf(1)\nf(1, g(2, 3), [4])\nf(1, # note\n  2)\nx\n");
  std::vector<uint32_t> counts;
  for (const SourceNode& n : vesk::test::all_nodes_in_order(file.root())) {
    if (is_kind(n, NodeKind::CallExpression) && callee_name(n) == "f") counts.push_back(call_argument_count(n));
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 3, 3}));
  EXPECT_EQ(call_argument_count(file.root()), 0u);
}

// The search for enclosing braces gives up after 128 ancestors, as
// `in_brace_expression` does.
TEST(CallChecks, BraceSearchIsBounded) {
  auto nested = [](int depth) {
    return "x = 1\nclass K\n  func n\n    o { " + std::string(depth, '(') + "missing()" + std::string(depth, ')') +
           " }\n  end\nend\n";
  };
  // The call, its parentheses and its statement: the braces are ancestor
  // depth + 2.
  run_rows({{"b.zuze", nested(126), {}, {}},
            {"b.zuze", nested(127), {}, {undefined(4, 9 + 127, "missing")}}});
  for (int depth : {126, 127}) {
    vesk::test::ParsedFile file("b.zuze", nested(depth));
    for (const SourceNode& n : vesk::test::all_nodes_in_order(file.root())) {
      if (is_kind(n, NodeKind::CallExpression)) {
        EXPECT_EQ(in_brace_expression(n), depth == 126);
        EXPECT_EQ(brace_expression_depth(n), depth == 126 ? 128u : 0u);
      }
    }
  }
}

// Calls nested a hundred thousand deep, and as many call statements in a
// row: each is checked without climbing the tree.
TEST(CallChecks, DeepAndLong) {
  constexpr int kDepth = 100000;
  std::string deep = "x = ";
  for (int i = 0; i < kDepth; ++i) deep += "g(";
  deep.append(kDepth, ')');
  deep += "\n";
  std::vector<SeenFinding> all = call_findings(check_row({"deep.zuze", deep, {}, {}}));
  ASSERT_EQ(all.size(), size_t(kDepth));
  EXPECT_EQ(all.front(), undefined(1, 5, "g"));
  EXPECT_EQ(all.back(), undefined(1, 5 + 2 * (kDepth - 1), "g"));

  constexpr int kStatements = 50000;
  std::string flat = "func f(a)\nend\n";
  for (int i = 0; i < kStatements; ++i) flat += "f()\n";
  all = call_findings(check_row({"flat.zuze", flat, {}, {}}));
  ASSERT_EQ(all.size(), size_t(kStatements));
  EXPECT_EQ(all.back(), arity(2 + kStatements, 1, "f", 1, 0));
}

// An allocator that forwards to another and counts the requests it refuses.
struct CountingRefusals {
  AllocatorRef inner;
  uint64_t refused = 0;
  AllocatorRef ref() { return AllocatorRef{this, &kHooks}; }
  static void* alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
    auto* self = static_cast<CountingRefusals*>(context);
    void* p = self->inner.alloc(length, log2_align);
    if (p == nullptr) ++self->refused;
    return p;
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t) {
    static_cast<CountingRefusals*>(context)->inner.free(block, length, log2_align);
  }
  static constexpr AllocatorHooks kHooks = {alloc, resize, remap, free};
};

bool in_order_within(const std::vector<SeenFinding>& part, const std::vector<SeenFinding>& all) {
  size_t at = 0;
  for (const SeenFinding& f : part) {
    while (at < all.size() && !(all[at] == f)) ++at;
    if (at == all.size()) return false;
    ++at;
  }
  return true;
}

// Every allocation failing in turn: OutOfMemory, or success with a call or
// an argument skipped where its lowered name could not be made; never a
// finding out of order or a crash.
TEST(CallChecks, FailingAllocations) {
  const char* text =
      "string func g()\nend\nfunc f(int n, list l)\nend\nf(1)\nf(\"a\", 2)\nf(g(), [1])\nx = 1\nclass K\n"
      "  func m(a)\n  end\n  func n\n    m()\n  end\nend\nmissing()\n";
  const std::vector<SeenFinding> all = {
      arity(5, 1, "f", 2, 1),
      mismatch(6, 3, "f", "int", "n", "string"),
      mismatch(6, 8, "f", "list", "l", "number"),
      conflict(7, 3, "f", "int", "n", "g", "string"),
      arity(13, 5, "m", 1, 0),
      undefined(16, 1, "missing"),
  };
  ParsedUnit unit{{"o.zuze", text}};
  bool skipped = false;  // some run succeeded with a refused allocation
  bool partial = false;  // some run failed between two findings
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
    CheckerContext context = make_checker_context(index);
    CountingRefusals counting{heap.ref()};
    FindingsList findings = make_findings_list(counting.ref());
    heap.fail_at = heap.allocations + k;
    Err e = check_unit(counting.ref(), unit.root(), "o.zuze", findings, context, {}, {});
    std::vector<SeenFinding> got = call_findings(vesk::test::seen(findings));
    SCOPED_TRACE(k);
    EXPECT_TRUE(in_order_within(got, all));
    if (e == Err::Ok && counting.refused == 0) {
      EXPECT_EQ(got, all);
      break;
    }
    if (e == Err::Ok) {
      skipped = skipped || got.size() < all.size();
    } else {
      ASSERT_EQ(e, Err::OutOfMemory);
      partial = partial || (!got.empty() && got.size() < all.size());
    }
    ASSERT_LT(k, 100000);
  }
  EXPECT_TRUE(partial);
  (void)skipped;  // whether a skip shows depends on where the arena's blocks end
}

}  // namespace
}  // namespace vesk::check
