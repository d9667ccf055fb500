// The plain report of `check`: one block per finding under a header for its
// file, then a summary line and the notes on what was not checked.
//
// The report prints the findings list in the order it was gathered; nothing
// is sorted or merged here. A file's header is printed again whenever a
// finding of another file came between, so the reader always sees which file
// a line belongs to. Every printer writes whole lines to the command's
// report writer and returns the writer's error; none of them flushes.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// How many findings of the list have each severity.
struct SeverityCounts {
  uint64_t error = 0;
  uint64_t warn = 0;
  uint64_t perf = 0;
  uint64_t note = 0;
  uint64_t adv = 0;  // also any severity value outside the five
};

// What the report says besides the findings: the settings and the outcome
// of the check run.
struct CheckTextContext {
  bool advise = false;                    // --advise: adv findings are printed, the hint is not
  uint64_t file_count = 0;                // loaded files, the kept library's included
  uint64_t outside_count = 0;             // loaded files not reported (at most `file_count`)
  uint64_t native_name_count = 0;         // names read from the natives list, duplicates counted
  bool closed = false;                    // --closed
  bool names_checkable = true;            // undefined-function, unknown-class/-package could run
  bool uninitialized_checkable = true;    // uninitialized-variable could run
  std::string_view names_reason;          // why the name rules could not run
  std::string_view uninitialized_reason;  // why uninitialized-variable could not; empty: an unreadable eval()
  bool compile_stopped = false;           // the check compile ended with an error
  bool listener_names_given = false;      // --listeners= named at least one listener
};

// Writes `prefix`, `path` and a line feed.
ErrorCode print_file_header(Writer& out, std::string_view prefix, std::string_view path);

// Writes a finding's first line: two spaces, "line:column", two spaces, the
// severity word padded with spaces to 5 characters, two spaces, the rule
// identifier, a line feed.
ErrorCode print_diagnostic_line(Writer& out, uint32_t line, uint32_t column, std::string_view severity_word,
                                std::string_view rule);

// Writes ten spaces, `message` as it stands and a line feed.
ErrorCode print_indented_message(Writer& out, std::string_view message);

// Writes the words of `explanation` (runs of bytes other than space, tab,
// carriage return and line feed) joined by single spaces on lines indented by
// ten spaces. A word joins the line while the line's length (without the
// indent) plus the word's length stays below 74; a longer word stands alone.
// Ends with a line feed; a text without words writes only the line feed.
ErrorCode write_wrapped_advice(Writer& out, std::string_view explanation);

// Counts every finding of `findings` by severity, adv findings included.
SeverityCounts count_by_severity(const FindingsList& findings);

// Writes an empty line, then "  E error, W warn, P perf, N note   in F file(s)".
ErrorCode print_check_summary(Writer& out, uint64_t error_count, uint64_t warn_count, uint64_t perf_count,
                              uint64_t note_count, uint64_t reported_files);

// The closing notes, each one line with its line feed.
ErrorCode print_outside_files_note(Writer& out, uint64_t outside_count);
ErrorCode print_advise_hint(Writer& out, uint64_t adv_count);
ErrorCode print_closed_note(Writer& out, uint64_t native_name_count);
ErrorCode print_undefined_not_checked(Writer& out, std::string_view reason);
ErrorCode print_uninitialized_not_checked(Writer& out, std::string_view reason);
ErrorCode print_refused_form_not_checked(Writer& out);
ErrorCode print_listener_not_checked(Writer& out);

// Writes the whole text report of `findings` (in list order) followed by the
// summary line and the notes that `context` calls for. Adv findings are
// printed only with `advise` and never move the current file. The writer is
// not flushed; the first write error ends the report and is returned.
ErrorCode write_check_text_report(Writer& out, const FindingsList& findings, const CheckTextContext& context);

}  // namespace vesk
