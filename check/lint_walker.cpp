/*
 * Runs a fixed series of lint rules over a syntax tree, one node at a time in pre-order, and
 * supplies tree queries about enclosing kinds, loops, sibling runs, call arguments and literal
 * keys. lint_walker fills a stack with the start node's ancestors, then walk moves a cursor, keeps
 * that stack in step and hands it to apply_steps as a view. Any result but Err::Ok stops the walk
 * and is returned. The stack lives for one walk, and so does the shadow index held in the context:
 * both are released before lint_walker returns from a walk.
 */
#include "check/lint_walker.h"

#include "check/lint_rules.h"
#include "check/local_names.h"
#include "check/syntax.h"

namespace vesk::check {

namespace {

// The ancestors of the walk's current node, grown through the context's
// allocator.
struct PathStack {
  // Outermost ancestor first, so the current node's parent is the last entry in use.
  TSNode* items = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
};

// Appends one node, growing from 0 to 64 entries and then doubling, so the 65th push moves the
// stack to 128. The old block is freed only after the new one is filled, so a failed allocation
// leaves the stack as it was. A push can move items, and pointers taken earlier must not be used
// after it.
Err push_path(AllocatorRef a, PathStack& s, TSNode node) {
  if (s.count == s.capacity) {
    uint64_t grown = s.capacity < 64 ? 64 : s.capacity * 2;
    auto* fresh = static_cast<TSNode*>(a.alloc(grown * sizeof(TSNode), 3));
    if (fresh == nullptr) return Err::OutOfMemory;
    for (uint64_t i = 0; i < s.count; ++i) fresh[i] = s.items[i];
    // The size is rebuilt from capacity, not count, to match the bytes that were allocated.
    if (s.items != nullptr) a.free(s.items, s.capacity * sizeof(TSNode), 3);
    s.items = fresh;
    s.capacity = grown;
  }
  s.items[s.count++] = node;
  return Err::Ok;
}

void release_path(AllocatorRef a, PathStack& s) {
  if (s.items != nullptr) a.free(s.items, s.capacity * sizeof(TSNode), 3);
  s = PathStack{};
}

// A for loop is recognised by its NodeKind, the other two by their CheckKind, so both
// classifications have to be asked.
bool is_loop(TSNode node) {
  if (node_kind(node) == NodeKind::ForStatement) return true;
  CheckKind k = check_kind(node);
  return k == CheckKind::WhileStatement || k == CheckKind::DoAgainStatement;
}

// The rules of one node, in the walker's fixed order.
Err apply_steps(LintContext& context, const SourceNode& n, const Ancestors& up) {
  // One node can match several steps: a BinaryExpression meets steps 4, 6 and 10 by its kind. The
  // first step that fails ends the function, and the later ones do not run for that node.
  NodeKind kind = node_kind(n);
  CheckKind check = check_kind(n.node);

  // 1. cCatchError read as the last error.
  if (kind == NodeKind::Identifier) VESK_TRY(last_error_read(context, n, up));

  // 2. Every call: text run as code, then listeners bound to every interface.
  if (kind == NodeKind::CallExpression) {
    VESK_TRY(check_text_run_as_code(context, n, up));
    VESK_TRY(listener_binds_all(context, n));
  }

  // 3. Globals restored by hand, then handles held across a raise.
  if (kind == NodeKind::FunctionDefinition) {
    BodyAssignments found;
    // The outcome is held in result instead of going through VESK_TRY at once, so that found is
    // released on failure too.
    Err result = collect_body_assignments(context.allocator, n, found);
    if (result == Err::Ok) result = check_global_restored_by_hand(context, found);
    if (result == Err::Ok) result = check_handle_held_across_raise(context, n, found);
    found.release(context.allocator);
    VESK_TRY(result);
  }

  // 4. The first error or missing node of the file.
  VESK_TRY(unparsed(context, n));

  // 5. An identifier holding a backslash.
  if (kind == NodeKind::Identifier) VESK_TRY(string_escape_identifier(context, n));

  // 6. Two literals that each end in a backslash.
  if (kind == NodeKind::BinaryExpression) VESK_TRY(string_escape_pair(context, n));

  // 7. Keyed reads.
  if (kind == NodeKind::SubscriptExpression) VESK_TRY(keyed_read_inserts(context, n, up));

  // 8. Calls by the callee's name; a method call has the empty name.
  if (kind == NodeKind::CallExpression) {
    std::string_view callee = callee_name(n);
    if (same_name(callee, "varptr")) {
      VESK_TRY(varptr_unknown_name(context, n));
      VESK_TRY(call_in_loop(context, n, up, Explanation::VarptrInLoop, "varptr() inside a loop"));
    } else if (same_name(callee, "char")) {
      VESK_TRY(char_truncates(context, n));
    } else if (same_name(callee, "memcpy")) {
      SourceNode destination = memcpy_string_dest_target(context, n);
      // A null node means there is no destination to report; the source check below runs either
      // way.
      if (!ts_node_is_null(destination.node)) {
        VESK_TRY(raise_memcpy_string_dest(*context.findings, context.allocator, context.file, destination,
                                          node_text(destination)));
      }
      VESK_TRY(memcpy_nul_source(context, n));
    } else if (same_name(callee, "zuzevm_genarray")) {
      VESK_TRY(call_in_loop(context, n, up, Explanation::GenarrayInLoop, "zuzevm_genarray() inside a loop"));
    } else if (same_name(callee, "len")) {
      VESK_TRY(len_in_loop_header(context, n, up));
    } else if (same_name(callee, "substr")) {
      VESK_TRY(call_in_loop(context, n, up, Explanation::SubstrInLoop, "substr() inside a loop"));
    }
  }

  // 9. For-in loops.
  if (kind == NodeKind::ForStatement) VESK_TRY(advise_forin(context, n));

  // 10. Strings rebuilt to patch them, inside a loop.
  if (kind == NodeKind::BinaryExpression) VESK_TRY(advise_patch_rebuild(context, n, up));

  // 11. exit and loop statements.
  if (check == CheckKind::ExitStatement || check == CheckKind::LoopStatement) {
    // The flag is true for exit and false for a loop statement, which lets one rule function serve
    // both.
    VESK_TRY(exit_rules(context, n, check == CheckKind::ExitStatement, up));
  }

  // 12. Empty handlers.
  if (check == CheckKind::TryStatement) VESK_TRY(empty_catch(context, n));

  // 13. Methods that shadow a builtin: the class's own, from the file's
  //     index of builtin-named functions and calls, made at the first class.
  if (kind == NodeKind::ClassDefinition) {
    if (!context.shadow_index_made) {
      // Set before the build, so the index is attempted once per walk even if building it fails.
      context.shadow_index_made = true;
      VESK_TRY(make_shadow_index(context, n, context.shadow_index));
    }
    ShadowingMethods methods;
    collect_shadowing_methods(context.shadow_index, n, methods);
    VESK_TRY(check_shadowed_builtin_calls(context, n, methods));
  }
  return Err::Ok;
}

// The pre-order walk below `root` with the steps at each node.
Err walk(LintContext& context, const SourceNode& root, PathStack& path) {
  // The cursor owns memory, so every way out of the loop is a break that reaches the delete below.
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  uint64_t depth = 0;
  Err result = Err::Ok;
  for (;;) {
    SourceNode current{ts_tree_cursor_current_node(&cursor), root.source};
    // The view is built afresh for each node because a push may have moved path.items since the
    // last one.
    result = apply_steps(context, current, Ancestors{path.items, path.count});
    if (result != Err::Ok) break;
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      // A node is pushed only once the cursor has entered its first child, so it never appears
      // among its own ancestors and leaves are never pushed.
      result = push_path(context.allocator, path, current.node);
      if (result != Err::Ok) break;
      ++depth;
      continue;
    }
    bool moved = false;
    // Climbs until some level has a next sibling. Depth counts only this walk's own pushes, so
    // path.count is the seeded ancestors plus depth. At depth 0 the cursor is back on the root and
    // the walk ends without trying the root's siblings.
    while (depth > 0) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
        break;
      }
      ts_tree_cursor_goto_parent(&cursor);
      --path.count;
      --depth;
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return result;
}

}  // namespace

