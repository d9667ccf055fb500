// The printers of `usable` and `poison`.
#include "reports/usable_report.h"

#include <charconv>

namespace vesk {

namespace {

// How many usable one-parameter functions `usable` names.
constexpr uint64_t kUsableRows = 12;

// The result points into `digits`, so the caller's buffer must outlive it. The largest 64-bit
// value has 20 digits, so 24 bytes suffice and the conversion's error code needs no check. Taking
// the array by reference keeps `sizeof digits` at 24 instead of the size of a pointer.
Text decimal(uint64_t value, char (&digits)[24]) {
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return Text(digits, size_t(end - digits));
}

ErrorCode write_spaces(Writer& out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) VESK_TRY(writer_write_byte(out, ' '));
  return ErrorCode::Ok;
}

// The text, then spaces up to `width` bytes; a longer text is written whole.
ErrorCode write_left(Writer& out, Text text, uint64_t width) {
  VESK_TRY(writer_write(out, text));
  // Comparing before subtracting matters because the values are unsigned: a text longer than
  // `width` would otherwise ask for a huge number of spaces. Width counts bytes, so a label with
  // multi-byte characters takes up fewer columns.
  return write_spaces(out, width > text.size() ? width - text.size() : 0);
}

// Spaces, then the number, `width` bytes in all; a longer number is written whole.
ErrorCode write_right(Writer& out, uint64_t value, uint64_t width) {
  char digits[24];
  Text text = decimal(value, digits);
  // With width 3, the value 7 gets two spaces before it, and 1000 gets none.
  VESK_TRY(write_spaces(out, width > text.size() ? width - text.size() : 0));
  return writer_write(out, text);
}

// Puts the padding after the digits, so the text that follows lines up from row to row: 42 in
// width 6 is followed by four spaces.
ErrorCode write_number_left(Writer& out, uint64_t value, uint64_t width) {
  char digits[24];
  return write_left(out, decimal(value, digits), width);
}

// The text up to (not including) its first line feed.
Text first_line(Text text) { return text.substr(0, text.find('\n')); }

}  // namespace

UsableCounts count_usable(const UsableView& view) {
  UsableCounts c;
  c.functions = view.function_count;
  for (uint64_t i = 0; i < view.function_count; ++i) {
    // Only the lowest bit decides; other bits set in `unusable` do not make a function count as
    // unusable.
    if ((view.functions[i].unusable & 1) == 0) ++c.usable;
  }
  c.unusable = c.functions - c.usable;
  // Multiplying before dividing keeps the whole percent: 2 of 3 gives 200 / 3 = 66. Because it
  // rounds down, 999 of 1000 shows 99, and 100 appears only when every function is usable. The
  // zero test prevents a division by zero.
  c.percent = c.functions == 0 ? 0 : c.usable * 100 / c.functions;
  return c;
}

ErrorCode print_files_and_functions(Writer& out, uint64_t files, uint64_t functions) {
  VESK_TRY(writer_write(out, "files "));
  VESK_TRY(writer_write_u64(out, files));
  VESK_TRY(writer_write(out, "   functions+methods "));
  VESK_TRY(writer_write_u64(out, functions));
  return writer_write_byte(out, '\n');
}

namespace {
// Leaves the line open, without a line feed, so that one caller can end it and the other can first
// append the roots.
ErrorCode write_usable_fields(Writer& out, uint64_t usable, uint64_t percent, uint64_t unusable) {
  VESK_TRY(writer_write(out, "usable "));
  VESK_TRY(writer_write_u64(out, usable));
  VESK_TRY(writer_write(out, " ("));
  VESK_TRY(writer_write_u64(out, percent));
  VESK_TRY(writer_write(out, "%)   unusable "));
  return writer_write_u64(out, unusable);
}
}  // namespace

ErrorCode print_usable_line(Writer& out, uint64_t usable, uint64_t percent, uint64_t unusable) {
  VESK_TRY(write_usable_fields(out, usable, percent, unusable));
  return writer_write_byte(out, '\n');
}

ErrorCode print_usable_and_roots(Writer& out, uint64_t usable, uint64_t percent, uint64_t unusable,
                                 uint64_t roots) {
  VESK_TRY(write_usable_fields(out, usable, percent, unusable));
  VESK_TRY(writer_write(out, "   roots "));
  VESK_TRY(writer_write_u64(out, roots));
  return writer_write_byte(out, '\n');
}

