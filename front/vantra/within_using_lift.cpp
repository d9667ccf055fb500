// The within/using lift: a line that opens with the bare word `within` or
// `using` and assigns a name on the same line opens a block that the next
// unmatched closing word ends. The grammar has no such statement, so the lift
// writes "try " before the opening word and "finally " before the closing
// word; the statement compiler recognises the try it makes and releases or
// restores the name in the (empty) finally part.
//
// Blocks are matched on a flat list of events in text order: the opening
// keyword of every block statement is pushed like a within opener, and each
// closing word pops the innermost open block, so the closer of an `if` inside
// a within block does not end the within block.
#include <cstring>

#include "front/vantra/lift_symbols.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

bool is_identifier_with_text(const SourceNode& n, std::string_view a, std::string_view b) {
  if (ts_node_is_null(n.node) || ts_node_symbol(n.node) != lift_symbols().identifier) return false;
  std::string_view t = node_text(n);
  return t == a || t == b;
}

// The statement after `n`: its next named sibling that is not a comment, or,
// when it has none, that of the nearest ancestor that has one.
SourceNode statement_after(const SourceNode& n) {
  const TSSymbol comment = lift_symbols().comment;
  TSNode at = n.node;
  while (!ts_node_is_null(at)) {
    TSNode next = ts_node_next_named_sibling(at);
    while (!ts_node_is_null(next) && ts_node_symbol(next) == comment) next = ts_node_next_named_sibling(next);
    if (!ts_node_is_null(next)) return SourceNode{next, n.source};
    at = ts_node_parent(at);
  }
  return SourceNode{TSNode{}, n.source};
}

bool is_closing_word(const LiftSymbols& s, TSSymbol k) {
  return k == s.end_word || k == s.endfunc_word || k == s.endclass_word || k == s.endpackage_word ||
         k == s.endfunction_word;
}

// The walk's view of one node whose children are being visited.
struct EventLevel {
  TSSymbol symbol;
  uint32_t next_index;
  uint32_t child_count;
  bool block;
  bool definition_or_error;  // an ERROR node or a class, package or function definition
};

}  // namespace

SourceNode sole_non_comment_child(const SourceNode& n) {
  SourceNode none{TSNode{}, n.source};
  if (ts_node_is_null(n.node)) return none;
  const TSSymbol comment = lift_symbols().comment;
  SourceNode found = none;
  for (SourceNode c : named_children(n)) {
    if (ts_node_symbol(c.node) == comment) continue;
    if (!ts_node_is_null(found.node)) return none;
    found = c;
  }
  return found;
}

SourceNode match_within_using(const SourceNode& statement) {
  SourceNode none{TSNode{}, statement.source};
  if (ts_node_is_null(statement.node) || ts_node_symbol(statement.node) != lift_symbols().expression_statement) {
    return none;
  }
  SourceNode word = sole_non_comment_child(statement);
  return is_identifier_with_text(word, "within", "using") ? word : none;
}

bool is_assignment_on_same_line(const SourceNode& anchor, const SourceNode& statement) {
  const LiftSymbols& s = lift_symbols();
  if (ts_node_is_null(anchor.node) || ts_node_is_null(statement.node)) return false;
  if (ts_node_symbol(statement.node) != s.expression_statement) return false;
  if (ts_node_start_point(statement.node).row != ts_node_start_point(anchor.node).row) return false;
  SourceNode assignment = sole_non_comment_child(statement);
  if (ts_node_is_null(assignment.node) || ts_node_symbol(assignment.node) != s.assignment_expression) return false;
  if (ts_node_named_child_count(assignment.node) < 2) return false;
  if (ts_node_symbol(ts_node_named_child(assignment.node, 0)) != s.identifier) return false;
  for (SourceNode c : all_children(assignment)) {
    if (!ts_node_is_named(c.node) && ts_node_symbol(c.node) == s.equals) return true;
  }
  return false;
}

bool is_block_statement(std::string_view node_type) {
  return node_type == "if_statement" || node_type == "do_again_statement" || node_type == "while_statement" ||
         node_type == "for_statement" || node_type == "try_statement" || node_type == "switch_statement";
}

