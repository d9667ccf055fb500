/*
 * Checks the rules for strict files and the tools they lean on: type letters in names, one
 * spelling per keyword, re-reading of source text, and splitting a program from a kept library.
 * Most tests parse a small text, hand its nodes to one helper and compare the cause it gives,
 * where an empty cause means the code is accepted. The unit file table, which ties a node's text
 * to a file name, is shared between tests, so each test that fills it empties it again at its end.
 * Tests that re-read text release that state last, once no node from it is needed.
 */
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"
#include "grammar/language.h"
#include "test_arena.h"

namespace vesk {
namespace {

// A parsed text kept alive for the length of a test.
struct Parsed {
  std::string text;
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  // The tree is built over this object's own copy of the text, and the nodes handed out view both,
  // so they are valid only while the object lives. It owns the parser and the tree and is meant to
  // be used in place, not copied.
  explicit Parsed(std::string t) : text(std::move(t)) {
    ts_parser_set_language(parser, tree_sitter_zuze());
    tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
  }
  ~Parsed() {
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
  SourceNode root() const { return SourceNode{ts_tree_root_node(tree), text}; }
  // Counts the named children of the root, and comments are among them: in a text that opens with
  // three comments the first real statement is number 3.
  SourceNode statement(uint32_t i) const { return named(root(), i); }
};

TEST(NameLetters, ReadsTheLettersOfAName) {
  struct Row {
    const char* name;
    // p is the parameter mark, letter the type's letter, element the letter after a v, and present
    // whether a letter was found at all. A capital must follow the letters, and a leading $ or @
    // is skipped. So pnWidth gives the mark and n, while in pName the capital follows at once and
    // p itself is the letter. A c is taken as a letter but not as an element, so vcList gives
    // nothing.
    uint8_t p, letter, element, present;
  } rows[] = {
      {"nCount", 0, 'n', 0, 1}, {"pnWidth", 1, 'n', 0, 1}, {"vnItems", 0, 'v', 'n', 1}, {"vaList", 0, 'v', 'a', 1},
      {"vcList", 0, 0, 0, 0},   {"cName", 0, 'c', 0, 1},   {"pcName", 1, 'c', 0, 1},    {"aList", 0, 'a', 0, 1},
      {"pName", 0, 'p', 0, 1},  {"count", 0, 0, 0, 0},     {"x", 0, 0, 0, 0},           {"$tTitle", 0, 't', 0, 1},
      {"@oShape", 0, 'o', 0, 1}, {"pvnList", 1, 'v', 'n', 1}, {"vList", 0, 'v', 0, 1},  {"", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    NameLetters l = parse_name_letters(r.name);
    EXPECT_EQ(l.p, r.p) << r.name;
    EXPECT_EQ(l.letter, r.letter) << r.name;
    EXPECT_EQ(l.element, r.element) << r.name;
    EXPECT_EQ(l.present, r.present) << r.name;
  }
}

TEST(NameLetters, JudgesNamesAgainstTheLetterRules) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  f.name = "Work";
  f.param_names.push(b.allocator, Text("pnWidth"));
  // A real parameter, so the paItems row fails on its letter alone. pcName is no parameter and
  // still gets the cause about its letter, which shows that the letter is judged before the p
  // mark.
  f.param_names.push(b.allocator, Text("paItems"));
  b.current_function = &f;
  struct Row {
    const char* name;
    // Lets a one-letter name through: `i` passes with it and is refused without it.
    bool single;
    const char* cause;
  } rows[] = {
      {"nCount", false, ""},
      {"tTitle", false, ""},
      {"$nTotal", false, ""},
      {"@oShape", false, ""},
      {"kKey", false, ""},
      {"wValue", false, ""},
      {"i", true, ""},
      {"pnWidth", false, ""},
      {"count", false, "a name begins with its type's letter -- `count` has none; written"},
      {"Count", false, "a name begins with its type's letter -- `Count` has none; written"},
      {"i", false, "a name begins with its type's letter -- `i` has none; written"},
      {"gName", false, "a name begins with its type's letter -- `gName` has none; written"},
      {"cName", false, "`c` is Falvora's letter and no type's -- text is t: tName; written"},
      {"pcName", false, "`c` is Falvora's letter and no type's -- text is t: ptName; written"},
      {"aItems", false, "`a` is no type's letter -- a vector is v, any value x: vItems or xItems; written"},
      {"paItems", false, "`a` is no type's letter -- a vector is v, any value x: pvItems or pxItems; written"},
      {"pnHeight", false, "the p mark names a parameter -- `pnHeight` is none of Work's; written"},
  };
  for (const Row& r : rows) EXPECT_EQ(std::string(check_name_letters(b, r.name, r.single)), r.cause) << r.name;
  // The top level has no written name to show, so the cause for a misplaced p mark drops the
  // function's name.
  f.name = "@@main";
  EXPECT_EQ(std::string(check_name_letters(b, "pnHeight", false)),
            "the p mark names a parameter -- `pnHeight` is no parameter; written");
}

TEST(NameLetters, LetterCheckCarriesTheElementCode) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  struct Row {
    const char* name;
    uint8_t element;
  } rows[] = {{"vnItems", 'n'}, {"vxItems", 0}, {"vkItems", 0}, {"vList", 0}, {"viCounts", 'i'}};
  // The check carries the register in a, the letter in b and the element in c. An element of x or
  // k is stored as 0, just as for vList, which names no element.
  for (const Row& r : rows) {
    ASSERT_EQ(emit_letter_check(b, 3, 'v', r.name), Err::Ok);
    uint64_t w = b.code.back();
    EXPECT_EQ(instr_op(w), op::lchk);
    EXPECT_EQ(instr_a(w), 3);
    EXPECT_EQ(instr_b(w), 'v');
    EXPECT_EQ(instr_c(w), r.element) << r.name;
  }
}

// The answer depends on the node type around the keyword as well as on the keyword: `on` is
// accepted in a switch statement but has to be `case` in a case clause. An empty answer means the
// spelling stands.
TEST(StrictHelpers, OneSpellingTableKeepsItsContexts) {
  EXPECT_EQ(one_spelling_of_keyword("but", "if_statement"), "one spelling: `elseif`; written");
  EXPECT_EQ(one_spelling_of_keyword("!", "unary_expression"), "one spelling: `not`; written");
  EXPECT_EQ(one_spelling_of_keyword("!", "binary_expression"), "");
  EXPECT_EQ(one_spelling_of_keyword("on", "switch_statement"), "");
  EXPECT_EQ(one_spelling_of_keyword("on", "case_clause"), "one spelling: `case`; written");
  EXPECT_EQ(one_spelling_of_keyword("see", "expression_statement"), "");
  EXPECT_EQ(one_spelling_of_keyword("see", "see_statement"), "one spelling: `print`; written");
  EXPECT_EQ(one_spelling_of_keyword("get", "give_statement"), "one spelling: `give`; written");
  EXPECT_EQ(one_spelling_of_keyword("||", "binary_expression"), "one spelling: `or`; written");
  EXPECT_EQ(one_spelling_of_keyword("func", "function_definition"), "");
}

TEST(StrictHelpers, DollarNamesAndInheritedAttributes) {
  Text slices[] = {"$Total", "count", "$"};
  // Case is ignored, but the slice must carry the $ and match in full: `count` has no $, and
  // `Totals` is longer than `$Total`.
  EXPECT_TRUE(find_dollar_name(slices, 3, "total"));
  EXPECT_FALSE(find_dollar_name(slices, 3, "count"));
  EXPECT_FALSE(find_dollar_name(slices, 3, "Totals"));

  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  // A chain of 70 classes, each the parent of the next; the root has "@Size".
  for (uint16_t i = 0; i < 70; ++i) {
    ClassRecord k;
    k.index = i;
    // Class i is thus i steps away from the root, which makes the index used in the checks below
    // the length of the walk.
    if (i > 0) k.parent = Optional<uint16_t>::of(uint16_t(i - 1));
    if (i == 0) k.attributes.push(b.allocator, AttributeEntry{"@Size", 0, 0});
    b.classes.push(b.allocator, k);
  }
  EXPECT_TRUE(class_has_attribute(b, Optional<uint16_t>::of(0), "size"));
  EXPECT_TRUE(class_has_attribute(b, Optional<uint16_t>::of(64), "SIZE"));
  // The walk up the parents is bounded: 64 steps from class 64 still reach the root, the 65 steps
  // needed here do not. The bound also ends a walk whose parents form a loop.
  EXPECT_FALSE(class_has_attribute(b, Optional<uint16_t>::of(65), "size"));
  EXPECT_FALSE(class_has_attribute(b, Optional<uint16_t>{}, "size"));
  // An index past the 70 classes is answered with false, like a missing class.
  EXPECT_FALSE(class_has_attribute(b, Optional<uint16_t>::of(200), "size"));
}

TEST(StrictHelpers, StrictFilesAreNamedDotVesk) {
  Parsed p("x = 1\n");
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  struct Row {
    const char* name;
    bool strict;
  } rows[] = {{"app.vesk", true}, {"dir/app.VESK", false}, {"vesk", false}, {".vesk", true}, {"app.zuze", false}};
  for (const Row& r : rows) {
    // The node's file is found through its text, so the entry has to hold the very text that was
    // parsed. Only the ending counts, and its case matters: .vesk alone is strict, app.VESK is
    // not.
    UnitFile files[] = {{p.text, r.name}};
    unit_file_table() = UnitFileTable{files, 1};
    EXPECT_EQ(is_strict_file_node(b, p.statement(0)), r.strict) << r.name;
  }
  unit_file_table() = UnitFileTable{};
}

TEST(StrictHelpers, DoubleSlashCommentsAndForIn) {
  Parsed p("// one\n/* two */\n# three\nfor x in [1]\nnext\nfor i = 1 to 2\nnext\n");
  EXPECT_TRUE(is_double_slash_comment(p.statement(0)));
  EXPECT_FALSE(is_double_slash_comment(p.statement(1)));
  EXPECT_FALSE(is_double_slash_comment(p.statement(2)));
  EXPECT_TRUE(is_for_in_form(p.statement(3)));
  EXPECT_FALSE(is_for_in_form(p.statement(4)));
}

TEST(SurfaceRules, KeywordInAnotherCaseIsNoName) {
  Parsed p("x = Load + load\ny = Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n");
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  check_keyword_case_names(b, p.statement(0));
  EXPECT_EQ(b.pending_cause, "a keyword in another case is no name -- `load` is a keyword; written");
  EXPECT_EQ(b.pending_cause_span, "Load");
  // The check leaves its finding in the builder, so it is cleared here; otherwise the second
  // statement would be judged by the first one's cause.
  b.pending_cause = Text();
  check_keyword_case_names(b, p.statement(1));
  EXPECT_TRUE(b.pending_cause.empty());
}

TEST(Reread, SplitsALineThatBeginsWithASign) {
  Parsed p("x = 5\n-3\ny = [1,\n-3]\nz = 7\n\n-2\n");
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  // The seven lines hold three statements, because the grammar reads a line that begins with a
  // sign as the rest of the expression before it: the first is x = 5 - 3 over two lines.
  SourceNode s[3] = {p.statement(0), p.statement(1), p.statement(2)};
  GlueResult g = split_glued_statement(b, s, 3, 0);
  ASSERT_TRUE(g.present);
  ASSERT_EQ(g.count, 2u);
  // One statement of the list was used up, though it gave two pieces; a caller moves on by
  // consumed, not by count.
  EXPECT_EQ(g.consumed, 1u);
  EXPECT_EQ(node_text(g.pieces[0].node), "x = 5");
  EXPECT_EQ(g.pieces[0].line_offset, 0u);
  // Read by itself, -3 is a negated number and no longer the right side of a subtraction.
  EXPECT_TRUE(is_type(named(g.pieces[1].node, 0), "unary_expression"));
  EXPECT_EQ(g.pieces[1].line_offset, 1u);
  // The second piece stands for line 2 of the file.
  EXPECT_EQ(reread_source_line(b, g.pieces[1].node.source, start_byte(g.pieces[1].node)), 2u);
  EXPECT_FALSE(split_glued_statement(b, s, 3, 1).present);  // after a comma
  EXPECT_FALSE(split_glued_statement(b, s, 3, 2).present);  // after a blank line
  release_reread_state(b);
}

TEST(Reread, PiecesAndLinksOfReReadText) {
  Parsed p("a = 1\nsee\n");
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  RereadResult r = reparse_fragment(b, "see 1 + 2", p.text, 6);
  ASSERT_TRUE(r.present);
  EXPECT_TRUE(is_type(r.node, "see_statement"));
  // The stray bracket does not parse, and the fragment is then reported as absent.
  EXPECT_FALSE(reparse_fragment(b, "see 1 )", p.text, 6).present);
  // A re-read of a re-read text maps back through both links.
  RereadResult inner = reparse_fragment(b, node_text(r.node), r.node.source, start_byte(r.node));
  ASSERT_TRUE(inner.present);
  Text file;
  int64_t at = 0;
  ASSERT_TRUE(reread_file_position(b, inner.node.source, start_byte(inner.node), &file, &at));
  EXPECT_EQ(file.data(), p.text.data());
  // The inner text starts at byte 0 of the first re-read text, which itself stands at byte 6 of
  // the file, so the two links add up to 6.
  EXPECT_EQ(at, 6);
  EXPECT_EQ(reread_source_line(b, inner.node.source, start_byte(inner.node)), 2u);
  EXPECT_EQ(reread_source_line(b, p.text, 0), 0u);  // no re-read text
  release_reread_state(b);
}

TEST(Reread, StatementsThatBeginWithASign) {
  EXPECT_TRUE(statement_begins_with_operator(Parsed("-x + 1\n").statement(0)));
  EXPECT_TRUE(statement_begins_with_operator(Parsed("+y\n").statement(0)));
  // `not` is an operator too, but a word; only a leading sign can be taken for the rest of the
  // line before.
  EXPECT_FALSE(statement_begins_with_operator(Parsed("not z\n").statement(0)));
  Parsed p("x = 1\n");
  EXPECT_FALSE(statement_begins_with_operator(p.statement(0)));
  EXPECT_TRUE(is_null(assignment_read_as_comparison(p.statement(0))));
}

TEST(Reread, CommentsInsideArgumentsAreBlanked) {
  Parsed p("see f(1, # one\n  2)\n");
  SourceNode s = p.statement(0);
  ASSERT_TRUE(expression_has_inner_comment(s, 0));
  std::string copy(node_text(s));
  // The copy starts at the statement's first byte, so that offset is passed to turn node positions
  // into positions in the copy.
  blank_inner_comments(s, start_byte(s), copy.data(), copy.size(), 0);
  // The five characters of the comment become five spaces and the newline stays, so the length,
  // the offsets and the line numbers still fit the original.
  EXPECT_EQ(copy, "see f(1,      \n  2)");
}

// A kept library of one function "Shared" and one class "Shape", and a
// program part of one function and one class.
ProgramBuilder kept_library_builder(test::TestHeap& heap, Text function, Text klass) {
  ProgramBuilder b = test::make_builder(heap);
  for (Text name : {Text("Shared"), function}) {
    FunctionRecord f;
    f.name = name;
    intern_name(b, name, &f.name_id);
    b.functions.push(b.allocator, f);
  }
  for (Text name : {Text("Shape"), klass}) {
    ClassRecord k;
    k.name = name;
    b.classes.push(b.allocator, k);
  }
  // Both lists hold the library's entry at index 0, so the program's own part starts at 1 in each.
  b.first_function = 1;
  b.classes_before = 1;
  return b;
}

TEST(SplitTopLevel, AcceptsOrRefusesAKeptLibrary) {
  test::TestHeap heap;
  {
    ProgramBuilder b = test::make_builder(heap);
    EXPECT_EQ(split_top_level(b, nullptr, 0, 0, b.allocator), Err::Ok);  // no kept library
  }
  {
    ProgramBuilder b = kept_library_builder(heap, "Own", "Circle");
    EXPECT_EQ(split_top_level(b, nullptr, 0, 1, b.allocator), Err::Ok);
    EXPECT_TRUE(onto_reason().empty());
  }
  {
    ProgramBuilder b = kept_library_builder(heap, "SHARED", "Circle");
    EXPECT_EQ(split_top_level(b, nullptr, 0, 1, b.allocator), Err::PrefixInapplicable);
    // The reason is the clashing name as the program spells it, not as the library does; the
    // comparison itself ignores case.
    EXPECT_EQ(onto_reason(), "SHARED");
  }
  {
    ProgramBuilder b = kept_library_builder(heap, "Own", "shape");
    EXPECT_EQ(split_top_level(b, nullptr, 0, 1, b.allocator), Err::PrefixInapplicable);
    EXPECT_EQ(onto_reason(), "shape");
  }
  {
    ProgramBuilder b = kept_library_builder(heap, "Native", "Circle");
    uint16_t id = 0;
    intern_name(b, "native", &id);
    // A native call is on record under `native`, so a program function named Native clashes with
    // it even though the library defines no such function.
    b.native_call_names.push(b.allocator, id);
    EXPECT_EQ(split_top_level(b, nullptr, 0, 1, b.allocator), Err::PrefixInapplicable);
    EXPECT_EQ(onto_reason(), "Native");
  }
  {
    // A method named like a library function is no conflict.
    ProgramBuilder b = kept_library_builder(heap, "Shared", "Circle");
    // Class 1 is Circle, the program's own class, which makes the function Shared a method of it.
    b.functions[1].class_index = Optional<uint16_t>::of(1);
    EXPECT_EQ(split_top_level(b, nullptr, 0, 1, b.allocator), Err::Ok);
  }
}

TEST(SplitTopLevel, TheTopLevelMustSplitInTwo) {
  Parsed p("a = 1\nb = 2\n");
  UnitFile files[] = {{p.text, "main.zuze"}};
  unit_file_table() = UnitFileTable{files, 1};
  test::TestHeap heap;
  // Builds a library and a program that each have a top level named @@main, giving each the
  // statements picked by index from the parsed text. Every run starts from a fresh builder.
  auto run = [&](std::initializer_list<uint32_t> kept, std::initializer_list<uint32_t> own) {
    ProgramBuilder b = kept_library_builder(heap, "Own", "Circle");
    FunctionRecord library, program;
    library.name = "@@main";
    program.name = "@@main";
    for (uint32_t i : kept) library.statements.push(b.allocator, p.statement(i));
    for (uint32_t i : own) program.statements.push(b.allocator, p.statement(i));
    b.functions.push(b.allocator, library);
    b.library_top_level = Optional<uint32_t>::of(uint32_t(b.functions.count - 1));
    b.functions.push(b.allocator, program);
    b.top_level_function = Optional<uint32_t>::of(uint32_t(b.functions.count - 1));
    SourceNode root = p.root();
    Err e = split_top_level(b, &root, 1, 0, b.allocator);
    // Copied into a string because the builder is gone once this call returns.
    return std::make_pair(e, std::string(onto_reason()));
  };
  EXPECT_EQ(run({0}, {1}).first, Err::Ok);
  // Here the program owns `a = 1` and the library `b = 2`, which stands later in the file. A kept
  // library runs first, so the order as written could not be kept.
  EXPECT_EQ(run({1}, {0}), std::make_pair(Err::PrefixInapplicable,
                                          std::string("this file's own code runs before what it loads")));
  // With no statement of its own, the program leaves nothing for the second half of the split.
  EXPECT_EQ(run({0}, {}), std::make_pair(Err::PrefixInapplicable, std::string("the top level does not split in two")));
  unit_file_table() = UnitFileTable{};
}

}  // namespace
}  // namespace vesk