// Prints both numbers as given; the caller has to make them add up to the unusable count.
ErrorCode print_unusable_causes(Writer& out, uint64_t own, uint64_t poisoned) {
  VESK_TRY(writer_write(out, "  of the unusable: "));
  VESK_TRY(writer_write_u64(out, own));
  VESK_TRY(writer_write(out, " failed on their OWN body, "));
  VESK_TRY(writer_write_u64(out, poisoned));
  return writer_write(out, " were poisoned by a caller/dispatch edge\n");
}

// "of those" refers to the poisoned functions, so this line has to follow print_unusable_causes
// directly.
ErrorCode print_same_name_dispatch_count(Writer& out, uint64_t count) {
  VESK_TRY(writer_write(out, "  ("));
  VESK_TRY(writer_write_u64(out, count));
  return writer_write(out, " of those came from the conservative same-name dispatch rule)\n");
}

ErrorCode print_some_usable_header(Writer& out) { return writer_write(out, "\nsome usable functions:\n"); }

ErrorCode print_usable_function_row(Writer& out, std::string_view name, std::string_view parameter) {
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write(out, name));
  VESK_TRY(writer_write_byte(out, '('));
  VESK_TRY(writer_write(out, parameter));
  return writer_write(out, ")\n");
}

ErrorCode print_by_construct_header(Writer& out) {
  return writer_write(out, "BY CONSTRUCT -- build this, free this many:\n\n");
}

ErrorCode print_by_single_root_header(Writer& out) {
  return writer_write(out, "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n");
}

ErrorCode print_nothing_ranked(Writer& out) {
  return writer_write(out, "  (nothing ranked -- no function failed on its own body)\n");
}

// `running` must already include this row's `freed`, since nothing is added here. Rank, label and
// freed count are padded to fixed widths so that rows line up; an oversized value pushes the rest
// of its row to the right.
ErrorCode print_construct_rank(Writer& out, uint64_t number, const LabelRank& row, uint64_t running) {
  VESK_TRY(write_right(out, number, 3));
  VESK_TRY(writer_write(out, ". "));
  VESK_TRY(write_left(out, row.label, 28));
  VESK_TRY(writer_write(out, " +"));
  VESK_TRY(write_number_left(out, row.freed, 6));
  VESK_TRY(writer_write(out, "  running "));
  VESK_TRY(writer_write_u64(out, running));
  VESK_TRY(writer_write(out, "   ("));
  VESK_TRY(writer_write_u64(out, row.roots));
  VESK_TRY(writer_write(out, row.roots == 1 ? " root)\n" : " roots)\n"));
  // Without an example function the entry is the rank line alone.
  if (row.first_root.empty()) return ErrorCode::Ok;
  VESK_TRY(writer_write(out, "     e.g. "));
  VESK_TRY(writer_write(out, row.first_root));
  VESK_TRY(writer_write(out, "() line "));
  VESK_TRY(writer_write_u64(out, row.line));
  VESK_TRY(writer_write(out, ": "));
  // An excerpt may span several lines of source; cutting it at the first line feed keeps the entry
  // to two lines.
  VESK_TRY(writer_write(out, first_line(row.excerpt)));
  return writer_write_byte(out, '\n');
}

ErrorCode print_root_rank(Writer& out, uint64_t number, const RootRank& row, uint64_t running) {
  VESK_TRY(write_right(out, number, 3));
  VESK_TRY(writer_write(out, ". "));
  VESK_TRY(write_left(out, row.name, 34));
  VESK_TRY(writer_write(out, " +"));
  VESK_TRY(write_number_left(out, row.freed, 6));
  VESK_TRY(writer_write(out, "  running "));
  VESK_TRY(writer_write_u64(out, running));
  VESK_TRY(writer_write_byte(out, '\n'));
  // The cause alone decides whether the details follow; with an empty one, the line number and
  // excerpt are dropped as well.
  if (row.cause.empty()) return ErrorCode::Ok;
  VESK_TRY(writer_write(out, "     line "));
  VESK_TRY(writer_write_u64(out, row.line));
  VESK_TRY(writer_write(out, ": "));
  VESK_TRY(writer_write(out, row.cause));
  VESK_TRY(writer_write(out, "\n     "));
  VESK_TRY(writer_write(out, first_line(row.excerpt)));
  return writer_write_byte(out, '\n');
}

