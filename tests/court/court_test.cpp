// The court: the scan of a file over its declared languages (rewrites,
// marks, refusals, `of` annotations), the court's answers, names, the
// verdict memo, the declared languages found through load lines, and the
// court's marks taken through the loader's position tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "forge/court.h"
#include "front/load_program.h"
#include "platform/files.h"
#include "tests/front/loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::ScratchFolder;
using Marks = std::vector<std::pair<uint32_t, uint32_t>>;

// A judge that refuses the literals listed and counts its calls.
struct FakeJudge {
  std::vector<std::string> refuse;  // literal texts to refuse (cause "E: no")
  std::vector<std::string> seen;    // "<language>|<court folder>|<literal>"
  // Static, so its state travels through the context pointer that the scan hands back on each
  // call.
  static LiteralVerdict judge(void* context, AllocatorRef, const DeclaredLanguage& language,
                              std::string_view literal) {
    auto* self = static_cast<FakeJudge*>(context);
    // Recorded before the decision, so a refused literal is in the list as well.
    self->seen.push_back(std::string(language.language) + "|" + std::string(language.court.court_folder) + "|" +
                         std::string(literal));
    for (const std::string& r : self->refuse)
      if (r == literal) return LiteralVerdict{true, "E: no"};
    return LiteralVerdict{};
  }
};

// A mark says that `length` bytes were inserted at `position`, counted in the input and not in the
// new text.
Marks marks_of(const CourtScan& scan) {
  Marks out;
  for (const PositionEntry& m : scan.marks) out.emplace_back(m.position, m.length);
  return out;
}

// All the languages share one home and court folder, so tests that use this list tell them apart
// by name alone.
std::vector<DeclaredLanguage> languages(std::initializer_list<const char*> names) {
  std::vector<DeclaredLanguage> out;
  for (const char* name : names) out.push_back(DeclaredLanguage{name, ForgedCourt{"home", "court"}});
  return out;
}

struct ScanRow {
  const char* title;
  std::string input;
  std::string output;
  // In x = Money"12.50" the ten bytes of VeskLang(" go in at 4, the nine of ").Judge( at 9, where
  // the opening quote stands, and the closing parenthesis at 16, just after the literal.
  Marks marks;
  std::vector<std::string> judged;  // literal texts handed to the judge, in order
  std::vector<std::string> refuse = {};
  std::string message = {};  // empty: no refusal
  // The piece of source the refusal quotes; for a literal over several lines, only its first line.
  std::string written = {};
  // Counted from 0.
  uint32_t line = 0;
};

// Scans `input` over Money and Yen; checks the new text, the marks and the
// refusal (none when `message` is empty).
CourtScan expect_scan(HeapAllocator& heap, FakeJudge& judge, const char* title, const std::string& input,
                      const std::string& output, const Marks& marks, const std::string& message,
                      const std::string& written, uint32_t line) {
  std::vector<DeclaredLanguage> langs = languages({"Money", "Yen"});
  CourtScan scan;
  // A refusal is no error of the scan: the call still returns Ok and the refusal stands in the
  // scan itself.
  EXPECT_EQ(scan_court_text(heap.ref(), input, langs.data(), langs.size(), FakeJudge::judge, &judge, &scan),
            ErrorCode::Ok)
      << title;
  EXPECT_EQ(std::string(scan.text), output) << title;
  EXPECT_EQ(marks_of(scan), marks) << title;
  EXPECT_EQ(scan.refused, !message.empty()) << title;
  if (scan.refused) {
    EXPECT_EQ(std::string(scan.note.message), message) << title;
    EXPECT_EQ(std::string(scan.note.written), written) << title;
    EXPECT_EQ(scan.note.line_index, line) << title;
  }
  // What the scan allocated lies in the caller's heap, which must outlive the returned value.
  return scan;
}

// Expected when a loaded language follows `of` anywhere but on a def or func header.
const char* const kOffHeader = "`of` stands on a definition's header, for a parameter or for its answer; written";
// Expected when the name after `of` on a header is no loaded language. Off a header, such a name
// is left alone without a refusal.
const char* const kUnknownOf = "`of` names a language this file loads; written";