Err lint_walker(LintContext& context, const SourceNode& node) {
  if (ts_node_is_null(node.node)) return Err::Ok;
  PathStack path;
  // A walk that starts below the root still sees the node's real ancestors.
  uint64_t above = 0;
  for (TSNode p = ts_node_parent(node.node); !ts_node_is_null(p); p = ts_node_parent(p)) ++above;
  Err result = Err::Ok;
  if (above > 0) {
    // Parents are found nearest first but stored outermost first, so blank entries are pushed and
    // then filled from the end. With three ancestors, the parent goes to items[2], the grandparent
    // to items[1] and the tree's root to items[0].
    for (uint64_t i = 0; i < above && result == Err::Ok; ++i) result = push_path(context.allocator, path, TSNode{});
    TSNode p = ts_node_parent(node.node);
    for (uint64_t i = above; i > 0 && result == Err::Ok; --i, p = ts_node_parent(p)) path.items[i - 1] = p;
  }
  if (result == Err::Ok) result = walk(context, node, path);
  release_path(context.allocator, path);
  // Clearing the flag along with the index makes the next walk build its own instead of using a
  // released one.
  release_shadow_index(context.allocator, context.shadow_index);
  context.shadow_index_made = false;
  return result;
}

// Tests for the wanted kind before the function boundary, so asking for FunctionDefinition itself
// can succeed. Any other kind is not seen beyond the first function definition met.
bool is_inside_kind_at(const Ancestors& up, NodeKind kind) {
  for (uint64_t i = 0; i < up.count; ++i) {
    NodeKind k = node_kind(up.at(i));
    if (k == kind) return true;
    if (k == NodeKind::FunctionDefinition) return false;
  }
  return false;
}

