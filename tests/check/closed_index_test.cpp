/*
 * Feeds small source texts through build_closed_index and the scanners and collectors beside it,
 * and compares the resulting flags, reasons and name sets with values written by hand. Most tests
 * take the same path: ParsedUnit parses the texts, FailingHeap supplies the memory, the build
 * fills a ClosedIndex, and names_of turns a set into one comma-joined string. One table of units
 * serves two tests, first for the full result and then for agreement between the index and the
 * separate collectors. The remaining tests cover the text scans alone, a walk started at an inner
 * node, names added after the build, failing allocations and very deep nesting. The order of calls
 * matters in the last steps: names from elsewhere and the signature table both go into an index
 * that has already been built.
 */
#include "check/closed_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/class_signatures.h"
#include "check/local_names.h"
#include "parsed_unit.h"

namespace vesk::check {
namespace {

using test::FailingHeap;
using test::names_of;
using test::ParsedUnit;
using test::SourceFile;

// One-letter names keep each table row short. A row gives three of them in a fixed order: the
// unit-wide reason, the one for names and the one for variables.
constexpr std::string_view U = kReasonUnreadFile;
constexpr std::string_view L = kReasonLibrary;
constexpr std::string_view P = kReasonUnparsed;
constexpr std::string_view A = kReasonAdmits;
constexpr std::string_view E = kReasonLoadlibOrEval;
constexpr std::string_view V = kReasonUnreadEval;
// Rows use this wherever the matching flag still holds, so a true flag and a reason never appear
// together.
constexpr std::string_view N = "";

// One unit and what the index must say about it. The rows are filled by position, so a new field
// has to go into every row at the same place.
struct IndexRow {
  const char* what;
  std::vector<SourceFile> files;
  // A count handed straight to the build. These files have no entry in `files`, so a row can have
  // unread files and no parsed ones at all.
  uint32_t unread;
  // The --closed option. In the rows it lifts the library test and the effects of admissions,
  // loadlib and eval, but an unread file or one that does not parse still clears both flags.
  bool closed;
  // expected
  bool names_closed;
  // Separate from names_closed because a readable eval clears only the names: eval("x = 1") still
  // tells which global it assigns, while eval(code) could assign any and clears this flag too.
  bool variables_closed;
  // In each row this equals names_reason. The variables' reason can differ: a unit with eval(code)
  // has the loadlib-or-eval reason here and the unread-eval reason there.
  std::string_view reason;  // the unit-wide first reason
  std::string_view names_reason;
  std::string_view variables_reason;
  // Independent of the flags: a file that does not parse can still set it. Only the lower-case
  // spelling counts, unlike the builtin names, which match in either case.
  bool typehints;
  // Classes count here as well as functions, methods and nested functions, so class A followed by
  // a top-level func main gives "a,main". The string is empty when names_closed is false, even if
  // the source defines functions.
  const char* functions;  // the sets, as `names_of` gives them
  const char* classes;
  const char* packages;
  // Follows variables_closed, not names_closed, so retrieval(1) assigned to x leaves the functions
  // empty but still gives "x". A null pointer skips the comparison, for the row whose name is too
  // long to write out.
  const char* globals;
};

// The rows also fix which reason wins. An unread file comes first, then the library test, and
// after that the files in order. Within one file admissions win over eval whichever is written
// first. The names keep the first reason found, but a later file can still clear the variables:
// admitcode("x") in a.zuze and eval(code) in b.zuze give the admissions reason for names and the
// unread-eval reason for variables. The static vector is built on the first call, and the
// reference stays valid for both tests.
const std::vector<IndexRow>& index_rows() {
  static const std::vector<IndexRow> rows = {
      // The library test.
      {"only definitions, loads and comments: a library",
       {{"lib.zuze", "load \"other.zuze\"\n# helpers\nfunc helper()\n  return 1\nend\nfunc other()\n  return 2\n"}},
       0, false, false, false, L, L, L, false, "", "", "", ""},
      {"the same library with --closed is checked closed",
       {{"lib.zuze", "load \"other.zuze\"\n# helpers\nfunc helper()\n  return 1\nend\nfunc other()\n  return 2\n"}},
       0, true, true, true, N, N, N, false, "helper,other", "", "", ""},
      {"a library in two files, no Main in either",
       {{"a.zuze", "func a()\nend\n"}, {"b.zuze", "func b()\nend\n"}}, 0, false, false, false, L, L, L, false, "", "",
       "", ""},
      {"a top-level statement in the second file runs the unit",
       {{"a.zuze", "func a()\nend\n"}, {"b.zuze", "func b()\nend\nb()\n"}}, 0, false, true, true, N, N, N, false,
       "a,b", "", "", ""},
      {"a function named MAIN counts as Main", {{"m.zuze", "func MAIN()\n  see 1\n"}}, 0, false, true, true, N, N, N,
       false, "main", "", "", ""},
      {"a function named mainly is no Main", {{"m.zuze", "func mainly()\n  see 1\n"}}, 0, false, false, false, L, L, L,
       false, "", "", "", ""},
      {"main after a class that does not close is one of its methods",
       {{"m.zuze", "class A\n  x = 1\nfunc main()\n  see 1\n"}}, 0, false, false, false, L, L, L, false, "", "", "",
       ""},
      {"main after a class closed by end counts",
       {{"m.zuze", "class A\n  x = 1\nend\nfunc main()\n  see 1\n"}}, 0, false, true, true, N, N, N, false, "a,main",
       "a", "", ""},
      {"main after a class closed by endclass counts",
       {{"m.zuze", "class A\n  x = 1\nendclass\nfunc main()\n  see 1\n"}}, 0, false, true, true, N, N, N, false,
       "a,main", "a", "", ""},
      {"main after a package that does not close does not count",
       {{"m.zuze", "package tools\nfunc main()\n  see 1\n"}}, 0, false, false, false, L, L, L, false, "", "", "", ""},
      {"a statement after a function that does not close is part of it",
       {{"f.zuze", "func f()\n  return 1\nf()\n"}}, 0, false, false, false, L, L, L, false, "", "", "", ""},
      {"a statement after a function closed by end is top level",
       {{"f.zuze", "func f()\n  return 1\nend\nf()\n"}}, 0, false, true, true, N, N, N, false, "f", "", "", ""},
      {"a statement after a function closed by a brace is top level",
       {{"f.zuze", "func f() {\n  return 1\n}\nf()\n"}}, 0, false, true, true, N, N, N, false, "f", "", "", ""},
      {"a statement after a function closed by endfunc is top level",
       {{"f.zuze", "func f()\n  return 1\nendfunc\nf()\n"}}, 0, false, true, true, N, N, N, false, "f", "", "", ""},
      {"a unit of comments only is a library", {{"c.zuze", "# nothing\n"}}, 0, false, false, false, L, L, L, false, "",
       "", "", ""},

      // The raw-text scans and their reasons.
      {"eval and a blank before ( inside a comment",
       {{"e.zuze", "# we never eval (x) here\nsee 1\n"}}, 0, false, false, false, E, E, V, false, "", "", "", ""},
      {"retrieval( ends with eval(", {{"e.zuze", "x = retrieval(1)\n"}}, 0, false, false, true, E, E, N, false, "", "",
       "", "x"},
      {"loadlibfile(", {{"e.zuze", "loadlibfile(\"lib.so\")\n"}}, 0, false, false, true, E, E, N, false, "", "", "",
       ""},
      {"LoadLib in capitals with a tab before (", {{"e.zuze", "LoadLib\t(\"lib.so\")\n"}}, 0, false, false, true, E,
       E, N, false, "", "", "", ""},
      {"eval on one line and ( on the next is no call", {{"e.zuze", "x = 1 # eval\n(x)\n"}}, 0, false, true, true, N,
       N, N, false, "", "", "", "x"},
      {"admitcode( and eval( in one file: the admissions reason",
       {{"e.zuze", "eval(\"y = 1\")\nadmitcode(\"see 1\")\n"}}, 0, false, false, true, A, A, N, false, "", "", "",
       "y"},
      {"each admission builtin counts: replaceapp",
       {{"e.zuze", "ReplaceApp (\"app\")\n"}}, 0, false, false, true, A, A, N, false, "", "", "", ""},
      {"admitstart counts too", {{"e.zuze", "admitstart(1)\n"}}, 0, false, false, true, A, A, N, false, "", "", "",
       ""},
      {"the first file's reason wins over a later file's",
       {{"a.zuze", "loadlib(\"x\")\n"}, {"b.zuze", "admitfile(\"y\")\n"}}, 0, false, false, true, E, E, N, false, "",
       "", "", ""},
      {"with --closed admissions, loadlib and eval change nothing",
       {{"e.zuze", "func helper()\n  eval(code)\n  loadlib(\"x\")\n  admitcode(\"y\")\n"}}, 0, true, true, true, N, N,
       N, false, "helper", "", "", ""},

      // The eval-assignment scan.
      {"readable eval texts assign globals",
       {{"e.zuze", "eval(\"x = 1\")\neval( 'X=1' )\neval(\"$G = 2\")\n"}}, 0, false, false, true, E, E, N, false, "",
       "", "", "$g,x"},
      {"eval(code) cannot be read", {{"e.zuze", "code = \"y = 1\"\neval(code)\n"}}, 0, false, false, false, E, E, V,
       false, "", "", "", ""},
      {"a comparison is no assignment", {{"e.zuze", "eval(\"x == 1\")\n"}}, 0, false, false, false, E, E, V, false,
       "", "", "", ""},
      {"a compound assignment cannot be read", {{"e.zuze", "eval(\"x += 1\")\n"}}, 0, false, false, false, E, E, V,
       false, "", "", "", ""},
      {"a statement that is no assignment", {{"e.zuze", "eval(\"see x\")\n"}}, 0, false, false, false, E, E, V, false,
       "", "", "", ""},
      {"the quote on the next line", {{"e.zuze", "eval(\n\"x = 1\")\n"}}, 0, false, false, false, E, E, V, false, "",
       "", "", ""},
      {"myeval( clears the names but is no eval call", {{"e.zuze", "myeval(code)\n"}}, 0, false, false, true, E, E,
       N, false, "", "", "", ""},
      {"an unreadable eval with --closed clears nothing", {{"e.zuze", "eval(code)\nx = 1\n"}}, 0, true, true, true,
       N, N, N, false, "", "", "", "x"},
      {"an unreadable eval after the names are cleared still clears the variables",
       {{"a.zuze", "admitcode(\"x\")\n"}, {"b.zuze", "eval(code)\n"}}, 0, false, false, false, A, A, V, false, "", "",
       "", ""},

      // Unread and unparsed files, and which reason wins.
      {"an unread file", {{"m.zuze", "see 1\n"}}, 1, false, false, false, U, U, U, false, "", "", "", ""},
      {"an unread file with --closed", {{"m.zuze", "see 1\n"}}, 2, true, false, false, U, U, U, false, "", "", "",
       ""},
      {"an unread file wins over the library test", {{"m.zuze", "func f()\n"}}, 1, false, false, false, U, U, U,
       false, "", "", "", ""},
      {"a file that does not parse", {{"m.zuze", "see 1\nx = (1 +\n"}}, 0, false, false, false, P, P, P, false, "",
       "", "", ""},
      {"a file that does not parse, with --closed", {{"m.zuze", "see 1\nx = (1 +\n"}}, 0, true, false, false, P, P,
       P, false, "", "", "", ""},
      {"an earlier unread file wins over a parse error", {{"m.zuze", "see 1\nx = (1 +\n"}}, 1, false, false, false, U,
       U, U, false, "", "", "", ""},
      {"the library test comes before the parse test", {{"m.zuze", "func f()\n  x = (1 +\n"}}, 0, false, false,
       false, L, L, L, false, "", "", "", ""},
      {"an eval file before a file that does not parse keeps its reasons",
       {{"a.zuze", "eval(code)\n"}, {"b.zuze", "x = (\n"}}, 0, false, false, false, E, E, V, false, "", "", "", ""},
      {"a file that does not parse after a clean file", {{"a.zuze", "see 1\n"}, {"b.zuze", "x = (\n"}}, 0, false,
       false, false, P, P, P, false, "", "", "", ""},
      {"no files at all", {}, 0, false, true, true, N, N, N, false, "", "", "", ""},
      {"no files and an unread one", {}, 1, false, false, false, U, U, U, false, "", "", "", ""},

      // typehints.
      {"typehints in a comment", {{"t.zuze", "# typehints\nsee 1\n"}}, 0, false, true, true, N, N, N, true, "", "",
       "", ""},
      {"TypeHints with a capital is not the word", {{"t.zuze", "# TypeHints\nsee 1\n"}}, 0, false, true, true, N, N,
       N, false, "", "", "", ""},
      {"typehints in a file that does not parse", {{"t.zuze", "# typehints\nx = (\n"}}, 0, false, false, false, P, P,
       P, true, "", "", "", ""},

      // The collectors.
      {"assignments outside and inside bodies",
       {{"g.zuze",
         "a = 1\nif a\n  b = 2\nok\nwhile false\n  c = 3\nend\nfor i = 1 to 2\n  d = 4\nnext\nfor j in [1]\nnext\n"
         "switch a\non 1\n  e = 5\noff\nf = func x { g = 1 }\nobj { h = 1 }\ngive k\no.attr = 1\nl[1] = 2\n"
         "Upper = 3\nfunc work()\n  w = 1\nclass K\n  attr = 1\n"}},
       0, false, true, true, N, N, N, false, "k,work", "k", "", "a,b,c,d,e,f,i,j,k,upper"},
      {"a class and a function of one name",
       {{"p.zuze", "see 1\nclass Point\n  x = 0\nend\nfunc Point()\n  return 1\nend\n"}}, 0, false, true, true, N, N,
       N, false, "point", "point", "", ""},
      {"methods, nested functions and nested classes are defined functions",
       {{"n.zuze", "see 1\nclass Outer\n  func Method()\n  class Inner\n    func deep()\n"}}, 0, false, true, true, N,
       N, N, false, "deep,inner,method,outer", "inner,outer", "", ""},
      {"packages: parts joined with a dot, lowered",
       {{"k.zuze", "see 1\npackage App.Core\n  func run()\nend\npackage tools\nend\n"}}, 0, false, true, true, N, N,
       N, false, "run", "", "app.core,tools", ""},
      {"a Vantra file is read as written", {{"v.vesk", "func Main()\n  nCount = 1\nend\nnTotal = 2\n"}}, 0, false,
       true, true, N, N, N, false, "main", "", "", "ntotal"},
      {"names of every file of the unit",
       {{"a.zuze", "load \"b.zuze\"\nsee 1\nx = 1\n"}, {"b.zuze", "func Helper()\nend\ny = 2\n"}}, 0, false, true,
       true, N, N, N, false, "helper", "", "", "x,y"},
      {"names are kept whole, however long",
       {{"l.zuze", "see 1\n" + std::string(300, 'q') + "A = 1\n"}}, 0, false, true, true, N, N, N, false, "", "", "",
       nullptr},
  };
  return rows;
}

// Each row gets its own unit, heap and index, so nothing carries over from one row to the next.
// The ASSERT on the build leaves the whole test, because the sets of a failed build mean nothing;
// the EXPECTs after it go on and show every difference in a row.
TEST(ClosedIndex, Rows) {
  for (const IndexRow& row : index_rows()) {
    SCOPED_TRACE(row.what);
    ParsedUnit unit(row.files);
    // Declared before the index and therefore destroyed after it, which keeps the allocator alive
    // for as long as anything filled through it.
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), row.unread, row.closed, index), Err::Ok);
    EXPECT_EQ(index.closed_option, row.closed);
    EXPECT_EQ(index.names_closed, row.names_closed);
    EXPECT_EQ(index.variables_closed, row.variables_closed);
    EXPECT_EQ(index.not_closed_reason, row.reason);
    EXPECT_EQ(index.names_reason, row.names_reason);
    EXPECT_EQ(index.variables_reason, row.variables_reason);
    EXPECT_EQ(index.mentions_typehints, row.typehints);
    // names_of gives the names in sorted order, not source order: Outer, Method, Inner and deep
    // come out as "deep,inner,method,outer". Expected strings must be written sorted and in lower
    // case.
    EXPECT_EQ(names_of(index.defined_functions), row.functions);
    EXPECT_EQ(names_of(index.defined_classes), row.classes);
    EXPECT_EQ(names_of(index.defined_packages), row.packages);
    if (row.globals != nullptr) {
      EXPECT_EQ(names_of(index.assigned_globals), row.globals);
    }
    // The build alone leaves these two empty, even for the row where a class and a function are
    // both called Point. Signatures come from build_signature_table, a separate call.
    EXPECT_EQ(index.signatures.size(), 0u);
    EXPECT_EQ(index.duplicate_functions.size(), 0u);
  }
}