// A literal is a language's exact name with a quote directly after it; a blank between them, a dot
// or dollar before the name, or a longer word leaves the text unchanged. Text after # and inside
// strings is skipped, but // does not hide a literal. An unclosed literal runs to the end of the
// text and its last byte is taken for the closing quote, so Money"abc hands "ab" to the judge.
TEST(CourtScan, RewritesLiteralsAndLeavesEverythingElse) {
  const std::vector<ScanRow> rows = {
      {"literal", "x = Money\"12.50\"\n", "x = VeskLang(\"Money\").Judge(\"12.50\")\n", {{4, 10}, {9, 9}, {16, 1}},
       {"12.50"}},
      {"single and back quotes", "Money'a' Money`b`", "VeskLang(\"Money\").Judge('a') VeskLang(\"Money\").Judge(`b`)",
       {{0, 10}, {5, 9}, {8, 1}, {9, 10}, {14, 9}, {17, 1}}, {"a", "b"}},
      {"blank before the quote", "x = Money \"1\"", "x = Money \"1\"", {}, {}},
      {"after a dot", "x = a.Money\"1\"", "x = a.Money\"1\"", {}, {}},
      {"after a dollar", "x = $Money\"1\"", "x = $Money\"1\"", {}, {}},
      {"inside a string", "x = \"a Money'1' b\"", "x = \"a Money'1' b\"", {}, {}},
      {"after a hash", "x = 1 # Money\"1\"\ny = 2", "x = 1 # Money\"1\"\ny = 2", {}, {}},
      {"in a slash comment", "// Money\"1\"", "// VeskLang(\"Money\").Judge(\"1\")", {{3, 10}, {8, 9}, {11, 1}},
       {"1"}},
      {"longer word", "x = Moneys\"1\" + MyMoney\"2\"", "x = Moneys\"1\" + MyMoney\"2\"", {}, {}},
      {"case matters", "x = money\"1\"", "x = money\"1\"", {}, {}},
      {"judge call", "v = Money.Judge(t)", "v = VeskLang(\"Money\").Judge(t)", {{4, 10}, {9, 2}}, {}},
      {"name alone", "v = Money\nw = Money.Other(", "v = Money\nw = Money.Other(", {}, {}},
      {"unclosed literal", "x = Money\"abc", "x = VeskLang(\"Money\").Judge(\"abc)", {{4, 10}, {9, 9}, {13, 1}},
       {"ab"}},
      {"quote as the last byte", "x = Money\"", "x = Money\"", {}, {}},
      {"empty literal", "Money\"\"", "VeskLang(\"Money\").Judge(\"\")", {{0, 10}, {5, 9}, {7, 1}}, {""}},
      {"two languages", "a = Money\"1\"; b = Yen\"2\"",
       "a = VeskLang(\"Money\").Judge(\"1\"); b = VeskLang(\"Yen\").Judge(\"2\")",
       {{4, 10}, {9, 9}, {12, 1}, {18, 10}, {21, 9}, {24, 1}}, {"1", "2"}},
      {"same literal twice reaches the judge twice", "Money\"1\" Money\"1\"",
       "VeskLang(\"Money\").Judge(\"1\") VeskLang(\"Money\").Judge(\"1\")",
       {{0, 10}, {5, 9}, {8, 1}, {9, 10}, {14, 9}, {17, 1}}, {"1", "1"}},
      {"refused literal", "a = 1\nb = Money\"bad\"\n", "a = 1\nb = VeskLang(\"Money\").Judge(\"bad\")\n",
       {{10, 10}, {15, 9}, {20, 1}}, {"bad"}, {"bad"},
       "the court of Money refuses this literal -- E: no; written", "\"bad\"", 1},
      {"after a refusal nothing more is judged", "Money\"bad\"\nMoney\"worse\"",
       "VeskLang(\"Money\").Judge(\"bad\")\nVeskLang(\"Money\").Judge(\"worse\")",
       {{0, 10}, {5, 9}, {10, 1}, {11, 10}, {16, 9}, {23, 1}}, {"bad"}, {"bad", "worse"},
       "the court of Money refuses this literal -- E: no; written", "\"bad\"", 0},
      {"literal over lines", "a\nb = Money\"x\ny\"\ndef F(p of Money)\n",
       "a\nb = VeskLang(\"Money\").Judge(\"x\ny\")\ndef F(p         )\n", {{6, 10}, {11, 9}, {16, 1}},
       {"x\ny"}, {"x\ny"}, "the court of Money refuses this literal -- E: no; written", "\"x", 1},
      {"string over lines counts its lines", "s = \"a\nb\"\nx = 1 of Money\n", "s = \"a\nb\"\nx = 1 of Money\n",
       {}, {}, {}, kOffHeader, "of", 2},
  };
  for (const ScanRow& row : rows) {
    // A new heap and judge for each row keep the recorded literals of one row out of the next.
    HeapAllocator heap;
    FakeJudge judge;
    judge.refuse = row.refuse;
    CourtScan scan = expect_scan(heap, judge, row.title, row.input, row.output, row.marks, row.message, row.written,
                                 row.line);
    std::vector<std::string> judged;
    // Keeps what follows the last bar, so the literals in the table must not contain one.
    for (const std::string& s : judge.seen) judged.push_back(s.substr(s.rfind('|') + 1));
    // The list also shows that judging stops at the first refusal, although later literals are
    // still rewritten.
    EXPECT_EQ(judged, row.judged) << row.title;
    // Every inserted byte has its mark; blanked annotations keep lengths.
    uint64_t inserted = 0;
    for (const PositionEntry& m : scan.marks) inserted += m.length;
    // For the first row the input has 17 bytes and the marks add 10 + 9 + 1, which gives the 37
    // bytes of the output.
    EXPECT_EQ(scan.text.size(), row.input.size() + inserted) << row.title;
  }
}

struct OfRow {
  const char* title;
  std::string input;
  // An annotation is replaced by as many blanks as it had bytes, so positions after it stay the
  // same and it needs no mark.
  std::string output;
  Marks marks;
  // Parameter, language and line counted from 0. An empty parameter stands for the function's
  // answer.
  std::vector<std::tuple<std::string, std::string, uint32_t>> annotations;
  std::string message = {};
  std::string written = {};
  uint32_t line = 0;
};