// Same answer rule as is_inside_kind_at, but climbs through ts_node_parent for callers that hold
// no ancestor stack.
bool is_inside_kind(const SourceNode& node, NodeKind kind) {
  if (ts_node_is_null(node.node)) return false;
  for (TSNode p = ts_node_parent(node.node); !ts_node_is_null(p); p = ts_node_parent(p)) {
    NodeKind k = node_kind(p);
    if (k == kind) return true;
    if (k == NodeKind::FunctionDefinition) return false;
  }
  return false;
}

namespace {
// Limit on how many ancestors the loop tests look at: a loop that is the 65th ancestor is not
// found.
constexpr uint64_t kLoopClimb = 64;
}  // namespace

// A function definition does not end this search, unlike in is_inside_kind_at, so a loop around
// the enclosing function counts as well.
bool inside_loop_at(const Ancestors& up) {
  for (uint64_t i = 0; i < up.count && i < kLoopClimb; ++i) {
    TSNode p = up.at(i);
    if (is_loop(p)) return true;
    if (node_kind(p) == NodeKind::SourceFile) return false;
  }
  return false;
}

bool inside_loop(const SourceNode& node) {
  if (ts_node_is_null(node.node)) return false;
  TSNode p = ts_node_parent(node.node);
  for (uint64_t i = 0; i < kLoopClimb && !ts_node_is_null(p); ++i, p = ts_node_parent(p)) {
    if (is_loop(p)) return true;
    if (node_kind(p) == NodeKind::SourceFile) return false;
  }
  return false;
}

// Grows from 0 to 8 entries and then doubles. If allocation fails, the list keeps its old items
// and still has to be released by its owner.
Err append_source_node(AllocatorRef a, SourceNodeList& list, const SourceNode& node) {
  if (list.count == list.capacity) {
    uint64_t grown = list.capacity < 8 ? 8 : list.capacity * 2;
    auto* fresh = static_cast<SourceNode*>(a.alloc(grown * sizeof(SourceNode), 3));
    if (fresh == nullptr) return Err::OutOfMemory;
    for (uint64_t i = 0; i < list.count; ++i) fresh[i] = list.items[i];
    if (list.items != nullptr) a.free(list.items, list.capacity * sizeof(SourceNode), 3);
    list.items = fresh;
    list.capacity = grown;
  }
  list.items[list.count++] = node;
  return Err::Ok;
}