// The index gathers its names in one walk per file; the four collectors,
// run one by one, find the same names.
TEST(ClosedIndex, CollectorsAgreeWithTheIndex) {
  for (const IndexRow& row : index_rows()) {
    // The index leaves a set empty when its flag is cleared, while the collectors know nothing of
    // the flags and would still return names. Only rows where both flags hold can be compared.
    if (!row.names_closed || !row.variables_closed) continue;
    SCOPED_TRACE(row.what);
    ParsedUnit unit(row.files);
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), row.unread, row.closed, index), Err::Ok);
    // The collectors work on one file at a time, so these sets gather the union over the unit,
    // which is what the index holds.
    NameSet functions, classes, packages, globals;
    for (uint64_t i = 0; i < unit.count(); ++i) {
      List<std::string_view> f, c, p, g;
      bool unreadable = false;
      ASSERT_EQ(collect_function_names(heap.ref(), unit.root(i), f), Err::Ok);
      ASSERT_EQ(collect_class_names(heap.ref(), unit.root(i), c), Err::Ok);
      ASSERT_EQ(collect_package_names(heap.ref(), unit.root(i), p), Err::Ok);
      ASSERT_EQ(collect_assigned_names(heap.ref(), unit.root(i), g), Err::Ok);
      // Adds to the same list as the tree walk, because the index counts globals from both places:
      // a name inside an eval text is part of a string and no assignment in the tree. The flag is
      // left unchecked on purpose, since with --closed a row may hold eval(code) and still have
      // closed variables.
      ASSERT_EQ(scan_eval_assignments(heap.ref(), unit.root(i).source, g, &unreadable), Err::Ok);
      for (std::string_view n : f) ASSERT_EQ(functions.add(heap.ref(), n), Err::Ok);
      for (std::string_view n : c) ASSERT_EQ(classes.add(heap.ref(), n), Err::Ok);
      for (std::string_view n : p) ASSERT_EQ(packages.add(heap.ref(), n), Err::Ok);
      for (std::string_view n : g) ASSERT_EQ(globals.add(heap.ref(), n), Err::Ok);
    }
    EXPECT_EQ(names_of(index.defined_functions), names_of(functions));
    EXPECT_EQ(names_of(index.defined_classes), names_of(classes));
    EXPECT_EQ(names_of(index.defined_packages), names_of(packages));
    EXPECT_EQ(names_of(index.assigned_globals), names_of(globals));
  }
}