// An unknown language on a header is blanked too, but its name is put back as a # comment at the
// end of the line. In def F(a of Euro) that is position 16, with one mark of 3 bytes for the
// blanks and the hash and one of 4 for the name. When a file has several refusals, the first one
// is reported, while the later text is still rewritten.
TEST(CourtScan, OfAnnotations) {
  const std::vector<OfRow> rows = {
      {"parameter and answer", "def F(a of Money) of Money\n", "def F(a         )         \n", {},
       {{"a", "Money", 0}, {"", "Money", 0}}},
      {"func header, second parameter, later line", "x = 1\n  func G(a, b of Yen, c)\n",
       "x = 1\n  func G(a, b       , c)\n", {}, {{"b", "Yen", 1}}},
      {"tab between of and the name", "def F(a of\tMoney)", "def F(a         )", {}, {{"a", "Money", 0}}},
      {"not on a header", "x = a of Money\n", "x = a of Money\n", {}, {}, kOffHeader, "of", 0},
      {"unknown language on a header", "def F(a of Euro)\nend", "def F(a        ) # Euro\nend", {{16, 3}, {16, 4}},
       {}, kUnknownOf, "Euro", 0},
      {"unknown language at the text's end", "def F() of Euro", "def F()         # Euro", {{15, 3}, {15, 4}}, {},
       kUnknownOf, "Euro", 0},
      {"unknown language off a header", "x = a of Euro", "x = a of Euro", {}, {}},
      {"no previous word", "of Money\n", "of Money\n", {}, {}},
      {"no name on a header", "def F(a of )", "def F(a of )", {}, {}},
      {"capital Of", "def F(a Of Money)", "def F(a Of Money)", {}, {}},
      {"header needs its space", "def(a of Money)", "def(a of Money)", {}, {}, kOffHeader, "of", 0},
      {"first refusal stays", "x = a of Money\ndef F(b of Euro)", "x = a of Money\ndef F(b        ) # Euro",
       {{31, 3}, {31, 4}}, {}, kOffHeader, "of", 0},
      {"literal after an annotation", "def F(a of Money) return Money\"1\"",
       "def F(a         ) return VeskLang(\"Money\").Judge(\"1\")", {{25, 10}, {30, 9}, {33, 1}},
       {{"a", "Money", 0}}},
  };
  for (const OfRow& row : rows) {
    HeapAllocator heap;
    FakeJudge judge;
    CourtScan scan = expect_scan(heap, judge, row.title, row.input, row.output, row.marks, row.message, row.written,
                                 row.line);
    std::vector<std::tuple<std::string, std::string, uint32_t>> annotations;
    // Copied into owned strings so that they compare by content with the row's tuples.
    for (const OfAnnotation& a : scan.annotations) annotations.emplace_back(a.parameter, a.language, a.line_index);
    EXPECT_EQ(annotations, row.annotations) << row.title;
  }
}

TEST(CourtScan, TheLanguageAppendedLastJudges) {
  HeapAllocator heap;
  FakeJudge judge;
  // Two declarations of the same name, told apart only by their court folder.
  std::vector<DeclaredLanguage> langs = {{"Money", {"h", "first"}}, {"Money", {"h", "second"}}};
  CourtScan scan;
  ASSERT_EQ(scan_court_text(heap.ref(), "Money\"1\"", langs.data(), langs.size(), FakeJudge::judge, &judge, &scan),
            ErrorCode::Ok);
  // One entry shows that the first declaration's court was not asked at all.
  EXPECT_EQ(judge.seen, std::vector<std::string>{"Money|second|1"});
}

TEST(CourtScan, AFailedJudgementForLackOfMemoryRefusesTheFile) {
  HeapAllocator heap;
  std::vector<DeclaredLanguage> langs = languages({"Money"});
  LiteralJudge no_memory = [](void*, AllocatorRef, const DeclaredLanguage&, std::string_view) {
    // Refused with an empty cause is how a judge says that memory ran out. The message then names
    // neither the language nor a cause.
    return LiteralVerdict{true, {}};
  };
  CourtScan scan;
  ASSERT_EQ(scan_court_text(heap.ref(), "x = Money\"1\"", langs.data(), langs.size(), no_memory, nullptr, &scan),
            ErrorCode::Ok);
  ASSERT_TRUE(scan.refused);
  EXPECT_EQ(std::string(scan.note.message), "the court refuses this literal; written");
}

TEST(CourtScan, RunningOutOfMemoryIsAnError) {
  std::vector<DeclaredLanguage> langs = languages({"Money"});
  // The budget is the number of allocations allowed before they fail. The text holds an
  // annotation, a literal and a Judge call, so the failures can fall into different parts of the
  // scan.
  for (int budget = 0; budget < 6; ++budget) {
    HeapAllocator heap;
    heap.fail_after(budget);
    FakeJudge judge;
    CourtScan scan;
    ErrorCode error = scan_court_text(heap.ref(), "def F(a of Money)\nx = Money\"1\" # c\ny = Money.Judge(2)\n",
                                      langs.data(), langs.size(), FakeJudge::judge, &judge, &scan);
    // Either result will do, since the number of allocations the scan needs is not fixed here;
    // what counts is that no budget gives another error or a crash.
    EXPECT_TRUE(error == ErrorCode::OutOfMemory || error == ErrorCode::Ok) << budget;
  }
}

// ---- Answers ----------------------------------------------------------------------

struct AnswerRow {
  std::string output;
  VerdictKind kind;
  // Code and message are filled only for a refusal and stay empty for the other kinds.
  std::string code = {};
  std::string message = {};
};

