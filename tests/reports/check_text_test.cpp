// The plain report of `check`: every printer byte for byte, the wrapping of
// explanations at its limit, the file headers, the hiding of adv findings,
// the summary line and the closing notes with their conditions and order.
#include "reports/check_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// A writer that collects everything in `g_sink`, or fails once more than
// `g_sink_limit` bytes would have been written.
std::string g_sink;
// UINT64_MAX stands for no limit, since the size of `g_sink` cannot exceed it. Both variables are
// global because the drain hook receives only the writer, the data and a length, so it has no
// other place to find them.
uint64_t g_sink_limit = UINT64_MAX;

// Buffered bytes go into the sink before `data`, because they were written earlier; the other
// order would scramble the text. Resetting `end` to 0 marks the buffer as empty, otherwise the
// next drain would append the same bytes again.
ErrorCode sink_drain(Writer& writer, const char* data, uint64_t length) {
  g_sink.append(writer.buffer, writer.end);
  writer.end = 0;
  g_sink.append(data, length);
  // The check runs after appending and is strict: with a limit of 10, ten bytes in total pass and
  // the eleventh fails. On failure `g_sink` already holds the bytes that crossed the limit.
  if (g_sink.size() > g_sink_limit) {
    writer.error = ErrorCode::NoSpaceLeft;
    return ErrorCode::NoSpaceLeft;
  }
  return ErrorCode::Ok;
}

// Writers store the address of this table, so it has static lifetime and outlives each
// `SinkWriter`.
const WriterHooks kSinkHooks = {sink_drain};

// Owns a buffer and a writer that points into it, so a copied object would hold a writer aimed at
// the buffer of the original. Text and limit live in the globals, so use one object at a time:
// constructing a second one erases what the first has collected.
struct SinkWriter {
  // Shorter than many of the expected texts, so with the default capacity a report cannot stay in
  // the buffer as a whole and draining in the middle is tested along the way.
  char buffer[64];
  Writer writer;
  // capacity 0 hands every write straight to the sink, so a limit fails the
  // very write that crosses it.
  explicit SinkWriter(uint64_t limit = UINT64_MAX, uint64_t capacity = sizeof buffer) {
    // The sink is shared by all tests, so the text of the previous writer has to go before a new
    // one starts.
    g_sink.clear();
    g_sink_limit = limit;
    writer.hooks = &kSinkHooks;
    writer.buffer = buffer;
    writer.capacity = capacity;
  }
  // Lifts the limit again, so that a limit chosen for one case does not outlast its writer.
  ~SinkWriter() { g_sink_limit = UINT64_MAX; }
  // Flushes first, because the last bytes may still sit in `buffer` and would be absent from
  // `g_sink`.
  std::string text() {
    writer_flush(writer);
    return g_sink;
  }
};

// Runs one printer on a fresh, unlimited sink and returns what it wrote. The check is an EXPECT
// because the ASSERT macros return without a value and so cannot be used in a function that
// returns a string; after a failure the text is still handed back for comparison.
std::string written(const std::function<ErrorCode(Writer&)>& print) {
  SinkWriter sink;
  EXPECT_EQ(print(sink.writer), ErrorCode::Ok);
  return sink.text();
}

const std::string kIndent = "          ";  // ten spaces

