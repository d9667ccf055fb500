// The program loader: what it counts and notes for files it cannot read or
// parse, the insertion tables it combines, and (with the grammar's tables)
// the order and identity of the files it loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "front/loader.h"
#include "grammar/language.h"
#include "loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::InFolder;
using testing::ScratchFolder;

// Runs the loader mostly with a parser that has no language, so that reading, counting and notes
// can be checked apart from the grammar. `load` captures standard error around one load and
// returns it with the error code, while the counts are left in the caller's program. The other
// tests cover the merging of two insertion tables, the exact lines of the scan check, and the
// refusal that ends the process.
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;

// A parser with no language: every parse gives no tree.
ParserPtr bare_parser() { return ParserPtr(ts_parser_new()); }

struct LoadOutcome {
  ErrorCode error;
  std::string notes;  // standard error during the load
};

// Capturing must begin before the load and end right after it, since GoogleTest allows one capture
// of a stream at a time. The `known` list lives until the call is over, so passing its begin
// pointer is enough.
LoadOutcome load(HeapAllocator& heap, TSParser* parser, std::string_view main, LoadedProgram& program,
                 bool quiet = false, std::initializer_list<std::string_view> known = {}) {
  ::testing::internal::CaptureStderr();
  ErrorCode error = load_program(heap.ref(), parser, main, program, quiet, known.begin(),
                                 static_cast<uint32_t>(known.size()));
  return LoadOutcome{error, ::testing::internal::GetCapturedStderr()};
}

TEST(LoadProgram, MissingMainFileIsCountedAndNoted) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  HeapAllocator heap;
  ParserPtr parser = bare_parser();
  LoadedProgram program;
  LoadOutcome out = load(heap, parser.get(), "missing.zuze", program);
  // A file that cannot be read is no error of the load itself. Callers have to look at
  // `unread_files` to learn of it.
  EXPECT_EQ(out.error, ErrorCode::Ok);
  EXPECT_EQ(program.unread_files, 1u);
  EXPECT_EQ(program.files.count, 0u);
  EXPECT_EQ(out.notes,
            "note: could not read missing.zuze (FileNotFound)\nnote: 1 loaded file(s) could not be read\n");
  // Quiet keeps the closing note back, not the per-file one.
  LoadedProgram again;
  // A second program is used so that the count below starts from zero.
  out = load(heap, parser.get(), "missing.zuze", again, true);
  EXPECT_EQ(out.notes, "note: could not read missing.zuze (FileNotFound)\n");
  EXPECT_EQ(again.unread_files, 1u);
}

TEST(LoadProgram, FolderAndOversizedFileAreUnread) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  HeapAllocator heap;
  ParserPtr parser = bare_parser();
  // The name ends like a source file, so only the attempt to read it shows that it is a folder.
  std::filesystem::create_directories(scratch.path() / "dir.zuze");
  LoadedProgram program;
  EXPECT_EQ(load(heap, parser.get(), "dir.zuze", program, true).notes, "note: could not read dir.zuze (IsDir)\n");
  std::string big = scratch.write("big.zuze", "");
  // Growing the file by truncation takes it one byte past the limit without writing that much
  // data.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxSourceFileBytes + 1)), 0);
  LoadedProgram too_big;
  EXPECT_EQ(load(heap, parser.get(), "big.zuze", too_big, true).notes,
            "note: could not read big.zuze (FileTooBig)\n");
  EXPECT_EQ(too_big.unread_files, 1u);
}

TEST(LoadProgram, KnownMainFileIsSkipped) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("main.zuze", "see 1\n");
  HeapAllocator heap;
  ParserPtr parser = bare_parser();
  LoadedProgram program;
  // The known path is spelled "./main.zuze" and the main file "main.zuze", so the two are matched
  // as files and not as text. The bare parser would leave a note if the file got as far as
  // parsing, so the empty notes show it was skipped earlier.
  LoadOutcome out = load(heap, parser.get(), "main.zuze", program, false, {"./main.zuze"});
  EXPECT_EQ(out.error, ErrorCode::Ok);
  EXPECT_EQ(out.notes, "");
  EXPECT_EQ(program.files.count, 0u);
  EXPECT_EQ(program.unread_files, 0u);
  EXPECT_EQ(program.unclosed_files, 0u);
}

TEST(LoadProgram, FileWithoutTreeIsCountedNotDropped) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("main.zuze", "see 1\n");
  HeapAllocator heap;
  ParserPtr parser = bare_parser();
  LoadedProgram program;
  LoadOutcome out = load(heap, parser.get(), "main.zuze", program);
  EXPECT_EQ(out.error, ErrorCode::Ok);
  EXPECT_EQ(out.notes, "note: could not parse main.zuze\n");
  EXPECT_EQ(program.files.count, 0u);
  // A file without a tree is counted as unclosed and not as unread, because its text was read. It
  // takes no place in `files`.
  EXPECT_EQ(program.unclosed_files, 1u);
}

TEST(LoadProgram, RunsOutOfMemoryCleanly) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("main.zuze", "see 1\n");
  ParserPtr parser = bare_parser();
  // Each round lets one more allocation succeed before the failure, so the load is stopped at four
  // different points. The heap and the program are new each time, so nothing carries over from a
  // failed round.
  for (int budget = 0; budget < 4; ++budget) {
    HeapAllocator heap;
    heap.fail_after(budget);
    LoadedProgram program;
    EXPECT_EQ(load(heap, parser.get(), "main.zuze", program).error, ErrorCode::OutOfMemory) << budget;
  }
}