// The two names share 300 characters and differ only in the last one, so a name cut short when
// stored or looked up would make them equal and one of the false expectations would fail. Lookup
// ignores case, which is why both "a" and "A" find the global, and the bare prefix must not match.
TEST(ClosedIndex, LongNamesAreLookedUpWhole) {
  std::string name(300, 'q');
  ParsedUnit unit{{"l.zuze", "see 1\n" + name + "A = 1\nfunc " + name + "B()\nend\n"}};
  FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  EXPECT_TRUE(index.assigned_globals.contains(name + "a"));
  EXPECT_TRUE(index.assigned_globals.contains(name + "A"));
  EXPECT_FALSE(index.assigned_globals.contains(name + "b"));
  EXPECT_FALSE(index.assigned_globals.contains(name));
  EXPECT_TRUE(index.defined_functions.contains(name + "B"));
  EXPECT_FALSE(index.defined_functions.contains(name + "A"));
}

// The scan sees plain text and has no notion of comments, strings or word starts, so eval( in a
// comment counts and retrieval( counts as eval(. It errs towards reporting a call. Spaces and tabs
// may stand before the parenthesis but a line break may not, and the builtin's name must end right
// there: evaluate( and admitstate( do not count.
TEST(ClosedIndex, RawTextScans) {
  struct Row {
    const char* text;
    // The three facts are independent: "admitcode(x) eval(y)" sets the first two together.
    // Choosing one reason from them is left to the index build.
    bool loadlib_or_eval, admits, typehints;
  } rows[] = {
      {"eval(x)", true, false, false},
      {"EVAL  \t(x)", true, false, false},
      {"retrieval(x)", true, false, false},
      {"evaluate(x)", false, false, false},
      {"eval\n(x)", false, false, false},
      {"eval", false, false, false},
      {"loadlib (x)", true, false, false},
      {"LoadLibFile(x)", true, false, false},
      {"# a comment that says eval( in passing", true, false, false},
      {"see \"loadlib(\"", true, false, false},
      {"admitfile(x)", false, true, false},
      {"admitcode(x)", false, true, false},
      {"replacefile(x)", false, true, false},
      {"replacecode(x)", false, true, false},
      {"admitapp(x)", false, true, false},
      {"ReplaceApp\t(x)", false, true, false},
      {"admitstart(x)", false, true, false},
      {"admit(x)", false, false, false},
      {"admitstate(x)", false, false, false},
      {"releasefile(x)", false, false, false},
      {"admitcode(x) eval(y)", true, true, false},
      {"typehints", false, false, true},
      {"x = 1 # typehints: on", false, false, true},
      {"TypeHints", false, false, false},
      {"typehint", false, false, false},
      {"(", false, false, false},
      {"", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    RawTextFacts f = scan_raw_text(r.text);
    EXPECT_EQ(f.calls_loadlib_or_eval, r.loadlib_or_eval);
    EXPECT_EQ(f.admits_code, r.admits);
    EXPECT_EQ(f.mentions_typehints, r.typehints);
  }
}

// Stricter than the raw scan, since eval must be a whole word here: myeval(, _eval( and eval2( are
// passed over without a name and without being unreadable, though x.eval( counts. A call is
// readable when a quote follows on the same line and the text starts with a name, optionally led
// by $ or @, and then a single "=". So "x == 1", "x += 1" and "9x = 1" are all unreadable.
TEST(ClosedIndex, EvalAssignmentScan) {
  struct Row {
    const char* text;
    const char* names;  // joined with ","
    // An unreadable call does not drop names already found: eval("x = 1") followed by eval(code)
    // yields both "x" and true.
    bool unreadable;
  } rows[] = {
      {"eval(\"x = 1\")", "x", false},
      {"eval( 'X=1' )", "x", false},
      {"eval(\"$G = 2\")", "$g", false},
      {"eval(\"@Attr=2\")", "@attr", false},
      {"Eval (\"_y2 = 3\")", "_y2", false},
      {"eval(\" \tx\t= 1\")", "x", false},
      {"eval(\"x = 1\") + eval('z=2')", "x,z", false},
      {"x.eval(\"y = 1\")", "y", false},
      {"eval(code)", "", true},
      {"eval(\"x == 1\")", "", true},
      {"eval(\"x += 1\")", "", true},
      {"eval(\"see x\")", "", true},
      {"eval(\"x\")", "", true},
      {"eval(\"9x = 1\")", "", true},
      {"eval(\"$ x = 1\")", "", true},
      {"eval(\n\"x = 1\")", "", true},
      {"eval(", "", true},
      {"eval(\"x = 1\")\neval(code)", "x", true},
      {"myeval(\"x = 1\")", "", false},
      {"_eval(\"x = 1\")", "", false},
      {"eval2(\"x = 1\")", "", false},
      {"retrieval(\"x = 1\")", "", false},
      {"evaluate(\"x = 1\")", "", false},
      {"eval", "", false},
      {"# eval (\"k = 1\") in a comment", "k", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    FailingHeap heap;
    List<std::string_view> names;
    bool unreadable = false;
    ASSERT_EQ(scan_eval_assignments(heap.ref(), r.text, names, &unreadable), Err::Ok);
    std::string joined;
    // Joins in the order the calls appear, without sorting, so the expected string follows the
    // text: x, then z. The comma is left out before the first name.
    for (std::string_view n : names) joined += (joined.empty() ? "" : ",") + std::string(n);
    EXPECT_EQ(joined, r.names);
    EXPECT_EQ(unreadable, r.unreadable);
  }
}

// The collectors differ in how far they descend. Function names include classes and methods
// wherever they are nested, while assigned names stop at a function, so y and the loop variable z
// inside f are not globals and only x is.
TEST(ClosedIndex, CollectorsUnderANode) {
  ParsedUnit unit{{"c.zuze",
                    "x = 1\nfunc f(a)\n  y = 2\n  for z = 1 to 3\n  next\nclass Shape from pkg.Base\n  func Area()\n"
                    "package My.Tools\n"}};
  FailingHeap heap;
  // Takes any of the four collectors, as they share one signature. It uses EXPECT because the
  // ASSERT macros return without a value, which does not compile in a lambda that returns a
  // string. The names stay in source order, hence "f,shape,area" and not the sorted form.
  auto run = [&](Err (*collect)(AllocatorRef, const SourceNode&, List<std::string_view>&), const SourceNode& n) {
    List<std::string_view> out;
    EXPECT_EQ(collect(heap.ref(), n, out), Err::Ok);
    std::string joined;
    for (std::string_view s : out) joined += (joined.empty() ? "" : ",") + std::string(s);
    return joined;
  };
  SourceNode root = unit.root();
  EXPECT_EQ(run(collect_function_names, root), "f,shape,area");
  EXPECT_EQ(run(collect_class_names, root), "shape");
  // Only declared packages are listed; pkg.Base, named as the parent of Shape, is not.
  EXPECT_EQ(run(collect_package_names, root), "my.tools");
  EXPECT_EQ(run(collect_assigned_names, root), "x");
  // Below a function, the walk starts at the function itself and stays out.
  SourceNode f{ts_node_named_child(root.node, 1), root.source};
  // The function is the starting point and its body is still skipped, so starting lower does not
  // turn its locals into globals. The function collector does include the node it starts at.
  EXPECT_EQ(run(collect_assigned_names, f), "");
  EXPECT_EQ(run(collect_function_names, f), "f");
}

// Every allocation that fails makes the build fail with OutOfMemory; none is
// skipped. Once the allocations suffice, the index is the full one.
TEST(ClosedIndex, OutOfMemoryGoesUp) {
  ParsedUnit unit{{"m.zuze",
                    "eval(\"g1 = 1\")\nx = 1\nfunc main()\nend\nclass Shape\nend\npackage App.Core\nend\n"
                    "func helper()\nend\ny = 2\n"}};
  // A run without failures supplies the sets that the loop compares against.
  FailingHeap full;
  ClosedIndex expected;
  // Built with --closed, because the eval would otherwise clear the names and leave three of the
  // four sets empty, with nothing in them to lose.
  ASSERT_EQ(build_closed_index(full.ref(), unit.files(), unit.count(), 0, true, expected), Err::Ok);
  // Makes sure the text exercises both sources of globals: g1 comes from the eval text, x and y
  // from the tree.
  ASSERT_EQ(names_of(expected.assigned_globals), "g1,x,y");
  // Lets a different allocation fail in each round, starting with the first at k = 0, always with
  // a fresh heap and index. The loop ends at the first build that succeeds.
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    heap.fail_at = k;
    ClosedIndex index;
    Err e = build_closed_index(heap.ref(), unit.files(), unit.count(), 0, true, index);
    if (e == Err::Ok) {
      // A failure that was swallowed would also end the loop with Ok, but with a name missing, and
      // these comparisons would show it.
      EXPECT_EQ(names_of(index.defined_functions), names_of(expected.defined_functions));
      EXPECT_EQ(names_of(index.defined_classes), names_of(expected.defined_classes));
      EXPECT_EQ(names_of(index.defined_packages), names_of(expected.defined_packages));
      EXPECT_EQ(names_of(index.assigned_globals), names_of(expected.assigned_globals));
      // At least one round must have failed before this one; otherwise the failing heap was never
      // put to use.
      EXPECT_GT(k, 0);
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory) << k;
    // Keeps the loop from running forever if the build never succeeds. A text that needs many more
    // allocations would need a higher limit.
    ASSERT_LT(k, 1000);
  }
}

// A kept library's and the natives' names count as defined functions and as
// assigned globals, each only while its flag holds.
TEST(ClosedIndex, NamesFromElsewhere) {
  struct Row {
    const char* what;
    const char* text;
    bool functions_get, globals_get;
  } rows[] = {
      {"both flags hold", "see 1\n", true, true},
      {"names not closed", "see 1\nadmitcode(x)\n", false, true},
      {"neither closed", "x = (\n", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParsedUnit unit{{"m.zuze", r.text}};
    FailingHeap heap;
    ClosedIndex index;
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
    // The first and last differ only in case and must end up as one entry, so three names give
    // "kept_helper,nativeone".
    const std::string_view names[] = {"NativeOne", "kept_Helper", "nativeone"};
    // Must follow the build, since the flags it sets decide which sets receive the names. The last
    // argument is the length of the array.
    ASSERT_EQ(lowercase_name_set(index, heap.ref(), names, 3), Err::Ok);
    EXPECT_EQ(names_of(index.defined_functions), r.functions_get ? "kept_helper,nativeone" : "");
    EXPECT_EQ(index.assigned_globals.contains("NATIVEONE"), r.globals_get);
    EXPECT_EQ(index.assigned_globals.contains("kept_helper"), r.globals_get);
  }
  // Only the uninitialized-variable flag cleared.
  ParsedUnit unit{{"m.zuze", "see 1\n"}};
  FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  // Set by hand, as no row of the table gives closed names together with open variables. It also
  // shows that the flags are read at the time of the call.
  index.variables_closed = false;
  const std::string_view names[] = {"Native"};
  ASSERT_EQ(lowercase_name_set(index, heap.ref(), names, 1), Err::Ok);
  EXPECT_TRUE(index.defined_functions.contains("native"));
  EXPECT_FALSE(index.assigned_globals.contains("native"));
  // fail_at counts from zero over the heap's whole life, so setting it to the number of
  // allocations made so far makes the very next one fail.
  heap.fail_at = heap.allocations;
  const std::string_view more[] = {"another"};
  EXPECT_EQ(lowercase_name_set(index, heap.ref(), more, 1), Err::OutOfMemory);
}

// Deep nesting is walked without recursion.
TEST(ClosedIndex, DeepNesting) {
  // 200000 nested parentheses would take as many stack frames in a walk that calls itself for each
  // level. The class, the annotation and the function come after them, so a walker must get
  // through the nesting to find them.
  std::string text = "see 1\nx = ";
  for (int i = 0; i < 200000; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 200000; ++i) text += ")";
  text += "\n";
  text += "class K\n  func m()\n  end\nend\n#vesk: cache\nfunc f()\nend\n";
  ParsedUnit unit{{"d.zuze", text}};
  FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, true, index), Err::Ok);
  EXPECT_EQ(names_of(index.assigned_globals), "x");
  // From here on the other walkers run over the same deep tree, each of which has to cope with the
  // depth by itself. The table is added to the index built just above.
  ASSERT_EQ(build_signature_table(index, heap.ref(), unit.files(), unit.count(), unit.paths()), Err::Ok);
  EXPECT_EQ(index.signatures.size(), 0u);  // the functions come after the class
  List<ClassSignature> classes;
  ASSERT_EQ(collect_class_signatures(heap.ref(), unit.root(), classes), Err::Ok);
  EXPECT_EQ(classes.count, 1u);
  AnchorMap anchors;
  ASSERT_EQ(collect_anchors(heap.ref(), unit.root(), anchors), Err::Ok);
  // The text has a single #vesk: comment, placed right before func f.
  EXPECT_EQ(anchors.size(), 1u);
  LocalNameSets sets;
  // The sets have to be initialised before classify_locals fills them.
  ASSERT_EQ(init_local_name_sets(heap.ref(), sets), Err::Ok);
  ASSERT_EQ(classify_locals(heap.ref(), unit.root(), sets), Err::Ok);
  EXPECT_TRUE(sets.assigned_names.contains("x"));
}

}  // namespace
}  // namespace vesk::check
