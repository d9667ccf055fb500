// Applying one lift pass's text insertions: one copy of the text, one whole
// parse, and the position table extended so that the new text still maps to
// the file as it was read.
//
// A pass never makes a file parse worse: the new tree is kept only when it has
// no more error and missing nodes than the old one. Comparing counts, not the
// root's has-error flag, also protects files that already had an error: a
// lift whose parentheses break a second statement of such a file is dropped.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "front/load_program.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

uint32_t insertion_size(const TextInsertion& insertion) {
  return insertion.text.empty() ? 1u : static_cast<uint32_t>(insertion.text.size());
}

}  // namespace

bool parses_verbatim(std::string_view path) {
  if (path == "eval") return main_is_vantra.load() != 0;
  return path.size() > 4 && path.ends_with(".vesk");
}

uint64_t count_parse_errors(const TSTree* tree) {
  if (tree == nullptr) return 0;
  TSNode root = ts_tree_root_node(tree);
  if (!ts_node_has_error(root)) return 0;
  uint64_t count = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_error(node) || ts_node_is_missing(node)) ++count;
    // Clean subtrees hold nothing to count.
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool more = false;
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        more = true;
        break;
      }
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  return count == 0 ? 1 : count;
}

bool apply_insertions_and_reparse(AllocatorRef allocator, TSParser* parser, const ParsedSource& current,
                                  bool verbatim, InsertionList& insertions, ParsedSource* out) {
  *out = ParsedSource{};
  if (insertions.count == 0 || current.tree == nullptr) return false;

  std::stable_sort(insertions.begin(), insertions.end(), [](const TextInsertion& a, const TextInsertion& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.kind == kClosingInsertion && b.kind != kClosingInsertion;
  });

  const std::string_view old_text = current.text;
  uint64_t added = 0;
  for (const TextInsertion& insertion : insertions) {
    if (insertion.position > old_text.size()) return false;
    added += insertion_size(insertion);
  }
  const uint64_t new_length = old_text.size() + added;
  if (new_length > std::numeric_limits<uint32_t>::max()) return false;

  char* built = static_cast<char*>(allocator.alloc(new_length ? new_length : 1, 0));
  if (built == nullptr) return false;
  uint64_t from = 0;
  uint64_t to = 0;
  for (const TextInsertion& insertion : insertions) {
    uint64_t run = insertion.position - from;
    if (run) std::memcpy(built + to, old_text.data() + from, run);
    to += run;
    from = insertion.position;
    if (insertion.text.empty()) {
      built[to++] = insertion.kind == kClosingInsertion ? ')' : '(';
    } else {
      std::memcpy(built + to, insertion.text.data(), insertion.text.size());
      to += insertion.text.size();
    }
  }
  if (old_text.size() > from) std::memcpy(built + to, old_text.data() + from, old_text.size() - from);
  const std::string_view new_text(built, new_length);

  Clock::time_point parse_start = Clock::now();
  ParsedSource parsed = parse_zuze_source(allocator, parser, new_text, verbatim);
  Clock::time_point parse_end = Clock::now();
  add_lift_statistic(LiftCounter::ReparseNs,
                     parse_end > parse_start ? static_cast<uint64_t>(
                                                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       parse_end - parse_start)
                                                       .count())
                                             : 0);
  if (!parsed.parsed) return false;

  // A clean new tree always stands; otherwise it may hold no more errors than
  // the old one did.
  if (ts_node_has_error(ts_tree_root_node(parsed.tree)) &&
      count_parse_errors(parsed.tree) > count_parse_errors(current.tree)) {
    ts_tree_delete(parsed.tree);
    return false;
  }

  const uint64_t old_count = current.position_count;
  const uint64_t table_capacity = old_count + insertions.count;
  auto* table = static_cast<PositionEntry*>(allocator.alloc(table_capacity * sizeof(PositionEntry), 2));
  if (table == nullptr) {
    ts_tree_delete(parsed.tree);
    return false;
  }
  // `sum` is the length of the old entries emitted so far: an old entry's
  // stretch starts at its position plus `sum` in the current text. An
  // insertion strictly inside an inserted stretch lengthens that stretch (by
  // `grown`): an entry of its own would map before the stretch's position and
  // break the table's order.
  uint64_t emitted = 0;
  uint64_t next_old = 0;
  uint64_t sum = 0;
  uint32_t grown = 0;
  for (const TextInsertion& insertion : insertions) {
    const uint32_t size = insertion_size(insertion);
    bool inside = false;
    while (next_old < old_count) {
      const PositionEntry& old = current.positions[next_old];
      const uint64_t start = old.position + sum;
      if (start >= insertion.position) break;
      if (insertion.position < start + old.length) {
        inside = true;
        break;
      }
      table[emitted++] = PositionEntry{old.position, old.length + grown};
      sum += old.length;
      grown = 0;
      ++next_old;
    }
    if (inside) {
      grown += size;
      continue;
    }
    table[emitted++] = PositionEntry{static_cast<uint32_t>(insertion.position - sum), size};
  }
  for (; next_old < old_count; ++next_old) {
    const PositionEntry& old = current.positions[next_old];
    table[emitted++] = PositionEntry{old.position, old.length + grown};
    grown = 0;
  }

  out->tree = parsed.tree;
  out->text = parsed.text;
  out->positions = table;
  out->position_count = emitted;
  out->parsed = true;
  return true;
}

}  // namespace vesk