// An answer is unreadable unless it is exactly one complete JSON value with nothing but blanks
// around it. Valid JSON without an array under the exact key "diagnostics" is no verdict.
// Otherwise the first entry whose severity is the string "error" refuses; entries that are no
// objects, and severities such as 1 or "ERROR", are passed over. A code that is missing or no
// string becomes "?", and such a message becomes empty.
TEST(CourtAnswer, Readings) {
  const std::vector<AnswerRow> rows = {
      {"{\"diagnostics\":[]}", VerdictKind::Accepted},
      {" \r\n\t{\"diagnostics\":[]}\n\t ", VerdictKind::Accepted},
      {"{\"diagnostics\":[{\"severity\":\"warning\",\"code\":\"W\",\"message\":\"m\"},3,\"error\",null,"
       "{\"severity\":1,\"code\":\"X\"},{\"severity\":\"ERROR\"},{\"code\":\"Y\"}],\"other\":1}",
       VerdictKind::Accepted},
      {"{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"E1\",\"message\":\"too many digits\"}]}",
       VerdictKind::Refused, "E1", "too many digits"},
      {"{\"diagnostics\":[{\"severity\":\"note\"},{\"severity\":\"error\",\"code\":\"A\",\"message\":\"a\"},"
       "{\"severity\":\"error\",\"code\":\"B\",\"message\":\"b\"}]}",
       VerdictKind::Refused, "A", "a"},
      {"{\"diagnostics\":[{\"severity\":\"error\",\"message\":\"no code\"}]}", VerdictKind::Refused, "?", "no code"},
      {"{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"E2\"}]}", VerdictKind::Refused, "E2", ""},
      {"{\"diagnostics\":[{\"severity\":\"error\",\"code\":5,\"message\":[\"x\"]}]}", VerdictKind::Refused, "?", ""},
      {"", VerdictKind::Unreadable},
      {" \n\t", VerdictKind::Unreadable},
      {"not json", VerdictKind::Unreadable},
      {"{\"diagnostics\":[]", VerdictKind::Unreadable},
      {"{\"diagnostics\":[]} {}", VerdictKind::Unreadable},
      {"forged Money: ok", VerdictKind::Unreadable},
      {"[]", VerdictKind::NoVerdict},
      {"{}", VerdictKind::NoVerdict},
      {"\"diagnostics\"", VerdictKind::NoVerdict},
      {"{\"diagnostics\":{}}", VerdictKind::NoVerdict},
      {"{\"diagnostics\":\"[]\"}", VerdictKind::NoVerdict},
      {"{\"Diagnostics\":[]}", VerdictKind::NoVerdict},
      {"null", VerdictKind::NoVerdict},
  };
  for (const AnswerRow& row : rows) {
    HeapAllocator heap;
    CourtVerdict verdict = read_court_answer(heap.ref(), row.output);
    EXPECT_EQ(verdict.kind, row.kind) << row.output;
    EXPECT_EQ(std::string(verdict.code), row.code) << row.output;
    EXPECT_EQ(std::string(verdict.message), row.message) << row.output;
  }
}

TEST(CourtAnswer, DeepNestingIsNoVerdict) {
  // So many open brackets would exhaust the stack of a reader that calls itself for each level.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  HeapAllocator heap;
  EXPECT_EQ(read_court_answer(heap.ref(), deep).kind, VerdictKind::NoVerdict);
  // Inside the array the same value is merely an entry that is no object, so it refuses nothing.
  std::string inside = "{\"diagnostics\":[" + deep + "]}";
  EXPECT_EQ(read_court_answer(heap.ref(), inside).kind, VerdictKind::Accepted);
}

TEST(CourtAnswer, RunningOutOfMemoryIsSaid) {
  HeapAllocator heap;
  // The first allocation already fails. Lack of memory has its own kind, so it cannot pass for an
  // unreadable answer or an acceptance.
  heap.fail_after(0);
  CourtVerdict verdict =
      read_court_answer(heap.ref(), "{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"E\",\"message\":\"m\"}]}");
  EXPECT_EQ(verdict.kind, VerdictKind::NoMemory);
}

// ---- Names -----------------------------------------------------------------------

