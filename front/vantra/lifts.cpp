// The `of`, catch and `not` lifts: each walks the current tree once and only
// collects insertions; the lowering driver applies and re-parses them.
//
//  - `of` on a definition header becomes calls of the judge library's
//    `VeskOfGiven` (a statement right after the body's "{") and
//    `VeskOfAnswer` (around the value of each return of the function).
//  - `catch e`, which the grammar reads as a statement `e` on the catch line,
//    becomes `catch (e)`, the clause's binding.
//  - A leading `not` or "!" binds to the nearest operand in the grammar:
//    `not a = b` reads as `(not a) = b`. The lift parenthesises the chain the
//    operator begins, giving `not (a = b)`. A statement line that begins with
//    such a chain and holds "=" is an assignment and is left alone.
//
// Every walk uses a tree cursor and heap stacks: a million nested
// parentheses cost memory, never the C stack.
#include <cstring>
#include <initializer_list>

#include "front/vantra/lift_symbols.h"
#include "front/vantra/vantra.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

constexpr uint32_t kFirstChildrenLooked = 8;
constexpr uint32_t kEqualsSignDepth = 65;
constexpr uint32_t kTraceExcerpt = 100;

thread_local std::string_view trace_file;

bool is_symbol(TSNode n, TSSymbol k) { return !ts_node_is_null(n) && ts_node_symbol(n) == k; }

// The parts joined in memory of `allocator`; an empty view with a null data
// pointer when it runs out.
std::string_view join_text(AllocatorRef allocator, std::initializer_list<std::string_view> parts) {
  uint64_t length = 0;
  for (std::string_view p : parts) length += p.size();
  char* out = static_cast<char*>(allocator.alloc(length ? length : 1, 0));
  if (out == nullptr) return {};
  uint64_t at = 0;
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(out + at, p.data(), p.size());
    at += p.size();
  }
  return std::string_view(out, length);
}

bool is_and_or(const LiftSymbols& s, TSSymbol op) {
  return op == s.and_word || op == s.or_word || op == s.and_sign || op == s.or_sign;
}

// The last named child that is not a comment; the null node when none.
TSNode last_non_comment_child(TSNode n) {
  const TSSymbol comment = lift_symbols().comment;
  TSNode found{};
  TSTreeCursor cursor = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode c = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(c) && ts_node_symbol(c) != comment) found = c;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

TSNode first_non_comment(TSNode n, std::string_view source) {
  return first_non_comment_child(SourceNode{n, source}).node;
}

bool same_node(TSNode a, TSNode b) { return !ts_node_is_null(a) && !ts_node_is_null(b) && ts_node_eq(a, b); }

