// The usable analysis over small programs: which roots each function
// depends on, the label groups and both rankings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/body/body.h"
#include "compiler/link/link.h"
#include "test_arena.h"

namespace vesk {
namespace {

// One function of a test program.
struct Fn {
  const char* name;
  bool root = false;                 // a statement of its own body was refused
  // The numbers are positions in the list of functions given to Program.
  std::vector<uint32_t> callees = {};     // called by resolved name
  std::vector<uint16_t> dispatches = {};  // methods called by name on an object
  int method_name = -1;              // name id of a method; -1: not a method
};

// One refusal record: function, cause, excerpt, line.
struct Rec {
  const char* function;
  const char* cause;
  const char* excerpt;
  uint32_t line;
};

// A call patch: caller calls callee.
struct Patch {
  // Both numbers are positions in the same function list that Fn::callees uses.
  uint32_t caller;
  uint32_t callee;
};

// Fills a builder by hand, so the analysis runs without any source text. The builder's allocator
// keeps the address of `heap`, so a Program must stay where it was built. `heap` is declared
// before `b` so that its blocks outlive the builder.
struct Program {
  test::TestHeap heap;
  ProgramBuilder b;
  std::vector<std::string> names;

  Program(const std::vector<Fn>& fns, const std::vector<Patch>& patches, const std::vector<Rec>& recs,
          uint32_t name_count = 4) {
    b = test::make_builder(heap);
    b.usable_analysis = 1;
    b.collect_refusals = 1;
    AllocatorRef a = heap.ref();
    // All the strings are made before the first one is pushed to the builder, because growth of
    // this vector would move strings that a Text already refers to.
    for (uint32_t i = 0; i < name_count; ++i) names.push_back("n" + std::to_string(i));
    for (const std::string& n : names) b.names.push(a, Text(n));
    for (const Fn& f : fns) {
      FunctionRecord r;
      r.name = f.name;
      r.failed_own_body = f.root ? 1 : 0;
      // Only a root starts out unusable. Its callers get the flag later, when run() spreads it.
      r.unusable = r.failed_own_body;
      for (uint32_t c : f.callees) r.direct_callees.push(a, c);
      for (uint16_t n : f.dispatches) r.dispatch_names.push(a, n);
      if (f.method_name >= 0) {
        // Every method goes into class 0, so two methods with the same name id differ only by
        // their place in the function list. The name id is a position in `names`, which holds n0
        // to n3 by default.
        r.class_index = Optional<uint16_t>::of(0);
        r.name_id = uint16_t(f.method_name);
      }
      b.functions.push(a, r);
    }
    // CallPatch takes the callee before the caller, the reverse of Patch.
    for (const Patch& p : patches) b.call_patches.push(a, CallPatch{0, p.callee, p.caller});
    for (const Rec& r : recs) {
      RefusalRecord rec;
      rec.function = r.function;
      rec.cause = r.cause;
      rec.excerpt = r.excerpt;
      rec.line = r.line;
      b.refusal_records.push(a, rec);
    }
  }

