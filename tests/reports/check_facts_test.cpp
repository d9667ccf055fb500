// The check-facts document: its string, array and finding writers, and whole
// documents of small programs compiled as `check` compiles them, compared
// byte for byte and parsed back as JSON; the function facts (extents, the
// placing of findings, impurity, call lists, refusals); out of memory at
// every allocation and failed writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/body/body.h"
#include "compiler/compiler.h"
#include "compiler/front/front.h"
#include "compiler/reread.h"
#include "compiler/unit_files.h"
#include "platform/arena.h"
#include "reports/check_facts.h"
#include "sink_writer.h"
#include "tests/check/parsed_unit.h"

namespace vesk {
namespace {

using check::test::FailingHeap;
using check::test::ParsedUnit;
using check::test::SourceFile;
using test::SinkWriter;

// Runs a writer that is expected to succeed and returns its bytes. Tests of failing memory or
// failing writes build their own sink or Writer, since an error here counts as a test failure.
template <typename Write>
std::string written(Write&& write) {
  SinkWriter sink;
  EXPECT_EQ(write(sink.writer), Err::Ok);
  return sink.text();
}

TEST(WriteFactsString, EscapesEachByteAsTheTableSays) {
  struct Row {
    std::string text;
    std::string json;
  } rows[] = {
      {"", "\"\""},
      {"a/b c", "\"a/b c\""},  // "/" is not escaped
      {"tab\tcr\r\x01\xC3\xA9", "\"tab\\tcr\\r\\u0001\xC3\xA9\""},
      {"q\"b\\n\n", "\"q\\\"b\\\\n\\n\""},
      {std::string("\0\x08\x0B\x0C\x0E\x1F\x7F", 7), "\"\\u0000\\u0008\\u000b\\u000c\\u000e\\u001f\\u007f\""},
      {"\xE2\x80\x94 \xF0\x9F\x98\x80", "\"\xE2\x80\x94 \xF0\x9F\x98\x80\""},  // three and four bytes
      {"a\xFF" "b\xC3", "\"a\\ufffdb\\ufffd\""},                            // invalid UTF-8
      {"\xC3\xA9", "\"\xC3\xA9\""},                                          // two bytes
      {"\x80 \xC0\xAF \xED\xA0\x80", "\"\\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},  // stray, overlong, surrogate
  };
  for (const Row& row : rows) {
    std::string json = written([&](Writer& w) { return write_facts_string(w, row.text); });
    EXPECT_EQ(json, row.json);
    // The parser rejects bad escapes and invalid UTF-8, so this also catches a mistake made both
    // in the writer and in the expected text.
    EXPECT_NO_THROW({ auto back = nlohmann::json::parse(json); (void)back; }) << json;
  }
}

TEST(WriteNameArray, ListsTheTextsSeparatedByCommaAndBlank) {
  // The count picks how many names from the front are written. The second name holds a quote, so
  // the array writer must escape its texts, and the third shows that an empty name is kept as "".
  const std::string_view names[] = {"b", "a\"", ""};
  struct Row {
    uint64_t count;
    const char* json;
  } rows[] = {{0, "[]"}, {1, "[\"b\"]"}, {3, "[\"b\", \"a\\\"\", \"\"]"}};
  for (const Row& row : rows) {
    EXPECT_EQ(written([&](Writer& w) { return write_name_array(w, names, row.count); }), row.json);
  }
}

TEST(WriteFindingJson, WritesTheSeverityWordFromTheLowThreeBits) {
  struct Row {
    uint8_t severity;
    const char* word;
  } rows[] = {{0, "error"}, {1, "warn"}, {2, "perf"}, {3, "note"}, {4, "adv"},
              {5, "error"}, {7, "error"}, {9, "warn"}, {12, "adv"}};
  for (const Row& row : rows) {
    // The file and the fourth text do not appear in the expected object. The document lists
    // findings under their file or function, so the path would only repeat what the place already
    // says.
    Finding f{"file.zuze", "vesk/some-rule", "say \"hi\"\tnow", "never written", 12, 3, Severity(row.severity)};
    std::string expected = std::string("{\"rule\": \"vesk/some-rule\", \"severity\": \"") + row.word +
                           "\", \"line\": 12, \"col\": 3, \"message\": \"say \\\"hi\\\"\\tnow\"}";
    EXPECT_EQ(written([&](Writer& w) { return write_finding_json(w, f); }), expected) << int(row.severity);
  }
}

TEST(WriteLineField, ClosesTheObject) {
  // This is the tail shared by the "impure" and "refused" objects: it follows the "why" text,
  // hence the leading comma, and it closes the brace that the caller opened. The second call
  // checks that the largest 32-bit line is written as unsigned.
  EXPECT_EQ(written([](Writer& w) { return write_line_field(w, 0); }), ", \"line\": 0}");
  EXPECT_EQ(written([](Writer& w) { return write_line_field(w, 4294967295u); }), ", \"line\": 4294967295}");
}

TEST(SortUniqueNames, AscendingUnsignedBytesOneOfEach) {
  // Bytes compare as unsigned, so the name starting with 0xC3 comes after "b"; with signed
  // characters it would come first. Capitals precede small letters, a name precedes its longer
  // forms, and the empty name leads. Names that differ only in case are two names, as with
  // Point.Move and Point.move.
  struct Row {
    std::vector<std::string_view> names;
    std::vector<std::string_view> expected;
  } rows[] = {
      {{}, {}},
      {{"b", "b", "b"}, {"b"}},
      {{"b", "alpha", "Zed", "a", "\xC3\xA9", "ab", "", "alpha", "B"},
       {"", "B", "Zed", "a", "ab", "alpha", "b", "\xC3\xA9"}},
      {{"Point.move", "Point.Move", "Point"}, {"Point", "Point.Move", "Point.move"}},
  };
  for (Row& row : rows) {
    FailingHeap heap;
    std::string_view* out = nullptr;
    // 99 is a wrong answer for every row, so the empty list passes only if the function really
    // sets the count to 0.
    uint64_t count = 99;
    ASSERT_EQ(sort_unique_names(heap.ref(), row.names.data(), row.names.size(), &out, &count), Err::Ok);
    EXPECT_EQ(std::vector<std::string_view>(out, out + count), row.expected);
  }
  FailingHeap heap;
  // fail_at is the index of the allocation that fails, counted from zero, so here the very first
  // one does.
  heap.fail_at = 0;
  std::string_view names[] = {"b", "a"};
  std::string_view* out = nullptr;
  uint64_t count = 0;
  EXPECT_EQ(sort_unique_names(heap.ref(), names, 2, &out, &count), Err::OutOfMemory);
}

TEST(MakeQualifiedName, JoinsWithADot) {
  FailingHeap heap;
  std::string_view out;
  ASSERT_EQ(make_qualified_name(heap.ref(), "Point", "Move", &out), Err::Ok);
  EXPECT_EQ(out, "Point.Move");
  // Aims at the next allocation, however many the first call made, so the test does not depend on
  // how the name is built.
  heap.fail_at = heap.allocations;
  EXPECT_EQ(make_qualified_name(heap.ref(), "Point", "Move", &out), Err::OutOfMemory);
}

// --- Whole documents ---------------------------------------------------------

// Files parsed and compiled by the check's own compile: refusals
// collected, every body compiled, refusals spread, no link.
struct CheckedUnit {
  // The order of the members matters. They are initialised from top to bottom, and unit is built
  // from sources, so sources must come first. The arena draws on heap, so heap has to outlive it.
  // The byte views and the file table refer to the other members, which is why a test keeps its
  // CheckedUnit until the document is written.
  std::vector<SourceFile> sources;
  ParsedUnit unit;
  FailingHeap heap;
  Arena arena;
  CheckCompile compile;
  std::vector<UnitFile> unit_files;
  std::vector<std::string_view> bytes;
  Err error = Err::Ok;

  CheckedUnit(std::initializer_list<SourceFile> files) : sources(files), unit(sources) {
    arena = make_arena(heap.ref());
    std::vector<SourceNode> roots;
    // Fills three lists in step, so that index i means the same file in each of them.
    for (uint64_t i = 0; i < unit.count(); ++i) {
      roots.push_back(unit.root(i));
      unit_files.push_back(UnitFile{unit.root(i).source, unit.paths()[i]});
      bytes.push_back(sources[i].text);
    }
    // The table is shared by the whole program and points into unit_files. It is set after the
    // loop, because a growing vector would move its entries, and before the compile starts. As
    // there is one table, only one CheckedUnit should be alive at a time.
    unit_file_table() = UnitFileTable{unit_files.data(), uint32_t(unit_files.size())};
    // Kept for the test to look at, since a constructor cannot use the ASSERT macros. Tests check
    // it before they read the program.
    error = compile_for_check(compile, arena_allocator(arena), roots.data(), uint32_t(roots.size()));
  }
  ~CheckedUnit() {
    // Empties the shared table before the vector it points into is destroyed, so that no later
    // code sees dangling entries.
    unit_file_table() = UnitFileTable{};
    arena_deinit(arena);
  }

  // Puts together the input without copying lists: it points into this unit and into the two
  // vectors passed in. Those must live until the document has been written, so tests keep them in
  // local variables. Left out, both lists have a count of zero.
  CheckFactsInput input(const std::vector<Finding>& findings = {},
                        const std::vector<NotCheckedEntry>& not_checked = {}) const {
    CheckFactsInput in;
    in.files = unit.files();
    in.paths = unit.paths();
    in.file_bytes = bytes.data();
    in.file_count = unit.count();
    in.findings = findings.data();
    in.finding_count = findings.size();
    in.not_checked = not_checked.data();
    in.not_checked_count = not_checked.size();
    in.program = make_checked_program_view(compile);
    return in;
  }
};

// The document, written through a small buffer, with memory from its own arena.
std::string document(const CheckFactsInput& in, Err expected = Err::Ok) {
  FailingHeap heap;
  Arena arena = make_arena(heap.ref());
  SinkWriter sink;
  EXPECT_EQ(write_check_facts(arena_allocator(arena), sink.writer, in), expected);
  arena_deinit(arena);
  return sink.text();
}

// Used next to the byte comparison to prove that the text is JSON, which equal strings alone would
// not show. After a failed parse the result is a null value and the test goes on.
nlohmann::json parsed(const std::string& text) {
  nlohmann::json json;
  EXPECT_NO_THROW(json = nlohmann::json::parse(text)) << text;
  return json;
}

const std::string kImpurityLine =
    "\"impurity\": \"direct only: a function that writes a $global, prints with see, or calls random, clock, date, "
    "time, epochtime, read, write, fopen, fwrite, fread, remove, system, eval, loadlib, loadlibfile or input, in its "
    "own lines; calls are not followed\",\n";

// The opening lines up to the bracket of the file list. The commit is asked for at run time, so
// the expected texts hold for any build. It ends without a line feed, because a file entry, or the
// closing bracket of an empty list, brings its own.
std::string head() {
  return "{\n\"format\": \"vesk-check-facts/1\",\n\"checker\": {\"name\": \"vesk\", \"commit\": \"" +
         std::string(source_revision()) + "\"},\n\"files\": [";
}

TEST(CheckFactsDocument, TheSmallestDocumentHasTwelveLines) {
  // The hashes in the expected texts belong to the exact bytes of the programs, so an edit to a
  // program, even to a comment or blank line in it, needs a new hash.
  CheckedUnit c({{"a.zuze", "x = 1\n"}});
  ASSERT_EQ(c.error, Err::Ok);
  std::string text = document(c.input());
  std::string expected =
      head() +
      "\n  {\"path\": \"a.zuze\", \"sha256\": \"9e26bf369911c45c243c684147b23fc9e1dcfcf257d299a1c632016a6fcd33f4\", "
      "\"surface\": \"zuze\", \"top_findings\": []}\n"
      "],\n"
      "\"not_checked\": [\n"
      "],\n" +
      kImpurityLine +
      "\"functions\": [\n"
      "]\n"
      "}\n";
  EXPECT_EQ(text, expected);
  // Counted out: three lines up to the checker, two for the file list and its entry, one for its
  // end, two for the empty not_checked list, one for the impurity note, two for the empty function
  // list and one for the last brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  nlohmann::json json = parsed(text);
  EXPECT_EQ(json["checker"]["commit"], std::string(source_revision()));
  EXPECT_FALSE(source_revision().empty());
}

TEST(CheckFactsDocument, SurfaceFollowsTheExactEndingOfThePath) {
  // Only the ending ".vesk" in small letters gives "vesk". A path that is nothing but ".vesk"
  // qualifies, while "vesk" without the dot, capitals, or a further ending after it all give
  // "zuze".
  struct Row {
    const char* path;
    const char* surface;
  } rows[] = {{"p.vesk", "vesk"}, {"dir/p.VESK", "zuze"}, {".vesk", "vesk"}, {"vesk", "zuze"},
              {"p.vesk.zuze", "zuze"}, {"p.zuze", "zuze"}};
  for (const Row& row : rows) {
    CheckedUnit c({{row.path, "x = 1\n"}});
    nlohmann::json json = parsed(document(c.input()));
    EXPECT_EQ(json["files"][0]["surface"], row.surface) << row.path;
    EXPECT_EQ(json["files"][0]["path"], row.path);
  }
}

// The line numbers in the margin are used by the findings and the expected extents below, so a
// line added here shifts them.
const char* const kFunctionsProgram =
    "see \"start\" + nl\n"                           // 1
    "Helper(1)\n"                                    // 2
    "\n"                                             // 3
    "func Helper x\n"                                // 4
    "  see x\n"                                      // 5
    "  see \"again\"\n"                              // 6
    "  return Twice(x) + Twice(x) + Twice(x)\n"      // 7
    "\n"                                             // 8
    "# about Twice\n"                                // 9
    "\n"                                             // 10
    "func Twice y\n"                                 // 11
    "  return y * 2\n"                               // 12
    "\n"                                             // 13
    "\n";

// Kept outside the test because a not_checked entry refers to its rules by pointer and count.
const std::string_view kNamesRules[] = {"vesk/undefined-function", "vesk/unknown-class", "vesk/unknown-package"};
const std::string_view kUninitializedRule[] = {"vesk/uninitialized-variable"};
const std::string_view kListenerRule[] = {"vesk/listener-binds-all"};

TEST(CheckFactsDocument, FunctionsFindingsAndNotCheckedEntries) {
  CheckedUnit c({{"main.zuze", kFunctionsProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  std::vector<Finding> findings = {
      {"main.zuze", "vesk/undefined-function", "top one", "", 2, 1, Severity::warn},
      {"main.zuze", "vesk/advise-forin", "tab\there", "", 9, 3, Severity::adv},  // the comment above Twice
      {"main.zuze", "vesk/type-not-a-hint", "after Twice", "", 13, 1, Severity::note},
      {"MAIN.zuze", "vesk/unparsed", "no such file", "", 5, 1, Severity::error},
      {"main.zuze", "vesk/refused-form", "in Twice", "", 11, 6, Severity::error},
  };
  std::vector<NotCheckedEntry> not_checked = {
      {kNamesRules, 3, "the unit calls loadlib() or eval()"},
      {kUninitializedRule, 1, "an eval() in the unit assigns a name this pass cannot read"},
      {kListenerRule, 1, "no listening native named (--listeners=), so no call was looked at"},
  };
  std::string text = document(c.input(findings, not_checked));
  std::string expected =
      head() +
      "\n  {\"path\": \"main.zuze\", \"sha256\": \"18efcc7118f77173e8e4fb1c8d48734c031d7ec0264f6bfc84387acdd1884683\", "
      "\"surface\": \"zuze\", \"top_findings\": ["
      "{\"rule\": \"vesk/undefined-function\", \"severity\": \"warn\", \"line\": 2, \"col\": 1, \"message\": \"top one\"}, "
      "{\"rule\": \"vesk/type-not-a-hint\", \"severity\": \"note\", \"line\": 13, \"col\": 1, \"message\": \"after "
      "Twice\"}]}\n"
      "],\n"
      "\"not_checked\": [\n"
      "  {\"rules\": [\"vesk/undefined-function\", \"vesk/unknown-class\", \"vesk/unknown-package\"], \"why\": \"the "
      "unit calls loadlib() or eval()\"},\n"
      "  {\"rules\": [\"vesk/uninitialized-variable\"], \"why\": \"an eval() in the unit assigns a name this pass cannot "
      "read\"},\n"
      "  {\"rules\": [\"vesk/listener-binds-all\"], \"why\": \"no listening native named (--listeners=), so no call was "
      "looked at\"}\n"
      "],\n" +
      kImpurityLine +
      "\"functions\": [\n"
      "  {\"file\": 0, \"name\": \"Helper\", \"class\": null, \"line\": 4, \"end_line\": 9, \"findings\": ["
      "{\"rule\": \"vesk/advise-forin\", \"severity\": \"adv\", \"line\": 9, \"col\": 3, \"message\": \"tab\\there\"}], "
      "\"impure\": {\"why\": \"prints\", \"line\": 5}, \"calls_static\": [\"Twice\"], \"calls_dynamic\": [], "
      "\"calls_late\": [], \"compiled\": true, \"reaches_uncompiled\": false},\n"
      "  {\"file\": 0, \"name\": \"Twice\", \"class\": null, \"line\": 11, \"end_line\": 12, \"findings\": ["
      "{\"rule\": \"vesk/refused-form\", \"severity\": \"error\", \"line\": 11, \"col\": 6, \"message\": \"in "
      "Twice\"}], \"calls_static\": [], \"calls_dynamic\": [], \"calls_late\": [], \"compiled\": true, "
      "\"reaches_uncompiled\": false}\n"
      "]\n"
      "}\n";
  EXPECT_EQ(text, expected);
  parsed(text);
}

const char* const kRefusedProgram =
    "lst = [1]\n"              // 1
    "f()\n"                    // 2
    "g()\n"                    // 3
    "\n"                       // 4
    "func f\n"                 // 5
    "  see \"in f\" + nl\n"    // 6
    "  lst[1] = 2\n"           // 7: a global without "$" in a function
    "\n"                       // 8
    "func g\n"                 // 9
    "  f()\n";                 // 10

TEST(CheckFactsDocument, RefusedAndReachingFunctions) {
  CheckedUnit c({{"r.zuze", kRefusedProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  std::string text = document(c.input());
  std::string expected =
      head() +
      "\n  {\"path\": \"r.zuze\", \"sha256\": \"46b2b9a25a70421f3ca7a2ec5acbecbef819d9790ec3da0671c6bf0456a5b4df\", "
      "\"surface\": \"zuze\", \"top_findings\": []}\n"
      "],\n"
      "\"not_checked\": [\n"
      "],\n" +
      kImpurityLine +
      "\"functions\": [\n"
      "  {\"file\": 0, \"name\": \"f\", \"class\": null, \"line\": 5, \"end_line\": 7, \"findings\": [], "
      "\"impure\": {\"why\": \"prints\", \"line\": 6}, \"calls_static\": [], \"calls_dynamic\": [], "
      "\"calls_late\": [], \"compiled\": false, \"refused\": {\"why\": \"bare name is not a local (Rule A)\", "
      "\"line\": 7}, \"reaches_uncompiled\": false},\n"
      "  {\"file\": 0, \"name\": \"g\", \"class\": null, \"line\": 9, \"end_line\": 10, \"findings\": [], "
      "\"calls_static\": [\"f\"], \"calls_dynamic\": [], \"calls_late\": [], \"compiled\": true, "
      "\"reaches_uncompiled\": true}\n"
      "]\n"
      "}\n";
  EXPECT_EQ(text, expected);
  parsed(text);
}

TEST(CheckFactsDocument, ARefusalOutsideTheExtentIsNotWritten) {
  CheckedUnit c({{"r.zuze", kRefusedProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  CheckFactsInput in = c.input();
  // Without a refusal to move, the checks below would prove nothing, so the test stops here if the
  // program should one day compile.
  ASSERT_GE(in.program.refusal_count, 1u);
  // The refusal moved to the top level (line 1): f keeps "compiled": false.
  std::vector<RefusalRecord> moved(in.program.refusals, in.program.refusals + in.program.refusal_count);
  for (RefusalRecord& r : moved) r.start = 0;
  in.program.refusals = moved.data();
  nlohmann::json json = parsed(document(in));
  ASSERT_EQ(json["functions"].size(), 2u);
  EXPECT_EQ(json["functions"][0]["compiled"], false);
  EXPECT_FALSE(json["functions"][0].contains("refused"));
  EXPECT_EQ(json["functions"][0]["reaches_uncompiled"], false);
  EXPECT_FALSE(json["functions"][1].contains("refused"));
}

// Covers what the smaller programs leave out: a lambda inside a function, calls on a known and an
// unknown object, functions closed by "end" beside open ones, and a class whose methods call each
// other.
const char* const kMethodsProgram =
    "Show()\n"                     // 1
    "Poke(0)\n"                    // 2
    "\n"                           // 3
    "func Show\n"                  // 4
    "  p = new Point\n"            // 5
    "  p.Move(2)\n"                // 6: the class is known, a static call
    "  g = func a {\n"             // 7
    "    $seen = a\n"              // 8
    "    return Twice(a)\n"        // 9
    "  }\n"                        // 10
    "  return g\n"                 // 11
    "end\n"                        // 12
    "# after the end of Show\n"    // 13
    "\n"                           // 14
    "func Poke o\n"                // 15
    "  o.move(1)\n"                // 16
    "  o.zap(1)\n"                 // 17
    "\n"                           // 18
    "func Twice n\n"               // 19
    "  return n + n\n"             // 20
    "\n"                           // 21
    "class Point\n"                // 22: every func after it is a method
    "  x = 0\n"                    // 23
    "  func Move d\n"              // 24
    "    x = x + d\n"              // 25
    "    Grow(d)\n"                // 26: a method of the same class, a static call
    "  func Grow d\n"              // 27
    "    return d\n"               // 28
    "  end\n"                      // 29
    "end\n";                       // 30

// Builds one row of the function list for the first file. The class is passed as finished JSON,
// either null or a name with its quotes. The remainder starts with its own comma, so a test can
// put in an "impure" object or leave it out.
std::string function_line(const char* name, const char* klass, int line, int end_line, const std::string& findings,
                          const std::string& rest) {
  return std::string("  {\"file\": 0, \"name\": \"") + name + "\", \"class\": " + klass +
         ", \"line\": " + std::to_string(line) + ", \"end_line\": " + std::to_string(end_line) +
         ", \"findings\": [" + findings + "]" + rest;
}

TEST(CheckFactsDocument, MethodsLambdasAndAClassBetweenFunctions) {
  CheckedUnit c({{"m.zuze", kMethodsProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  std::vector<Finding> findings = {
      {"m.zuze", "vesk/unparsed", "after end", "", 13, 1, Severity::note},
      {"m.zuze", "vesk/unparsed", "in Poke", "", 16, 3, Severity::note},
  };
  std::string text = document(c.input(findings));
  const std::string compiled = ", \"compiled\": true, \"reaches_uncompiled\": false}";
  std::string expected =
      head() +
      "\n  {\"path\": \"m.zuze\", \"sha256\": \"a7ab7dbf93e5dc6941c41f3e6d6b72441b22af4276e16de319a07ac1ca93e749\", "
      "\"surface\": \"zuze\", \"top_findings\": ["
      "{\"rule\": \"vesk/unparsed\", \"severity\": \"note\", \"line\": 13, \"col\": 1, \"message\": \"after end\"}]}\n"
      "],\n"
      "\"not_checked\": [\n"
      "],\n" +
      kImpurityLine + "\"functions\": [\n" +
      function_line("Show", "null", 4, 12, "",
                    ", \"impure\": {\"why\": \"writes a global\", \"line\": 8}, \"calls_static\": [\"Point.Move\", "
                    "\"Twice\"], \"calls_dynamic\": [], \"calls_late\": []" + compiled) +
      ",\n" +
      function_line("Poke", "null", 15, 17,
                    "{\"rule\": \"vesk/unparsed\", \"severity\": \"note\", \"line\": 16, \"col\": 3, \"message\": "
                    "\"in Poke\"}",
                    ", \"calls_static\": [], \"calls_dynamic\": [\"Move\", \"zap\"], \"calls_late\": []" + compiled) +
      ",\n" +
      function_line("Twice", "null", 19, 20, "",
                    ", \"calls_static\": [], \"calls_dynamic\": [], \"calls_late\": []" + compiled) +
      ",\n" +
      function_line("Move", "\"Point\"", 24, 26, "",
                    ", \"calls_static\": [\"Point.Grow\"], \"calls_dynamic\": [], \"calls_late\": []" + compiled) +
      ",\n" +
      function_line("Grow", "\"Point\"", 27, 29, "",
                    ", \"calls_static\": [], \"calls_dynamic\": [], \"calls_late\": []" + compiled) +
      "\n]\n}\n";
  EXPECT_EQ(text, expected);
  parsed(text);
}

// Extents of functions in files of several shapes: (name, first line, last line).
TEST(FunctionFacts, ExtentsFollowBoundariesClosersAndBlanks) {
  struct Extent {
    std::string name;
    int line;
    int end_line;
    // Needed to compare the vectors of extents as a whole.
    bool operator==(const Extent&) const = default;
  };
  struct Row {
    const char* what;
    const char* text;
    std::vector<Extent> extents;
  } rows[] = {
      {"open style: up to the next function, comments included, blank lines left out",
       "func A\n  x = 1\n# note\n\n\n\nfunc B\n  y = 2\n\n\t \n", {{"A", 1, 3}, {"B", 7, 8}}},
      {"a class between two open-style functions",
       "func First\n  return 1\n\n\nclass Box\n  n = 0\nend\n\nfunc Last\n  return 2\n",
       {{"First", 1, 2}, {"Last", 9, 10}}},
      {"closed by end, and by a brace", "func A\n  x = 1\nend\n# free\nfunc B { y = 2 }  \n\n# tail\n",
       {{"A", 1, 3}, {"B", 5, 5}}},
      {"a one-line file without a line feed", "func A x return x", {{"A", 1, 1}}},
      {"listed in source order, whatever the table order", "func B\n  return 1\nfunc A\n  return 2\n",
       {{"B", 1, 2}, {"A", 3, 4}}},
  };
  for (const Row& row : rows) {
    CheckedUnit c({{"e.zuze", row.text}});
    ASSERT_EQ(c.error, Err::Ok) << row.what;
    nlohmann::json json = parsed(document(c.input()));
    std::vector<Extent> got;
    for (const auto& f : json["functions"]) got.push_back({f["name"].get<std::string>(), f["line"].get<int>(), f["end_line"].get<int>()});
    EXPECT_EQ(got, row.extents) << row.what;
  }
}

TEST(FunctionFacts, FindingsGoToTheFunctionThatHoldsTheirLine) {
  CheckedUnit c({{"e.zuze", "x = 1\nfunc A\n  x = 1\nend\n\n# free\nfunc B\n  y = 2\n# tail\n\n"},
                 {"other.zuze", "z = 3\n"}});
  ASSERT_EQ(c.error, Err::Ok);
  struct Row {
    const char* file;
    uint32_t line;
    const char* where;  // "top", "A", "B", "" (dropped), "other" (the second file's top)
  } rows[] = {{"e.zuze", 1, "top"}, {"e.zuze", 2, "A"},        {"e.zuze", 4, "A"},  {"e.zuze", 5, "top"},
              {"e.zuze", 6, "top"}, {"e.zuze", 7, "B"},        {"e.zuze", 9, "B"},  {"e.zuze", 10, "top"},
              {"e.zuze", 99, "top"}, {"E.zuze", 3, ""},        {"e.zuze ", 3, ""},  {"other.zuze", 1, "other"}};
  std::vector<Finding> findings;
  for (const Row& row : rows) findings.push_back({row.file, "vesk/unparsed", "m", "", row.line, 1, Severity::perf});
  nlohmann::json json = parsed(document(c.input(findings)));
  std::vector<std::pair<std::string, uint32_t>> got, expected;
  for (const auto& f : json["files"][0]["top_findings"]) got.push_back({"top", f["line"].get<uint32_t>()});
  for (const auto& fn : json["functions"]) {
    for (const auto& f : fn["findings"]) got.push_back({fn["name"].get<std::string>(), f["line"].get<uint32_t>()});
  }
  for (const auto& f : json["files"][1]["top_findings"]) got.push_back({"other", f["line"].get<uint32_t>()});
  // Collects the expected pairs in the order in which got was read: top of the first file, A, B,
  // then the second file. Within a group they keep the order of the input, so the comparison also
  // proves that the document does not reorder findings.
  for (const char* where : {"top", "A", "B", "other"}) {
    for (const Row& row : rows) {
      if (std::string(row.where) == where) expected.push_back({where, row.line});
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(json["files"][0]["top_findings"][0]["severity"], "perf");
}

TEST(FunctionFacts, FirstImpurityInPreOrderInsideTheExtent) {
  struct Row {
    const char* text;
    const char* why;  // "" when no effect is reported
    int line;
  } rows[] = {
      {"func F\n  x = 1\n  see x\n  $g = 2\n", "prints", 3},
      {"func F\n  $g = 2\n  see 1\n", "writes a global", 2},
      {"func F\n  x = 1\n  y = Random(10)\n", "calls Random()", 3},
      {"func F\n  o.random()\n  y = myrandom()\n  g = $h\n", "", 0},
      {"see 1\nfunc F\n  return 1\n", "", 0},  // the top level's effect is nobody's
  };
  for (const Row& row : rows) {
    CheckedUnit c({{"i.zuze", row.text}});
    nlohmann::json json = parsed(document(c.input()));
    // Stops before indexing into the list, since a missing function would make the lines below
    // read an entry that is not there.
    ASSERT_EQ(json["functions"].size(), 1u) << row.text;
    const auto& f = json["functions"][0];
    if (*row.why == 0) {
      EXPECT_FALSE(f.contains("impure")) << row.text;
    } else {
      EXPECT_EQ(f["impure"]["why"], row.why) << row.text;
      EXPECT_EQ(f["impure"]["line"], row.line) << row.text;
    }
  }
}

// Call lists from a view made by hand: late calls, call edges, lambdas and
// indices out of range.
TEST(FunctionFacts, CallListsGoToTheOwnerSortedAndUnique) {
  CheckedUnit c({{"c.zuze", "func Outer\n  return 1\n\nfunc Callee\n  return 2\n"}});
  ASSERT_EQ(c.error, Err::Ok);
  CheckFactsInput in = c.input();
  std::vector<FunctionRecord> functions(in.program.functions, in.program.functions + in.program.function_count);
  uint32_t outer = 0, callee = 0;
  // Looks the functions up by name, because the table need not be in source order.
  for (uint32_t i = 0; i < functions.size(); ++i) {
    if (functions[i].name == "Outer") outer = i;
    if (functions[i].name == "Callee") callee = i;
  }
  // Two lambdas, the second inside the first, inside Outer.
  uint32_t lambda1 = uint32_t(functions.size());
  FunctionRecord l1;
  l1.name = "@@lambda7";
  l1.is_lambda = 1;
  l1.enclosing_function = Optional<uint32_t>::of(outer);
  FunctionRecord l2 = l1;
  l2.name = "@@lambda9";
  l2.enclosing_function = Optional<uint32_t>::of(lambda1);
  functions.push_back(l1);
  functions.push_back(l2);
  uint32_t lambda2 = lambda1 + 1;
  std::vector<Text> names = {"zeta", "Alpha", "beta"};
  // Indices into names: zeta, Alpha and zeta again, then one out of range. Together with beta from
  // the inner lambda, Outer should list Alpha, beta, zeta, sorted and with the repeated name once.
  std::vector<uint16_t> outer_late = {0, 1, 0, 77};  // 77: no such name
  std::vector<uint16_t> inner_late = {2};
  functions[outer].checked_names.items = outer_late.data();
  functions[outer].checked_names.count = outer_late.size();
  functions[lambda2].checked_names.items = inner_late.data();
  functions[lambda2].checked_names.count = inner_late.size();
  // In an edge the second number is the function called and the third is the caller. The first
  // edge climbs from the inner lambda to the outer one and on to Outer, so Callee lands in Outer's
  // list. In the last edge Callee calls itself, and a call to oneself is listed like any other.
  std::vector<CallPatch> edges = {
      {0, callee, lambda2},   // from the inner lambda: Outer's
      {1, lambda1, outer},    // a lambda called: not listed
      {2, callee, 999},       // no such caller
      {3, 999, outer},        // no such callee
      {4, callee, callee},
  };
  // The view gets its pointers after the vectors have reached their final size, since adding an
  // element could move them.
  in.program.functions = functions.data();
  in.program.function_count = functions.size();
  in.program.names = names.data();
  in.program.name_count = names.size();
  in.program.call_edges = edges.data();
  in.program.call_edge_count = edges.size();
  nlohmann::json json = parsed(document(in));
  // The table holds four functions, but the two lambdas get no row of their own.
  ASSERT_EQ(json["functions"].size(), 2u);
  EXPECT_EQ(json["functions"][0]["name"], "Outer");
  EXPECT_EQ(json["functions"][0]["calls_static"], nlohmann::json::array({"Callee"}));
  EXPECT_EQ(json["functions"][0]["calls_late"], nlohmann::json::array({"Alpha", "beta", "zeta"}));
  EXPECT_EQ(json["functions"][1]["calls_static"], nlohmann::json::array({"Callee"}));
  EXPECT_EQ(json["functions"][1]["calls_late"], nlohmann::json::array());
}

TEST(FunctionFacts, AMethodWhoseClassIsOutOfRangeHasNoClass) {
  CheckedUnit c({{"m.zuze", kMethodsProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  CheckFactsInput in = c.input();
  // With no classes in the view, each class index is out of range. The methods must then show a
  // null class, and a call to one of them is listed under its bare name, Grow instead of
  // Point.Grow.
  in.program.class_count = 0;
  nlohmann::json json = parsed(document(in));
  for (const auto& f : json["functions"]) {
    EXPECT_TRUE(f["class"].is_null()) << f["name"];
    if (f["name"] == "Move") {
      EXPECT_EQ(f["calls_static"], nlohmann::json::array({"Grow"}));
    }
  }
}

TEST(CheckFactsDocument, FilesOfNoOneAndEmptyListsStayEmpty) {
  CheckFactsInput in;  // no files, no functions
  std::string text = document(in);
  // An empty list still puts its closing bracket on a line of its own, so this is the smallest
  // document less its one file line.
  EXPECT_EQ(text, head() + "\n],\n\"not_checked\": [\n],\n" + kImpurityLine + "\"functions\": [\n]\n}\n");
  parsed(text);
}

TEST(CheckFactsDocument, OutOfMemoryAtEveryAllocationWritesNothing) {
  // Two files with methods, a lambda, a refusal and findings, so that the allocations for the
  // different lists are all among those made to fail.
  CheckedUnit c({{"m.zuze", kMethodsProgram}, {"r.zuze", kRefusedProgram}});
  ASSERT_EQ(c.error, Err::Ok);
  std::vector<Finding> findings = {{"m.zuze", "vesk/unparsed", "in Poke", "", 16, 3, Severity::note},
                                   {"r.zuze", "vesk/unparsed", "top", "", 1, 1, Severity::note}};
  CheckFactsInput in = c.input(findings);
  std::string whole = document(in);
  bool succeeded = false;
  for (long long fail_at = 0; !succeeded; ++fail_at) {
    FailingHeap heap;
    heap.fail_at = fail_at;
    SinkWriter sink;
    // Uses the heap directly and not through an arena as document() does. An arena would serve
    // many requests from one block, and a failure inside the later ones could not be reached.
    Err e = write_check_facts(heap.ref(), sink.writer, in);
    if (e == Err::Ok) {
      EXPECT_EQ(sink.text(), whole);
      succeeded = true;
    } else {
      ASSERT_EQ(e, Err::OutOfMemory) << fail_at;
      // Running out of memory must leave the output empty, so the document has to take its memory
      // before it writes the first byte. A new allocation placed between two writes would break
      // this.
      EXPECT_EQ(sink.text(), "") << fail_at;
    }
    // Ends the test if success does not come within 10000 tries, instead of letting it loop for
    // ever.
    ASSERT_LT(fail_at, 10000);
  }
}

TEST(CheckFactsDocument, AFailedWriteIsReturned) {
  CheckedUnit c({{"a.zuze", kFunctionsProgram}});
  // No buffer is set here, just the failing hooks, so there is nowhere to keep bytes back and the
  // error of the drain has to reach the caller.
  Writer writer;
  writer.hooks = &test::kFailingHooks;
  FailingHeap heap;
  EXPECT_EQ(write_check_facts(heap.ref(), writer, c.input()), Err::NoSpaceLeft);
}

}  // namespace
}  // namespace vesk