// Whether only blanks (space, tab, CR) stand between the line's start and
// `offset`.
bool begins_its_line(std::string_view text, uint32_t offset) {
  for (uint32_t i = offset; i > 0; --i) {
    char c = text[i - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// What one annotated definition or return statement contributes.
struct AnswerContext {
  AllocatorRef allocator;
  std::string_view language;
  std::string_view function_name;
  InsertionList* insertions;
  ErrorCode error = ErrorCode::Ok;
};

// The `VeskOfAnswer` wrapping of a return statement with a value.
void wrap_return(AnswerContext& c, TSNode statement) {
  TSNode first{};
  TSNode last{};
  TSTreeCursor cursor = ts_tree_cursor_new(statement);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_is_named(child)) continue;
      if (ts_node_is_null(first)) first = child;
      last = child;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  if (ts_node_is_null(first)) return;
  std::string_view closing = join_text(c.allocator, {", \"", c.language, "\", \"", c.function_name, "\")"});
  if (closing.data() == nullptr ||
      !c.insertions->push(c.allocator, TextInsertion{"VeskOfAnswer(", ts_node_start_byte(first), kOpeningInsertion}) ||
      !c.insertions->push(c.allocator, TextInsertion{closing, ts_node_end_byte(last), kClosingInsertion})) {
    c.error = ErrorCode::OutOfMemory;
  }
}

// Whether the answer walk goes below `n` (a node below the top).
bool visit_for_answer(AnswerContext& c, const SourceNode& n) {
  if (c.error != ErrorCode::Ok) return false;
  const LiftSymbols& s = lift_symbols();
  const TSSymbol k = ts_node_symbol(n.node);
  if (k == s.function_definition) return false;  // a nested definition has its own answer
  if (k == s.return_statement && ts_node_named_child_count(n.node) > 0) {
    wrap_return(c, n.node);
    return false;
  }
  return true;
}

// The `of` insertions of one function definition.
ErrorCode lift_definition(AllocatorRef allocator, const SourceNode& definition,
                          const std::vector<OfAnnotation>& annotations, InsertionList* insertions) {
  const uint32_t row = ts_node_start_point(definition.node).row;
  bool any = false;
  for (const OfAnnotation& a : annotations) any = any || a.line_index == row;
  if (!any) return ErrorCode::Ok;
  TSNode name_node = ts_node_child_by_field_name(definition.node, "name", 4);
  std::string_view name = ts_node_is_null(name_node) ? std::string_view("?") : node_text({name_node, definition.source});
  for (const OfAnnotation& a : annotations) {
    if (a.line_index != row) continue;
    if (a.parameter.empty()) {
      ErrorCode e = lift_answer(allocator, definition, true, a.language, name, insertions);
      if (e != ErrorCode::Ok) return e;
      continue;
    }
    TSNode brace{};
    for (SourceNode c : all_children(definition)) {
      if (!ts_node_is_named(c.node) && ts_node_symbol(c.node) == lift_symbols().open_brace) {
        brace = c.node;
        break;
      }
    }
    if (ts_node_is_null(brace)) continue;
    std::string_view call =
        join_text(allocator, {" VeskOfGiven(", a.parameter, ", \"", a.language, "\", \"", a.parameter, "\")"});
    if (call.data() == nullptr ||
        !insertions->push(allocator, TextInsertion{call, ts_node_end_byte(brace), kOpeningInsertion})) {
      return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

}  // namespace

SourceNode first_non_comment_child(const SourceNode& n) {
  SourceNode none{TSNode{}, n.source};
  if (ts_node_is_null(n.node)) return none;
  const TSSymbol comment = lift_symbols().comment;
  uint32_t looked = 0;
  for (SourceNode c : named_children(n)) {
    if (looked++ == kFirstChildrenLooked) break;
    if (ts_node_symbol(c.node) != comment) return c;
  }
  return none;
}

bool binds_tighter_than_not(const SourceNode& n) {
  if (ts_node_is_null(n.node) || ts_node_named_child_count(n.node) < 2) return false;
  const LiftSymbols& s = lift_symbols();
  const TSSymbol k = ts_node_symbol(n.node);
  if (k != s.binary_expression && k != s.assignment_expression) return false;
  const TSSymbol op = operator_symbol(n.node);
  if (op == 0) return false;
  if (k == s.binary_expression) return !is_and_or(s, op);
  return op == s.equals;
}

bool holds_equals_sign(const SourceNode& n, uint32_t depth) {
  if (depth >= kEqualsSignDepth) return true;
  if (ts_node_is_null(n.node)) return false;
  const LiftSymbols& s = lift_symbols();
  const TSSymbol k = ts_node_symbol(n.node);
  if (k == s.assignment_expression) return true;
  if (k != s.binary_expression) return false;
  for (SourceNode c : all_children(n)) {
    if (!ts_node_is_named(c.node)) {
      if (ts_node_symbol(c.node) == s.equals) return true;
    } else if (holds_equals_sign(c, depth + 1)) {
      return true;
    }
  }
  return false;
}

ErrorCode lift_answer(AllocatorRef allocator, const SourceNode& node, bool top, std::string_view language,
                      std::string_view function_name, InsertionList* insertions) {
  if (ts_node_is_null(node.node)) return ErrorCode::Ok;
  AnswerContext c{allocator, language, function_name, insertions};
  const LiftSymbols& s = lift_symbols();
  const TSSymbol k = ts_node_symbol(node.node);
  if (!top && k == s.function_definition) return ErrorCode::Ok;
  if (k == s.return_statement && ts_node_named_child_count(node.node) > 0) {
    wrap_return(c, node.node);
    return c.error;
  }
  walk_named_below(node, [&](const SourceNode& n) { return visit_for_answer(c, n); });
  return c.error;
}

ErrorCode lift_given(AllocatorRef allocator, const SourceNode& node, const std::vector<OfAnnotation>& annotations,
                     InsertionList* insertions) {
  if (annotations.empty()) return ErrorCode::Ok;
  const TSSymbol definition = lift_symbols().function_definition;
  ErrorCode error = ErrorCode::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    if (error != ErrorCode::Ok) return false;
    if (ts_node_symbol(n.node) == definition) error = lift_definition(allocator, n, annotations, insertions);
    return error == ErrorCode::Ok;
  });
  return error;
}

ErrorCode lift_catch(AllocatorRef allocator, const SourceNode& node, InsertionList* insertions) {
  const LiftSymbols& s = lift_symbols();
  ErrorCode error = ErrorCode::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    if (error != ErrorCode::Ok) return false;
    if (ts_node_symbol(n.node) != s.catch_clause || ts_node_child_count(n.node) == 0) return true;
    TSNode keyword = ts_node_child(n.node, 0);
    SourceNode statement = first_non_comment_child(n);
    if (!is_symbol(statement.node, s.expression_statement)) return true;
    if (ts_node_start_point(statement.node).row != ts_node_start_point(keyword).row) return true;
    SourceNode x = sole_non_comment_child(statement);
    if (!is_symbol(x.node, s.identifier) || ts_node_start_byte(x.node) != ts_node_start_byte(statement.node)) {
      return true;
    }
    if (!insertions->push(allocator, TextInsertion{{}, ts_node_start_byte(x.node), kOpeningInsertion}) ||
        !insertions->push(allocator, TextInsertion{{}, ts_node_end_byte(x.node), kClosingInsertion})) {
      error = ErrorCode::OutOfMemory;
    }
    return error == ErrorCode::Ok;
  });
  return error;
}