TEST(CourtNames, FilesAndVerdicts) {
  HeapAllocator heap;
  std::string_view out;
  ASSERT_EQ(court_file_name(heap.ref(), "Money", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "Money_court.vesk");
  ASSERT_EQ(join_code_and_message(heap.ref(), "E1", "bad", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "E1: bad");
  ASSERT_EQ(join_code_and_message(heap.ref(), "?", "", &out), ErrorCode::Ok);
  // The separator stays even when the message is empty.
  EXPECT_EQ(out, "?: ");

  std::string_view a, b, c, d;
  ASSERT_EQ(literal_file_name(heap.ref(), "Money", "12.50", &a), ErrorCode::Ok);
  ASSERT_EQ(literal_file_name(heap.ref(), "Money", "12.50", &b), ErrorCode::Ok);
  ASSERT_EQ(literal_file_name(heap.ref(), "Money", "12.51", &c), ErrorCode::Ok);
  ASSERT_EQ(literal_file_name(heap.ref(), "Yen", "12.50", &d), ErrorCode::Ok);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The prefix takes 8 bytes and the hash 16 hex digits, so the language's extension starts at
  // byte 24.
  ASSERT_EQ(a.size(), std::string_view("literal-0123456789abcdef.Money").size());
  EXPECT_EQ(a.substr(0, 8), "literal-");
  EXPECT_EQ(a.substr(24), ".Money");
  EXPECT_EQ(a.substr(8, 16).find_first_not_of("0123456789abcdef"), std::string_view::npos);
  EXPECT_EQ(d.substr(0, 24), a.substr(0, 24));  // the name hashes the text alone
  EXPECT_EQ(d.substr(24), ".Yen");

  // From here on the same heap refuses to allocate, and each function that builds a name must say
  // so.
  heap.fail_after(0);
  EXPECT_EQ(court_file_name(heap.ref(), "Money", &out), ErrorCode::OutOfMemory);
  EXPECT_EQ(literal_file_name(heap.ref(), "Money", "1", &out), ErrorCode::OutOfMemory);
  EXPECT_EQ(join_code_and_message(heap.ref(), "E", "m", &out), ErrorCode::OutOfMemory);
}

// ---- The production judge with a fake child --------------------------------------

struct FakeChild {
  int runs = 0;
  // When false, the run fails and leaves no output.
  bool ok = true;
  std::string answer = "{\"diagnostics\":[]}";
  std::vector<std::string> argv;
  std::string folder;
  std::string literal_file;  // the literal file's content when the child ran
};
// The runner gets no context argument, so the fake finds its state through this pointer, which
// each fixture sets before a test.
FakeChild* fake_child = nullptr;

bool fake_run(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out, ByteBuffer&) {
  FakeChild& f = *fake_child;
  ++f.runs;
  // Only the last command line is kept, while `runs` counts all of them.
  f.argv.clear();
  for (const char* const* a = argv; *a; ++a) f.argv.push_back(*a);
  f.folder = folder ? folder : "";
  // The literal's file is the last argument. It is read during the run, so the test sees what a
  // real court would see.
  std::ifstream in(f.argv.back(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  f.literal_file = content.str();
  // The judge allows its child 4 MiB of output.
  EXPECT_EQ(limit, 4194304u);
  // An answer that cannot be stored makes the run fail, so lack of memory at this point looks like
  // a court that could not be run.
  return f.ok && byte_buffer_append(out, f.answer);
}

class CourtJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memo outlives a single judge call, so it is emptied before and after each test;
    // otherwise a verdict from one test could spare another its run.
    forget_verdicts_for_testing();
    fake_child = &child;
    set_court_runner(fake_run);
  }
  void TearDown() override {
    // The fake uses this fixture's `child`, so it must be taken out before the fixture goes.
    set_court_runner(nullptr);
    forget_verdicts_for_testing();
  }
  LiteralVerdict judge(const std::string& language, const std::string& court, const std::string& literal) {
    DeclaredLanguage declared{language, ForgedCourt{"/home-folder", court}};
    // The verdict's cause may lie in the fixture's heap, so it stays readable for the rest of the
    // test.
    return judge_with_court(nullptr, heap.ref(), declared, literal);
  }
  FakeChild child;
  HeapAllocator heap;
  ScratchFolder scratch;
};

TEST_F(CourtJudge, RunsTheCourtOnceWithItsCommandLine) {
  std::string court = scratch.str();
  LiteralVerdict verdict = judge("Money", court, "12.50");
  EXPECT_FALSE(verdict.refused);
  ASSERT_EQ(child.runs, 1);
  std::string_view name;
  ASSERT_EQ(literal_file_name(heap.ref(), "Money", "12.50", &name), ErrorCode::Ok);
  // The command is this very executable, the court's program, the word "diagnose" and the
  // literal's file in the court folder.
  std::vector<std::string> expected = {executable_path(), court + "/Money_court.vesk", "diagnose",
                                       court + "/" + std::string(name)};
  EXPECT_EQ(child.argv, expected);
  // The child runs in the folder the language was forged in, not in the court folder.
  EXPECT_EQ(child.folder, "/home-folder");
  // The file holds the literal without its quotes and with a newline added.
  EXPECT_EQ(child.literal_file, "12.50\n");

  judge("Money", court, "12.50");
  // The memo's key is made up of the language, the court folder and the literal; the calls below
  // change one part at a time.
  EXPECT_EQ(child.runs, 1);  // remembered
  judge("Yen", court, "12.50");
  EXPECT_EQ(child.runs, 2);  // another language
  ScratchFolder other;
  judge("Money", other.str(), "12.50");
  EXPECT_EQ(child.runs, 3);  // another court folder
}

// The court's answers are remembered; an answer that cannot be read is none
// (the court may have crashed or read a court cut short): it is judged again.
TEST_F(CourtJudge, VerdictsOfAnswersAreRemembered) {
  struct Row {
    std::string answer;
    bool refused;
    std::string cause;
    bool remembered;
  };
  const std::vector<Row> rows = {
      {"{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"M1\",\"message\":\"two decimals\"}]}", true,
       "M1: two decimals", true},
      {"", true, "the court answered nothing that can be read", false},
      {"{\"diagnostics\":", true, "the court answered nothing that can be read", false},
      {"[1]", true, "the court answered no verdict", true},
      {"{\"diagnostics\":[{\"severity\":\"warning\"}]}", false, "", true},
  };
  int literal = 0, runs = 0;
  for (const Row& row : rows) {
    child.answer = row.answer;
    // A new literal for each row, so that no verdict remembered from an earlier row can answer it.
    std::string text = "lit" + std::to_string(literal++);
    for (int again = 0; again < 2; ++again) {
      LiteralVerdict verdict = judge("Money", scratch.str(), text);
      EXPECT_EQ(verdict.refused, row.refused) << row.answer;
      EXPECT_EQ(std::string(verdict.cause), row.cause) << row.answer;
    }
    // A remembered verdict costs one run for the two calls, one that is not costs two. Over the
    // rows the total goes 1, 3, 5, 6, 7.
    runs += row.remembered ? 1 : 2;
    EXPECT_EQ(child.runs, runs) << row.answer;
  }
}

// A court that did not run has given no verdict, so the literal is refused this time but not
// remembered, and the second call runs the court again.
TEST_F(CourtJudge, FailuresToRunAreTriedAgain) {
  child.ok = false;
  LiteralVerdict verdict = judge("Money", scratch.str(), "1");
  EXPECT_TRUE(verdict.refused);
  EXPECT_EQ(verdict.cause, "the court could not be run on this literal");
  child.ok = true;
  verdict = judge("Money", scratch.str(), "1");
  EXPECT_FALSE(verdict.refused);
  EXPECT_EQ(child.runs, 2);
}

TEST_F(CourtJudge, NotForgedAndNotWritable) {
  // An empty court folder stands for a language that was not forged.
  LiteralVerdict verdict = judge("Money", "", "1");
  EXPECT_EQ(verdict.cause, "the language's court was not forged");
  // The folder does not exist, so the literal's file cannot be written and the child is never
  // started.
  verdict = judge("Money", scratch.str() + "/missing/folder", "1");
  EXPECT_EQ(verdict.cause, "the literal could not be given to its court");
  EXPECT_EQ(child.runs, 0);
}

TEST_F(CourtJudge, LackOfMemoryRefusesAndIsNotRemembered) {
  const std::string court = scratch.str();
  for (int budget = 0; budget < 12; ++budget) {
    HeapAllocator small;
    small.fail_after(budget);
    DeclaredLanguage declared{"Money", ForgedCourt{"/h", court}};
    // Each budget has its own literal, so a verdict remembered under one budget cannot hide a
    // failure under the next.
    LiteralVerdict verdict = judge_with_court(nullptr, small.ref(), declared, "x" + std::to_string(budget));
    // Lack of memory refuses; output that cannot be kept is a failed run.
    if (verdict.refused) {
      // An empty cause means that memory ran out in the judge itself.
      EXPECT_TRUE(verdict.cause.empty() || verdict.cause == "the court could not be run on this literal") << budget;
    }
  }
  int runs = child.runs;
  for (int budget = 0; budget < 12; ++budget) {
    // The same literals with enough memory must now be accepted; a refusal here would mean that a
    // failure had been remembered.
    if (judge("Money", scratch.str(), "x" + std::to_string(budget)).refused) ADD_FAILURE() << budget;
  }
  // Literals accepted under a small budget are answered from the memo, so the count need not grow.
  EXPECT_GE(child.runs, runs);
}

TEST_F(CourtJudge, ARefusalWhoseWordsCannotBeKeptSaysRefusedAndIsNotRemembered) {
  child.answer = "{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"M1\",\"message\":\"two decimals\"}]}";
  const std::string court = scratch.str();
  bool seen = false;
  // Looks for the budget that lets the court run and its answer be read, but fails when the cause
  // is put together. The literal is the same each time, which works only because the failures
  // before it are not remembered.
  for (int budget = 0; budget < 40 && !seen; ++budget) {
    HeapAllocator small;
    small.fail_after(budget);
    DeclaredLanguage declared{"Money", ForgedCourt{"/h", court}};
    LiteralVerdict verdict = judge_with_court(nullptr, small.ref(), declared, "12.5");
    seen = verdict.refused && verdict.cause == "refused";
  }
  // Without this check the test could pass without ever reaching the fallback.
  ASSERT_TRUE(seen);
  // With memory the court's own words come back: the fallback was not kept.
  LiteralVerdict verdict = judge("Money", court, "12.5");
  EXPECT_TRUE(verdict.refused);
  EXPECT_EQ(verdict.cause, "M1: two decimals");
}

// ---- Through load lines --------------------------------------------------------------

struct ForgeCalls {
  // The declaration files the loader asked to have forged, in order.
  std::vector<std::string> paths;
  // The court folder the fake reports; when empty, the forging counts as failed.
  std::string court;
};
ForgeCalls* forge_calls = nullptr;

ErrorCode fake_forge(AllocatorRef allocator, std::string_view path, std::string_view, ForgeOutcome* out) {
  forge_calls->paths.push_back(std::string(path));
  *out = ForgeOutcome{};
  out->text = "# forged\n";
  out->failed = forge_calls->court.empty();
  // The folders are copied into the caller's allocator, so the outcome does not depend on the
  // fake's own strings.
  copy_text(allocator, "/home-folder", &out->forge_home);
  copy_text(allocator, forge_calls->court, &out->court_folder);
  return ErrorCode::Ok;
}

class CourtFile : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_verdicts_for_testing();
    forge_calls = &calls;
    fake_child = &child;
    // A real folder, because the judge writes the literal's file into it before the fake child
    // runs.
    calls.court = scratch.str();
    front_end_hooks().forge_declaration = fake_forge;
    set_court_runner(fake_run);
  }
  void TearDown() override {
    // The hooks are global and the fake one uses `calls`, so they are put back before the fixture
    // goes.
    reset_front_end_hooks();
    set_court_runner(nullptr);
    forget_verdicts_for_testing();
  }
  CourtOutcome judge(const std::string& text) {
    CourtOutcome out;
    EXPECT_EQ(judge_literals(heap.ref(), file, text, scratch.str(), false, &out), ErrorCode::Ok);
    return out;
  }
  ForgeCalls calls;
  FakeChild child;
  HeapAllocator heap;
  ScratchFolder scratch;
  // The annotations are kept under this name; a test changes it to judge a second file.
  std::string file = "main.vesk";
};

