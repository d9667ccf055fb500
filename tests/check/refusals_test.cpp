// The compiler's standing refusals as findings: which file takes which,
// repeats, order, the column found from the refused text, and columns of
// rewritten files.
#include "check/refusals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "check_test_support.h"
#include "compiler/compiler.h"
#include "compiler/unit_files.h"
#include "front/load_program.h"
#include "front/vantra/vantra.h"
#include "platform/arena.h"

namespace vesk {
namespace {

using test::SeenFinding;

// An entry gives an offset in the text as written and the number of bytes inserted there. An
// offset behind insertions loses their lengths, so 40 becomes 40 - 4 - 2 = 34; one inside an
// insertion falls back to its point. Several parsed offsets can therefore share one written
// offset, as 10 to 14 all give 10.
TEST(WrittenOffset, MapsParsedOffsetsToTheTextAsWritten) {
  const PositionEntry entries[] = {{10, 4}, {20, 2}};
  InsertionMap map{entries, 2};
  struct Row {
    uint32_t parsed, written;
  } rows[] = {
      {0, 0},   {9, 9},   {10, 10}, {13, 10},  // 10..13 are the four inserted bytes
      {14, 10}, {20, 16}, {23, 19}, {24, 20},  // the second insertion sits at 20 + 4
      {25, 20}, {26, 20}, {40, 34},
  };
  for (const Row& r : rows) EXPECT_EQ(written_offset(map, r.parsed), r.written) << r.parsed;
  EXPECT_EQ(written_offset(InsertionMap{}, 77), 77u);
}

// Columns count from 1 and the text is the parsed one. Column 21 is offset 20, which loses 4 bytes
// and gives offset 16, column 17.
TEST(WrittenColumn, ConvertsColumnsOfRewrittenLines) {
  // Four bytes inserted at offset 10 of a line that starts at offset 0.
  std::string text = "0123456789WXYZabcdefghijklmnopqrstuvwxyz\n  second\n";
  const PositionEntry entries[] = {{10, 4}};
  InsertionMap map{entries, 1};
  EXPECT_EQ(written_column(text, map, 1, 21), 17u);  // offset 20 of the parsed text
  EXPECT_EQ(written_column(text, map, 1, 12), 11u);  // inside the insertion: its point
  EXPECT_EQ(written_column(text, map, 1, 5), 5u);
  EXPECT_EQ(written_column(text, map, 2, 3), 3u);    // a later line moves as a whole
  EXPECT_EQ(written_column(text, InsertionMap{}, 1, 21), 21u);  // a Ziri file keeps its columns
}

// A compiler refusal in short form, which the table test turns into a StandingRefusal. The excerpt
// places the column even where it is not quoted.
struct Refusal {
  uint32_t line;
  const char* cause;
  const char* excerpt;
  // Becomes `located`: when set, the message is the cause and then the excerpt in backticks;
  // otherwise it is the cause alone.
  bool quote;
  // Points the refusal at another text, so the gathering must leave it and its flag alone.
  bool other_file = false;
};

struct Case {
  const char* what;
  // The text as parsed, so a case with entries in `inserted` already holds the inserted bytes
  // here.
  const char* text;
  std::vector<PositionEntry> inserted;
  std::vector<Refusal> refusals;
  std::vector<SeenFinding> expected;
};

SeenFinding refused(uint32_t line, uint32_t column, const char* message) {
  return {"vesk/refused-form", Severity::error, line, column, message};
}

// Each case is one run of gather_refusal_findings. The column is where the excerpt stands in its
// own line, or else a fallback within that line. Only a refusal with the same line, cause and
// excerpt is a repeat. Columns are bytes: the three-byte sign in one case puts bad() behind 12
// bytes, at column 13.
TEST(RefusalFindings, OneTablePerEdgeCase) {
  const char* kOther = "some other file's text";
  const Case cases[] = {
      {"a repeat is dropped", "x = 1\ny = bad()\n", {},
       {{2, "c", "bad()", true}, {2, "c", "bad()", true}},
       {refused(2, 5, "c `bad()`")}},
      {"different excerpts on one line stay, in the compiler's order", "x = 1\ny = bad()\n", {},
       {{2, "c", "bad()", true}, {2, "c", "y", true}},
       {refused(2, 5, "c `bad()`"), refused(2, 1, "c `y`")}},
      {"a different cause is no repeat", "y = bad()\n", {},
       {{1, "c", "bad()", true}, {1, "d", "bad()", true}},
       {refused(1, 5, "c `bad()`"), refused(1, 5, "d `bad()`")}},
      {"sorted by line, equal lines in the compiler's order", "a()\nb()\nc()\n", {},
       {{3, "c3", "c()", true}, {1, "c1", "a()", true}, {3, "c3b", "c", true}, {2, "c2", "b()", true}},
       {refused(1, 1, "c1 `a()`"), refused(2, 1, "c2 `b()`"), refused(3, 1, "c3 `c()`"), refused(3, 1, "c3b `c`")}},
      {"an excerpt not in its line: the first byte that is no blank", "x = 1\n   \tfoo bar\n", {},
       {{2, "c", "zzz", true}},
       {refused(2, 5, "c `zzz`")}},
      {"an excerpt found only on another line does not count", "bad()\n  x = 1\n", {},
       {{2, "c", "bad()", true}},
       {refused(2, 3, "c `bad()`")}},
      {"a blank line: its end", "a\n   \nb\n", {},
       {{2, "c", "q", true}},
       {refused(2, 4, "c `q`")}},
      {"an empty excerpt: the first byte that is no blank", "a\n\t\tb = 1\n", {},
       {{2, "c", "", false}},
       {refused(2, 3, "c")}},
      {"line 1 is searched from the start", "  bad()\nbad()\n", {},
       {{1, "c", "bad()", true}},
       {refused(1, 3, "c `bad()`")}},
      {"a line past the last line feed: the last line", "a\nb = bad()", {},
       {{9, "c", "bad()", true}},
       {refused(9, 5, "c `bad()`")}},
      {"past the end of a text that ends in a line feed: its end", "a\nb = bad()\n", {},
       {{9, "c", "bad()", true}},
       {refused(9, 1, "c `bad()`")}},
      {"without the quote flag the message is the cause", "x = y\n", {},
       {{1, "the cause", "y", false}},
       {refused(1, 5, "the cause")}},
      {"another file's refusals are not taken", "x = y\n", {},
       {{1, "other", "y", true, true}, {1, "mine", "y", true}},
       {refused(1, 5, "mine `y`")}},
      {"columns count bytes", "s = \"\xE2\x82\xAC\" + bad()\n", {},
       {{1, "c", "bad()", true}},
       {refused(1, 13, "c `bad()`")}},
      {"a rewritten file: columns of the text as written",
       "0123456789WXYZabcdefghijklmnop\n  bad()\n", {{10, 4}},
       {{1, "c", "klm", true}, {1, "d", "WXY", true}, {2, "e", "bad()", true}},
       {refused(1, 21, "c `klm`"), refused(1, 11, "d `WXY`"), refused(2, 3, "e `bad()`")}},
  };
  for (const Case& c : cases) {
    test::ParsedFile file("r.zuze", c.text);
    std::vector<StandingRefusal> list;
    for (const Refusal& r : c.refusals) {
      StandingRefusal s;
      s.cause = r.cause;
      s.excerpt = r.excerpt;
      s.source = r.other_file ? kOther : file.root().source.data();
      s.line = r.line;
      s.located = r.quote ? 1 : 0;
      list.push_back(s);
    }
    // One flag for each refusal, all 0 at first. The gathering both reads and sets them, so the
    // same array must be passed on unchanged when further calls share the list.
    std::vector<uint8_t> used(list.size(), 0);
    // The excerpt is sought in the parsed text and its place converted afterwards. In the last
    // case `klm` stands at parsed offset 24; without the 4 inserted bytes that is offset 20,
    // column 21.
    InsertionMap map{c.inserted.data(), c.inserted.size()};
    test::FailingHeap heap;
    FindingsList findings = make_findings_list(heap.ref());
    ASSERT_EQ(gather_refusal_findings(heap.ref(), findings, file.root(), "r.zuze", map, list.data(), list.size(),
                                      used.data()),
              Err::Ok)
        << c.what;
    EXPECT_EQ(test::seen(findings), c.expected) << c.what;
    // A dropped repeat is marked as well: in the first case both flags end at 1 though only one
    // finding is raised. Left at 0, the repeat would later look like a refusal that no file took.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(used[i], c.refusals[i].other_file ? 0 : 1) << c.what;
    for (uint64_t i = 0; i < findings.count; ++i) {
      EXPECT_EQ(findings.items[i].file, "r.zuze");
      EXPECT_EQ(findings.items[i].explanation, explanation_entry(Explanation::RefusedForm).text);
    }
    // The flags are shared: a second gathering takes nothing.
    uint64_t before = findings.count;
    ASSERT_EQ(gather_refusal_findings(heap.ref(), findings, file.root(), "r.zuze", map, list.data(), list.size(),
                                      used.data()),
              Err::Ok);
    EXPECT_EQ(findings.count, before) << c.what;
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0) << c.what;
  }
}

TEST(RefusalFindings, RefusalsNoFileTookGoToTheMainFileAtColumnOne) {
  test::ParsedFile file("main.zuze", "x = y\n");
  const char* kNoFile = "a text no loaded file has";
  StandingRefusal list[3];
  list[0] = StandingRefusal{"lost", "q", kNoFile, 7, 0, 1};
  list[1] = StandingRefusal{"mine", "y", file.root().source.data(), 1, 0, 1};
  list[2] = StandingRefusal{"lost too", "", kNoFile, 2, 0, 0};
  uint8_t used[3] = {0, 0, 0};
  test::FailingHeap heap;
  FindingsList findings = make_findings_list(heap.ref());
  ASSERT_EQ(gather_refusal_findings(heap.ref(), findings, file.root(), "main.zuze", InsertionMap{}, list, 3, used),
            Err::Ok);
  ASSERT_EQ(raise_unclaimed_refusals(heap.ref(), findings, "main.zuze", list, 3, used), Err::Ok);
  EXPECT_EQ(test::seen(findings), (std::vector<SeenFinding>{refused(1, 5, "mine `y`"), refused(7, 1, "lost `q`"),
                                                             refused(2, 1, "lost too")}));
  EXPECT_EQ(findings.items[2].file, "main.zuze");
  release_findings_list(findings, heap.ref());
}

TEST(FindingColumns, RewrittenFilesShowColumnsOfTheTextAsWritten) {
  std::string text = "0123456789WXYZabcdefghijklmnop\n  bad()\n";
  const PositionEntry entries[] = {{10, 4}};
  struct Row {
    uint32_t line, column, written;
  } rows[] = {{1, 21, 17}, {1, 12, 11}, {2, 3, 3}, {1, 3, 3}};
  for (bool rewritten : {true, false}) {
    test::FailingHeap heap;
    FindingsList findings = make_findings_list(heap.ref());
    // A finding before `first` belongs to an earlier file and keeps its column.
    ASSERT_EQ(add_finding(findings, heap.ref(), make_finding(Explanation::Unparsed, "a.zuze", "m", 1, 21)), Err::Ok);
    for (const Row& r : rows) {
      ASSERT_EQ(add_finding(findings, heap.ref(), make_finding(Explanation::Unparsed, "b.vesk", "m", r.line, r.column)),
                Err::Ok);
    }
    // The conversion starts at index 1. The finding at index 0 has the same line and column as the
    // first row, so only its index keeps it at 21 while the row's column becomes 17.
    convert_finding_columns(findings, 1, text, rewritten ? InsertionMap{entries, 1} : InsertionMap{});
    EXPECT_EQ(findings.items[0].column, 21u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(findings.items[i + 1].line, rows[i].line);
      EXPECT_EQ(findings.items[i + 1].column, rewritten ? rows[i].written : rows[i].column) << i;
    }
    release_findings_list(findings, heap.ref());
  }
}

TEST(RefusalFindings, OutOfMemoryIsPassedUp) {
  test::ParsedFile file("r.zuze", "a()\nb()\n");
  StandingRefusal list[2];
  list[0].cause = "c";
  list[0].source = file.root().source.data();
  list[0].line = 2;
  // The copy shares cause and source and will differ only in its line. That makes it no repeat, so
  // two findings are due, and the lines stand in falling order, so sorting is part of the work.
  list[1] = list[0];
  list[1].line = 1;
  int failures = 0;
  // Moves the failing allocation through the call. A round that fails must return the error with
  // at least one finding missing; a round that returns Ok must have both.
  for (uint64_t fail_at = 1; fail_at <= 8; ++fail_at) {
    test::FailingHeap heap;
    FindingsList findings = make_findings_list(heap.ref());
    heap.fail_at = fail_at;
    uint8_t used[2] = {0, 0};
    Err e = gather_refusal_findings(heap.ref(), findings, file.root(), "r.zuze", InsertionMap{}, list, 2, used);
    if (e == Err::Ok) {
      EXPECT_EQ(findings.count, 2u);
    } else {
      EXPECT_EQ(e, Err::OutOfMemory);
      EXPECT_LT(findings.count, 2u);
      ++failures;
    }
    heap.fail_at = 0;
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
  }
  // Guards the loop itself: if the failures never fell inside the gathering, each round would
  // return Ok and prove nothing.
  EXPECT_GT(failures, 2);
}

TEST(RefusalFindings, TheCompilersOwnRefusals) {
  // The element assignment names a global without "$" inside a function:
  // the compiler refuses it and leaves a stop that stands.
  test::ParsedFile file("refused.zuze",
                        "lst = [1]\nf()\n\nfunc f\n  see \"in f\" + nl\n  lst[1] = 2\n");
  ASSERT_TRUE(file.parsed.parsed);
  UnitFile files[] = {{file.root().source, "refused.zuze"}};
  // The table is shared state and must be set before compiling. It is given the local array
  // `files`, so it is cleared again before the test returns and the array goes.
  unit_file_table() = UnitFileTable{files, 1};
  test::FailingHeap heap;
  Arena arena = make_arena(heap.ref());
  CompiledProgram out;
  SourceNode roots[] = {file.root()};
  compile_program(out, arena_allocator(arena), roots, 1, 0);
  ASSERT_EQ(out.error, Err::Ok);
  // Only a lower bound, because repeats among the notes are dropped in the gathering; the exact
  // check is on the findings.
  ASSERT_GE(out.refusal_note_count, 1u);
  std::vector<uint8_t> used(out.refusal_note_count, 0);
  FindingsList findings = make_findings_list(heap.ref());
  ASSERT_EQ(gather_refusal_findings(heap.ref(), findings, file.root(), "refused.zuze", InsertionMap{},
                                    out.refusal_notes, out.refusal_note_count, used.data()),
            Err::Ok);
  EXPECT_EQ(test::seen(findings),
            (std::vector<SeenFinding>{refused(6, 3, "bare name is not a local (Rule A) `lst`")}));
  release_findings_list(findings, heap.ref());
  unit_file_table() = UnitFileTable{};
  arena_deinit(arena);
}

// A Vantra file as the loader reads it (rewritten and lifted), compiled as
// a run compiles it: its refusal is placed by the text as written.
TEST(RefusalFindings, AVantraFileShowsColumnsOfTheTextAsWritten) {
  install_vantra_front_end();
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk_check_refusals" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string path = (folder / "lifted.vesk").string();
  const std::string written = "Work()\n\nfunc Work\n\tnDone = 1\n\tif not nDone = 2 count = 2 end\n\t? \"after\"\nend\n";
  // The stream is a temporary that closes at the end of this statement, so the text is written out
  // before load_program opens the file.
  std::ofstream(path) << written;

  test::FailingHeap heap;
  Arena arena = make_arena(heap.ref());
  AllocatorRef a = arena_allocator(arena);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  LoadedProgram program;
  ASSERT_EQ(load_program(a, parser, path, program, true, nullptr, 0), ErrorCode::Ok);
  ASSERT_EQ(program.files.count, 1u);
  const PositionTable& map = program.positions[0];
  // The lifts put the condition in parentheses: "count" moves two bytes on.
  ASSERT_NE(program.files[0].root.source.find("if not (nDone = 2) count"), std::string_view::npos);
  UnitFile files[] = {{program.files[0].root.source, "lifted.vesk", map.items, map.count}};
  unit_file_table() = UnitFileTable{files, 1};
  CompiledProgram out;
  SourceNode roots[] = {program.files[0].root};
  compile_program(out, a, roots, 1, 0);
  ASSERT_EQ(out.error, Err::Ok);
  std::vector<uint8_t> used(out.refusal_note_count, 0);
  FindingsList findings = make_findings_list(heap.ref());
  // The loader's own position map goes to the gathering, which takes one byte for each added
  // parenthesis off the parsed place: offset 20 becomes 18.
  ASSERT_EQ(gather_refusal_findings(heap.ref(), findings, roots[0], "lifted.vesk", map, out.refusal_notes,
                                    out.refusal_note_count, used.data()),
            Err::Ok);
  // "count" stands at byte 18 of line 5 as written (20 as parsed): column 19.
  EXPECT_EQ(test::seen(findings),
            (std::vector<SeenFinding>{refused(5, 19, "a name begins with its type's letter -- `count` has none; "
                                                     "written `count`")}));
  release_findings_list(findings, heap.ref());
  unit_file_table() = UnitFileTable{};
  // The program was loaded with the arena's allocator, so its trees are released before the arena
  // goes.
  release_loaded_trees(program);
  ts_parser_delete(parser);
  arena_deinit(arena);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk
