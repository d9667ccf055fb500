// The lift passes, each through the driver on small Ziri texts: what text
// they insert, and where they must leave a text alone.
#include <unistd.h>

#include <cstdio>

#include "front/vantra/lift_symbols.h"
#include "platform/env_settings.h"
#include "tests/lifts/lift_test_support.h"

namespace vesk {
namespace {

// Runs small texts through the lowering driver and compares the result, then tests the helpers
// behind the passes directly. Most tests call lower(), which parses a text, applies the passes and
// returns the final text with its position table; the helper tests parse a text and inspect its
// nodes. Annotations and refusals are kept outside the fixture under the file path, so tests that
// set them use paths of their own. The trace flag is shared too and is switched off after use.
struct LiftCase {
  const char* name;
  std::string source;
  std::string lowered;  // the text after lowering ("" = unchanged)
};

// The same words can be lifted or left depending on where they stand. In a condition, not a = b is
// a comparison and gets parentheses, but as a whole statement line it is an assignment and stays.
// For catch, within and using, the name or assignment must be on the keyword's row. Of six nots in
// a row, the outer four get parentheses and the inner two stay as they are.
std::vector<LiftCase> lift_cases() {
  return {
      // not
      {"not a = b in a condition", "if not a = b see 1 ok\n", "if not (a = b) see 1 ok\n"},
      {"not over an arithmetic chain", "if not a + 1 > b see 1 ok\n", "if not (a + 1 > b) see 1 ok\n"},
      {"not a and b stays", "if not a and b see 1 ok\n", ""},
      {"bang", "if !a = b see 1 ok\n", "if !(a = b) see 1 ok\n"},
      {"not a = b and c", "if not a = b and c see 1 ok\n", "if not (a = b) and c see 1 ok\n"},
      {"in a while condition", "while not i = 3 i++ end\n", "while not (i = 3) i++ end\n"},
      {"a statement line with = is an assignment", "not a = b\n", ""},
      {"an indented statement line too", "func f\n\t  not a = b\n", ""},
      {"a statement line without = is lifted", "not a + b\n", "not (a + b)\n"},
      {"nothing in a comment", "x = 1 # Nothing to do\n", ""},
      {"not of a parenthesised comparison stays", "if not (a = b) see 1 ok\n", ""},
      {"four applied walks at most",
       "if not not not not not not a = b see 1 ok\n",
       "if not (not (not (not (not not a = b)))) see 1 ok\n"},
      {"a capitalised Not of Ziri", "If Not a = b See 1 Ok\n", "if not (a = b) see 1 ok\n"},
      // catch
      {"catch e binds e", "try\n  x = 1\ncatch e\n  ? e\ndone\n", "try\n  x = 1\ncatch (e)\n  ? e\ndone\n"},
      {"catch e with a comment before the body",
       "try\n  x = 1\ncatch e # the error\n  ? e\ndone\n",
       "try\n  x = 1\ncatch (e) # the error\n  ? e\ndone\n"},
      {"e on the next line is a statement", "try\n  x = 1\ncatch\n  e\ndone\n", ""},
      {"catch e.msg is not a binding", "try\n  x = 1\ncatch e.msg\ndone\n", ""},
      {"catch (e) is already bound", "try\n  x = 1\ncatch (e)\n  ? e\ndone\n", ""},
      // within and using
      {"a within block", "within $g = 2\n  see $g\nend\n", "try within $g = 2\n  see $g\nfinally end\n"},
      {"a using block closed by done", "using r = 1\n  see r\ndone\n", "try using r = 1\n  see r\nfinally done\n"},
      {"the assignment on the next row", "within\n$g = 2\n  see $g\nend\n", ""},
      {"an if inside the block",
       "within $g = 2\n  if x see 1 ok\n  see 2\nend\n",
       "try within $g = 2\n  if x see 1 ok\n  see 2\nfinally end\n"},
      // endfunc closes the block (see BlockEvents), but a try cannot end in
      // endfunc: the re-parse would add an error, so the text stays.
      {"endfunc is no closer of a try", "func f\n  within $g = 1\n  see 1\nendfunc\n", ""},
      {"a block never closed", "within $g = 1\nsee 1\n", ""},
      {"a closer that closes nothing", "end\nx = 1\n", ""},
      {"Using in a comment", "# Using the tools\nx = 1\n", ""},
      {"within in a string", "see \"within x = 1\"\nend\n", ""},
      // every pass on one file, in order
      {"all passes",
       "within $g = 1\n  try\n    if not a = b see 1 ok\n  catch e\n    ? e\n  done\nend\n",
       "try within $g = 1\n  try\n    if not (a = b) see 1 ok\n  catch (e)\n    ? e\n  done\nfinally end\n"},
  };
}

class Passes : public LiftTest {};

TEST_F(Passes, LowerZiriTexts) {
  for (const LiftCase& c : lift_cases()) {
    SCOPED_TRACE(c.name);
    Lowered out = lower(c.source, "case.zuze");
    std::string expected = c.lowered.empty() ? std::string(c.source) : c.lowered;
    EXPECT_EQ(out.text, expected);
    if (c.lowered.empty()) {
      // Comparing the text alone would miss a table entry left over from a pass that was dropped.
      EXPECT_TRUE(out.positions.empty());
    }
  }
}

// The table grows by one entry per inserted stretch, in the positions of the
// text as read, whatever the number of passes that inserted them.
TEST_F(Passes, TableMapsBackToTheTextAsRead) {
  const std::string source = "within $g = 1\n  if not a = b see 1 ok\nend\n";
  Lowered out = lower(source, "table.zuze");
  ASSERT_EQ(out.text, "try within $g = 1\n  if not (a = b) see 1 ok\nfinally end\n");
  // Positions count bytes of the source, not of the lowered text. The first line is 14 bytes, so a
  // stands at 23, the space after b at 28 and end at 38. The lengths are those of "try ", the two
  // parentheses and "finally ".
  std::vector<PositionEntry> expected = {{0, 4}, {23, 1}, {28, 1}, {38, 8}};
  EXPECT_EQ(out.positions, expected);
  // Removing the stretches gives back the text as read.
  std::string back;
  size_t from = 0;
  uint64_t sum = 0;
  // Adding the lengths of the earlier stretches turns a source position into one in the lowered
  // text. For {23, 1} the sum is 4, so the opening parenthesis is at 27 and copying goes on from
  // 28. The sum may grow only after from is set, or the entry's own length would count twice.
  for (const PositionEntry& e : out.positions) {
    back += out.text.substr(from, e.position + sum - from);
    from = e.position + sum + e.length;
    sum += e.length;
  }
  back += out.text.substr(from);
  EXPECT_EQ(back, source);
}

TEST_F(Passes, LoweredTreeHasNoNewErrors) {
  for (const LiftCase& c : lift_cases()) {
    SCOPED_TRACE(c.name);
    ParsedSource first = parse(c.source);
    own(first.tree);
    uint64_t before = count_parse_errors(first.tree);
    Lowered out = lower(c.source, "case.zuze");
    // Some sources may not parse cleanly even before lowering, so only those that did must come
    // out without errors.
    if (before == 0) {
      EXPECT_FALSE(out.has_error);
    }
  }
}

struct EventCase {
  const char* name;
  std::string source;
  // The position is the byte where the opening or closing word starts.
  std::vector<std::pair<uint32_t, uint32_t>> events;  // position, kind
};

TEST_F(Passes, BlockEvents) {
  // Events are a plain list in text order and are not paired here: a closer is reported even when
  // nothing is open, as with the end at 14. The if at 16 has its own closer, the ok at 27, which
  // leaves the end at 38 for the within block. A func reports no opener, nor does a within whose
  // assignment is on the next row.
  const std::vector<EventCase> cases = {
      {"an if inside a within block",
       "within $g = 2\n  if x see 1 ok\n  see 2\nend\n",
       {{0, kWithinUsingOpener}, {16, kBlockOpener}, {27, kBlockCloser}, {38, kBlockCloser}}},
      {"endfunc closes the innermost block",
       "func f\n  within $g = 1\n  see 1\nendfunc\n",
       {{9, kWithinUsingOpener}, {31, kBlockCloser}}},
      {"the assignment on the next row", "within\n$g = 2\nend\n", {{14, kBlockCloser}}},
      {"done as a token and as a statement",
       "try\n x = 1\ncatch\ndone\ndone\n",
       {{0, kBlockOpener}, {17, kBlockCloser}, {22, kBlockCloser}}},
      {"nothing in strings and comments", "see \"within x = 1 end\" # using y = 2\n", {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedSource p = parse(c.source);
    own(p.tree);
    ArenaList<LiftEvent> events;
    ASSERT_EQ(collect_block_events(allocator(), SourceNode{ts_tree_root_node(p.tree), p.text}, &events), ErrorCode::Ok);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const LiftEvent& e : events) got.emplace_back(e.position, e.kind);
    EXPECT_EQ(got, c.events);
  }
}

// Every kind and token the passes compare is one the grammar knows.
TEST_F(Passes, SymbolsAreFound) {
  const LiftSymbols& s = lift_symbols();
  // The struct is read as an array of symbols, so it may hold nothing but TSSymbol fields, and
  // expression_statement has to stay the first of them.
  const TSSymbol* first = &s.expression_statement;
  const size_t count = sizeof(LiftSymbols) / sizeof(TSSymbol);
  // Tree-sitter reserves symbol 0 for the end of input, and its lookup by name returns 0 for a
  // name the grammar lacks.
  for (size_t i = 0; i < count; ++i) EXPECT_NE(first[i], 0) << "symbol " << i;
  // The two spellings of the operator are separate tokens, so a pass has to compare against both.
  EXPECT_NE(s.bang, s.not_word);
}

// The tests of tree shapes the passes and the compiler share.
TEST_F(Passes, ShapeTests) {
  EXPECT_TRUE(is_block_statement("if_statement"));
  EXPECT_TRUE(is_block_statement("switch_statement"));
  EXPECT_FALSE(is_block_statement("function_definition"));
  EXPECT_FALSE(is_block_statement("catch_clause"));

  ParsedSource p = parse("within $g = 1 # c\nusing\nr = 2\nx = 1 y = 2\n");
  own(p.tree);
  SourceNode root{ts_tree_root_node(p.tree), p.text};
  std::vector<SourceNode> statements;
  for (SourceNode c : named_children(root)) statements.push_back(c);
  // Guards the indexing below. The keyword and its assignment are separate sibling statements, and
  // the comment takes an index as well.
  ASSERT_GE(statements.size(), 6u);
  EXPECT_EQ(node_text(match_within_using(statements[0])), "within");
  EXPECT_TRUE(is_assignment_on_same_line(statements[0], statements[1]));
  // statements[2] is the comment.
  EXPECT_EQ(node_text(match_within_using(statements[3])), "using");
  EXPECT_FALSE(is_assignment_on_same_line(statements[3], statements[4]));
  // An ordinary statement gives a null node, so callers have to test for that before using the
  // result.
  EXPECT_TRUE(ts_node_is_null(match_within_using(statements[4]).node));
}

TEST_F(Passes, BindingAndEqualsTests) {
  ParsedSource p = parse("x = a + b\nif a and b see 1 ok\nx += 1\n");
  own(p.tree);
  SourceNode root{ts_tree_root_node(p.tree), p.text};
  std::vector<SourceNode> nodes;
  walk_named_below(root, [&](const SourceNode& n) {
    nodes.push_back(n);
    // Returning true lets the walk go on into the node's children, which is how the sum inside the
    // assignment is reached.
    return true;
  });
  // The text is compared along with the type because several nodes share a type. A miss is
  // reported as a failure and gives an empty node.
  auto find = [&](std::string_view type, std::string_view text) {
    for (const SourceNode& n : nodes) {
      if (node_type_name(n) == type && node_text(n) == text) return n;
    }
    ADD_FAILURE() << "no " << type << " " << text;
    return SourceNode{};
  };
  SourceNode assignment = find("assignment_expression", "x = a + b");
  SourceNode sum = find("binary_expression", "a + b");
  SourceNode conjunction = find("binary_expression", "a and b");
  SourceNode compound = find("assignment_expression", "x += 1");
  // A plain = counts as tighter than not because a comparison in a condition has the same node
  // type as an assignment. The compound += shares that type but must not count.
  EXPECT_TRUE(binds_tighter_than_not(assignment));
  EXPECT_TRUE(binds_tighter_than_not(sum));
  EXPECT_FALSE(binds_tighter_than_not(conjunction));
  EXPECT_FALSE(binds_tighter_than_not(compound));
  EXPECT_TRUE(holds_equals_sign(assignment, 0));
  EXPECT_FALSE(holds_equals_sign(sum, 0));
  // The second argument is the depth already reached. At 65 the search has gone past its bound and
  // answers yes without looking, although this sum holds no equals sign.
  EXPECT_TRUE(holds_equals_sign(sum, 65));
  EXPECT_EQ(node_text(first_non_comment_child(sum)), "a");
}

TEST_F(Passes, DeepChainCountsAsHoldingEquals) {
  std::string chain = "a";
  // Each round wraps the chain in one more binary expression, so the leftmost a ends up 70 levels
  // down, deeper than the search goes.
  for (int i = 0; i < 70; ++i) chain += " + a";
  ParsedSource p = parse(chain + "\n");
  own(p.tree);
  SourceNode root{ts_tree_root_node(p.tree), p.text};
  SourceNode statement = first_non_comment_child(root);
  SourceNode top = first_non_comment_child(statement);
  ASSERT_EQ(node_type_name(top), "binary_expression");
  EXPECT_TRUE(holds_equals_sign(top, 0));
  // The same statement line beginning with not is then not lifted.
  Lowered out = lower("not " + chain + "\n", "deep.zuze");
  // The answer yes makes the line look like an assignment, so it stays. A short line such as not a
  // + b does get parentheses.
  EXPECT_EQ(out.text, "not " + chain + "\n");
}

// `of` annotations: put first, as the declared-language tools do while a
// file loads.
TEST_F(Passes, GivenAndAnswer) {
  // An annotation has a parameter name, a language and a row counted from 0; an empty name stands
  // for the returned value. Row 9 has no definition, so its entry has no effect, and g on row 5
  // has no annotation and stays as it was. The bare return has no value to wrap.
  put_of_annotations("given.zuze", {{"x", "Digits", 0}, {"y", "Words", 0}, {"", "Out", 0}, {"", "Other", 9}});
  Lowered out = lower(
      "func f(x, y) {\n  if x return x ok\n  return\n  return y + 1\n}\n"
      "func g(z) {\n return z\n}\n",
      "given.zuze");
  EXPECT_EQ(out.text,
            "func f(x, y) { VeskOfGiven(x, \"Digits\", \"x\") VeskOfGiven(y, \"Words\", \"y\")\n"
            "  if x return VeskOfAnswer(x, \"Out\", \"f\") ok\n  return\n"
            "  return VeskOfAnswer(y + 1, \"Out\", \"f\")\n}\n"
            "func g(z) {\n return z\n}\n");
  EXPECT_FALSE(out.has_error);
  FileRefusal refusal;
  EXPECT_FALSE(find_file_refusal("given.zuze", &refusal));
}

TEST_F(Passes, GivenWithoutBraceOnlyWrapsTheAnswer) {
  // The check of a parameter goes right after the opening brace. Without a brace there is no place
  // for it, so the entry for x adds nothing.
  put_of_annotations("plain.zuze", {{"x", "Digits", 0}, {"", "Out", 0}});
  Lowered out = lower("func f x\n  return x\n", "plain.zuze");
  EXPECT_EQ(out.text, "func f x\n  return VeskOfAnswer(x, \"Out\", \"f\")\n");
}

TEST_F(Passes, AnswerSkipsNestedDefinitions) {
  ParsedSource p = parse("func f\n  return 1\n");
  own(p.tree);
  SourceNode root{ts_tree_root_node(p.tree), p.text};
  SourceNode definition = first_non_comment_child(root);
  ASSERT_EQ(node_type_name(definition), "function_definition");
  InsertionList list;
  // With false the definition is treated as one nested in the annotated one, whose returns belong
  // to itself, so nothing is added.
  EXPECT_EQ(lift_answer(allocator(), definition, false, "L", "f", &list), ErrorCode::Ok);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(lift_answer(allocator(), definition, true, "L", "?", &list), ErrorCode::Ok);
  // One return gives two insertions, one before its value and one after it. The count also
  // confirms that the first call added none, since both calls share the list.
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list[1].text, ", \"L\", \"?\")");
}

TEST_F(Passes, AnnotationsOnRowsWithoutDefinitionsDoNothing) {
  // Row 3 lies past the closing brace on row 2, so no definition starts there.
  put_of_annotations("norow.zuze", {{"x", "Digits", 3}});
  Lowered out = lower("func f(x) {\n return x\n}\n", "norow.zuze");
  EXPECT_EQ(out.text, "func f(x) {\n return x\n}\n");
  FileRefusal refusal;
  EXPECT_FALSE(find_file_refusal("norow.zuze", &refusal));
}

// A check that cannot be written (here a language name that breaks the
// string it stands in) refuses the file at the first annotation's row,
// unless the file already has a refusal.
TEST_F(Passes, UnwritableCheckRefusesTheFile) {
  const std::string source = "x = 1\nfunc f(x) {\n return x\n}\n";
  // The quote in the first name would end the string literal early. The second annotation is well
  // formed, yet the text must come back unchanged, so one bad check drops the whole pass.
  put_of_annotations("broken.zuze", {{"", "a\"b", 1}, {"x", "c", 1}});
  // Refusals outlive a test, so an old one under this path could otherwise hide whether this run
  // records its own.
  remove_file_refusal("broken.zuze");
  Lowered out = lower(source, "broken.zuze");
  EXPECT_EQ(out.text, source);
  FileRefusal refusal;
  ASSERT_TRUE(find_file_refusal("broken.zuze", &refusal));
  EXPECT_EQ(refusal.cause, "the check `of` asks for could not be written into this definition; written");
  EXPECT_EQ(refusal.written, "of");
  // The row counts from 0, so 1 is the second line, where the definition starts.
  EXPECT_EQ(refusal.line, 1u);

  put_of_annotations("kept.zuze", {{"", "a\"b", 1}});
  // This has to be recorded before the lowering. Its row 7 differs from the annotation's row 1,
  // which shows which refusal was kept.
  put_file_refusal("kept.zuze", FileRefusal{"an earlier cause; written", "x", 7});
  lower(source, "kept.zuze");
  ASSERT_TRUE(find_file_refusal("kept.zuze", &refusal));
  EXPECT_EQ(refusal.cause, "an earlier cause; written");
  EXPECT_EQ(refusal.line, 7u);
}

// Trace lines go to standard error only while the flag is set.
TEST_F(Passes, TraceLines) {
  const std::string source = "x = 1\nif not a = b see 1 ok\nif !c + 1 > d see 2 ok\n";
  env_settings().lift_trace = false;
  testing::internal::CaptureStderr();
  lower(source, "quiet.zuze");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  env_settings().lift_trace = true;
  testing::internal::CaptureStderr();
  lower(source, "dir/traced.zuze");
  // The flag is shared by the whole process, so it goes off before later tests run.
  env_settings().lift_trace = false;
  // Trace lines count from 1, unlike the rows of annotations, and show the expression as it was
  // before the parentheses went in.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lift: dir/traced.zuze:2: not a = b\nlift: dir/traced.zuze:3: !c + 1 > d\n");
  // The driver must clear the file name when it finishes, so a later trace cannot carry the name
  // of an earlier file.
  EXPECT_EQ(lift_trace_file(), "");
}

TEST_F(Passes, TraceExcerptIsAtMostAHundredBytes) {
  std::string long_name(120, 'q');
  env_settings().lift_trace = true;
  testing::internal::CaptureStderr();
  lower("if not " + long_name + " = b see 1 ok\n", "long.zuze");
  env_settings().lift_trace = false;
  // The limit covers the operator too: 4 bytes for "not " leave room for 96 of the 120 letters,
  // and the comparison after the name is cut off.
  std::string expected = "lift: long.zuze:1: " + ("not " + long_name).substr(0, 100) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

// A deep tree costs heap, not stack, in every walk.
TEST_F(Passes, DeepNestingIsWalkedWithoutRecursion) {
  // A walk that called itself once per level would need 100000 frames and could overflow the
  // stack.
  const int depth = 100000;
  std::string text = "if not a = " + std::string(depth, '(') + "1" + std::string(depth, ')') +
                     " see 1 ok\ntry\ncatch e\ndone\nwithin $g = 1\nend\n";
  Lowered out = lower(text, "deep.zuze");
  // Only pieces of the result are checked, one for each kind of lift. The catch and within lines
  // come after the nesting, so their passes have to get past it as well.
  EXPECT_EQ(out.text.substr(0, 12), "if not (a = ");
  EXPECT_NE(out.text.find("catch (e)"), std::string::npos);
  EXPECT_NE(out.text.find("try within"), std::string::npos);
}

}  // namespace
}  // namespace vesk
