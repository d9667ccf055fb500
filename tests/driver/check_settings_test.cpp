// The settings of `vesk check`: options, substitutions, the natives list and
// the reported files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/check_settings.h"
#include "front/load_program.h"
#include "grammar/language.h"
#include "tests/front/loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::InFolder;
using testing::ScratchFolder;

// Copies each view into an owned string, so the result stays valid after the arena behind the list
// is gone. load_with_substitutions relies on this when it returns texts whose heap is a local of
// its own.
std::vector<std::string> texts(const ArenaList<std::string_view>& list) {
  std::vector<std::string> out;
  for (std::string_view item : list) out.emplace_back(item);
  return out;
}

using Texts = std::vector<std::string>;

// ---- options ---------------------------------------------------------------

TEST(CheckOptions, EveryOptionInAnyOrder) {
  // One command line and the complete state expected after it, so each row also checks that an
  // option leaves the other fields alone. natives_given is kept apart from natives_path because
  // "--natives=" and no natives option both give an empty path and differ only in the flag.
  struct Row {
    std::vector<const char*> args;  // after the file
    bool advise, closed, facts, all, natives_given;
    const char* natives_path;
    Texts listeners, validators;
  } rows[] = {
      {{}, false, false, false, false, false, "", {}, {}},
      {{"--advise"}, true, false, false, false, false, "", {}, {}},
      {{"--closed"}, false, true, false, false, false, "", {}, {}},
      {{"--facts"}, false, false, true, false, false, "", {}, {}},
      {{"--all"}, false, false, false, true, false, "", {}, {}},
      {{"--all", "--facts", "--closed", "--advise"}, true, true, true, true, false, "", {}, {}},
      {{"--natives=n.txt"}, false, false, false, false, true, "n.txt", {}, {}},
      // The last natives list wins, an empty one included.
      {{"--natives=a.txt", "--closed", "--natives=b.txt"}, false, true, false, false, true, "b.txt", {}, {}},
      {{"--natives=a.txt", "--natives="}, false, false, false, false, true, "", {}, {}},
      // Pieces split at commas, empty ones dropped, several arguments add up.
      {{"--listeners=on,,off,", "--listeners=,bind"}, false, false, false, false, false, "", {"on", "off", "bind"}, {}},
      {{"--listeners="}, false, false, false, false, false, "", {}, {}},
      {{"--listeners=,,,"}, false, false, false, false, false, "", {}, {}},
      {{"--validators=Check,x", "--listeners=L", "--validators=y"},
       false, false, false, false, false, "", {"L"}, {"Check", "x", "y"}},
      // Unknown words and near misses are ignored.
      {{"--Advise", "--advise=1", "-all", "--closed2", "--listener=x", "--natives", "--subst=a=b", "x.zuze"},
       false, false, false, false, false, "", {}, {}},
  };
  // Heap and options are new for each row, so nothing collected for one command line can leak into
  // the next.
  for (const Row& row : rows) {
    std::vector<const char*> args = {"vesk", "check", "main.zuze"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    HeapAllocator heap;
    CheckOptions options;
    // The 3 is the index of the first argument read as an option; indexes 0 to 2 hold the program,
    // the command and the file. The row's own arguments therefore start exactly there.
    ASSERT_EQ(read_check_options(heap.ref(), args.data(), uint32_t(args.size()), 3, &options), ErrorCode::Ok);
    std::string label = ::testing::PrintToString(row.args);
    EXPECT_EQ(options.advise, row.advise) << label;
    EXPECT_EQ(options.closed, row.closed) << label;
    EXPECT_EQ(options.facts, row.facts) << label;
    EXPECT_EQ(options.all, row.all) << label;
    EXPECT_EQ(options.natives_given, row.natives_given) << label;
    EXPECT_EQ(options.natives_path, row.natives_path) << label;
    EXPECT_EQ(texts(options.listener_names), row.listeners) << label;
    EXPECT_EQ(texts(options.validator_names), row.validators) << label;
  }
}

TEST(CheckOptions, TheFileItselfIsNotAnOption) {
  // "vesk check --all" keeps "--all" as its file: options start after it.
  const char* args[] = {"vesk", "check", "--all", "--advise"};
  HeapAllocator heap;
  CheckOptions options;
  // Reading starts at index 3, so "--all" at index 2 is passed over and "--advise" is the one
  // option seen.
  ASSERT_EQ(read_check_options(heap.ref(), args, 4, 3, &options), ErrorCode::Ok);
  EXPECT_FALSE(options.all);
  EXPECT_TRUE(options.advise);
}

TEST(CheckOptions, RunningOutOfMemoryIsAnError) {
  // A listeners list is used because its pieces have to be stored, which makes the reading
  // allocate.
  const char* args[] = {"vesk", "check", "main.zuze", "--listeners=a,b"};
  HeapAllocator heap;
  heap.fail_after(0);
  CheckOptions options;
  EXPECT_EQ(read_check_options(heap.ref(), args, 4, 3, &options), ErrorCode::OutOfMemory);
}

// ---- substitutions ---------------------------------------------------------

TEST(CheckSubst, SplittingOneArgument) {
  // The split is at the last "=" after the "--subst=" prefix, so a file name may contain "=" but a
  // text file name may not. "a=b.zuze=c.txt" gives "a=b.zuze" and "c.txt"; "--subst===" leaves
  // "==" after the prefix, which gives "=" and an empty text file. Either side may be empty, but
  // with no "=" left after the prefix the argument is refused.
  struct Row {
    const char* argument;
    bool good;
    const char* file;
    const char* text_file;
  } rows[] = {
      {"--subst=lib.zuze=draft.txt", true, "lib.zuze", "draft.txt"},
      {"--subst=a=b.zuze=c.txt", true, "a=b.zuze", "c.txt"},
      {"--subst=lib.zuze=", true, "lib.zuze", ""},
      {"--subst==c.txt", true, "", "c.txt"},
      {"--subst===", true, "=", ""},
      {"--subst=", false, "", ""},
      {"--subst=lib.zuze", false, "", ""},
      {"--subst", false, "", ""},
      {"--natives=a=b", false, "", ""},
  };
  for (const Row& row : rows) {
    // Both outputs start with a value no row expects, so a successful split that forgets to set
    // one of them, even to an empty text, fails the comparison.
    std::string_view file = "unset";
    std::string_view text_file = "unset";
    ASSERT_EQ(split_subst_argument(row.argument, &file, &text_file), row.good) << row.argument;
    // For a refused argument only the return value is checked; the file texts in those rows are
    // placeholders and promise nothing about the outputs.
    if (!row.good) continue;
    EXPECT_EQ(file, row.file) << row.argument;
    EXPECT_EQ(text_file, row.text_file) << row.argument;
  }
}

TEST(CheckSubst, KeysAreRealPathsAsTheyAreAndFilesAsWritten) {
  ScratchFolder scratch;
  scratch.write("Lib.zuze", "");
  scratch.write("a=b.zuze", "");
  scratch.write("sub/x.zuze", "");
  // Relative paths in the arguments are resolved from the scratch folder. It is declared after
  // scratch and so destroyed before it.
  InFolder in(scratch.path());
  // The expected keys are built from this text, so the comparison holds only if it is already the
  // real path of the scratch folder.
  const std::string root = scratch.str();
  // Covers an unrelated option in between, a name with "=", a detour through "..", a file that
  // does not exist and the same file named twice. Nine arguments with reading from index 3 leave
  // "--closed" and five substitutions.
  const char* args[] = {"vesk",
                        "check",
                        "main.zuze",
                        "--closed",
                        "--subst=Lib.zuze=Draft.TXT",
                        "--subst=a=b.zuze=c.txt",
                        "--subst=sub/../sub/x.zuze=sub\\y.txt",
                        "--subst=Missing\\Name.zuze=m.txt",
                        "--subst=Lib.zuze=second.txt"};
  HeapAllocator heap;
  CheckSubstitutions substitutions;
  SubstReading reading = read_check_substitutions(heap.ref(), args, 9, 3, &substitutions);
  ASSERT_EQ(reading.error, ErrorCode::Ok);
  EXPECT_FALSE(reading.bad);
  // Letter case and "\" are kept: file names on Linux are byte texts.
  EXPECT_EQ(texts(substitutions.keys), (Texts{root + "/Lib.zuze", root + "/a=b.zuze", root + "/sub/x.zuze",
                                              "Missing\\Name.zuze", root + "/Lib.zuze"}));
  // The two lists are parallel: entry i of files belongs to entry i of keys. The repeated Lib.zuze
  // keeps both entries in argument order, and the text file names are not resolved, whether or not
  // they exist.
  EXPECT_EQ(texts(substitutions.files), (Texts{"Draft.TXT", "c.txt", "sub\\y.txt", "m.txt", "second.txt"}));
}

TEST(CheckSubst, ABadArgumentStopsTheReading) {
  // In the first row the pair before the bad argument stays in the lists and the good one after it
  // is never read, hence one key and not two. An argument without the full "--subst=" prefix is
  // skipped, not counted as bad.
  struct Row {
    std::vector<const char*> args;  // after the file
    bool bad;
    const char* bad_argument;
    uint32_t keys;  // read before it
  } rows[] = {
      {{"--subst=a.zuze=b.txt", "--subst=lib.zuze", "--subst=c.zuze=d.txt"}, true, "--subst=lib.zuze", 1},
      {{"--subst="}, true, "--subst=", 0},
      {{"--subst=x=y", "--all", "--subst=y=z"}, false, "", 2},
      // Not a substitution at all: ignored here.
      {{"--subst", "--substa=b", "-subst=a"}, false, "", 0},
  };
  for (const Row& row : rows) {
    std::vector<const char*> args = {"vesk", "check", "main.zuze"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    HeapAllocator heap;
    CheckSubstitutions substitutions;
    SubstReading reading = read_check_substitutions(heap.ref(), args.data(), uint32_t(args.size()), 3, &substitutions);
    std::string label = ::testing::PrintToString(row.args);
    // A malformed argument is told through bad and bad_argument while error stays Ok; error is
    // left for failures such as running out of memory.
    EXPECT_EQ(reading.error, ErrorCode::Ok) << label;
    EXPECT_EQ(reading.bad, row.bad) << label;
    EXPECT_EQ(reading.bad_argument, row.bad_argument) << label;
    // Both lists must have the same length even after an early stop, since keys and files are
    // matched by index.
    EXPECT_EQ(substitutions.keys.count, row.keys) << label;
    EXPECT_EQ(substitutions.files.count, row.keys) << label;
  }
}

#ifdef VESK_HAVE_GRAMMAR_TABLES
// Reads the substitutions of `extra` (arguments after the file) and loads
// main.zuze from `scratch` with them; the texts the loader read, in load order.
Texts load_with_substitutions(const ScratchFolder& scratch, std::vector<const char*> extra) {
  std::vector<const char*> args = {"vesk", "check", "main.zuze"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Stays in effect until the function returns, so the substitution keys, main.zuze and the text
  // files are all looked up from the same folder.
  InFolder in(scratch.path());
  HeapAllocator heap;
  CheckSubstitutions substitutions;
  SubstReading reading = read_check_substitutions(heap.ref(), args.data(), uint32_t(args.size()), 3, &substitutions);
  // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
  // function that returns one. A failed check here is recorded and the load still goes on.
  EXPECT_EQ(reading.error, ErrorCode::Ok);
  EXPECT_FALSE(reading.bad);
  LoadedProgram program;
  // The program takes the lists that were filled from heap, which is declared earlier and so
  // outlives it.
  program.subst_keys = substitutions.keys;
  program.subst_files = substitutions.files;
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_program(heap.ref(), parser, "main.zuze", program, false, nullptr, 0), ErrorCode::Ok);
  ::testing::internal::GetCapturedStderr();
  // Copied into owned strings while heap and program still exist; both are destroyed when the
  // function returns.
  Texts read = texts(program.read_texts);
  release_loaded_trees(program);
  ts_parser_delete(parser);
  return read;
}

TEST(CheckSubst, TheLoaderReadsTheFirstMatchingSubstitution) {
  ScratchFolder scratch;
  scratch.write("main.zuze", "load 'lib.zuze'\n");
  scratch.write("lib.zuze", "see 'lib'\n");
  scratch.write("a=b.zuze", "see 'a=b'\n");
  scratch.write("draft.txt", "see 'draft'\n");
  scratch.write("other.txt", "see 'other'\n");
  scratch.write("main2.txt", "load 'a=b.zuze'\n");
  // The texts expected in load order. "./lib.zuze" and "lib.zuze" lead to the same real path, so
  // the earlier argument wins and other.txt is not read. "LIB.zuze" names no file here and does
  // not match lib.zuze. In the last row main.zuze itself is replaced, and the load written in
  // main2.txt is then substituted in turn.
  struct Row {
    std::vector<const char*> extra;
    Texts read;
  } rows[] = {
      {{}, {"load 'lib.zuze'\n", "see 'lib'\n"}},
      {{"--subst=lib.zuze=draft.txt"}, {"load 'lib.zuze'\n", "see 'draft'\n"}},
      {{"--subst=./lib.zuze=draft.txt", "--subst=lib.zuze=other.txt"}, {"load 'lib.zuze'\n", "see 'draft'\n"}},
      {{"--subst=LIB.zuze=draft.txt"}, {"load 'lib.zuze'\n", "see 'lib'\n"}},
      {{"--subst=main.zuze=main2.txt", "--subst=a=b.zuze=draft.txt"}, {"load 'a=b.zuze'\n", "see 'draft'\n"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(load_with_substitutions(scratch, row.extra), row.read) << ::testing::PrintToString(row.extra);
  }
}
#endif

TEST(CheckSubst, TheBadArgumentMessage) {
  ::testing::internal::CaptureStderr();
  // The complete output is compared, including the final newline and the argument quoted whole
  // with its "--subst=" prefix.
  report_bad_subst("--subst=lib.zuze");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vesk check: --subst wants <file>=<text file>, got --subst=lib.zuze\n");
}

TEST(CheckSubst, RunningOutOfMemoryIsAnError) {
  // The argument is well formed, so the expected error can come only from storing the pair and not
  // from the split.
  const char* args[] = {"vesk", "check", "main.zuze", "--subst=a=b"};
  HeapAllocator heap;
  heap.fail_after(0);
  CheckSubstitutions substitutions;
  EXPECT_EQ(read_check_substitutions(heap.ref(), args, 4, 3, &substitutions).error, ErrorCode::OutOfMemory);
}

// ---- natives list ----------------------------------------------------------

TEST(CheckNatives, SplittingTheText) {
  // Names are separated by runs of space, tab, carriage return and line feed only. Vertical tab
  // (0x0b) and form feed (0x0c) stay inside a name, so a general whitespace test such as isspace
  // would break the last row. That literal is written in pieces because a hex escape takes in
  // every hex digit after it: "\x0bc" would be a single escape.
  struct Row {
    const char* text;
    Texts names;
  } rows[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"Foo\nbar\n", {"Foo", "bar"}},
      {"Foo\r\nbar", {"Foo", "bar"}},
      {"  a \t\t b\n\n\nc  ", {"a", "b", "c"}},
      // Duplicates count; commas and other bytes belong to the names.
      {"x x X", {"x", "x", "X"}},
      {"a,b\x0b" "c\x0c" "d", {"a,b\x0b" "c\x0c" "d"}},
  };
  for (const Row& row : rows) {
    HeapAllocator heap;
    ArenaList<std::string_view> names;
    ASSERT_EQ(split_native_names(heap.ref(), row.text, &names), ErrorCode::Ok);
    EXPECT_EQ(texts(names), row.names) << ::testing::PrintToString(std::string(row.text));
  }
}

TEST(CheckNatives, ReadingTheFile) {
  ScratchFolder scratch;
  const std::string names = scratch.write("names.txt", "Foo\nbar\nFoo\n");
  const std::string empty = scratch.write("empty.txt", "");
  const std::string big = scratch.write("big.txt", "");
  // One byte over the limit must be refused, while at_limit.txt below, at exactly the limit, must
  // still be read; the pair pins the limit as inclusive.
  std::filesystem::resize_file(big, kMaxNativesListBytes + 1);  // sparse: no data is written
  const std::string at_limit = scratch.write("at_limit.txt", "");
  std::filesystem::resize_file(at_limit, kMaxNativesListBytes);
  std::filesystem::create_directories(scratch.path() / "folder");
  // An empty file is a readable list of no names, unlike a missing file, a folder, an empty path
  // or a file that is too large, which are unreadable. The repeated Foo counts twice, giving 3.
  struct Row {
    std::string path;
    bool unreadable;
    size_t count;
  } rows[] = {
      {names, false, 3},
      {empty, false, 0},
      {at_limit, false, 1},  // zero bytes are name bytes: one name of the whole file
      {big, true, 0},
      {scratch.str() + "/missing.txt", true, 0},
      {scratch.str() + "/folder", true, 0},
      {"", true, 0},
  };
  for (const Row& row : rows) {
    HeapAllocator heap;
    NativesReading reading = read_natives_list(heap.ref(), row.path);
    // An unreadable list is not an error code: error stays Ok and unreadable carries the result,
    // with no names in the list.
    EXPECT_EQ(reading.error, ErrorCode::Ok) << row.path;
    EXPECT_EQ(reading.unreadable, row.unreadable) << row.path;
    EXPECT_EQ(reading.names.count, row.count) << row.path;
  }
}

TEST(CheckNatives, TheUnreadableMessage) {
  ::testing::internal::CaptureStderr();
  report_unreadable_natives("names.txt");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk check: cannot read the natives list names.txt\n");
}

TEST(CheckNatives, RunningOutOfMemoryIsAnErrorNotAnUnreadableList) {
  ScratchFolder scratch;
  const std::string names = scratch.write("names.txt", "a b");
  HeapAllocator heap;
  heap.fail_after(0);
  // The file exists and is small, so only the allocation can fail. The two results must stay
  // distinct, or a memory failure would be reported as a bad path.
  NativesReading reading = read_natives_list(heap.ref(), names);
  EXPECT_EQ(reading.error, ErrorCode::OutOfMemory);
  EXPECT_FALSE(reading.unreadable);
}

// ---- reported files --------------------------------------------------------

TEST(CheckReported, TheFolderTest) {
  // A path is inside when it starts with the folder's text and the next character is "/". For
  // "/a/projX/f.zuze" the next character is "X", so it is outside, and "/a/proj" itself has none.
  // An empty folder stands for the root, because "/f.zuze" then has its "/" right at the start.
  struct Row {
    const char* real;
    const char* folder;
    bool inside;
  } rows[] = {
      {"/a/proj/f.zuze", "/a/proj", true},
      {"/a/proj/sub/f.zuze", "/a/proj", true},
      {"/a/projX/f.zuze", "/a/proj", false},
      {"/a/Proj/f.zuze", "/a/proj", false},
      {"/a/proj\\f.zuze", "/a/proj", false},
      {"/a/proj", "/a/proj", false},
      {"/a/proj/", "/a/proj", true},
      {"/a/other/f.zuze", "/a/proj", false},
      {"/f.zuze", "", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(path_in_folder(row.real, row.folder), row.inside) << row.real << " in " << row.folder;
  }
}

// GoogleTest builds a new fixture for each test, so the files are written afresh and a heap set to
// fail in one test does not affect another.
class CheckReportedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // proj/missing.zuze and proj/nothere.zuze, used below, are deliberately not created. proj and
    // Proj must be two folders, which needs a file system that tells letter case apart.
    scratch.write("proj/main.zuze", "");
    scratch.write("proj/lib.zuze", "");
    scratch.write("proj/sub/deep.zuze", "");
    scratch.write("projX/sibling.zuze", "");
    scratch.write("other/far.zuze", "");
    scratch.write("Proj/cased.zuze", "");
  }

  // The array of views is gone when this returns, so callers look only at the flags and the count
  // of the result. The heap is a fixture member and outlives the returned value.
  ReportedFiles decide(std::string_view main, const std::vector<std::string>& paths, uint32_t start, bool all) {
    std::vector<std::string_view> views(paths.begin(), paths.end());
    ReportedFiles out;
    EXPECT_EQ(decide_reported_files(heap.ref(), main, views.data(), uint32_t(views.size()), start, all, &out),
              ErrorCode::Ok);
    return out;
  }

  // The flags are widened from uint8_t to int so that a failed comparison prints plain numbers
  // rather than characters.
  static std::vector<int> flags(const ReportedFiles& files) {
    std::vector<int> out;
    for (uint8_t flag : files.reported) out.push_back(flag);
    return out;
  }

  ScratchFolder scratch;
  HeapAllocator heap;
};

TEST_F(CheckReportedFiles, ByFolderStartIndexAndAll) {
  InFolder in(scratch.path());
  const std::vector<std::string> paths = {
      "proj/main.zuze",  "proj/./lib.zuze",    "proj/sub/deep.zuze", "projX/sibling.zuze",
      "other/far.zuze", "proj/missing.zuze", "Proj/cased.zuze",     "proj/../other/far.zuze",
  };
  // Each row's flags follow the order of paths, and outside is the number of zeros among them.
  // With start 3 the first three files are not reported although they lie in the main file's
  // folder, and they count as outside too: 4 becomes 7. The last path begins with "proj/" but
  // leads to other/far.zuze, so the real path decides, not the written one. If the main file has
  // no real path, there is no folder to compare with and everything is reported.
  struct Row {
    const char* label;
    const char* main;
    uint32_t start;
    bool all;
    std::vector<int> reported;
    uint32_t outside;
  } rows[] = {
      // A sibling folder whose name extends the folder's, another folder and
      // a folder differing in case are outside; a subfolder is inside; a path
      // with no real path is reported.
      {"plain", "proj/main.zuze", 0, false, {1, 1, 1, 0, 0, 1, 0, 0}, 4},
      {"kept library of three", "proj/main.zuze", 3, false, {0, 0, 0, 0, 0, 1, 0, 0}, 7},
      {"all", "proj/main.zuze", 0, true, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"main from a sibling", "projX/sibling.zuze", 0, false, {0, 0, 0, 1, 0, 1, 0, 0}, 6},
      {"main without a real path", "proj/nothere.zuze", 0, false, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"main through a symbolic-free detour", "other/../proj/main.zuze", 0, false, {1, 1, 1, 0, 0, 1, 0, 0}, 4},
  };
  for (const Row& row : rows) {
    ReportedFiles files = decide(row.main, paths, row.start, row.all);
    EXPECT_EQ(flags(files), row.reported) << row.label;
    EXPECT_EQ(files.outside_count, row.outside) << row.label;
  }
}

TEST_F(CheckReportedFiles, AMainFileInTheRootFolderHoldsEverything) {
  // The folder of "/x" is empty: every absolute real path lies below it.
  const std::vector<std::string> paths = {"/", scratch.str() + "/other/far.zuze"};
  // Both paths are absolute, so no current folder has to be set. "/" itself is inside as well,
  // since it starts with the slash that must follow the empty folder text.
  ReportedFiles files = decide("/", paths, 0, false);
  EXPECT_EQ(flags(files), (std::vector<int>{1, 1}));
  EXPECT_EQ(files.outside_count, 0u);
}

TEST_F(CheckReportedFiles, RunningOutOfMemoryIsAnError) {
  InFolder in(scratch.path());
  std::string_view paths[] = {"proj/main.zuze"};
  ReportedFiles out;
  heap.fail_after(0);
  // Called directly because the decide helper expects Ok and would record a failure here.
  EXPECT_EQ(decide_reported_files(heap.ref(), "proj/main.zuze", paths, 1, 0, false, &out), ErrorCode::OutOfMemory);
}

}  // namespace
}  // namespace vesk
