// Applying insertions: the order at one position, the one copy, the
// acceptance of the new parse and the merge into the position table.
#include "tests/lifts/lift_test_support.h"

namespace vesk {
namespace {

// Runs sets of text insertions through apply_insertions_and_reparse and checks the new text, the
// new position table and whether the result was accepted. A table of cases covers order and
// position mapping; the other tests cover error counts, keyword case and failing memory. Each test
// parses a text, fills an InsertionList and applies it. The input tree and the new one are
// separate, and the fixture deletes both at the end.
struct InsertionCase {
  const char* name;
  std::string text;
  // An entry holds a position in the text as first read and the length of the stretch inserted
  // there. Insertions instead use positions in the current text, which already contains those
  // stretches.
  std::vector<PositionEntry> old_table;
  std::vector<TextInsertion> insertions;  // in the order the pass added them
  bool applied;
  std::string new_text;                   // when applied
  std::vector<PositionEntry> new_table;   // when applied
};

// Mapping an insertion back takes off the stretches before it: with {20, 2} in the table, position
// 30 becomes 28. A position right after a stretch maps to where the stretch stands, so 18 after
// {12, 6} becomes 12. One inside a stretch adds no entry: 2 bytes at 8 turn {6, 6} into {6, 8},
// and 18 then maps to 12. Position 6 of a 6-byte text is its end and valid, while 7 is refused.
std::vector<InsertionCase> insertion_cases() {
  const std::string six_lines = "x = 1\nx = 1\nx = 1\nx = 1\nx = 1\nx = 1\n";  // 36 bytes
  return {
      {"at the start", "x = 1\n", {}, {{"y = 2\n", 0, kOpeningInsertion}}, true, "y = 2\nx = 1\n", {{0, 6}}},
      {"at the end", "x = 1\n", {}, {{"y = 2\n", 6, kOpeningInsertion}}, true, "x = 1\ny = 2\n", {{6, 6}}},
      {"closing before opening at one position",
       "x = 1\n",
       {},
       {{"a = 1\n", 0, kOpeningInsertion}, {"b = 2\n", 0, kClosingInsertion}},
       true,
       "b = 2\na = 1\nx = 1\n",
       {{0, 6}, {0, 6}}},
      {"two openings keep their order",
       "x = 1\n",
       {},
       {{"a = 1\n", 0, kOpeningInsertion}, {"b = 2\n", 0, kOpeningInsertion}},
       true,
       "a = 1\nb = 2\nx = 1\n",
       {{0, 6}, {0, 6}}},
      {"empty texts are parentheses",
       "not a = b",
       {},
       {{{}, 9, kClosingInsertion}, {{}, 4, kOpeningInsertion}},
       true,
       "not (a = b)",
       {{4, 1}, {9, 1}}},
      {"an old entry before the insertion shifts it back",
       six_lines,
       {{20, 2}},
       {{"y = 2\n", 30, kOpeningInsertion}},
       true,
       six_lines.substr(0, 30) + "y = 2\n" + six_lines.substr(30),
       {{20, 2}, {28, 6}}},
      {"an old stretch starting at the insertion follows it",
       six_lines,
       {{12, 6}},
       {{"y = 2\n", 12, kOpeningInsertion}},
       true,
       six_lines.substr(0, 12) + "y = 2\n" + six_lines.substr(12),
       {{12, 6}, {12, 6}}},
      {"an insertion right after an old stretch maps to its position",
       six_lines,
       {{12, 6}},
       {{"y = 2\n", 18, kOpeningInsertion}},
       true,
       six_lines.substr(0, 18) + "y = 2\n" + six_lines.substr(18),
       {{12, 6}, {12, 6}}},
      {"an insertion inside an old stretch lengthens it",
       "x = 1\nx = 1\nx = 1\n",
       {{6, 6}},
       {{"  ", 8, kOpeningInsertion}, {"y = 1\n", 18, kOpeningInsertion}},
       true,
       "x = 1\nx   = 1\nx = 1\ny = 1\n",
       {{6, 8}, {12, 6}}},
      {"a clean text that would break is left alone", "x = 1\n", {}, {{{}, 0, kOpeningInsertion}}, false, "", {}},
      {"a position past the end is refused", "x = 1\n", {}, {{"y", 7, kOpeningInsertion}}, false, "", {}},
  };
}

class Insertions : public LiftTest {};

TEST_F(Insertions, EdgeCasesOfOnePass) {
  for (const InsertionCase& c : insertion_cases()) {
    SCOPED_TRACE(c.name);
    ParsedSource current = parse(c.text);
    own(current.tree);
    // The table is borrowed from the case, which outlives the call because the loop keeps the
    // returned vector alive.
    current.positions = c.old_table.data();
    current.position_count = c.old_table.size();
    InsertionList list;
    for (const TextInsertion& i : c.insertions) ASSERT_TRUE(list.push(allocator(), i));
    ParsedSource out;
    bool applied = apply_insertions_and_reparse(allocator(), parser_, current, false, list, &out);
    ASSERT_EQ(applied, c.applied);
    if (!applied) {
      // A refused pass must leave no tree behind, since nothing here would delete it.
      EXPECT_EQ(out.tree, nullptr);
      continue;
    }
    own(out.tree);
    // The pass leaves the old tree to its owner. If both were the same tree, the fixture would
    // delete it twice.
    EXPECT_NE(out.tree, current.tree);
    EXPECT_EQ(std::string(out.text), c.new_text);
    EXPECT_EQ(std::vector<PositionEntry>(out.positions, out.positions + out.position_count), c.new_table);
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(out.tree)));
  }
}