ErrorCode print_roots_total(Writer& out, uint64_t freed, uint64_t unusable, uint64_t roots, uint64_t left) {
  VESK_TRY(writer_write_byte(out, '\n'));
  VESK_TRY(writer_write_u64(out, freed));
  VESK_TRY(writer_write(out, " of the "));
  VESK_TRY(writer_write_u64(out, unusable));
  VESK_TRY(writer_write(out, " unusable are freed by these "));
  VESK_TRY(writer_write_u64(out, roots));
  VESK_TRY(writer_write(out, " roots; "));
  VESK_TRY(writer_write_u64(out, left));
  return writer_write(out, " need more.\n");
}

// First half of a sentence that print_running_total_note finishes, so the two must be printed back
// to back in this order.
ErrorCode print_two_roots_note(Writer& out) {
  return writer_write(out, "A function held by TWO roots is freed by neither alone, which is why\n");
}

ErrorCode print_running_total_note(Writer& out) {
  return writer_write(out, "the running total is the honest number and the sum of parts is not.\n");
}

ErrorCode write_usable_report(Writer& out, const UsableView& view) {
  UsableCounts c = count_usable(view);
  VESK_TRY(print_files_and_functions(out, view.file_count, c.functions));
  // An empty program ends with the heading and no rows; the percentage and cause lines are
  // skipped.
  if (c.functions == 0) return print_some_usable_header(out);
  VESK_TRY(print_usable_line(out, c.usable, c.percent, c.unusable));
  // The poisoned count is what remains after the functions' own failures: 10 functions with 6
  // usable leave 4 unusable, and 1 own failure makes 3 poisoned. The saturating subtraction gives
  // 0 instead of wrapping if the view's numbers disagree.
  VESK_TRY(print_unusable_causes(out, view.own_failures, saturating_minus(c.unusable, view.own_failures)));
  VESK_TRY(print_same_name_dispatch_count(out, view.dispatch_poisoned));
  VESK_TRY(print_some_usable_header(out));
  uint64_t rows = 0;
  // Takes the first matches in record order, with no ranking. `rows` grows only for printed
  // functions, so skipped ones do not use up the limit.
  for (uint64_t i = 0; i < view.function_count && rows < kUsableRows; ++i) {
    const FunctionRecord& f = view.functions[i];
    // Passes over unusable functions, methods, and functions whose parameter count is not exactly
    // one, which also makes `param_names[0]` valid below.
    if ((f.unusable & 1) != 0 || f.is_method() || f.param_names.count != 1) continue;
    VESK_TRY(print_usable_function_row(out, f.name, f.param_names[0]));
    ++rows;
  }
  return ErrorCode::Ok;
}

ErrorCode write_poison_report(Writer& out, const UsableView& view) {
  UsableCounts c = count_usable(view);
  VESK_TRY(print_files_and_functions(out, view.file_count, c.functions));
  // Without functions the summary line is left out, but the headings of both rankings still
  // follow.
  if (c.functions != 0) {
    VESK_TRY(print_usable_and_roots(out, c.usable, c.percent, c.unusable, view.own_failures));
    VESK_TRY(writer_write_byte(out, '\n'));
  }
  VESK_TRY(print_by_construct_header(out));
  uint64_t running = 0;
  for (uint64_t i = 0; i < view.label_rank_count; ++i) {
    // Added before printing so that the row shows the total including itself: rows that free 5 and
    // 3 show running totals of 5 and 8.
    running += view.label_ranking[i].freed;
    VESK_TRY(print_construct_rank(out, i + 1, view.label_ranking[i], running));
  }
  VESK_TRY(print_by_single_root_header(out));
  // With no ranked roots the report ends here, without the total and the closing notes.
  if (view.root_rank_count == 0) return print_nothing_ranked(out);
  // The second ranking starts again from zero, because it is a separate way of counting freed
  // functions and not a continuation of the first.
  running = 0;
  for (uint64_t i = 0; i < view.root_rank_count; ++i) {
    running += view.root_ranking[i].freed;
    VESK_TRY(print_root_rank(out, i + 1, view.root_ranking[i], running));
  }
  // After the loop `running` is the sum over all listed roots. With 20 unusable and 15 freed, the
  // line says that 5 need more. The number of roots is the number of rows in this list, not
  // `own_failures`, which the summary line shows.
  VESK_TRY(print_roots_total(out, running, c.unusable, view.root_rank_count, saturating_minus(c.unusable, running)));
  VESK_TRY(print_two_roots_note(out));
  return print_running_total_note(out);
}

}  // namespace vesk
