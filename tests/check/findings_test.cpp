// Findings and the rule catalogue: the 45 rules, their severities, their
// explanation texts byte for byte, and the findings list.
#include "check/findings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "check_test_support.h"

namespace vesk {
namespace {

// Pins the rule catalogue, the explanation catalogue and the list that collects findings. An
// Explanation key leads to an entry with a text, a severity and a rule, and that rule leads to its
// id, so the catalogue tests follow these links and check both ends. The list tests raise findings
// through the same keys and check order, severity, positions and memory. Each list is released
// with the heap that filled it.
#define EM "\xE2\x80\x94"

TEST(RuleCatalogue, HasFortyFiveRulesWithTheSeveritySplit) {
  ASSERT_EQ(kRuleCount, 45u);
  std::map<RuleSeverity, int> split;
  std::set<std::string_view> ids;
  for (const RuleEntry& r : kRuleCatalogue) {
    ++split[r.severity];
    ids.insert(r.id);
    EXPECT_EQ(r.id.substr(0, 5), "vesk/") << r.id;
    // The search starts at 5, just past "vesk/", because the slash is not among the allowed
    // characters. npos then means that the rest of the id holds only lowercase letters and
    // hyphens.
    EXPECT_EQ(r.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 5), std::string_view::npos) << r.id;
  }
  // The set drops repeated ids, so 45 entries here mean that no two rules share one.
  EXPECT_EQ(ids.size(), 45u);
  EXPECT_EQ(split[RuleSeverity::error], 23);
  EXPECT_EQ(split[RuleSeverity::warn], 10);
  EXPECT_EQ(split[RuleSeverity::perf], 3);
  EXPECT_EQ(split[RuleSeverity::note], 5);
  EXPECT_EQ(split[RuleSeverity::adv], 2);
  // The six groups add up to the whole catalogue: 23 + 10 + 3 + 5 + 2 + 2 = 45. A rule moved to
  // another severity therefore changes two of these numbers.
  EXPECT_EQ(split[RuleSeverity::per_site], 2);
  EXPECT_EQ(rule_entry(RuleId::TypeHintsMissing).severity, RuleSeverity::per_site);
  EXPECT_EQ(rule_entry(RuleId::TypeDuplicateFunc).severity, RuleSeverity::per_site);
}

TEST(RuleCatalogue, EveryRuleHasItsExplanationsAndTheirSeverities) {
  // Explanations per rule: two messages for several rules, four for
  // type-arity, a closed-world text for four rules, the empty note of a
  // duplicate.
  const std::map<std::string_view, int> several = {
      {"vesk/global-restored-by-hand", 2}, {"vesk/string-escape", 2},     {"vesk/exit-outside-loop", 2},
      {"vesk/unknown-class", 3},           {"vesk/unknown-package", 2},   {"vesk/type-not-a-hint", 2},
      {"vesk/type-declared-conflict", 2},  {"vesk/type-hints-missing", 2}, {"vesk/undefined-function", 2},
      {"vesk/type-arity", 4},              {"vesk/type-duplicate-func", 2}, {"vesk/uninitialized-variable", 2},
  };
  std::map<std::string_view, int> count;
  for (const ExplanationEntry& e : kExplanationCatalogue) {
    const RuleEntry& rule = rule_entry(e.rule);
    ++count[rule.id];
    if (rule.severity != RuleSeverity::per_site) {
      // The two severities are different enum types, so they are compared by number. This works
      // only while both enums give error, warn, perf, note and adv the same values; a new value
      // has to go into both at the same place.
      EXPECT_EQ(uint8_t(e.severity), uint8_t(rule.severity)) << rule.id;
    }
  }
  // The total follows from the map above: 45 rules with one explanation each, plus 15 extra ones,
  // which are three for type-arity, two for unknown-class and one for each of the other ten rules
  // listed.
  EXPECT_EQ(kExplanationCount, 60u);
  for (const RuleEntry& r : kRuleCatalogue) {
    auto it = several.find(r.id);
    // Indexing creates a zero for a rule that no explanation names, so such a rule fails here
    // instead of being passed over.
    EXPECT_EQ(count[r.id], it == several.end() ? 1 : it->second) << r.id;
  }
  // The loop above skips per_site rules, as they have no severity of their own to compare with.
  // Their four explanations are checked one by one instead.
  EXPECT_EQ(explanation_entry(Explanation::TypeHintsMissingNote).severity, Severity::note);
  EXPECT_EQ(explanation_entry(Explanation::TypeHintsMissingError).severity, Severity::error);
  EXPECT_EQ(explanation_entry(Explanation::TypeDuplicateFunc).severity, Severity::error);
  EXPECT_EQ(explanation_entry(Explanation::TypeDuplicateFuncNote).severity, Severity::note);
  EXPECT_EQ(explanation_entry(Explanation::TypeDuplicateFuncNote).text, "");
}

// The expected texts are written out in full, so a change to a catalogue text needs the same
// change here. EM stands for the three UTF-8 bytes of the em dash and is joined to its neighbours
// by literal concatenation. The string-escape row is a raw literal because its text shows
// backslashes and quotes as they are.
TEST(RuleCatalogue, TextsAreByteForByte) {
  const char* const kClosed =
      "Checked CLOSED (`vesk check --closed`): eval, loadlib and admissions do not keep this rule silent, and a "
      "native counts only when --natives names it. So this is a claim about what the unit DEFINES, not a proof of a "
      "run-time error on Ziri, where a native or an eval could still supply the name.";
  // Four rules share kClosed word for word, so an edit to the closed-world text must reach all
  // four catalogue entries.
  struct Row {
    Explanation key;
    const char* rule;
    const char* text;
  } rows[] = {
      {Explanation::RefusedForm, "vesk/refused-form",
       "The compiler refuses this form and does not compile the statement: a run stops at this line, or raises when "
       "the function that holds it is called. The run gives the same line and the same words."},
      {Explanation::VarptrInLoop, "vesk/varptr-in-loop",
       "varptr costs ~790 ns per call " EM " 12x an ordinary function call " EM
       " because it does a name lookup and builds a C-pointer list. Take the pointer once, outside the loop. See "
       "FINDINGS F-4."},
      {Explanation::ExitBadDepth, "vesk/exit-bad-depth",
       "The number names how many enclosing loops to leave, and there are not that many here. Ziri checks the range "
       "only at RUNTIME, so this ships silently in an untaken branch. Counted lexically " EM
       " `exit` cannot leave loops that live in a caller. See FINDINGS F-45."},
      {Explanation::ExitOutsideLoopLoop, "vesk/exit-outside-loop",
       "Ziri only checks this at RUNTIME, so it ships silently inside a branch that tests never take. `loop` does "
       "not cross a call boundary either " EM " the loop context is the executing function's own. See FINDINGS F-45."},
      {Explanation::TextRunAsCode, "vesk/text-run-as-code",
       "Text built at run time and run as code is the injection shape fvrlib closed at 7 sites on 2026-10-22 (R17). "
       "Pass the text through a validator in this body -- name it to the checker with --validators=Name -- or judge "
       "it with something that does not run it. A validator in the CALLER is not seen: the body that runs the text "
       "is the one that must have checked it (D52, A5)."},
      {Explanation::StringEscapeTwoLiterals, "vesk/string-escape",
       R"(Ziri has no escape sequences (FINDINGS F-55). `"a\" + "b\"` was meant to be one string, a" + "b; it parses as the two literals a\ and b\, concatenates to a\b\, and raises nothing. A SINGLE literal ending in a backslash is not reported -- "C:\GitHub\" is an ordinary path. Build the string with VntStr() from vesk/str.zuze, which decodes \q, \n, \t and \xNN at run time and which `vantra expand` folds away.)"},
      {Explanation::DefaultMissingValue, "vesk/default-missing-value",
       "A default without a value cannot be filled in at a call site."},
      {Explanation::TypeArityThisFile, "vesk/type-arity",
       "Ziri checks arity even though it does not check types: R19 is 'Calling function with less number of "
       "parameters', R20 'with extra'. Ziri has no default parameters, so the count is exact. The definition is in "
       "this file and before the first class, so this call cannot be reaching a different one."},
      {Explanation::UnknownClassClosed, "vesk/unknown-class", kClosed},
      {Explanation::UnknownPackageClosed, "vesk/unknown-package", kClosed},
      {Explanation::UndefinedFunctionClosed, "vesk/undefined-function", kClosed},
      {Explanation::UninitializedVariableClosed, "vesk/uninitialized-variable", kClosed},
      {Explanation::TypeDuplicateFuncNote, "vesk/type-duplicate-func", ""},
  };
  for (const Row& r : rows) {
    const ExplanationEntry& e = explanation_entry(r.key);
    EXPECT_EQ(rule_entry(e.rule).id, r.rule);
    EXPECT_EQ(e.text, r.text) << r.rule;
  }
  EXPECT_EQ(explanation_entry(Explanation::UninitializedVariableClosed).severity, Severity::warn);
}

TEST(RuleCatalogue, SeverityWordsAreTheOnesTheOutputPrints) {
  EXPECT_EQ(severity_name(Severity::error), "error");
  EXPECT_EQ(severity_name(Severity::warn), "warn");
  EXPECT_EQ(severity_name(Severity::perf), "perf");
  EXPECT_EQ(severity_name(Severity::note), "note");
  EXPECT_EQ(severity_name(Severity::adv), "adv");
  // The numbers matter as well as the words, since an earlier test compares severities by value.
  EXPECT_EQ(uint8_t(Severity::error), 0);
  EXPECT_EQ(uint8_t(Severity::adv), 4);
}

TEST(FindingsList, KeepsEveryFindingInOrderAsItGrows) {
  test::FailingHeap heap;
  FindingsList list = make_findings_list(heap.ref());
  // Forty is a size that the growth reaches exactly: the 27th finding finds 26 places full and
  // makes 26 + 13 + 1 = 40, and the last finding fills them.
  for (uint32_t i = 0; i < 40; ++i) {
    // Two findings of one rule, file and position are both kept.
    ASSERT_EQ(raise_finding(list, heap.ref(), Explanation::EmptyCatch, "a.zuze", 3, 1, {"same"}), Err::Ok);
  }
  ASSERT_EQ(list.count, 40u);
  // Half again plus one each time it is full: 1, 2, 4, 7, 11, 17, 26, 40.
  EXPECT_EQ(list.capacity, 40u);
  for (uint64_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.items[i].rule, "vesk/empty-catch");
    EXPECT_EQ(list.items[i].message, "same");
    EXPECT_EQ(list.items[i].severity, Severity::warn);
  }
  release_findings_list(list, heap.ref());
  // Zero live blocks show that the release gave back the array and whatever raise_finding
  // allocated for the messages.
  EXPECT_EQ(heap.live, 0);
}