TEST(CombinePositionTables, TranslatesRewriterPositions) {
  HeapAllocator heap;
  // These positions are in the text before any insertion. After 5 bytes go in at 10 and 2 at 30,
  // the inserted parts cover 10 to 14 and 35 to 36. So 16 maps back to 16 - 5 = 11, and 40 to 40 -
  // 5 - 2 = 33.
  const PositionEntry declared[] = {{10, 5}, {30, 2}};
  // Rewriter positions are in the text after the declared insertions.
  const PositionEntry rewriter[] = {{4, 1}, {12, 3}, {16, 1}, {40, 4}};
  PositionTable out;
  ASSERT_EQ(combine_position_tables(heap.ref(), {declared, 2}, {rewriter, 4}, &out), ErrorCode::Ok);
  // 4 -> 4; 12 falls inside the first insertion -> 10; 16 -> 11; 40 -> 33.
  const PositionEntry want[] = {{4, 1}, {10, 5}, {10, 3}, {11, 1}, {30, 2}, {33, 4}};
  // All 2 + 4 entries are kept and sorted by position. At 10 both tables have an entry, and the
  // declared one comes first without being merged with the other.
  ASSERT_EQ(out.count, 6u);
  for (uint64_t i = 0; i < out.count; ++i) {
    EXPECT_EQ(out.items[i].position, want[i].position) << i;
    EXPECT_EQ(out.items[i].length, want[i].length) << i;
  }
  // Without declared insertions the rewriter's table stands as it is.
  ASSERT_EQ(combine_position_tables(heap.ref(), {}, {rewriter, 4}, &out), ErrorCode::Ok);
  // The same pointer comes back, not a copy, so the rewriter's array has to outlive the result.
  EXPECT_EQ(out.items, rewriter);
}

// A writer into a temporary file, read back as text.
class CapturedWriter {
 public:
  // The writer is given the temporary file's descriptor and the small buffer, so a text longer
  // than 64 bytes has to pass through it in pieces.
  CapturedWriter() : file_(std::tmpfile()), writer_(make_fd_writer(fileno(file_), buffer_, sizeof buffer_)) {}
  ~CapturedWriter() { std::fclose(file_); }
  Writer& writer() { return writer_; }
  // Returns what was written since the last call and empties the file, so one object serves
  // several checks.
  std::string take() {
    // Bytes still in the buffer are not in the file yet and would be missing from the text.
    writer_flush(writer_);
    std::string text;
    std::rewind(file_);
    int c;
    while ((c = std::fgetc(file_)) != EOF) text += static_cast<char>(c);
    std::rewind(file_);
    EXPECT_EQ(::ftruncate(fileno(file_), 0), 0);
    // The writer's position and the descriptor's offset both go back to the start, so that the
    // next text begins at byte 0 of the emptied file.
    writer_.position = 0;
    ::lseek(fileno(file_), 0, SEEK_SET);
    return text;
  }

 private:
  // The order of these members matters: they are initialised as declared, and `writer_` needs the
  // open file and the buffer.
  std::FILE* file_;
  char buffer_[64];
  Writer writer_;
};

TEST(ScanCheckLines, ByteForByte) {
  CapturedWriter out;
  // The first flag chooses between S1 for a literal and S2 for a comment. The last one adds the
  // "Called from" text, which has no newline after it.
  ASSERT_EQ(zuze_scan_error_line(out.writer(), 5, true, "lib.zuze", true), ErrorCode::Ok);
  EXPECT_EQ(out.take(), "Error (S1) In file: lib.zuze \nIn Line (5) Literal not closed \nCalled from other source code file");
  ASSERT_EQ(zuze_scan_error_line(out.writer(), 2, false, "main.zuze", false), ErrorCode::Ok);
  EXPECT_EQ(out.take(), "Error (S2) In file: main.zuze \nIn Line (2) Unclosed comment \n");
  ASSERT_EQ(zuze_syntax_error_line(out.writer(), "main.zuze", 1), ErrorCode::Ok);
  EXPECT_EQ(out.take(), "\nmain.zuze Line (1) Error (C27) : Syntax Error!\n");
}

TEST(ScanCheckNotes, Texts) {
  ::testing::internal::CaptureStderr();
  note_refused_unscannable();
  note_refused_unopenable_load();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "refused: the file does not scan (an unclosed literal or comment), and Ziri runs nothing then either\n"
            "refused: a load names a file that cannot be opened or does not scan, and Ziri runs nothing then "
            "either\n");
}

TEST(RefuseUnscannableDeathTest, UnclosedMainFile) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("main.zuze", "x = 1\n/* open\n");
  HeapAllocator heap;
  ParserPtr parser = bare_parser();
  // The bare parser never gives a tree, so this refusal has to come from scanning the text. The
  // pattern needs to match only part of the child's standard error.
  EXPECT_EXIT(refuse_unscannable_program(heap.ref(), parser.get(), "main.zuze"), ::testing::ExitedWithCode(1),
              "refused: the file does not scan");
}

}  // namespace
}  // namespace vesk
