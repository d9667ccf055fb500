// The loader over real trees of the Ziri grammar: the order and identity of
// loaded files, which load statements are followed, the compile-side lookup
// of a load statement, and the lines of the Ziri-compatible scan check.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "front/loader.h"
#include "grammar/language.h"
#include "loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::InFolder;
using testing::ScratchFolder;

// Loads small programs written to a scratch folder and checks the files, counts and notes that
// result, using real trees of the grammar. The fixture owns the parser, the allocator and the
// loaded program, and it releases the trees after each test while all three still exist. A
// separate helper runs the scan check and returns its printed lines. Later tests put fake
// functions into the process-wide front-end hooks and record which files reach them, so the hooks
// must be reset before a test ends.
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// The caller owns the parser. Its language must be set before use, because a parser without one
// gives no tree.
std::unique_ptr<TSParser, ParserDeleter> zuze_parser() {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  return std::unique_ptr<TSParser, ParserDeleter>(parser);
}

// Members are destroyed in reverse order, so the program goes before the parser and the heap that
// its contents came from.
class LoaderTrees : public ::testing::Test {
 protected:
  // With a forge home in the environment, a file that a test expects to be missing might be found
  // there.
  void SetUp() override { ::unsetenv("VESK_HOME"); }
  // The trees need this explicit call. TearDown runs before the members are destroyed, so the
  // program is still whole.
  void TearDown() override { release_loaded_trees(program); }

