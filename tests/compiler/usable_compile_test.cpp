// The usable analysis run by a whole-program compile that asks for it.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"
#include "front/front.h"
#include "grammar/language.h"
#include "test_arena.h"

namespace vesk {
namespace {

// Compiles one text as a whole program; the timing line lands in `trace`.
struct WholeCompile {
  test::TestHeap heap;
  TSParser* parser = nullptr;
  ParsedSource parsed;
  std::string text;
  CompiledProgram out;
  std::string trace;

  WholeCompile(std::string source, uint8_t analysis) : text(std::move(source)) {
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    parsed = parse_zuze_source(heap.ref(), parser, text, false);
    if (!parsed.parsed) return;
    SourceNode root{ts_tree_root_node(parsed.tree), parsed.text};
    testing::internal::CaptureStderr();
    compile_program(out, heap.ref(), &root, 1, analysis);
    trace = testing::internal::GetCapturedStderr();
  }
  ~WholeCompile() {
    release_parsed_source(heap.ref(), parsed, text);
    ts_parser_delete(parser);
  }
};

const char* const kTwoRoots =
    "see \"top\" + nl\n"
    "\n"
    "func bad\n"
    "  see isglobal(1 + 2)\n"
    "\n"
    "func caller\n"
    "  bad()\n"
    "\n"
    "func fine\n"
    "  see 1\n"
    "\n"
    "func painter o\n"
    "  o.draw()\n"
    "\n"
    "class Shape\n"
    "  func draw\n"
    "    see isglobal(2 + 3)\n"
    "\n"
    "class Box\n"
    "  func draw\n"
    "    see \"box\"\n";

TEST(UsableCompile, RefusedRootsAreRankedWithTheirCallers) {
  WholeCompile c(kTwoRoots, 1);
  ASSERT_TRUE(c.parsed.parsed);
  ASSERT_EQ(c.out.error, Err::Ok);
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      c.trace, "  \\[rank\\] roots 2  words/set 1  edges [0-9]+  rounds 2  fixpoint [0-9]+ ms\n"))
      << c.trace;
  // bad makes itself and caller unusable, Shape's draw itself and painter
  // (a call of draw on an object may reach it); the tie goes to bad.
  ASSERT_EQ(c.out.root_rank_count, 2u);
  EXPECT_EQ(c.out.root_ranking[0].name, "bad");
  EXPECT_EQ(c.out.root_ranking[0].freed, 2u);
  EXPECT_EQ(c.out.root_ranking[0].cause, "isGlobal needs a literal name");
  EXPECT_NE(c.out.root_ranking[0].excerpt.find("isglobal(1 + 2)"), Text::npos);
  EXPECT_EQ(c.out.root_ranking[0].line, 4u);
  EXPECT_EQ(c.out.root_ranking[1].name, "draw");
  EXPECT_EQ(c.out.root_ranking[1].freed, 2u);
  EXPECT_NE(c.out.root_ranking[1].excerpt.find("isglobal(2 + 3)"), Text::npos);
  // Both roots share one cause.
  ASSERT_EQ(c.out.label_rank_count, 1u);
  EXPECT_EQ(c.out.label_ranking[0].label, "isGlobal needs a literal name");
  EXPECT_EQ(c.out.label_ranking[0].first_root, "bad");
  EXPECT_EQ(c.out.label_ranking[0].roots, 2u);
  EXPECT_EQ(c.out.label_ranking[0].freed, 4u);
  EXPECT_EQ(c.out.label_ranking[0].line, 4u);
}

TEST(UsableCompile, NothingWithoutTheAnalysisOrWithoutRoots) {
  WholeCompile off(kTwoRoots, 0);
  ASSERT_EQ(off.out.error, Err::Ok);
  EXPECT_EQ(off.trace, "");
  EXPECT_EQ(off.out.root_rank_count, 0u);
  EXPECT_EQ(off.out.label_rank_count, 0u);
  WholeCompile clean("see 1\n\nfunc f\n  see 2\n", 1);
  ASSERT_EQ(clean.out.error, Err::Ok);
  EXPECT_EQ(clean.trace, "");
  EXPECT_EQ(clean.out.root_rank_count, 0u);
  EXPECT_EQ(clean.out.label_rank_count, 0u);
}

}  // namespace
}  // namespace vesk