void release_source_node_list(AllocatorRef a, SourceNodeList& list) {
  if (list.items != nullptr) a.free(list.items, list.capacity * sizeof(SourceNode), 3);
  // Resetting to an empty list makes it reusable and turns a second release into a no-op.
  list = SourceNodeList{};
}

// Collects the node itself, even when null, then its later named siblings up to the next class or
// function definition. On failure the entries already added stay in the list for the caller to
// release.
Err function_body_nodes(AllocatorRef a, const SourceNode& node, SourceNodeList& list) {
  VESK_TRY(append_source_node(a, list, node));
  if (ts_node_is_null(node.node)) return Err::Ok;
  TSNode parent = ts_node_parent(node.node);
  if (ts_node_is_null(parent)) return Err::Ok;
  // The siblings through one cursor on the parent: asking each node for its
  // next sibling searches the parent's children from the first every time.
  TSTreeCursor cursor = ts_tree_cursor_new(parent);
  Err result = Err::Ok;
  // Jumping by start byte skips the children that end before the node; the loop after it steps on
  // to the exact node, and if that is never met no siblings are added.
  bool found = ts_tree_cursor_goto_first_child_for_byte(&cursor, ts_node_start_byte(node.node)) >= 0;
  while (found && !ts_node_eq(ts_tree_cursor_current_node(&cursor), node.node)) {
    found = ts_tree_cursor_goto_next_sibling(&cursor);
  }
  while (found && ts_tree_cursor_goto_next_sibling(&cursor)) {
    TSNode s = ts_tree_cursor_current_node(&cursor);
    if (!ts_node_is_named(s)) continue;
    NodeKind k = node_kind(s);
    if (k == NodeKind::ClassDefinition || k == NodeKind::FunctionDefinition) break;
    result = append_source_node(a, list, SourceNode{s, node.source});
    if (result != Err::Ok) break;
  }
  ts_tree_cursor_delete(&cursor);
  return result;
}

// The index counts from 0 over named children, so punctuation is not counted: for f(a, b), index 1
// gives b. A null call, a missing argument list or an index past the end gives a null node that
// still carries the call's source.
SourceNode call_argument(const SourceNode& call, uint32_t index) {
  SourceNode none{TSNode{}, call.source};
  if (ts_node_is_null(call.node)) return none;
  for (SourceNode child : all_children(call)) {
    if (!is_kind(child, NodeKind::Arguments)) continue;
    uint32_t i = 0;
    for (SourceNode argument : named_children(child)) {
      if (i++ == index) return argument;
    }
    return none;
  }
  return none;
}

// The found flag separates an empty key from no key: a two-character string literal yields an
// empty view with found true. Only the first and last characters are cut off, and escapes inside
// stay as written.
std::string_view literal_key_name(const SourceNode& node, bool* found) {
  *found = false;
  if (is_kind(node, NodeKind::Symbol)) {
    if (ts_node_named_child_count(node.node) > 0) {
      *found = true;
      return node_text(SourceNode{ts_node_named_child(node.node, 0), node.source});
    }
    std::string_view text = node_text(node);
    // The text :name yields name, while a lone colon is too short and counts as not found.
    if (text.size() >= 2 && text[0] == ':') {
      *found = true;
      return text.substr(1);
    }
    return {};
  }
  if (is_kind(node, NodeKind::String)) {
    std::string_view text = node_text(node);
    if (text.size() >= 2) {
      *found = true;
      return text.substr(1, text.size() - 2);
    }
  }
  return {};
}

// Looks up the parent in the tree for callers without an ancestor stack, then leaves the decision
// to rebuilds_below.
bool rebuilds_with_left_and_substr(const SourceNode& node) {
  if (ts_node_is_null(node.node)) return false;
  return rebuilds_below(node, ts_node_parent(node.node));
}

}  // namespace vesk::check
