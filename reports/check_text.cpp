/*
 * Renders check findings as plain text for a person reading the command's output.
 * write_check_text_report drives everything: it walks the findings once, printing a file header, a
 * position line, the message and any wrapped advice, then counts the same list for the summary and
 * picks the closing notes from the context. The small printers hold the fixed wording and the
 * spacing, and share nothing but the writer. Every write result is passed up at once, so a failed
 * write leaves the output cut off at that point, possibly in the middle of a line.
 */
#include "reports/check_text.h"

#include "check/closed_index.h"
#include "compiler/status.h"

namespace vesk {

namespace {

// Shared by the message and the wrapped advice, so both start in the same column below the
// position line.
constexpr std::string_view kMessageIndent = "          ";  // ten spaces
// The longest line of an explanation, not counting its indent.
constexpr uint64_t kAdviceLineLimit = 74;
// The width of the severity column.
constexpr uint64_t kSeverityWidth = 5;

bool is_advice_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Writes "  ", the number, `text` and a line feed: the shape of the notes
// that carry a count.
ErrorCode print_count_note(Writer& out, uint64_t count, std::string_view text) {
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write_u64(out, count));
  VESK_TRY(writer_write(out, text));
  return writer_write_byte(out, '\n');
}

// Writes `head`, `reason` and a line feed.
ErrorCode print_reason_note(Writer& out, std::string_view head, std::string_view reason) {
  VESK_TRY(writer_write(out, head));
  VESK_TRY(writer_write(out, reason));
  return writer_write_byte(out, '\n');
}

}  // namespace

ErrorCode print_file_header(Writer& out, std::string_view prefix, std::string_view path) {
  VESK_TRY(writer_write(out, prefix));
  VESK_TRY(writer_write(out, path));
  return writer_write_byte(out, '\n');
}

ErrorCode print_diagnostic_line(Writer& out, uint32_t line, uint32_t column, std::string_view severity_word,
                                std::string_view rule) {
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write_u64(out, line));
  VESK_TRY(writer_write_byte(out, ':'));
  VESK_TRY(writer_write_u64(out, column));
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write(out, severity_word));
  // The counter starts at the word's own length, so "warn" gets one space and "error" none. A word
  // longer than the column is written whole and pushes the rule to the right.
  for (uint64_t i = severity_word.size(); i < kSeverityWidth; ++i) VESK_TRY(writer_write_byte(out, ' '));
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write(out, rule));
  return writer_write_byte(out, '\n');
}

ErrorCode print_indented_message(Writer& out, std::string_view message) {
  VESK_TRY(writer_write(out, kMessageIndent));
  VESK_TRY(writer_write(out, message));
  return writer_write_byte(out, '\n');
}

// Greedy filling: each word goes on the open line if it fits, otherwise it starts a new one. Line
// breaks and repeated blanks in the source text are lost, because only the words are carried over.
ErrorCode write_wrapped_advice(Writer& out, std::string_view explanation) {
  uint64_t line_length = 0;
  bool line_open = false;
  uint64_t i = 0;
  while (i < explanation.size()) {
    if (is_advice_separator(explanation[i])) {
      ++i;
      continue;
    }
    // The byte here is not a separator, so the word has at least one byte and the outer loop
    // always moves forward.
    uint64_t start = i;
    while (i < explanation.size() && !is_advice_separator(explanation[i])) ++i;
    std::string_view word = explanation.substr(start, i - start);
    // The strict comparison leaves room for the joining space. With 70 bytes on the line, a 3-byte
    // word fits and makes it 74, while a 4-byte word starts a new line.
    if (line_open && line_length + word.size() < kAdviceLineLimit) {
      VESK_TRY(writer_write_byte(out, ' '));
      VESK_TRY(writer_write(out, word));
      line_length += word.size() + 1;
      continue;
    }
    // A line is ended only when the next one begins; the write after the loop ends the last. That
    // keeps a blank line from appearing before the first word.
    if (line_open) VESK_TRY(writer_write_byte(out, '\n'));
    VESK_TRY(writer_write(out, kMessageIndent));
    VESK_TRY(writer_write(out, word));
    line_length = word.size();
    line_open = true;
  }
  return writer_write_byte(out, '\n');
}

SeverityCounts count_by_severity(const FindingsList& findings) {
  SeverityCounts counts;
  for (uint64_t i = 0; i < findings.count; ++i) {
    switch (findings.items[i].severity) {
      case Severity::error: ++counts.error; break;
      case Severity::warn: ++counts.warn; break;
      case Severity::perf: ++counts.perf; break;
      case Severity::note: ++counts.note; break;
      // Catches unexpected severity values too, so the five counts always add up to the length of
      // the list.
      default: ++counts.adv; break;
    }
  }
  return counts;
}