ErrorCode collect_block_events(AllocatorRef allocator, const SourceNode& node, ArenaList<LiftEvent>* events) {
  if (ts_node_is_null(node.node)) return ErrorCode::Ok;
  const LiftSymbols& s = lift_symbols();
  ArenaList<EventLevel> levels;
  auto level_of = [&](TSNode n) {
    TSSymbol k = ts_node_symbol(n);
    return EventLevel{k, 0, ts_node_child_count(n), is_block_statement_symbol(s, k),
                      ts_node_is_error(n) || k == s.class_definition || k == s.package_definition ||
                          k == s.function_definition};
  };
  ErrorCode error = ErrorCode::Ok;
  TSTreeCursor cursor = ts_tree_cursor_new(node.node);
  if (!levels.push(allocator, level_of(node.node))) error = ErrorCode::OutOfMemory;
  bool have = error == ErrorCode::Ok && ts_tree_cursor_goto_first_child(&cursor);
  while (have) {
    TSNode child = ts_tree_cursor_current_node(&cursor);
    EventLevel& level = levels[levels.count - 1];
    const uint32_t index = level.next_index++;
    const uint32_t start = ts_node_start_byte(child);
    bool enter = false;
    bool pushed = true;
    if (ts_node_is_named(child)) {
      SourceNode c{child, node.source};
      const TSSymbol k = ts_node_symbol(child);
      bool handled = false;
      if (k == s.expression_statement) {
        if (!ts_node_is_null(match_within_using(c).node)) {
          SourceNode next = statement_after(c);
          if (!ts_node_is_null(next.node) && is_assignment_on_same_line(c, next)) {
            pushed = events->push(allocator, LiftEvent{start, kWithinUsingOpener});
            handled = true;
          }
        }
        if (!handled && is_identifier_with_text(sole_non_comment_child(c), "done", "end")) {
          pushed = events->push(allocator, LiftEvent{start, kBlockCloser});
          handled = true;
        }
      }
      enter = !handled;
    } else {
      const TSSymbol k = ts_node_symbol(child);
      if (index == 0 && level.block) {
        pushed = events->push(allocator, LiftEvent{start, kBlockOpener});
      } else if (k == s.done_word) {
        pushed = events->push(allocator, LiftEvent{start, kBlockCloser});
      } else if (index + 1 == level.child_count && level.block) {
        pushed = events->push(allocator, LiftEvent{start, kBlockCloser});
      } else if (level.definition_or_error && is_closing_word(s, k)) {
        pushed = events->push(allocator, LiftEvent{start, kBlockCloser});
      }
    }
    if (!pushed) {
      error = ErrorCode::OutOfMemory;
      break;
    }
    if (enter && ts_node_child_count(child) > 0) {
      if (!levels.push(allocator, level_of(child))) {
        error = ErrorCode::OutOfMemory;
        break;
      }
      ts_tree_cursor_goto_first_child(&cursor);
      continue;
    }
    // On to the next child, climbing out of finished levels.
    have = false;
    while (levels.count > 0) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        have = true;
        break;
      }
      --levels.count;
      if (levels.count == 0 || !ts_tree_cursor_goto_parent(&cursor)) break;
    }
  }
  ts_tree_cursor_delete(&cursor);
  release_list(allocator, levels);
  return error;
}

ParsedSource lift_within_using(AllocatorRef allocator, TSParser* parser, const ParsedSource& current, bool verbatim) {
  if (current.tree == nullptr) return current;
  if (!find_keyword_ignoring_case(current.text, "within") && !find_keyword_ignoring_case(current.text, "using")) {
    return current;
  }
  ArenaList<LiftEvent> events;
  SourceNode root{ts_tree_root_node(current.tree), current.text};
  if (collect_block_events(allocator, root, &events) != ErrorCode::Ok) {
    release_list(allocator, events);
    return current;
  }
  ArenaList<LiftEvent> open;
  InsertionList insertions;
  bool failed = false;
  for (const LiftEvent& event : events) {
    if (event.kind != kBlockCloser) {
      if (!open.push(allocator, event)) {
        failed = true;
        break;
      }
      continue;
    }
    if (open.count == 0) continue;
    const LiftEvent opener = open[--open.count];
    if (opener.kind != kWithinUsingOpener) continue;
    if (!insertions.push(allocator, TextInsertion{"try ", opener.position, kOpeningInsertion}) ||
        !insertions.push(allocator, TextInsertion{"finally ", event.position, kClosingInsertion})) {
      failed = true;
      break;
    }
  }
  release_list(allocator, events);
  release_list(allocator, open);
  ParsedSource result = current;
  ParsedSource applied;
  if (!failed && insertions.count > 0 &&
      apply_insertions_and_reparse(allocator, parser, current, verbatim, insertions, &applied)) {
    ts_tree_delete(current.tree);
    add_lift_statistic(LiftCounter::WithinUsingBlocks, insertions.count / 2);
    result = applied;
  }
  release_list(allocator, insertions);
  return result;
}

}  // namespace vesk
