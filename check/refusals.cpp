// Standing refusals as findings: which file takes which refusal, the order,
// and the column found by searching the line for the refused text.
#include "check/refusals.h"

#include <cstring>

#include "compiler/list.h"

namespace vesk {

namespace {

// The position of the refusal in `text`: the excerpt's first occurrence in
// its line, else the line's first byte that is no space or tab.
uint32_t refusal_position(std::string_view text, const StandingRefusal& r, uint32_t start) {
  // Confining the search to one line keeps an excerpt that recurs further down from being matched
  // there. `start` must not exceed the text's size, or `substr` throws.
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(start, end - start);
  if (!r.excerpt.empty()) {
    size_t at = line.find(r.excerpt);
    if (at != std::string_view::npos) return uint32_t(start + at);
  }
  // For the text "a\n  b" and start 2, the line is "  b", its first non-blank is at 2, and the
  // result is 4. A blank line gives its end.
  size_t first = line.find_first_not_of(" \t");
  return uint32_t(first == std::string_view::npos ? end : start + first);
}

bool same_refusal(const StandingRefusal& a, const StandingRefusal& b) {
  return a.line == b.line && a.cause == b.cause && a.excerpt == b.excerpt;
}

}  // namespace

// `shift` sums the lengths of the insertions already passed, so `at + shift` is where the next one
// begins in the longer text. The items must be in ascending position, because the first one beyond
// `p` ends the loop. With one insertion of length 2 at position 5, offset 4 stays 4, offsets 5 and
// 6 lie inside it and give 5, and offset 8 gives 6.
uint32_t written_offset(const InsertionMap& map, uint32_t p) {
  uint64_t shift = 0;
  for (uint64_t i = 0; i < map.count; ++i) {
    uint64_t at = map.items[i].position;
    uint64_t inserted = map.items[i].length;
    if (p < at + shift) return uint32_t(p - shift);
    if (p < at + shift + inserted) return uint32_t(at);
    shift += inserted;
  }
  return uint32_t(p - shift);
}

namespace {

// The offset after the (line - 1)-th line feed; `*short_text` tells that the
// text has fewer (the offset is then after the last one, or 0).
uint32_t after_line_feeds(std::string_view text, uint32_t line, bool* short_text) {
  *short_text = false;
  if (line < 2 || text.empty()) return 0;
  uint32_t start = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (uint32_t feeds = 0; feeds < line - 1; ++feeds) {
    const void* feed = std::memchr(p, '\n', size_t(end - p));
    if (feed == nullptr) {
      *short_text = true;
      break;
    }
    p = static_cast<const char*>(feed) + 1;
    start = uint32_t(p - text.data());
  }
  return start;
}

}  // namespace

uint32_t line_start_offset(std::string_view text, uint32_t line) {
  bool short_text = false;
  return after_line_feeds(text, line, &short_text);
}

uint32_t written_column(std::string_view text, const InsertionMap& map, uint32_t line, uint32_t column) {
  if (map.count == 0) return column;
  bool short_text = false;
  uint32_t start = after_line_feeds(text, line, &short_text);
  // A line past the text's last line starts at its end.
  if (short_text) start = uint32_t(text.size());
  // Both the column and the line's start are mapped, since insertions on earlier lines move the
  // start too. With an insertion of length 2 at position 5 of the first line, column 9 is offset
  // 8, which maps to 6 and gives column 7.
  uint32_t p = start + column - 1;
  return written_offset(map, p) - written_offset(map, start) + 1;
}

Err raise_refused_form(AllocatorRef allocator, FindingsList& findings, std::string_view path,
                       const StandingRefusal& refusal, uint32_t column) {
  if (refusal.located) {
    return raise_finding(findings, allocator, Explanation::RefusedForm, path, refusal.line, column,
                         {refusal.cause, " `", refusal.excerpt, "`"});
  }
  return raise_finding(findings, allocator, Explanation::RefusedForm, path, refusal.line, column, {refusal.cause});
}

Err gather_refusal_findings(AllocatorRef allocator, FindingsList& findings, const SourceNode& root,
                            std::string_view path, const InsertionMap& map, const StandingRefusal* refusals,
                            uint64_t count, uint8_t* used) {
  std::string_view text = root.source;
  List<const StandingRefusal*> kept;
  ReleaseOnExit<const StandingRefusal*> release(allocator, kept);
  for (uint64_t i = 0; i < count; ++i) {
    const StandingRefusal& r = refusals[i];
    // A refusal belongs to this file when its source pointer is the very address of the root's
    // text; equal contents at another address do not match.
    if (used[i] != 0 || r.source != text.data()) continue;
    // Repeats are marked as well, otherwise `raise_unclaimed_refusals` would report them later.
    used[i] = 1;
    bool repeat = false;
    for (const StandingRefusal* k : kept) repeat = repeat || same_refusal(*k, r);
    if (!repeat && !kept.push(allocator, &r)) return Err::OutOfMemory;
  }
  // Stable insertion sort by line, in place.
  for (uint64_t i = 1; i < kept.count; ++i) {
    const StandingRefusal* r = kept[i];
    uint64_t j = i;
    // The strict comparison keeps refusals of the same line in the order they were given.
    while (j > 0 && kept[j - 1]->line > r->line) {
      kept[j] = kept[j - 1];
      --j;
    }
    kept[j] = r;
  }
  for (const StandingRefusal* r : kept) {
    uint32_t start = line_start_offset(text, r->line);
    uint32_t position = refusal_position(text, *r, start);
    // The excerpt is searched in the text with insertions, so the position has to be mapped back
    // before it becomes a 1-based column.
    uint32_t column = written_offset(map, position) - written_offset(map, start) + 1;
    VESK_TRY(raise_refused_form(allocator, findings, path, *r, column));
  }
  return Err::Ok;
}

// Has to run after `gather_refusal_findings` has seen every file: it marks all that is left as
// used, and a later gathering would skip those. The refusal keeps its own line, but the path is
// the main file's and the column is 1.
Err raise_unclaimed_refusals(AllocatorRef allocator, FindingsList& findings, std::string_view main_path,
                             const StandingRefusal* refusals, uint64_t count, uint8_t* used) {
  for (uint64_t i = 0; i < count; ++i) {
    if (used[i] != 0) continue;
    used[i] = 1;
    VESK_TRY(raise_refused_form(allocator, findings, main_path, refusals[i], 1));
  }
  return Err::Ok;
}

void convert_finding_columns(FindingsList& findings, uint64_t first, std::string_view text,
                             const InsertionMap& map) {
  if (map.count == 0) return;
  // The findings from `first` on must all concern `text` and still have unconverted columns. Those
  // from `gather_refusal_findings` are already converted, and a second conversion would shift them
  // again.
  for (uint64_t i = first; i < findings.count; ++i) {
    Finding& f = findings.items[i];
    f.column = written_column(text, map, f.line, f.column);
  }
}

}  // namespace vesk