TEST(CheckTextPrinters, WriteTheirLinesByteForByte) {
  struct Row {
    std::function<ErrorCode(Writer&)> print;
    std::string expected;
  };
  // The severity name fills a column of seven characters, so "error" is followed by two spaces,
  // "warn" by three and "adv" by four, and the rule names line up for positions of equal width.
  // The position itself is not padded. The row with 4294967295 takes the largest 32-bit value for
  // both numbers. Messages are copied unchanged behind ten spaces: their own blanks and tabs stay,
  // and an empty message still yields the indent and a line feed.
  const Row rows[] = {
      {[](Writer& w) { return print_file_header(w, "", "src/main.zuze"); }, "src/main.zuze\n"},
      {[](Writer& w) { return print_file_header(w, "\n", "C:\\p\\lib.vesk"); }, "\nC:\\p\\lib.vesk\n"},
      {[](Writer& w) { return print_diagnostic_line(w, 3, 7, "error", "vesk/type-arity"); },
       "  3:7  error  vesk/type-arity\n"},
      {[](Writer& w) { return print_diagnostic_line(w, 12, 1, "warn", "vesk/empty-catch"); },
       "  12:1  warn   vesk/empty-catch\n"},
      {[](Writer& w) { return print_diagnostic_line(w, 1, 40, "perf", "vesk/substr-in-loop"); },
       "  1:40  perf   vesk/substr-in-loop\n"},
      {[](Writer& w) { return print_diagnostic_line(w, 9, 9, "note", "vesk/unparsed"); },
       "  9:9  note   vesk/unparsed\n"},
      {[](Writer& w) { return print_diagnostic_line(w, 4294967295u, 4294967295u, "adv", "vesk/advise-forin"); },
       "  4294967295:4294967295  adv    vesk/advise-forin\n"},
      {[](Writer& w) { return print_indented_message(w, "call to Foo() with 2 arguments"); },
       "          call to Foo() with 2 arguments\n"},
      {[](Writer& w) { return print_indented_message(w, "  kept  as\tis "); }, "            kept  as\tis \n"},
      {[](Writer& w) { return print_indented_message(w, ""); }, "          \n"},
      {[](Writer& w) { return print_check_summary(w, 0, 0, 0, 0, 1); },
       "\n  0 error, 0 warn, 0 perf, 0 note   in 1 file(s)\n"},
      {[](Writer& w) { return print_check_summary(w, 12, 3, 45, 6, 789); },
       "\n  12 error, 3 warn, 45 perf, 6 note   in 789 file(s)\n"},
      {[](Writer& w) { return print_outside_files_note(w, 3); },
       "  3 file(s) loaded from outside its folder: read for their names, not reported (--all reports them)\n"},
      {[](Writer& w) { return print_advise_hint(w, 17); },
       "  17 place(s) where a measured idiom is faster -- add --advise to see them\n"},
      {[](Writer& w) { return print_closed_note(w, 0); },
       "  checked CLOSED: a name only eval, loadlib or an admission could make is reported absent; 0 native "
       "name(s) given\n"},
      {[](Writer& w) { return print_undefined_not_checked(w, "the unit calls loadlib() or eval()"); },
       "  undefined-function, unknown-class/-package: NOT checked -- the unit calls loadlib() or eval()\n"},
      {[](Writer& w) { return print_uninitialized_not_checked(w, "a loaded file did not parse"); },
       "  uninitialized-variable: NOT checked -- a loaded file did not parse\n"},
      {[](Writer& w) { return print_refused_form_not_checked(w); },
       "  refused-form: NOT checked -- the compiler stopped before the unit's end, so what it refuses is not "
       "listed\n"},
      {[](Writer& w) { return print_listener_not_checked(w); },
       "  listener-binds-all: no listening native named (--listeners=), so no call was looked at\n"},
  };
  // The printers are function objects without a printable name, so the index tells which row
  // failed.
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(written(rows[i].print), rows[i].expected) << "row " << i;
}