TEST_F(CourtFile, LoadLinesNameTheDeclarations) {
  // The declaration must be written in capitals and name a bare word, in a .vesk file. Blank lines
  // and comments with # or -- may stand before it, as may another DEFINE line, but not a //
  // comment.
  scratch.write("money.vesk", "# a comment\n-- another\n\n  DEFINE LANGUAGE  Money\nVERSION \"1\"\n");
  scratch.write("tabbed.vesk", "DEFINE\tthing\nDEFINE LANGUAGE\tYen\n");
  scratch.write("slashes.vesk", "// c\nDEFINE LANGUAGE Euro\n");
  scratch.write("lower.vesk", "define LANGUAGE Euro\n");
  scratch.write("noword.vesk", "DEFINE LANGUAGE \"x\"\n");
  scratch.write("euro.zuze", "DEFINE LANGUAGE Euro\n");
  struct Row {
    std::string line;
    std::string forged;  // base name forged, or empty
  };
  // A load line starts with lower-case `load`, after blanks at most, and takes any of the three
  // quotes, with or without a blank before them. The quote must be closed, and a comment may
  // follow.
  const std::vector<Row> rows = {
      {"load \"money.vesk\"", "money.vesk"},
      {"  load\t'money.vesk'  \r", "money.vesk"},
      {"load`tabbed.vesk` # more", "tabbed.vesk"},
      {"load \"slashes.vesk\"", ""},
      {"load \"lower.vesk\"", ""},
      {"load \"noword.vesk\"", ""},
      {"load \"euro.zuze\"", ""},
      {"load \"missing.vesk\"", ""},
      {"load \"money.vesk", ""},
      {"load \"\"", ""},
      {"Load \"money.vesk\"", ""},
      {"x = 1 load \"money.vesk\"", ""},
  };
  for (const Row& row : rows) {
    // The recorded paths would otherwise pile up from row to row.
    calls.paths.clear();
    // The rest of the text uses no language, so the load line alone is enough to have the
    // declaration forged.
    judge(row.line + "\nx = 1\n");
    if (row.forged.empty()) {
      EXPECT_TRUE(calls.paths.empty()) << row.line;
    } else {
      ASSERT_EQ(calls.paths.size(), 1u) << row.line;
      EXPECT_EQ(calls.paths[0], scratch.str() + "/" + row.forged) << row.line;
    }
  }
}

