// Finding load statements in a tree, reading the names they give, and
// relating a parsed text's insertion tables to the file as written.
#include <algorithm>

#include "front/load_program.h"

namespace vesk {

// Walks the tree with one cursor and stores matches in document order, each paired with the source
// of `node`. `node` itself is not tested, only what lies below it. A null node yields Ok and
// leaves `out` as it was.
ErrorCode collect_load_statements(AllocatorRef allocator, const SourceNode& node, ArenaList<SourceNode>& out) {
  if (ts_node_is_null(node.node)) return ErrorCode::Ok;
  // The cursor keeps the path from `node` down to the current node, so deep
  // trees need no recursion.
  TSTreeCursor cursor = ts_tree_cursor_new(node.node);
  ErrorCode error = ErrorCode::Ok;
  uint32_t depth = 0;
  bool more = ts_tree_cursor_goto_first_child(&cursor);
  if (more) depth = 1;
  while (more) {
    SourceNode current{ts_tree_cursor_current_node(&cursor), node.source};
    std::string_view type = node_type_name(current);
    bool enter = false;
    // A load statement is recorded but not entered. Unnamed tokens and function and class
    // definitions are skipped together with everything below them.
    if (type == "load_statement") {
      if (!out.push(allocator, current)) {
        error = ErrorCode::OutOfMemory;
        // Leaves the loop instead of returning, so that the cursor is still deleted below.
        break;
      }
    } else if (ts_node_is_named(current.node) && type != "function_definition" && type != "class_definition") {
      enter = true;
    }
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    // With nothing to enter, climb until some ancestor has a next sibling. At depth 1 the cursor
    // stands on a child of `node`, so running out of siblings there ends the walk.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth <= 1 || !ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
      --depth;
    }
  }
  ts_tree_cursor_delete(&cursor);
  return error;
}

std::string_view load_statement_name(const SourceNode& statement) {
  if (ts_node_is_null(statement.node) || ts_node_named_child_count(statement.node) == 0) return {};
  return strip_load_quotes(node_text(source_node_named_child(statement, 0)));
}

// A statement without a named child gives an empty name, which ends in Ok with `found` left false.
ErrorCode resolve_load_path(AllocatorRef allocator, const std::string_view* paths, uint32_t path_count,
                            uint32_t file_index, const SourceNode& statement, LoadPathMatch* out) {
  return resolve_load_name(allocator, paths, path_count, file_index, load_statement_name(statement), out);
}

ErrorCode combine_position_tables(AllocatorRef allocator, PositionTable declared, PositionTable rewriter,
                                  PositionTable* out) {
  // Without declared insertions the rewriter's positions already refer to the file as written. The
  // table is handed back uncopied, so `*out` shares its items.
  if (declared.count == 0) {
    *out = rewriter;
    return ErrorCode::Ok;
  }
  uint64_t total = declared.count + rewriter.count;
  auto* items = static_cast<PositionEntry*>(allocator.alloc(total * sizeof(PositionEntry), 2));
  if (!items) return ErrorCode::OutOfMemory;
  std::copy(declared.items, declared.items + declared.count, items);
  for (uint64_t r = 0; r < rewriter.count; ++r) {
    // Take the rewriter's position back through the declared insertions.
    uint64_t p = rewriter.items[r].position;
    uint64_t passed = 0;  // length inserted by the declared entries walked so far
    uint64_t mapped = 0;
    bool placed = false;
    // Needs the declared entries in ascending position order. With one entry at 10 of length 5,
    // position 4 stays 4, position 12 lies inside the inserted text and maps to 10, and position
    // 20 maps to 15.
    for (uint64_t d = 0; d < declared.count && !placed; ++d) {
      uint64_t c = declared.items[d].position;
      uint64_t n = declared.items[d].length;
      if (p < c + passed) {
        mapped = p - passed;
        placed = true;
      } else if (p < c + passed + n) {
        mapped = c;
        placed = true;
      } else {
        passed += n;
      }
    }
    if (!placed) mapped = p - passed;
    items[declared.count + r] = PositionEntry{static_cast<uint32_t>(mapped), rewriter.items[r].length};
  }
  // The sort is stable and the declared entries were stored first, so at equal positions they stay
  // ahead of the rewriter's.
  std::stable_sort(items, items + total,
                   [](const PositionEntry& a, const PositionEntry& b) { return a.position < b.position; });
  *out = PositionTable{items, total};
  return ErrorCode::Ok;
}

}  // namespace vesk