// A word joins the current line if the length of the line plus the length of the word is below 74;
// the joining space is not part of that sum. A line of several words can therefore hold 74
// characters, and the indent of ten comes on top, which makes 84 columns.
TEST(WriteWrappedAdvice, WrapsBelowSeventyFourCharacters) {
  // The lengths sit around the limit: 73 is the last value below it, 74 is the limit itself and 75
  // is above it. The word of 60 leaves room for a second word that decides the case.
  const std::string a60(60, 'a'), a73(73, 'a'), a74(74, 'a'), a75(75, 'a');
  struct Row {
    std::string explanation;
    std::string expected;
  };
  // Each row gives an explanation and its complete output, indents included. In the last row the
  // first line has 72 characters and the next word, "stops", has 5; 72 + 5 = 77 is not below 74,
  // so the line breaks there.
  const Row rows[] = {
      // No word: only the line feed.
      {"", "\n"},
      {" \t\r\n  ", "\n"},
      {"one", kIndent + "one\n"},
      // Runs of separators of every kind count as one.
      {"\r\n  a \t b\r\n\nc  ", kIndent + "a b c\n"},
      // 60 + 13 = 73 is below the limit: the line holds 74 characters.
      {a60 + " " + std::string(13, 'b'), kIndent + a60 + " " + std::string(13, 'b') + "\n"},
      // 60 + 14 = 74 is not.
      {a60 + " " + std::string(14, 'b'), kIndent + a60 + "\n" + kIndent + std::string(14, 'b') + "\n"},
      // A first word of 73 takes no second word, not even one byte long.
      {a73 + " x", kIndent + a73 + "\n" + kIndent + "x\n"},
      {a74, kIndent + a74 + "\n"},
      // A word longer than the limit stands alone, unbroken, wherever it comes.
      {"x " + a75 + " z", kIndent + "x\n" + kIndent + a75 + "\n" + kIndent + "z\n"},
      {a75 + a75, kIndent + a75 + a75 + "\n"},
      // The refused-form explanation, wrapped by hand: 72, 72 and 47 characters.
      {"The compiler refuses this form and does not compile the statement: a run stops at this line, or raises "
       "when the function that holds it is called. The run gives the same line and the same words.",
       kIndent + "The compiler refuses this form and does not compile the statement: a run\n" + kIndent +
           "stops at this line, or raises when the function that holds it is called.\n" + kIndent +
           "The run gives the same line and the same words.\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(written([&](Writer& w) { return write_wrapped_advice(w, row.explanation); }), row.expected)
        << row.explanation;
  }
}

// The ten values are one 0, two 1s, three 2s, one 3, two 4s and a 9 that stands for no known
// severity. The 9 is counted with the two 4s, which gives adv 3, and the five counts add up to ten
// again: no finding is dropped.
TEST(CountBySeverity, CountsEveryFindingAndTakesStrayValuesAsAdv) {
  std::vector<Finding> items;
  for (uint8_t s : {0, 1, 1, 2, 2, 2, 3, 4, 4, 9}) items.push_back({"f", "vesk/x", "m", "", 1, 1, Severity(s)});
  FindingsList list;
  // The list only points into the vector, so `items` must not grow or go away while the list is in
  // use.
  list.items = items.data();
  list.count = items.size();
  SeverityCounts counts = count_by_severity(list);
  EXPECT_EQ(counts.error, 1u);
  EXPECT_EQ(counts.warn, 2u);
  EXPECT_EQ(counts.perf, 3u);
  EXPECT_EQ(counts.note, 1u);
  EXPECT_EQ(counts.adv, 3u);
}

// The report of `findings` under `context`.
std::string report(std::vector<Finding> findings, const CheckTextContext& context) {
  FindingsList list;
  // The list points into `findings`, which is a by-value parameter and so stays alive until this
  // function returns, even when the caller passes a temporary.
  list.items = findings.data();
  list.count = findings.size();
  SinkWriter sink;
  EXPECT_EQ(write_check_text_report(sink.writer, list, context), ErrorCode::Ok);
  return sink.text();
}

// The plainest context: one file, every rule checked, a listener named.
CheckTextContext quiet_context() {
  // Only the two fields set here differ from a default context. The tests rely on the defaults for
  // the rest: names and uninitialized variables count as checkable, and `advise`, `closed` and
  // `compile_stopped` are off.
  CheckTextContext context;
  context.file_count = 1;
  context.listener_names_given = true;
  return context;
}

// This note comes last in the closing block and appears whenever `listener_names_given` is false.
const std::string kListenerNote =
    "  listener-binds-all: no listening native named (--listeners=), so no call was looked at\n";

Finding finding(std::string_view file, uint32_t line, Severity severity, std::string_view explanation = "") {
  return {file, "vesk/rule", "what was found", explanation, line, 2, severity};
}

TEST(CheckTextReport, WithoutFindingsPrintsOnlyTheClosingBlock) {
  // This context names no listener, so the listener note follows the summary. The second check
  // uses `quiet_context`, which differs in that one field, and the note is gone.
  CheckTextContext context;
  context.file_count = 1;
  EXPECT_EQ(report({}, context), "\n  0 error, 0 warn, 0 perf, 0 note   in 1 file(s)\n" + kListenerNote);
  EXPECT_EQ(report({}, quiet_context()), "\n  0 error, 0 warn, 0 perf, 0 note   in 1 file(s)\n");
}

// The report compares a finding's file with that of the finding printed before it and keeps no
// record of files already seen. Findings are neither sorted nor grouped, so the order of the list
// decides how many headers appear.
TEST(CheckTextReport, PrintsAHeaderWheneverTheFileChanges) {
  const std::string block = "          what was found\n";
  struct Row {
    std::vector<Finding> findings;
    std::string expected;
  };
  const Row rows[] = {
      // Two findings of one file: one header.
      {{finding("a.zuze", 1, Severity::error), finding("a.zuze", 2, Severity::warn)},
       "a.zuze\n  1:2  error  vesk/rule\n" + block + "  2:2  warn   vesk/rule\n" + block},
      // A finding of another file between them: the first header comes back,
      // each header after the first behind an empty line.
      {{finding("a.zuze", 1, Severity::error), finding("lib/b.zuze", 5, Severity::note),
        finding("a.zuze", 3, Severity::perf)},
       "a.zuze\n  1:2  error  vesk/rule\n" + block + "\nlib/b.zuze\n  5:2  note   vesk/rule\n" + block +
           "\na.zuze\n  3:2  perf   vesk/rule\n" + block},
      // Paths are compared byte for byte: a change of case is another file.
      {{finding("a.zuze", 1, Severity::error), finding("A.zuze", 1, Severity::error)},
       "a.zuze\n  1:2  error  vesk/rule\n" + block + "\nA.zuze\n  1:2  error  vesk/rule\n" + block},
      // An explanation of blanks only writes an empty line under the message.
      {{finding("a.zuze", 1, Severity::warn, " \t \r\n")}, "a.zuze\n  1:2  warn   vesk/rule\n" + block + "\n"},
      {{finding("a.zuze", 1, Severity::warn, "Say why.")},
       "a.zuze\n  1:2  warn   vesk/rule\n" + block + "          Say why.\n"},
  };
  // Only the start of the report is compared in full. The three characters after it, a line feed
  // and two spaces, show that the block has ended and the summary begins.
  for (const Row& row : rows) {
    std::string text = report(row.findings, quiet_context());
    // Has to stop the test: `substr` throws when its start lies beyond the end of the text.
    ASSERT_GE(text.size(), row.expected.size());
    EXPECT_EQ(text.substr(0, row.expected.size()), row.expected);
    EXPECT_EQ(text.substr(row.expected.size(), 3), "\n  ") << "the summary follows the last block";
  }
}

TEST(CheckTextReport, HidesAdvFindingsUnlessAdviseIsSet) {
  // The adv finding of b.zuze sits between two findings of a.zuze.
  std::vector<Finding> findings = {finding("a.zuze", 1, Severity::error),
                                   finding("b.zuze", 2, Severity::adv, "Measured."),
                                   finding("a.zuze", 3, Severity::warn)};
  const std::string block = "          what was found\n";
  // The hidden finding of b.zuze does not count as a change of file, so the second a.zuze finding
  // follows without a new header. Its only trace is the hint with its count of 1; the summary has
  // no adv column.
  const std::string hidden = "a.zuze\n  1:2  error  vesk/rule\n" + block + "  3:2  warn   vesk/rule\n" + block +
                             "\n  1 error, 1 warn, 0 perf, 0 note   in 1 file(s)\n"
                             "  1 place(s) where a measured idiom is faster -- add --advise to see them\n";
  EXPECT_EQ(report(findings, quiet_context()), hidden);

  CheckTextContext advise = quiet_context();
  advise.advise = true;
  // With `advise` set the same list gives three headers and no hint. The summary still says 1 file
  // although two paths appear, because that number comes from the context and not from the
  // findings.
  const std::string shown = "a.zuze\n  1:2  error  vesk/rule\n" + block + "\nb.zuze\n  2:2  adv    vesk/rule\n" +
                            block + "          Measured.\n" + "\na.zuze\n  3:2  warn   vesk/rule\n" + block +
                            "\n  1 error, 1 warn, 0 perf, 0 note   in 1 file(s)\n";
  EXPECT_EQ(report(findings, advise), shown);

  // Only adv findings and no --advise: no header at all.
  EXPECT_EQ(report({finding("b.zuze", 2, Severity::adv), finding("b.zuze", 4, Severity::adv)}, quiet_context()),
            "\n  0 error, 0 warn, 0 perf, 0 note   in 1 file(s)\n"
            "  2 place(s) where a measured idiom is faster -- add --advise to see them\n");
}

// The order is summary, outside files, hint, closed or undefined, uninitialized, refused form,
// listener. The closed and the undefined note exclude each other: names that are not checkable
// give the undefined note whether `closed` is set or not, and the closed note needs both `closed`
// and checkable names.
TEST(CheckTextReport, ClosingNotesFollowTheirConditionsInOrder) {
  // Serves every row, also those with `file_count` 3 and `outside_count` 2, because the summary
  // prints the difference: 3 - 2 = 1.
  const std::string summary1 = "\n  0 error, 0 warn, 0 perf, 0 note   in 1 file(s)\n";
  const std::string outside = "  2 file(s) loaded from outside its folder: read for their names, not reported "
                              "(--all reports them)\n";
  const std::string hint = "  1 place(s) where a measured idiom is faster -- add --advise to see them\n";
  const std::string closed3 = "  checked CLOSED: a name only eval, loadlib or an admission could make is reported "
                              "absent; 3 native name(s) given\n";
  const std::string undefined =
      "  undefined-function, unknown-class/-package: NOT checked -- a loaded file could not be read\n";
  const std::string uninit_reason = "  uninitialized-variable: NOT checked -- the unit calls loadlib() or eval()\n";
  // The text used when the rule is not checkable and `uninitialized_reason` was left unset.
  const std::string uninit_eval =
      "  uninitialized-variable: NOT checked -- an eval() in the unit assigns a name this pass cannot read\n";
  const std::string refused = "  refused-form: NOT checked -- the compiler stopped before the unit's end, so what "
                              "it refuses is not listed\n";
  // `set` changes a quiet context, so a row names only what differs from it. `with_adv` adds one
  // adv finding, which stays hidden and brings only the hint.
  struct Row {
    const char* name;
    std::function<void(CheckTextContext&)> set;
    bool with_adv;
    std::string expected;
  };
  const Row rows[] = {
      {"outside files", [](CheckTextContext& c) { c.file_count = 3, c.outside_count = 2; }, false,
       summary1 + outside},
      {"closed and checkable", [](CheckTextContext& c) { c.closed = true, c.native_name_count = 3; }, false,
       summary1 + closed3},
      {"checkable, not closed", [](CheckTextContext& c) { c.native_name_count = 3; }, false, summary1},
      {"closed, not checkable",
       [](CheckTextContext& c) {
         c.closed = true, c.names_checkable = false, c.names_reason = "a loaded file could not be read";
       },
       false, summary1 + undefined},
      {"not checkable",
       [](CheckTextContext& c) { c.names_checkable = false, c.names_reason = "a loaded file could not be read"; },
       false, summary1 + undefined},
      {"uninitialized with its reason",
       [](CheckTextContext& c) {
         c.uninitialized_checkable = false, c.uninitialized_reason = "the unit calls loadlib() or eval()";
       },
       false, summary1 + uninit_reason},
      {"uninitialized without a reason", [](CheckTextContext& c) { c.uninitialized_checkable = false; }, false,
       summary1 + uninit_eval},
      {"a reason alone changes nothing",
       [](CheckTextContext& c) { c.names_reason = "x", c.uninitialized_reason = "y"; }, false, summary1},
      {"compile stopped", [](CheckTextContext& c) { c.compile_stopped = true; }, false, summary1 + refused},
      {"no listener", [](CheckTextContext& c) { c.listener_names_given = false; }, false, summary1 + kListenerNote},
      {"every note",
       [](CheckTextContext& c) {
         // `closed` is set here together with names that are not checkable, so the undefined note
         // takes the place of the closed one. No reason is given for the uninitialized rule, which
         // brings in its fallback text.
         c.file_count = 3, c.outside_count = 2, c.closed = true, c.names_checkable = false,
         c.names_reason = "a loaded file could not be read", c.uninitialized_checkable = false,
         c.compile_stopped = true, c.listener_names_given = false;
       },
       true, summary1 + outside + hint + undefined + uninit_eval + refused + kListenerNote},
      {"every note but the closed one",
       [](CheckTextContext& c) {
         // Here the names stay checkable, so the closed note with its 3 native names stands where
         // the row above has the undefined note.
         c.file_count = 3, c.outside_count = 2, c.closed = true, c.native_name_count = 3,
         c.uninitialized_checkable = false, c.uninitialized_reason = "the unit calls loadlib() or eval()",
         c.compile_stopped = true, c.listener_names_given = false;
       },
       true, summary1 + outside + hint + closed3 + uninit_reason + refused + kListenerNote},
  };
  for (const Row& row : rows) {
    // Each row starts from a new context, so the settings of one row cannot leak into the next.
    CheckTextContext context = quiet_context();
    row.set(context);
    std::vector<Finding> findings;
    if (row.with_adv) findings.push_back(finding("a.zuze", 1, Severity::adv));
    EXPECT_EQ(report(findings, context), row.expected) << row.name;
  }
}

// The file number is `file_count` minus `outside_count`, here 7 - 3 = 4, although all findings
// name the same file.
TEST(CheckTextReport, SummaryCountsTheWholeListAndTheReportedFiles) {
  std::vector<Finding> findings;
  // Two errors, one warn, three perf and one note give the summary its numbers. The adv finding is
  // printed because `advise` is set, but neither the summary nor a hint mentions it.
  for (Severity s : {Severity::error, Severity::error, Severity::warn, Severity::perf, Severity::perf,
                     Severity::perf, Severity::note, Severity::adv}) {
    findings.push_back(finding("a.zuze", 1, s));
  }
  CheckTextContext context = quiet_context();
  context.advise = true;
  context.file_count = 7;
  context.outside_count = 3;
  std::string text = report(findings, context);
  const std::string tail = "\n  2 error, 1 warn, 3 perf, 1 note   in 4 file(s)\n"
                           "  3 file(s) loaded from outside its folder: read for their names, not reported "
                           "(--all reports them)\n";
  // Both sizes are unsigned, so without this check a text shorter than `tail` would make the
  // subtraction below wrap around.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(CheckTextReport, EveryWriteErrorEndsTheReport) {
  // The findings and the context are chosen to reach many different writes: headers with and
  // without an empty line before them, an explanation, an adv finding and most of the closing
  // notes. The default context names no listener, so that note is written too.
  std::vector<Finding> findings = {finding("a.zuze", 1, Severity::error, "Two words."),
                                   finding("b.zuze", 2, Severity::adv), finding("a.zuze", 3, Severity::warn)};
  FindingsList list;
  list.items = findings.data();
  list.count = findings.size();
  CheckTextContext context;
  context.advise = true;
  context.file_count = 3, context.outside_count = 1, context.closed = true, context.names_checkable = false;
  context.uninitialized_checkable = false, context.compile_stopped = true;
  uint64_t full;
  {
    // A first run without a limit measures the length of the report, which bounds the loop below.
    // If it failed, `full` would mean nothing, hence the ASSERT.
    SinkWriter sink(UINT64_MAX, 0);
    ASSERT_EQ(write_check_text_report(sink.writer, list, context), ErrorCode::Ok);
    full = sink.text().size();
  }
  // Failing at any byte, the report returns the writer's error.
  for (uint64_t limit = 0; limit < full; ++limit) {
    // Each limit is smaller than the report, so some write must cross it: limit 0 fails at the
    // first byte, `full` - 1 at the last. A limit equal to `full` would succeed, as the sink's
    // check is strict. Capacity 0 matters here: with a buffer, the last bytes could wait there and
    // fail only in a later flush, after the report had returned Ok.
    SinkWriter sink(limit, 0);
    EXPECT_EQ(write_check_text_report(sink.writer, list, context), ErrorCode::NoSpaceLeft) << "limit " << limit;
  }
}

}  // namespace
}  // namespace vesk