// Both findings belong to one rule but come from two explanations, so their severities differ.
// Code that needs the severity of a finding must read it from the finding, not look it up through
// the rule.
TEST(FindingsList, TheSeverityIsTheFindingsNotTheRules) {
  test::FailingHeap heap;
  FindingsList list = make_findings_list(heap.ref());
  ASSERT_EQ(raise_finding(list, heap.ref(), Explanation::TypeDuplicateFunc, "m.zuze", 1, 1, {"dup"}), Err::Ok);
  ASSERT_EQ(raise_finding(list, heap.ref(), Explanation::TypeDuplicateFuncNote, "m.zuze", 1, 1, {"here"}), Err::Ok);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.items[0].severity, Severity::error);
  EXPECT_EQ(list.items[1].severity, Severity::note);
  EXPECT_EQ(list.items[1].rule, "vesk/type-duplicate-func");
  EXPECT_TRUE(list.items[1].explanation.empty());  // a valid finding without explanation
  release_findings_list(list, heap.ref());
}

TEST(FindingsList, OutOfMemoryLeavesTheListAsItWas) {
  test::FailingHeap heap;
  FindingsList list = make_findings_list(heap.ref());
  ASSERT_EQ(add_finding(list, heap.ref(), make_finding(Explanation::Unparsed, "a.zuze", "first", 1, 1)), Err::Ok);
  // The first finding left a capacity of one, so adding the second must grow the array, and that
  // very next request is the one set to fail.
  heap.fail_at = heap.requests + 1;
  Finding second = make_finding(Explanation::Unparsed, "a.zuze", "second", 2, 1);
  EXPECT_EQ(add_finding(list, heap.ref(), second), Err::OutOfMemory);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.items[0].message, "first");
  // A message that cannot be made is no silent finding either.
  EXPECT_EQ(raise_finding(list, heap.ref(), Explanation::Unparsed, "a.zuze", 3, 1, {"third"}), Err::OutOfMemory);
  // The failure setting is still in place for the raise above, which must report the error and add
  // nothing.
  EXPECT_EQ(list.count, 1u);
  heap.fail_at = 0;
  release_findings_list(list, heap.ref());
  EXPECT_EQ(heap.live, 0);
}

TEST(FindingsList, ColumnsCountBytes) {
  // "€" is three bytes: the name after it starts three columns further on
  // than a one-byte character would put it.
  test::ParsedFile file("u.zuze", "x = \"\xE2\x82\xAC\" + y\nz = \"e\" + y\n");
  std::vector<SourceNode> names;
  for (SourceNode n : test::all_nodes_in_order(file.root())) {
    if (node_type_name(n) == "identifier" && node_text(n) == "y") names.push_back(n);
  }
  ASSERT_EQ(names.size(), 2u);
  test::FailingHeap heap;
  FindingsList list = make_findings_list(heap.ref());
  for (const SourceNode& n : names) {
    // This variant takes the position from the node itself, so the node's tree, owned by file, has
    // to be alive here.
    ASSERT_EQ(raise_finding_at(list, heap.ref(), Explanation::Unparsed, "u.zuze", n, {"y"}), Err::Ok);
  }
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.items[0].line, 1u);
  EXPECT_EQ(list.items[0].column, 13u);
  EXPECT_EQ(list.items[1].line, 2u);
  EXPECT_EQ(list.items[1].column, 11u);
  release_findings_list(list, heap.ref());
}

}  // namespace
}  // namespace vesk