  // Loads `main` from the scratch folder; returns standard error.
  std::string load(std::string_view main) {
    // Relative load names are looked up from the current folder, and the old one is put back on
    // return.
    InFolder in(scratch.path());
    ::testing::internal::CaptureStderr();
    // EXPECT lets the function go on after a failure, so the capture is always ended by the next
    // line.
    EXPECT_EQ(load_program(heap.ref(), parser.get(), main, program, false, nullptr, 0), ErrorCode::Ok);
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> display_names() const {
    std::vector<std::string> names;
    for (std::string_view name : program.display_names) names.emplace_back(name);
    return names;
  }

  ScratchFolder scratch;
  HeapAllocator heap;
  std::unique_ptr<TSParser, ParserDeleter> parser = zuze_parser();
  LoadedProgram program;
};

TEST_F(LoaderTrees, BreadthFirstEachFileOnce) {
  // Loading main queues a and b, then a adds c, and b adds nothing new. Going deep first would
  // give main, a, c, b. Repeats, a file that loads itself and the loop back to main add no entry.
  scratch.write("main.zuze", "load 'a.zuze'\nload 'b.zuze'\nload 'a.zuze'\n");
  scratch.write("a.zuze", "load 'c.zuze'\nload 'main.zuze'\n");
  scratch.write("b.zuze", "load 'b.zuze'\nload 'a.zuze'\n");
  scratch.write("c.zuze", "see 'c'\n");
  EXPECT_EQ(load("main.zuze"), "");
  EXPECT_EQ(display_names(), (std::vector<std::string>{"main.zuze", "a.zuze", "b.zuze", "c.zuze"}));
  ASSERT_EQ(program.paths.count, 4u);
  // The path keeps the "./" of the loading folder, while the display name is plain "a.zuze".
  EXPECT_EQ(program.paths[1], "./a.zuze");
  EXPECT_EQ(program.unread_files, 0u);
  EXPECT_EQ(program.unclosed_files, 0u);
  // The root carries the text it was parsed from.
  EXPECT_EQ(node_type_name(program.files[3].root), "source_file");
  EXPECT_EQ(program.files[3].root.source, "see 'c'\n");
  EXPECT_EQ(program.read_texts[3], "see 'c'\n");
}

TEST_F(LoaderTrees, LoadsInsideFunctionsAndClassesAreNotFollowed) {
  scratch.write("main.zuze",
                "if true\n  load 'in_if.zuze'\nok\n{ load 'in_braces.zuze' }\n"
                "func f\n  load 'in_func.zuze'\nclass K\n  load 'in_class.zuze'\n");
  // All four files exist, so the two absent from the result were not followed, rather than not
  // found.
  for (const char* name : {"in_if.zuze", "in_braces.zuze", "in_func.zuze", "in_class.zuze"}) {
    scratch.write(name, "see 1\n");
  }
  load("main.zuze");
  EXPECT_EQ(display_names(), (std::vector<std::string>{"main.zuze", "in_if.zuze", "in_braces.zuze"}));
}

TEST_F(LoaderTrees, SpellingsOfOneFileAreOneFile) {
  // The three statements differ in path spelling, quotes and the case of the keyword, yet all name
  // lib.zuze.
  scratch.write("main.zuze", "load 'lib.zuze'\nload 'sub/../lib.zuze'\nLoad \"./lib.zuze\"\n");
  scratch.write("lib.zuze", "see 1\n");
  // The system can walk through "sub/.." only if the folder sub exists.
  std::filesystem::create_directories(scratch.path() / "sub");
  load("main.zuze");
  EXPECT_EQ(program.files.count, 2u);
}

TEST_F(LoaderTrees, MissingLoadIsNotedAndCounted) {
  scratch.write("main.zuze", "load 'missing.zuze'\n");
  EXPECT_EQ(load("main.zuze"),
            "note: could not read ./missing.zuze (FileNotFound)\nnote: 1 loaded file(s) could not be read\n");
  EXPECT_EQ(program.unread_files, 1u);
  // The main file stays loaded. The missing one is counted but gets no entry.
  EXPECT_EQ(program.files.count, 1u);
}

TEST_F(LoaderTrees, UnclosedLiteralsAndImplicitSyntaxFile) {
  scratch.write("main.zuze", "load 'lib/x.zuze'\n");
  // The string opens and the text ends before it is closed.
  scratch.write("lib/x.zuze", "y = 'open\n");
  scratch.write("lib/zuzesyntax.zuze", "");
  load("main.zuze");
  EXPECT_EQ(program.unclosed_files, 1u);
  ASSERT_TRUE(program.implicit_file.present);
  // Implicit files are looked for beside loaded files too: this one lies in lib, not in the main
  // file's folder, and `program_path` names the loaded file it was found for.
  EXPECT_EQ(program.implicit_file.found_path, "./lib/zuzesyntax.zuze");
  EXPECT_EQ(program.implicit_file.program_path, "./lib/x.zuze");
  EXPECT_EQ(program.implicit_file.kind, 2);
}

TEST_F(LoaderTrees, VantraMainFileIsMarked) {
  scratch.write("p.vesk", "see 1\n");
  load("p.vesk");
  // The mark is shared by the process and not kept in the program, so the second load must set it
  // back to 0.
  EXPECT_EQ(main_is_vantra.load(), 1);
  // The trees must be released before the assignment, which overwrites the only record of them.
  release_loaded_trees(program);
  program = LoadedProgram();
  scratch.write("p.zuze", "see 1\n");
  load("p.zuze");
  EXPECT_EQ(main_is_vantra.load(), 0);
}

TEST_F(LoaderTrees, CompileSideLookupOfAStatement) {
  scratch.write("main.zuze", "load 'sub/x.zuze'\n");
  scratch.write("sub/x.zuze", "see 1\n");
  load("main.zuze");
  ArenaList<SourceNode> statements;
  // The statements are collected from the tree of the main file, so the lookup below passes 0 as
  // the index of the loading file.
  ASSERT_EQ(collect_load_statements(heap.ref(), program.files[0].root, statements), ErrorCode::Ok);
  ASSERT_EQ(statements.count, 1u);
  LoadPathMatch match;
  ASSERT_EQ(resolve_load_path(heap.ref(), program.paths.items, program.paths.count, 0, statements[0], &match),
            ErrorCode::Ok);
  EXPECT_TRUE(match.found);
  // Index 1 is sub/x.zuze, the second file loaded, so the lookup agrees with the loader about
  // which file the statement means.
  EXPECT_EQ(match.index, 1u);
}

// Runs the scan check over `main` in the scratch folder; returns its lines.
std::string scan_check(const ScratchFolder& scratch, TSParser* parser, const std::string& main) {
  InFolder in(scratch.path());
  HeapAllocator heap;
  std::FILE* file = std::tmpfile();
  char buffer[256];
  Writer writer = make_fd_writer(fileno(file), buffer, sizeof buffer);
  FoldedPathSet visited;
  // The main file is marked as visited beforehand, so a file that loads it back does not start its
  // check again.
  visited.insert(scratch.str() + "/" + main);
  ScanCheckResult result =
      zuze_compat_check_file(heap.ref(), parser, main, main, true, scratch.str(), visited, writer);
  EXPECT_EQ(result.error, ErrorCode::Ok);
  // Without the flush, the last lines would still be in the buffer when the file is read.
  writer_flush(writer);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST_F(LoaderTrees, ScanCheckLines) {
  struct Row {
    const char* main;
    const char* expected;
  };
  // A load that fails becomes an error at its own line, and the structure around it picks the
  // code: C3 inside if, C4 inside while, C5 inside for, and C27 at the top level. In the first row
  // the load is the fourth line, hence "Line (4)". A loaded file that does not scan prints its S1
  // line in place of the E9 one.
  const Row rows[] = {
      {"x = 1\nsee x\nif x\nload 'missing.zuze'\nok\n",
       "\n\nError (E9) : Can't open file missing.zuze \n\nmain.zuze Line (4) Error (C3) : Unclosed control "
       "structure, 'ok' is missing\n\nmain.zuze errors count : 1 \n"},
      {"while false\nload 'missing.zuze'\nend\n",
       "\n\nError (E9) : Can't open file missing.zuze \n\nmain.zuze Line (2) Error (C4) : Unclosed control "
       "structure, 'end' is missing\n\nmain.zuze errors count : 1 \n"},
      {"for i = 1 to 2\nload 'missing.zuze'\nnext\n",
       "\n\nError (E9) : Can't open file missing.zuze \n\nmain.zuze Line (2) Error (C5) : Unclosed control "
       "structure, next is missing\n\nmain.zuze errors count : 1 \n"},
      {"load 'missing.zuze'\n",
       "\n\nError (E9) : Can't open file missing.zuze \n\nmain.zuze Line (1) Error (C27) : Syntax Error!\n\n"
       "main.zuze errors count : 1 \n"},
      {"load 'lib.zuze'\n",
       "Error (S1) In file: lib.zuze \nIn Line (5) Literal not closed \nCalled from other source code file\n"
       "main.zuze Line (1) Error (C27) : Syntax Error!\n\nmain.zuze errors count : 1 \n"},
      {"load 'ok.zuze'\n", ""},
  };
  scratch.write("lib.zuze", "a = 1\nb = 2\nc = 3\nd = 4\ne = 'open\n");
  // This file loads main.zuze back, which would go round without end if visited files were not
  // skipped.
  scratch.write("ok.zuze", "load 'main.zuze'\nsee 1\n");
  for (const Row& row : rows) {
    scratch.write("main.zuze", row.main);
    EXPECT_EQ(scan_check(scratch, parser.get(), "main.zuze"), row.expected) << row.main;
  }
}

TEST_F(LoaderTrees, ScanCheckVisitsEachFileOnce) {
  scratch.write("a.zuze", "load 'b.zuze'\nload 'a.zuze'\nload 'gone_a.zuze'\n");
  scratch.write("b.zuze", "load 'a.zuze'\nload 'b.zuze'\nload 'gone_b.zuze'\n");
  EXPECT_EQ(scan_check(scratch, parser.get(), "a.zuze"),
            "\n\nError (E9) : Can't open file gone_b.zuze \n\nb.zuze Line (3) Error (C27) : Syntax Error!\n"
            "\nb.zuze errors count : 1 \n\na.zuze Line (1) Error (C27) : Syntax Error!\n"
            "\n\nError (E9) : Can't open file gone_a.zuze \n\na.zuze Line (3) Error (C27) : Syntax Error!\n"
            "\na.zuze errors count : 2 \n");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// What the loader handed to the front-end hooks.
struct HookLog {
  std::vector<std::string> forged, judged, rewritten, lowered, noted;
  // Holds the number of entries in each table, not the positions themselves.
  std::vector<uint64_t> lowered_positions;
};
// The hooks have no parameter for test data, so the fakes reach the log through this pointer. It
// must be set before a load that calls them.
HookLog* g_log = nullptr;

// One entry in each table makes the sources countable: a file that went through both steps arrives
// at lowering with two.
const PositionEntry kJudgePositions[] = {{0, 2}};
const PositionEntry kRewritePositions[] = {{5, 1}};

// Gives the same text and note for any file, so a tree with this text shows that the forge's
// result was parsed.
ErrorCode fake_forge(AllocatorRef, std::string_view path, std::string_view, ForgeOutcome* out) {
  g_log->forged.emplace_back(path);
  *out = ForgeOutcome{"see 'forged'\n", "no court", "lang.vesk", 3, true, {}, {}};
  return ErrorCode::Ok;
}
ErrorCode fake_judge(AllocatorRef, std::string_view path, std::string_view text, std::string_view folder, bool is_main,
                     CourtOutcome* out) {
  g_log->judged.push_back(std::string(path) + (is_main ? " main " : " ") + std::string(folder));
  *out = CourtOutcome{};
  // The text passes through unchanged, and only the mark table shows later that the file was
  // judged.
  out->text = text;
  out->marks = PositionTable{kJudgePositions, 1};
  return ErrorCode::Ok;
}
ErrorCode fake_rewrite(AllocatorRef, std::string_view text, std::string_view path, BlockRewrite* out) {
  g_log->rewritten.emplace_back(path);
  *out = BlockRewrite{text, PositionTable{kRewritePositions, 1}, true};
  return ErrorCode::Ok;
}
// Runs last for each file, so the table it receives is the combined one.
ErrorCode fake_lower(AllocatorRef, TSParser*, ParsedSource*, std::string_view, std::string_view path,
                     PositionTable positions, bool) {
  g_log->lowered.emplace_back(path);
  g_log->lowered_positions.push_back(positions.count);
  return ErrorCode::Ok;
}
void fake_note(std::string_view path, const FileNote& note) {
  g_log->noted.push_back(std::string(path) + ": " + std::string(note.message));
}

TEST_F(LoaderTrees, FrontEndHooksSeeVantraFilesInOrder) {
  HookLog log;
  g_log = &log;
  FrontEndHooks& hooks = front_end_hooks();
  hooks.forge_declaration = fake_forge;
  hooks.judge_literals = fake_judge;
  hooks.rewrite_blocks = fake_rewrite;
  hooks.lower_dialect_file = fake_lower;
  hooks.put_file_note = fake_note;
  // One file of each sort is loaded: a main file, one that declares a language, a plain .vesk file
  // and a .zuze file.
  scratch.write("main.vesk", "load 'lang.vesk'\nload 'lib.vesk'\nload 'z.zuze'\n");
  scratch.write("lang.vesk", "# a language\n\nDEFINE LANGUAGE x\n");
  scratch.write("lib.vesk", "see 1\n");
  scratch.write("z.zuze", "see 2\n");
  load("main.vesk");
  // The hooks are put back before the log pointer is cleared, so that no fake can be called
  // without a log.
  reset_front_end_hooks();
  g_log = nullptr;
  EXPECT_EQ(log.forged, (std::vector<std::string>{"./lang.vesk"}));
  // The language file is missing here because it went to the forge, and a file takes one of the
  // two ways. The folder is "." for both files.
  EXPECT_EQ(log.judged, (std::vector<std::string>{"main.vesk main .", "./lib.vesk ."}));
  EXPECT_EQ(log.rewritten, (std::vector<std::string>{"main.vesk", "./lang.vesk", "./lib.vesk"}));
  // All four files are lowered, but z.zuze skips the steps before, which is why its table has 0
  // entries.
  EXPECT_EQ(log.lowered, (std::vector<std::string>{"main.vesk", "./lang.vesk", "./lib.vesk", "./z.zuze"}));
  // Judged and rewritten files carry both tables; the forged one the rewriter's.
  EXPECT_EQ(log.lowered_positions, (std::vector<uint64_t>{2, 1, 2, 0}));
  EXPECT_EQ(log.noted, (std::vector<std::string>{"./lang.vesk: no court"}));
  ASSERT_EQ(program.files.count, 4u);
  EXPECT_EQ(program.files[1].root.source, "see 'forged'\n");
  // The tree comes from the forged text, while `read_texts` keeps what was read from disk. The
  // comment and the blank line above DEFINE did not stop the file from being seen as a
  // declaration.
  EXPECT_EQ(program.read_texts[1], "# a language\n\nDEFINE LANGUAGE x\n");
}

TEST_F(LoaderTrees, WithoutTheVantraFrontEndNoHookRuns) {
  HookLog log;
  g_log = &log;
  FrontEndHooks& hooks = front_end_hooks();
  hooks.forge_declaration = fake_forge;
  hooks.judge_literals = fake_judge;
  hooks.rewrite_blocks = fake_rewrite;
  hooks.lower_dialect_file = fake_lower;
  scratch.write("main.vesk", "If x\n");
  // Must be set before the load, which reads it to decide whether the hooks are used.
  program.vantra_front_end = 0;
  load("main.vesk");
  reset_front_end_hooks();
  g_log = nullptr;
  EXPECT_TRUE(log.forged.empty() && log.judged.empty() && log.rewritten.empty() && log.lowered.empty());
  // Vantra text is parsed as written: a capitalised keyword is a name.
  ASSERT_EQ(program.files.count, 1u);
  EXPECT_EQ(node_type_name(source_node_named_child(program.files[0].root, 0)), "expression_statement");
}

TEST_F(LoaderTrees, SubstitutedTextAndGivenMainText) {
  scratch.write("main.zuze", "load 'lib.zuze'\n");
  scratch.write("lib.zuze", "see 'original'\n");
  scratch.write("other.zuze", "see 'substitute'\n");
  // The key is a full path while the statement says only lib.zuze, so it is compared with the
  // resolved file and not with the written name. A key and its replacement stand at the same index
  // of the two lists.
  std::string key = scratch.str() + "/lib.zuze";
  std::string replacement = scratch.str() + "/other.zuze";
  ASSERT_TRUE(program.subst_keys.push(heap.ref(), key));
  ASSERT_TRUE(program.subst_files.push(heap.ref(), replacement));
  // The text on disk lacks the second line, so finding it in `read_texts` below shows that the
  // given text was used. Its load statement is still followed.
  program.main_text = "load 'lib.zuze'\nsee 'given'\n";
  program.main_text_present = 1;
  load("main.zuze");
  ASSERT_EQ(program.files.count, 2u);
  EXPECT_EQ(program.read_texts[0], "load 'lib.zuze'\nsee 'given'\n");
  EXPECT_EQ(program.read_texts[1], "see 'substitute'\n");
  // Only the content is exchanged: the file keeps the path of lib.zuze, and other.zuze does not
  // appear as a file of its own.
  EXPECT_EQ(program.paths[1], "./lib.zuze");
}

}  // namespace
}  // namespace vesk
