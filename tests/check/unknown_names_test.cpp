// The unknown-class and unknown-package rules: the class after `new` and
// after `from`, and the package of an import, against what the unit
// defines; the wording with and without --closed; brace expressions.
#include "check/unknown_names.h"

#include <gtest/gtest.h>

#include <string>

#include "check_rows.h"
#include "front/node_kinds.h"

namespace vesk::check {
namespace {

using namespace test;

constexpr const char* kUnknownClass = "vesk/unknown-class";
constexpr const char* kUnknownPackage = "vesk/unknown-package";

std::string new_message(const std::string& name) {
  return "new " + name +
         " -- no class of that name exists anywhere this program can load: Error (R11) the moment this line runs";
}
std::string parent_message(const std::string& name) {
  return "from " + name +
         " -- no class of that name exists anywhere this program can load: Error (R15) when this class is first "
         "instantiated";
}
std::string package_message(const std::string& name) {
  return "import " + name +
         " -- no package of that name exists anywhere this program can load: Error (R25) the moment this line runs";
}
std::string closed_class_message(const std::string& head) {
  return head + " -- no class of that name exists anywhere this program can load -- checked closed";
}
std::string closed_package_message(const std::string& name) {
  return "import " + name + " -- no package of that name exists anywhere this program can load -- checked closed";
}

// The rows' findings of these two rules only (the files draw others).
void run_rows(const std::vector<RuleRow>& rows) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    std::vector<SeenFinding> all = check_row(row);
    std::vector<SeenFinding> mine;
    for (const SeenFinding& f : all) {
      if (f.rule == kUnknownClass || f.rule == kUnknownPackage) mine.push_back(f);
    }
    EXPECT_EQ(mine, row.expected);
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

RowOptions names_not_closed() {
  RowOptions o;
  o.set_flags = true;
  o.names_closed = false;
  return o;
}

TEST(UnknownNames, Rows) {
  run_rows({
      // new: names compare in ASCII lower case.
      {"u.zuze", "x = new Point\nclass point\nend\n", {}, {}},
      {"u.zuze", "x = new Missing\n", {}, {{kUnknownClass, E, 1, 9, new_message("Missing")}}},
      {"u.zuze", "x = new Missing()\ny = new Missing { z = 1 }\n", {},
       {{kUnknownClass, E, 1, 9, new_message("Missing")}, {kUnknownClass, E, 2, 9, new_message("Missing")}}},
      // A class of another file of the unit counts.
      {"u.zuze", "x = new Shape\n", also({{"shape.zuze", "class Shape\nend\n"}}), {}},
      // A dotted name is not checked.
      {"u.zuze", "x = new pkg.Point\n", {}, {}},
      // Inside the braces of a brace expression: no finding; at file level,
      // in a function and in a method: a finding.
      {"u.zuze", "o = new Box\no { y = new Missing }\nclass Box\nend\n", {}, {}},
      {"u.zuze", "o = new Box\ny = new Missing\nclass Box\nend\n", {},
       {{kUnknownClass, E, 2, 9, new_message("Missing")}}},
      {"u.zuze", "f()\nfunc f\n  y = new Missing\n", {}, {{kUnknownClass, E, 3, 11, new_message("Missing")}}},
      {"u.zuze", "x = 1\nclass K\n  func m\n    y = new Missing\n", {},
       {{kUnknownClass, E, 4, 13, new_message("Missing")}}},
      // An anonymous function inside the braces is still inside them.
      {"u.zuze", "o = new Box\no { f = func { y = new Missing } }\nclass Box\nend\n", {}, {}},
      // The parent after `from`, `:` or `<`.
      {"u.zuze", "x = 1\nclass Child from Missing\nend\n", {}, {{kUnknownClass, E, 2, 18, parent_message("Missing")}}},
      {"u.zuze", "x = 1\nclass Child : Gone\nend\nclass Other < base\nend\nclass Base\nend\n", {},
       {{kUnknownClass, E, 2, 15, parent_message("Gone")}}},
      {"u.zuze", "x = 1\nclass Child from pkg.Base\nend\n", {}, {}},
      {"u.zuze", "x = 1\nclass Child\nend\n", {}, {}},
      // Packages: the parts joined by "." and compared in lower case; the
      // message quotes the name as written.
      {"u.zuze", "import App.Web\nx = 1\n", also({{"p.zuze", "package app.web\nend\n"}}), {}},
      {"u.zuze", "import App.Web\nx = 1\n", also({{"p.zuze", "package app\nend\n"}}),
       {{kUnknownPackage, E, 1, 8, package_message("App.Web")}}},
      {"u.zuze", "import App . Web\nx = 1\n", also({{"p.zuze", "package app.web\nend\n"}}), {}},
      {"u.zuze", "import App . Gone\nx = 1\n", also({{"p.zuze", "package app.web\nend\n"}}),
       {{kUnknownPackage, E, 1, 8, package_message("App . Gone")}}},
      {"u.zuze", "import mine\nx = 1\npackage Mine\nend\n", {}, {}},
      // Names not closed: none of the three checks runs.
      {"u.zuze", "import gone\nx = new Missing\nclass C from Missing\nend\n", names_not_closed(), {}},
      {"u.zuze", "import gone\nx = new Missing\neval(\"y = 1\")\nclass C from Missing\nend\n", {}, {}},
      {"u.zuze", "import gone\nx = new Missing\nclass C from Missing\nend\n",
       also({{"lib.zuze", "loadlib(\"x.so\")\n"}}), {}},
      // A unit where nothing runs is a library: not closed either.
      {"u.zuze", "class C from Missing\nend\n", {}, {}},
      // --closed: the same findings in the closed wording; the dynamic forms
      // no longer keep the rules silent.
      {"u.zuze", "import gone\nx = new Missing\nclass C from Lost\nend\n", closed(),
       {{kUnknownPackage, E, 1, 8, closed_package_message("gone")},
        {kUnknownClass, E, 2, 9, closed_class_message("new Missing")},
        {kUnknownClass, E, 3, 14, closed_class_message("from Lost")}}},
      {"u.zuze", "x = new Missing\neval(\"y = 1\")\n", closed(),
       {{kUnknownClass, E, 1, 9, closed_class_message("new Missing")}}},
      {"u.zuze", "x = new Point\nimport app\n", also({{"p.zuze", "package App\nclass POINT\nend\nend\n"}}, true),
       {}},
  });
}

// A `new` far below the braces: the search for them gives up after 128
// ancestors.
TEST(UnknownNames, BraceSearchIsBounded) {
  auto nested = [](int depth) {
    return "o = new Box\no { y = " + std::string(depth, '(') + "new Missing" + std::string(depth, ')') +
           " }\nclass Box\nend\n";
  };
  // 100 parentheses, the assignment and its statement: the braces are the
  // 103rd ancestor.
  run_rows({{"u.zuze", nested(100), {}, {}},
            {"u.zuze", nested(200), {}, {{kUnknownClass, E, 2, 213, new_message("Missing")}}}});
}

// A `new` a hundred thousand parentheses deep at file level.
TEST(UnknownNames, DeepParentheses) {
  constexpr int kDepth = 100000;
  std::string text = "x = " + std::string(kDepth, '(') + "new Missing" + std::string(kDepth, ')') + "\n";
  run_rows({{"deep.zuze", text, {}, {{kUnknownClass, E, 1, 9 + kDepth, new_message("Missing")}}}});
}

// The findings carry the rule's own explanation, or under --closed the
// closed-world one.
TEST(UnknownNames, Explanations) {
  vesk::test::ParsedFile file("u.zuze", "x = new Missing\n");
  SourceNode name = source_node_named_child(source_node_named_child(file.root(), 0), 0);
  for (bool closed_option : {false, true}) {
    vesk::test::FailingHeap heap;
    FindingsList findings = make_findings_list(heap.ref());
    TypeWalkContext context;
    context.allocator = heap.ref();
    context.arena = heap.ref();
    context.findings = &findings;
    context.path = "u.zuze";
    context.checker.closed_option = closed_option;
    ASSERT_EQ(write_unknown_parent_finding(context, name, "A"), Err::Ok);
    ASSERT_EQ(write_unknown_new_finding(context, name, "B"), Err::Ok);
    ASSERT_EQ(write_unknown_package_finding(context, name, "c.d"), Err::Ok);
    ASSERT_EQ(findings.count, 3u);
    const Explanation open[] = {Explanation::UnknownClassParent, Explanation::UnknownClassNew,
                                Explanation::UnknownPackage};
    const Explanation shut[] = {Explanation::UnknownClassClosed, Explanation::UnknownClassClosed,
                                Explanation::UnknownPackageClosed};
    for (int i = 0; i < 3; ++i) {
      const Explanation e = closed_option ? shut[i] : open[i];
      EXPECT_EQ(findings.items[i].explanation, explanation_entry(e).text) << i;
      EXPECT_EQ(findings.items[i].rule, rule_entry(explanation_entry(e).rule).id) << i;
      EXPECT_EQ(findings.items[i].severity, Severity::error);
      EXPECT_EQ(findings.items[i].file, "u.zuze");
    }
    EXPECT_EQ(findings.items[0].message, closed_option ? closed_class_message("from A") : parent_message("A"));
    EXPECT_EQ(findings.items[2].message, closed_option ? closed_package_message("c.d") : package_message("c.d"));
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
  }
}

TEST(UnknownNames, InBraceExpression) {
  vesk::test::ParsedFile file("u.zuze", "o { x = new A }\nnew B\no { f = func { y = new C } }\n");
  std::vector<std::string> inside;
  for (const SourceNode& n : vesk::test::all_nodes_in_order(file.root())) {
    if (node_kind(n) == NodeKind::NewExpression && in_brace_expression(n)) inside.push_back(std::string(node_text(n)));
  }
  EXPECT_EQ(inside, (std::vector<std::string>{"new A", "new C"}));
  EXPECT_FALSE(in_brace_expression(file.root()));
  EXPECT_FALSE(in_brace_expression(SourceNode{}));
}

// Every allocation of the check failing in turn: OutOfMemory or success,
// the findings raised before the failure kept, nothing left behind.
TEST(UnknownNames, FailingAllocations) {
  ParsedUnit unit{{"u.zuze", "import App.Web\nimport gone\nx = new Missing\nclass C from Lost\nend\n"},
                  {"p.zuze", "package app.web\nend\n"}};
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
    Err e = check_unit(heap.ref(), unit.root(), "u.zuze", findings, context, {}, InsertionMap{});
    std::vector<SeenFinding> mine;
    for (const SeenFinding& f : vesk::test::seen(findings)) {
      if (f.rule == kUnknownClass || f.rule == kUnknownPackage) mine.push_back(f);
    }
    if (e == Err::Ok) {
      EXPECT_EQ(mine, (std::vector<SeenFinding>{{kUnknownPackage, E, 2, 8, package_message("gone")},
                                                {kUnknownClass, E, 3, 9, new_message("Missing")},
                                                {kUnknownClass, E, 4, 14, parent_message("Lost")}}));
      finished = true;
    } else {
      EXPECT_EQ(e, Err::OutOfMemory);
      EXPECT_LE(mine.size(), 3u);
      partial = partial || (!mine.empty() && mine.size() < 3);
    }
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
    ASSERT_LT(k, 100000u);
  }
  EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace vesk::check