TEST_F(CourtFile, AFileWithoutDeclaredLanguagesStaysAsWritten) {
  // Put in beforehand to show that judging a file without languages also removes annotations left
  // from earlier.
  put_of_annotations(file, {OfAnnotation{"a", "Money", 0}});
  std::string text = "x = Money\"1\"\ndef F(a of Money)\n";
  CourtOutcome out = judge(text);
  // The same address, not just the same bytes: without a declared language the text is handed back
  // uncopied.
  EXPECT_EQ(out.text.data(), text.data());
  EXPECT_EQ(out.marks.count, 0u);
  EXPECT_FALSE(out.refused);
  EXPECT_TRUE(find_of_annotations(file).empty());
  EXPECT_EQ(child.runs, 0);
}

TEST_F(CourtFile, JudgesAndKeepsAnnotations) {
  scratch.write("money.vesk", "DEFINE LANGUAGE Money\n");
  child.answer = "{\"diagnostics\":[{\"severity\":\"error\",\"code\":\"M\",\"message\":\"bad\"}]}";
  // The outcome's note points into the text judged, which must outlive it.
  const std::string text = "load \"money.vesk\"\ndef F(a of Money)\nx = Money\"1\"\n";
  CourtOutcome out = judge(text);
  EXPECT_EQ(std::string(out.text), "load \"money.vesk\"\ndef F(a         )\nx = VeskLang(\"Money\").Judge(\"1\")\n");
  ASSERT_EQ(out.marks.count, 3u);
  // The first two lines take 18 bytes each and "x = " four more. The blanked annotation keeps its
  // length and so does not shift the position.
  EXPECT_EQ(out.marks.items[0].position, 40u);
  ASSERT_TRUE(out.refused);
  EXPECT_EQ(std::string(out.message), "the court of Money refuses this literal -- M: bad; written");
  EXPECT_EQ(std::string(out.written), "\"1\"");
  // The third line, counted from 0.
  EXPECT_EQ(out.line_index, 2u);
  std::vector<OfAnnotation> kept = find_of_annotations(file);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parameter, "a");
  EXPECT_EQ(kept[0].language, "Money");
  EXPECT_EQ(kept[0].line_index, 1u);
  // Judged again without the annotation: the entry goes.
  judge("load \"money.vesk\"\nx = 1\n");
  EXPECT_TRUE(find_of_annotations(file).empty());
}