// A text that already fails to parse may still be lifted, but never made
// worse: a pass that adds an error elsewhere is dropped although both trees
// have errors; one that keeps the count stands.
TEST_F(Insertions, ErrorsAreCountedNotFlagged) {
  const std::string text = "x = )\ny = 2\nz = 3\n";
  ParsedSource current = parse(text);
  own(current.tree);
  const uint64_t before = count_parse_errors(current.tree);
  ASSERT_GE(before, 1u);

  InsertionList worse;
  // Byte 12 is the start of the third line, well away from the error on the first, so the stray
  // bracket is an error of its own.
  ASSERT_TRUE(worse.push(allocator(), TextInsertion{"]", 12, kOpeningInsertion}));
  {
    // The premise: the new text holds more errors than the old one.
    std::string broken = text.substr(0, 12) + "]" + text.substr(12);
    ParsedSource probe = parse(broken);
    own(probe.tree);
    ASSERT_GT(count_parse_errors(probe.tree), before);
  }
  ParsedSource out;
  EXPECT_FALSE(apply_insertions_and_reparse(allocator(), parser_, current, false, worse, &out));

  InsertionList harmless;
  // The text is 18 bytes long, so this appends a valid line and the old error is the only one
  // left.
  ASSERT_TRUE(harmless.push(allocator(), TextInsertion{"w = 4\n", 18, kOpeningInsertion}));
  ASSERT_TRUE(apply_insertions_and_reparse(allocator(), parser_, current, false, harmless, &out));
  own(out.tree);
  EXPECT_EQ(count_parse_errors(out.tree), before);
  EXPECT_EQ(std::string(out.text), text + "w = 4\n");
}

TEST_F(Insertions, CountsNothingInACleanTree) {
  ParsedSource clean = parse("if a see 1 ok\n");
  own(clean.tree);
  EXPECT_EQ(count_parse_errors(clean.tree), 0u);
  ParsedSource broken = parse("x = )\ny = 2\nz = ]\n");
  own(broken.tree);
  // The bound is a minimum because the parser's error recovery decides how many nodes the two
  // broken lines produce.
  EXPECT_GE(count_parse_errors(broken.tree), 2u);
}

// The re-parse reads Ziri text as the first parse did: a capitalised keyword
// that a pass moves stays a keyword; Vantra text stays verbatim.
TEST_F(Insertions, ReparsesLikeTheFirstParse) {
  ParsedSource ziri = parse("If a See 1 Ok\n");
  own(ziri.tree);
  InsertionList list;
  // The 6 inserted bytes move the capitalised If from position 0 to 6, so the new parse has to
  // recognise it again.
  ASSERT_TRUE(list.push(allocator(), TextInsertion{"x = 1\n", 0, kOpeningInsertion}));
  ParsedSource out;
  ASSERT_TRUE(apply_insertions_and_reparse(allocator(), parser_, ziri, false, list, &out));
  own(out.tree);
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(out.tree)));
  EXPECT_EQ(out.text.size(), 6 + 14u);
}

TEST_F(Insertions, RunsOutOfMemoryQuietly) {
  // The hooks refuse to allocate, resize or move, and freeing does nothing. Only the call under
  // test gets them: the parse and the list use the arena, so the failure falls inside the pass.
  const AllocatorHooks failing = {
      [](void*, uint64_t, uint8_t, uintptr_t) -> void* { return nullptr; },
      [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
      [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
      [](void*, void*, uint64_t, uint8_t, uintptr_t) {},
  };
  ParsedSource current = parse("not a = b");
  own(current.tree);
  InsertionList list;
  ASSERT_TRUE(list.push(allocator(), TextInsertion{{}, 4, kOpeningInsertion}));
  ASSERT_TRUE(list.push(allocator(), TextInsertion{{}, 9, kClosingInsertion}));
  ParsedSource out;
  EXPECT_FALSE(apply_insertions_and_reparse(AllocatorRef{nullptr, &failing}, parser_, current, false, list, &out));
  EXPECT_EQ(out.tree, nullptr);
  // The input must still be usable after the failure, with neither parenthesis written into it.
  EXPECT_EQ(std::string(current.text), "not a = b");
}

}  // namespace
}  // namespace vesk