  // The spread of the flag, then the analysis, as the compile runs them.
  Err run() {
    propagate_unusable(b);
    return rank_usable_roots(b);
  }
};

// The rows keep the ranking's order, so one comparison checks both the order of the roots and
// their counts.
std::vector<std::pair<std::string, uint32_t>> roots_of(const ProgramBuilder& b) {
  std::vector<std::pair<std::string, uint32_t>> rows;
  for (const RootRank& r : b.root_ranking) rows.emplace_back(std::string(r.name), r.freed);
  return rows;
}

std::vector<std::pair<std::string, uint32_t>> labels_of(const ProgramBuilder& b) {
  std::vector<std::pair<std::string, uint32_t>> rows;
  for (const LabelRank& r : b.label_ranking) rows.emplace_back(std::string(r.label), r.freed);
  return rows;
}

using Rows = std::vector<std::pair<std::string, uint32_t>>;

// The rows of the table give the functions, the call patches, the refusal records, then the
// expected root and label rankings.
struct RankCase {
  const char* what;
  std::vector<Fn> fns;
  std::vector<Patch> patches;
  std::vector<Rec> recs;
  Rows roots;
  Rows labels;
};

// The ranking is greedy: each step takes the root that frees the most functions, given the roots
// already taken. In the case with two labels, B alone frees B, b1 and b2, while A alone frees only
// A and a1, so B comes first with 3. The function h needs both roots, so it counts for A, which
// then also has 3. Labels follow the same rule, with all roots of one label taken together.
TEST(UsableAnalysis, RankingsOfSmallPrograms) {
  const std::vector<RankCase> cases = {
      {"no function failed on its own body",
       {{"a", false, {1}}, {"b"}}, {{0, 1}}, {}, {}, {}},
      {"a root only itself depends on",
       {{"r", true}, {"f"}}, {}, {{"r", "x", "r()", 3}}, {{"r", 1}}, {{"x", 1}}},
      {"callers through call patches and listed callees",
       {{"r", true}, {"f"}, {"g", false, {1}}, {"h"}}, {{1, 0}}, {{"r", "x", "", 1}},
       {{"r", 3}}, {{"x", 3}}},
      {"two labels: a shared dependent counts for the second one ranked",
       {{"A", true}, {"a1", false, {0}}, {"B", true}, {"b1", false, {2}}, {"b2", false, {2}}, {"h", false, {0, 2}}},
       {}, {{"A", "x", "", 1}, {"B", "y", "", 2}},
       {{"B", 3}, {"A", 3}}, {{"y", 3}, {"x", 3}}},
      {"ties go to the first root and the first group",
       {{"P", true}, {"Q", true}}, {}, {{"P", "x", "", 1}, {"Q", "y", "", 2}},
       {{"P", 1}, {"Q", 1}}, {{"x", 1}, {"y", 1}}},
      {"one label group holds a dependent of two of its roots",
       {{"A", true}, {"B", true}, {"h", false, {0, 1}}}, {}, {{"A", "x", "", 1}, {"B", "x", "", 2}},
       {{"A", 1}, {"B", 2}}, {{"x", 3}}},
      {"a call by method name depends on every method of that name",
       {{"m1", true, {}, {}, 3}, {"m2", false, {}, {}, 3}, {"f", false, {}, {3}}, {"g", false, {}, {2}}},
       {}, {{"m1", "x", "", 1}}, {{"m1", 2}}, {{"x", 2}}},
      {"method names outside the name table are no edges",
       {{"m1", true, {}, {}, 1}, {"f", false, {}, {9}}}, {}, {{"m1", "x", "", 1}}, {{"m1", 1}}, {{"x", 1}}},
      {"a root's record is found with case ignored",
       {{"Total", true}}, {}, {{"other", "y", "", 1}, {"total", "z", "", 2}}, {{"Total", 1}}, {{"z", 1}}},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program p(c.fns, c.patches, c.recs);
    ASSERT_EQ(p.run(), Err::Ok);
    EXPECT_EQ(roots_of(p.b), c.roots);
    EXPECT_EQ(labels_of(p.b), c.labels);
  }
}

// Root f frees f and d, then g frees g and c, since c waits for both roots. Two records are given,
// but the one for zz names no function of the program, so g stays without a record.
TEST(UsableAnalysis, RowsCarryTheRootsRecord) {
  Program p({{"f", true}, {"g", true}, {"c", false, {0, 1}}, {"d", false, {0}}}, {},
            {{"f", "call_expression", "x = total(1)", 7}, {"zz", "y", "", 9}});
  ASSERT_EQ(p.run(), Err::Ok);
  ASSERT_EQ(p.b.label_ranking.count, 2u);
  const LabelRank& first = p.b.label_ranking[0];
  // The label is the called name cut out of the excerpt, while the root's own row further down
  // keeps the cause as recorded.
  EXPECT_EQ(first.label, "total");
  EXPECT_EQ(first.first_root, "f");
  EXPECT_EQ(first.excerpt, "x = total(1)");
  EXPECT_EQ(first.roots, 1u);
  EXPECT_EQ(first.freed, 2u);
  EXPECT_EQ(first.line, 7u);
  // g has no record: its label is "unknown" and the texts from the record are empty.
  const LabelRank& second = p.b.label_ranking[1];
  EXPECT_EQ(second.label, "unknown");
  // The first root's name also comes from the record, so it is empty here although the root
  // ranking does name g.
  EXPECT_EQ(second.first_root, "");
  EXPECT_EQ(second.excerpt, "");
  EXPECT_EQ(second.line, 0u);
  EXPECT_EQ(second.freed, 2u);
  ASSERT_EQ(p.b.root_ranking.count, 2u);
  EXPECT_EQ(p.b.root_ranking[0].name, "f");
  EXPECT_EQ(p.b.root_ranking[0].cause, "call_expression");
  EXPECT_EQ(p.b.root_ranking[0].excerpt, "x = total(1)");
  EXPECT_EQ(p.b.root_ranking[0].line, 7u);
  EXPECT_EQ(p.b.root_ranking[1].name, "g");
  EXPECT_EQ(p.b.root_ranking[1].cause, "");
  EXPECT_EQ(p.b.root_ranking[1].line, 0u);
}

// For the cause call_expression the label is the word directly before the first parenthesis, with
// a leading @ kept. When no word stands there, as in "x = (1)", or there is no parenthesis, the
// cause itself is the label. Other causes are kept even if the excerpt holds a call.
TEST(UsableAnalysis, LabelsOfCallRefusals) {
  struct Case {
    const char* cause;
    const char* excerpt;
    const char* label;
  };
  const Case cases[] = {
      {"call_expression", "x = total(3) + y(2)", "total"},
      {"call_expression", "@at_1(x)", "@at_1"},
      {"call_expression", "x = (1)", "call_expression"},
      {"call_expression", "no parenthesis", "call_expression"},
      {"call_expression", "(x)", "call_expression"},
      {"something else", "total(1)", "something else"},
  };
  for (const Case& c : cases) {
    RefusalRecord r;
    r.cause = c.cause;
    r.excerpt = c.excerpt;
    EXPECT_EQ(usable_root_label(&r), c.label) << c.excerpt;
  }
  // A root without a record is passed as null.
  EXPECT_EQ(usable_root_label(nullptr), "unknown");
}

// With one bit for each root, 65 roots need a second 64-bit word, and r64 is the root whose bit
// lies in it. The root ranking is cut at 30 rows, while the label group still counts all the
// roots.
TEST(UsableAnalysis, SixtyFiveRootsTakeTwoWordsAndThirtyRows) {
  std::vector<std::string> names;
  for (int i = 0; i < 65; ++i) names.push_back("r" + std::to_string(i));
  std::vector<Fn> fns;
  // Fn keeps only the pointer, so `names` must be complete before this loop and must not change
  // while the functions are in use.
  for (const std::string& n : names) fns.push_back({n.c_str(), true});
  // The last root alone has two callers; a third caller shares it with the
  // root before.
  fns.push_back({"c1", false, {64}});
  fns.push_back({"c2", false, {64, 63}});
  fns.push_back({"c3", false, {64}});
  Program p(fns, {}, {});
  p.b.analysis_trace = 1;
  testing::internal::CaptureStderr();
  Err e = p.run();
  std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_EQ(e, Err::Ok);
  // Edges: four listed callees; rounds: one changing, one without change.
  EXPECT_TRUE(testing::internal::RE::FullMatch(trace, "  \\[rank\\] roots 65  words/set 2  edges 4  rounds 2  fixpoint [0-9]+ ms\n"))
      << trace;
  ASSERT_EQ(p.b.root_ranking.count, 30u);
  EXPECT_EQ(p.b.root_ranking[0].name, "r64");
  // These are r64 itself, c1 and c3; c2 still waits for r63.
  EXPECT_EQ(p.b.root_ranking[0].freed, 3u);
  EXPECT_EQ(p.b.root_ranking[1].name, "r63");
  EXPECT_EQ(p.b.root_ranking[1].freed, 2u);  // c2 counts once r64 is taken
  EXPECT_EQ(p.b.root_ranking[2].freed, 1u);
  // The roots left free one function each, so they follow in program order: rows 2 to 29 hold r0
  // to r27.
  EXPECT_EQ(p.b.root_ranking[2].name, "r0");
  EXPECT_EQ(p.b.root_ranking[29].name, "r27");
  ASSERT_EQ(p.b.label_ranking.count, 1u);
  EXPECT_EQ(p.b.label_ranking[0].label, "unknown");
  EXPECT_EQ(p.b.label_ranking[0].roots, 65u);
  // No records were given, so all roots share one label, and taking them together frees the 65
  // roots and their 3 callers.
  EXPECT_EQ(p.b.label_ranking[0].freed, 68u);
}

TEST(UsableAnalysis, NoTraceWithoutRootsOrWithoutTheFlag) {
  Program none({{"a"}}, {}, {});
  none.b.analysis_trace = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(none.run(), Err::Ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Here the trace flag stays off, but the root is ranked all the same.
  Program quiet({{"a", true}}, {}, {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(quiet.run(), Err::Ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet.b.root_ranking.count, 1u);
}

TEST(UsableAnalysis, ChangingRoundsStopAfterSixtyFour) {
  // A chain of 80 listed callees, each calling the one after it: every
  // round carries the root's bit one function further back.
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) names.push_back("f" + std::to_string(i));
  std::vector<Fn> fns;
  for (uint32_t i = 0; i < 80; ++i) {
    fns.push_back({names[i].c_str(), i == 79});
    // Function i calls i + 1 and only the last one is a root, so a full spread to f0 would take 79
    // changing rounds. The bound ends the rounds earlier, and the analysis still returns Ok.
    if (i < 79) fns.back().callees = {i + 1};
  }
  Program p(fns, {}, {});
  p.b.analysis_trace = 1;
  testing::internal::CaptureStderr();
  ASSERT_EQ(p.run(), Err::Ok);
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("  rounds 65  "), std::string::npos) << trace;
}

TEST(UsableAnalysis, RunningOutOfMemoryIsReported) {
  // Each round lets one more allocation succeed, until the analysis gets through. The bound below
  // keeps the test from looping forever if it never does.
  for (int64_t fail = 0;; ++fail) {
    ASSERT_LT(fail, 1000);
    Program p({{"A", true}, {"B", true}, {"h", false, {0, 1}}}, {}, {{"A", "x", "", 1}});
    propagate_unusable(p.b);
    // Set only after the program is built and the flag is spread, so that the failure falls within
    // the ranking.
    p.heap.fail_after = fail;
    Err e = rank_usable_roots(p.b);
    if (e == Err::Ok) break;
    EXPECT_EQ(e, Err::OutOfMemory);
  }
}

}  // namespace
}  // namespace vesk