// The formatter's reading: the same blanks and records, the literal left as
// written and only marked as a change, with nothing forged, no court run and
// the annotation map untouched.
TEST_F(CourtFile, AnnotationsAreReadWithoutForgingOrJudging) {
  scratch.write("money.vesk", "DEFINE LANGUAGE Money\n");
  // An entry with a line of its own, so that a change to the map would show at the end of the
  // test.
  put_of_annotations(file, {OfAnnotation{"kept", "Money", 9}});
  const std::string text = "load \"money.vesk\"\nfunc F(a of Money) of  Money\nx = 1\n";
  OfReading read;
  ASSERT_EQ(read_of_annotations(heap.ref(), text, scratch.str(), true, &read), ErrorCode::Ok);
  // Both blanks before the second Money are covered as well, so the line keeps its length.
  EXPECT_EQ(std::string(read.text), "load \"money.vesk\"\nfunc F(a         )          \nx = 1\n");
  EXPECT_EQ(read.language_count, 1u);
  EXPECT_FALSE(read.rewritten);
  EXPECT_FALSE(read.refused);
  ASSERT_EQ(read.record_count, 2u);
  EXPECT_EQ(read.records[0].parameter, "a");
  EXPECT_EQ(read.records[0].language, "Money");
  EXPECT_EQ(read.records[0].line_index, 1u);
  EXPECT_EQ(read.records[1].parameter, "");
  EXPECT_EQ(read.records[1].language, "Money");

  ASSERT_EQ(read_of_annotations(heap.ref(), "load \"money.vesk\"\nx = Money\"1\"\nx = y of Money\n", scratch.str(),
                                true, &read),
            ErrorCode::Ok);
  // The text now holds a literal, which only sets this flag. The refusal comes from the `of` on
  // the last line.
  EXPECT_TRUE(read.rewritten);
  ASSERT_TRUE(read.refused);
  EXPECT_EQ(std::string(read.note.written), "of");

  // Read into the same result as before, so the counts must be set back to 0 and not keep the old
  // values.
  const std::string plain = "func F(a of Money)\n";
  ASSERT_EQ(read_of_annotations(heap.ref(), plain, scratch.str(), true, &read), ErrorCode::Ok);
  EXPECT_EQ(read.text.data(), plain.data());
  EXPECT_EQ(read.language_count, 0u);
  EXPECT_EQ(read.record_count, 0u);

  EXPECT_TRUE(calls.paths.empty());
  EXPECT_EQ(child.runs, 0);
  ASSERT_EQ(find_of_annotations(file).size(), 1u);
}

// The memo does not depend on the file, so three uses of the same literal in two files need one
// run.
TEST_F(CourtFile, AFileOfTwoLiteralsInTwoFilesRunsTheCourtOnce) {
  scratch.write("money.vesk", "DEFINE LANGUAGE Money\n");
  judge("load \"money.vesk\"\nx = Money\"1\" + Money\"1\"\n");
  file = "other.vesk";
  judge("load \"money.vesk\"\ny = Money\"1\"\n");
  EXPECT_EQ(child.runs, 1);
}

TEST_F(CourtFile, AnUnforgedLanguageRefusesItsLiterals) {
  scratch.write("money.vesk", "DEFINE LANGUAGE Money\n");
  // With no court folder the fake forge reports a failure, but the language still counts as
  // declared, so its literals are refused instead of being left as plain text.
  calls.court = "";
  CourtOutcome out = judge("load \"money.vesk\"\nx = Money\"1\"\n");
  ASSERT_TRUE(out.refused);
  EXPECT_EQ(std::string(out.message),
            "the court of Money refuses this literal -- the language's court was not forged; written");
}

// ---- Marks through the loader -------------------------------------------------------

TEST(CourtMarks, LaterInsertionsAreTakenBackToTheFileAsWritten) {
  // "x = Money\"1\"" became "x = VeskLang(\"Money\").Judge(\"1\")": marks
  // (4, 10), (9, 9), (12, 1). Positions in the new text map back thus.
  HeapAllocator heap;
  // In the new text each mark is shifted by the lengths before it, so the inserted pieces cover 4
  // to 13, 19 to 27 and 31.
  const PositionEntry court[] = {{4, 10}, {9, 9}, {12, 1}};
  struct Row {
    uint32_t later;     // a later insertion's position in the court's text
    uint32_t expected;  // its position in the file as written
  };
  // A position inside an inserted piece goes back to where that piece was put in. Any other loses
  // the lengths of the pieces before it: 18 - 10 = 8 and 30 - 19 = 11.
  const std::vector<Row> rows = {
      {0, 0},   {4, 4},   // before the first mark
      {5, 4},   {13, 4},  // inside "VeskLang(\""
      {14, 4},  {18, 8},  // the language word
      {19, 9},  {27, 9},  // inside "\").Judge("
      {28, 9},  {30, 11}, // the literal
      {31, 12},           // inside the closing ")"
      {32, 12},           // the text's end
      {33, 13}, {40, 20}, // after every mark
  };
  for (const Row& row : rows) {
    const PositionEntry later[] = {{row.later, 1}};
    PositionTable out;
    ASSERT_EQ(combine_position_tables(heap.ref(), PositionTable{court, 3}, PositionTable{later, 1}, &out),
              ErrorCode::Ok);
    bool found = false;
    for (uint64_t k = 0; k < out.count; ++k) {
      if (out.items[k].length == 1 && out.items[k].position == row.expected) found = true;
    }
    EXPECT_TRUE(found) << row.later;
    // The three marks of the court and the later one all stay separate entries, even where two
    // share a position.
    EXPECT_EQ(out.count, 4u) << row.later;
    // The combined table must stay sorted by position; equal neighbours are allowed.
    for (uint64_t k = 1; k < out.count; ++k) EXPECT_LE(out.items[k - 1].position, out.items[k].position);
  }
}

}  // namespace
}  // namespace vesk