ErrorCode lift_not(AllocatorRef allocator, const TSTree* tree, std::string_view text, InsertionList* insertions) {
  if (tree == nullptr) return ErrorCode::Ok;
  const LiftSymbols& s = lift_symbols();
  const bool tracing = env_settings().lift_trace;
  ArenaList<TSNode> ancestors;  // of the cursor's node, the root first
  ErrorCode error = ErrorCode::Ok;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  for (;;) {
    TSNode u = ts_tree_cursor_current_node(&cursor);
    // Only a `not` or "!" that begins a tighter-binding chain is a site.
    if (ancestors.count > 0 && ts_node_symbol(u) == s.unary_expression && !ts_node_has_error(u)) {
      const TSSymbol op = operator_symbol(u);
      TSNode p = ancestors[ancestors.count - 1];
      if ((op == s.bang || op == s.not_word) && binds_tighter_than_not({p, text}) &&
          same_node(first_non_comment(p, text), u)) {
        // Climb to the top of the chain U begins.
        uint32_t h_at = ancestors.count - 1;
        while (h_at > 0) {
          TSNode g = ancestors[h_at - 1];
          if (!binds_tighter_than_not({g, text}) || !same_node(first_non_comment(g, text), ancestors[h_at])) break;
          --h_at;
        }
        TSNode h = ancestors[h_at];
        bool site = !ts_node_has_error(h);
        if (site && h_at > 0 && ts_node_symbol(ancestors[h_at - 1]) == s.expression_statement &&
            begins_its_line(text, ts_node_start_byte(h)) && holds_equals_sign({h, text}, 0)) {
          site = false;  // a statement line: an assignment
        }
        TSNode operand = site ? first_non_comment(u, text) : TSNode{};
        if (ts_node_is_null(operand)) site = false;
        if (site) {
          const uint32_t open = ts_node_start_byte(operand);
          TSNode e = h;
          if (ts_node_symbol(h) == s.assignment_expression) {
            TSNode r = last_non_comment_child(h);
            while (!ts_node_is_null(r) && ts_node_symbol(r) == s.binary_expression && is_and_or(s, operator_symbol(r))) {
              r = first_non_comment(r, text);
            }
            if (!ts_node_is_null(r)) e = r;
          }
          for (;;) {
            const TSSymbol k = ts_node_symbol(e);
            if (k != s.binary_expression && k != s.assignment_expression && k != s.unary_expression) break;
            TSNode last = last_non_comment_child(e);
            if (ts_node_is_null(last)) break;
            e = last;
          }
          const uint32_t close = ts_node_end_byte(e);
          if (close > open) {
            if (tracing) {
              const uint32_t from = ts_node_start_byte(h);
              uint32_t length = close > from ? close - from : 0;
              if (length > kTraceExcerpt) length = kTraceExcerpt;
              std::string_view excerpt =
                  from <= text.size() ? text.substr(from, std::min<size_t>(length, text.size() - from)) : "";
              trace_lift(LiftTrace{trace_file, ts_node_start_point(h).row + 1, excerpt});
            }
            if (!insertions->push(allocator, TextInsertion{{}, open, kOpeningInsertion}) ||
                !insertions->push(allocator, TextInsertion{{}, close, kClosingInsertion})) {
              error = ErrorCode::OutOfMemory;
              break;
            }
          }
        }
      }
    }
    // Pre-order: down, else along, else up and along.
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      if (!ancestors.push(allocator, u)) {
        error = ErrorCode::OutOfMemory;
        break;
      }
      continue;
    }
    bool more = false;
    while (ancestors.count > 0) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        more = true;
        break;
      }
      ts_tree_cursor_goto_parent(&cursor);
      --ancestors.count;
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  release_list(allocator, ancestors);
  return error;
}

void trace_lift(const LiftTrace& record) {
  StderrLock hold;
  Writer& w = hold.writer();
  writer_write(w, "lift: ");
  writer_write(w, record.file);
  writer_write(w, ":");
  writer_write_u64(w, record.line);
  writer_write(w, ": ");
  writer_write(w, record.excerpt);
  writer_write_byte(w, '\n');
}

std::string_view lift_trace_file() { return trace_file; }
void set_lift_trace_file(std::string_view path) { trace_file = path; }

}  // namespace vesk