ErrorCode print_check_summary(Writer& out, uint64_t error_count, uint64_t warn_count, uint64_t perf_count,
                              uint64_t note_count, uint64_t reported_files) {
  // The preceding output has already ended its line, so this leading line feed shows as an empty
  // line.
  VESK_TRY(writer_write(out, "\n  "));
  VESK_TRY(writer_write_u64(out, error_count));
  VESK_TRY(writer_write(out, " error, "));
  VESK_TRY(writer_write_u64(out, warn_count));
  VESK_TRY(writer_write(out, " warn, "));
  VESK_TRY(writer_write_u64(out, perf_count));
  VESK_TRY(writer_write(out, " perf, "));
  VESK_TRY(writer_write_u64(out, note_count));
  VESK_TRY(writer_write(out, " note   in "));
  VESK_TRY(writer_write_u64(out, reported_files));
  VESK_TRY(writer_write(out, " file(s)"));
  return writer_write_byte(out, '\n');
}

ErrorCode print_outside_files_note(Writer& out, uint64_t outside_count) {
  // The helper puts the number first, so the text has to begin with its own space.
  return print_count_note(out, outside_count,
                          " file(s) loaded from outside its folder: read for their names, not reported (--all "
                          "reports them)");
}

ErrorCode print_advise_hint(Writer& out, uint64_t adv_count) {
  return print_count_note(out, adv_count, " place(s) where a measured idiom is faster -- add --advise to see them");
}

ErrorCode print_closed_note(Writer& out, uint64_t native_name_count) {
  VESK_TRY(writer_write(out,
                        "  checked CLOSED: a name only eval, loadlib or an admission could make is reported absent; "));
  VESK_TRY(writer_write_u64(out, native_name_count));
  VESK_TRY(writer_write(out, " native name(s) given"));
  return writer_write_byte(out, '\n');
}

ErrorCode print_undefined_not_checked(Writer& out, std::string_view reason) {
  return print_reason_note(out, "  undefined-function, unknown-class/-package: NOT checked -- ", reason);
}

ErrorCode print_uninitialized_not_checked(Writer& out, std::string_view reason) {
  return print_reason_note(out, "  uninitialized-variable: NOT checked -- ", reason);
}

ErrorCode print_refused_form_not_checked(Writer& out) {
  return writer_write(out,
                      "  refused-form: NOT checked -- the compiler stopped before the unit's end, so what it refuses "
                      "is not listed\n");
}

ErrorCode print_listener_not_checked(Writer& out) {
  return writer_write(out,
                      "  listener-binds-all: no listening native named (--listeners=), so no call was looked at\n");
}

ErrorCode write_check_text_report(Writer& out, const FindingsList& findings, const CheckTextContext& context) {
  // Before the first header the current file is the empty text.
  std::string_view current_file;
  // Keeps the blank line between file blocks from appearing above the first header.
  bool header_written = false;
  for (uint64_t i = 0; i < findings.count; ++i) {
    const Finding& finding = findings.items[i];
    // This test must come before the header test, or a file with nothing but hidden adv findings
    // would get a header with no lines under it.
    if (finding.severity == Severity::adv && !context.advise) continue;
    // Compares only with the file printed last: findings in a, a, b, a give three headers.
    if (finding.file != current_file) {
      VESK_TRY(print_file_header(out, header_written ? "\n" : "", finding.file));
      current_file = finding.file;
      header_written = true;
    }
    VESK_TRY(print_diagnostic_line(out, finding.line, finding.column, severity_name(finding.severity), finding.rule));
    VESK_TRY(print_indented_message(out, finding.message));
    // The check matters because the wrapper writes a line feed even for empty text, which would
    // leave a blank line after the message.
    if (!finding.explanation.empty()) VESK_TRY(write_wrapped_advice(out, finding.explanation));
  }

  // Counts the whole list, including adv findings skipped above; the hint below depends on that
  // number.
  SeverityCounts counts = count_by_severity(findings);
  // The values are unsigned, so the comparison guards the subtraction: 5 files with 2 outside give
  // 3, and an outside count above the file count gives 0 instead of wrapping around.
  uint64_t reported_files =
      context.outside_count < context.file_count ? context.file_count - context.outside_count : 0;
  VESK_TRY(print_check_summary(out, counts.error, counts.warn, counts.perf, counts.note, reported_files));
  if (context.outside_count != 0) VESK_TRY(print_outside_files_note(out, context.outside_count));
  if (counts.adv != 0 && !context.advise) VESK_TRY(print_advise_hint(out, counts.adv));
  // The closed note speaks of names reported absent, so it is left out when the name rules could
  // not run, even if closed is set.
  if (!context.names_checkable) {
    VESK_TRY(print_undefined_not_checked(out, context.names_reason));
  } else if (context.closed) {
    VESK_TRY(print_closed_note(out, context.native_name_count));
  }
  if (!context.uninitialized_checkable) {
    std::string_view reason =
        context.uninitialized_reason.empty() ? check::kReasonUnreadEval : context.uninitialized_reason;
    VESK_TRY(print_uninitialized_not_checked(out, reason));
  }
  if (context.compile_stopped) VESK_TRY(print_refused_form_not_checked(out));
  if (!context.listener_names_given) VESK_TRY(print_listener_not_checked(out));
  return ErrorCode::Ok;
}

}  // namespace vesk
