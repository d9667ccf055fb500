// The regrouping and comment passes over a file's document tree.
#include "fmt/passes.h"

#include "fmt/fmt_node.h"
#include "platform/arena_list.h"

namespace vesk {

namespace {

// One node of the children-first walk: `expanded` once its children are on
// the stack above it.
struct WalkEntry {
  FmtNode* node;
  uint32_t depth;
  uint8_t expanded;
};

using ContainerStep = ErrorCode (*)(AllocatorRef arena, FmtNode* container);

// Visits every node under `root` children first and runs `step` on each
// container, with an explicit stack: the depth follows the input.
ErrorCode walk_children_first(AllocatorRef arena, FmtNode* root, uint32_t depth, ContainerStep step) {
  ArenaList<WalkEntry> stack;
  FmtNodeList children;
  if (!stack.push(arena, WalkEntry{root, depth, 0})) return ErrorCode::OutOfMemory;
  while (stack.count > 0) {
    WalkEntry& top = stack[stack.count - 1];
    FmtNode* node = top.node;
    if (top.expanded) {
      stack.count--;
      if (is_fmt_container_kind(node->fmt_kind())) {
        if (ErrorCode error = step(arena, node); error != ErrorCode::Ok) return error;
      }
      continue;
    }
    if (top.depth > FORMAT_DEPTH_LIMIT) {
      set_fmt_error_detail(kFmtTooDeepDetail);
      return ErrorCode::TooDeep;
    }
    top.expanded = 1;
    uint32_t child_depth = top.depth + 1;
    children.count = 0;
    if (ErrorCode error = collect_child_nodes(arena, node, &children); error != ErrorCode::Ok) return error;
    // Pushed last to first, so the first child is finished first.
    for (uint32_t i = children.count; i > 0; i--) {
      if (!stack.push(arena, WalkEntry{children[i - 1], child_depth, 0})) return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

bool is_declaration(const FmtNode* node) { return is_fmt_declaration_kind(node->fmt_kind()); }

ErrorCode body_or_new(AllocatorRef arena, FmtNode* node) {
  if (node->body != nullptr) return ErrorCode::Ok;
  node->body = make_fmt_node_list(arena);
  return node->body ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

ErrorCode lift_private_step(AllocatorRef arena, FmtNode* container) {
  FmtNodeList* rebuilt = make_fmt_node_list(arena);
  if (rebuilt == nullptr) return ErrorCode::OutOfMemory;
  if (container->body != nullptr) {
    for (FmtNode* item : *container->body) {
      if (!fmt_list_push(arena, rebuilt, item)) return ErrorCode::OutOfMemory;
      if (!item->is(FmtKind::func) || item->body == nullptr) continue;
      FmtNodeList* method = item->body;
      uint32_t j = 0;
      while (j < method->count && !method->items[j]->is(FmtKind::private_)) j++;
      if (j == method->count) continue;
      for (uint32_t i = j; i < method->count; i++) {
        if (!fmt_list_push(arena, rebuilt, method->items[i])) return ErrorCode::OutOfMemory;
      }
      method->count = j;
    }
  }
  container->body = rebuilt;
  return ErrorCode::Ok;
}

// Where the followers of declaration `d` go: `d` itself for a function;
// for a class or package, its last function, searched inwards through the
// last declaration of each body, or the innermost body without one.
FmtNode* follower_target(FmtNode* d) {
  FmtNode* target = d;
  while (!target->is(FmtKind::func)) {
    FmtNode* last = nullptr;
    if (target->body != nullptr) {
      for (uint32_t i = target->body->count; i > 0; i--) {
        if (is_declaration(target->body->items[i - 1])) {
          last = target->body->items[i - 1];
          break;
        }
      }
    }
    if (last == nullptr) break;
    target = last;
  }
  return target;
}

ErrorCode attach_step(AllocatorRef arena, FmtNode* container) {
  if (ErrorCode error = body_or_new(arena, container); error != ErrorCode::Ok) return error;
  FmtNodeList* old = container->body;
  FmtNodeList* rebuilt = make_fmt_node_list(arena);
  if (rebuilt == nullptr) return ErrorCode::OutOfMemory;
  uint32_t j = 0;
  while (j < old->count) {
    FmtNode* item = old->items[j];
    if (!fmt_list_push(arena, rebuilt, item)) return ErrorCode::OutOfMemory;
    if (!is_declaration(item)) {
      j++;
      continue;
    }
    uint32_t k = j + 1;
    while (k < old->count && !is_declaration(old->items[k]) && !old->items[k]->is(FmtKind::private_)) k++;
    uint32_t comments = k;
    while (comments > j + 1 && old->items[comments - 1]->is(FmtKind::comment)) comments--;
    if (comments > j + 1) {
      FmtNode* target = follower_target(item);
      for (uint32_t i = j + 1; i < comments; i++) {
        if (!fmt_list_append(arena, &target->body, old->items[i])) return ErrorCode::OutOfMemory;
      }
    }
    for (uint32_t i = comments; i < k; i++) {
      if (!fmt_list_push(arena, rebuilt, old->items[i])) return ErrorCode::OutOfMemory;
    }
    j = k;
  }
  container->body = rebuilt;
  return ErrorCode::Ok;
}

// A statement kind that can end a definition's body (not a comment, not a
// clause, not an expression).
bool ends_definition_body(const FmtNode* node) { return is_fmt_statement_end_kind(node->fmt_kind()); }

}  // namespace

ErrorCode lift_private_sections(AllocatorRef arena, FmtNode* node, uint32_t depth) {
  return walk_children_first(arena, node, depth, lift_private_step);
}

ErrorCode attach_following_statements(AllocatorRef arena, FmtNode* node, uint32_t depth) {
  return walk_children_first(arena, node, depth, attach_step);
}

ErrorCode hoist_trailing_comment_lines(AllocatorRef arena, const FmtNodeList* sequence, FmtNodeList** out) {
  FmtNodeList* result = make_fmt_node_list(arena);
  if (result == nullptr) return ErrorCode::OutOfMemory;
  *out = result;
  if (sequence == nullptr) return ErrorCode::Ok;
  for (FmtNode* node : *sequence) {
    // Definitions nest only a few levels (the lowering moves nested classes
    // and packages out), so this recursion stays shallow.
    if (node->is(FmtKind::class_) || node->is(FmtKind::package)) {
      FmtNodeList* inner = nullptr;
      if (ErrorCode error = hoist_trailing_comment_lines(arena, node->body, &inner); error != ErrorCode::Ok) {
        return error;
      }
      node->body = inner;
    }
    if (!fmt_list_push(arena, result, node)) return ErrorCode::OutOfMemory;
    if (!is_declaration(node) || node->body == nullptr) continue;
    FmtNodeList* body = node->body;
    uint32_t c = body->count;
    while (c > 0 && body->items[c - 1]->is(FmtKind::comment)) c--;
    for (uint32_t i = c; i < body->count; i++) {
      if (!fmt_list_push(arena, result, body->items[i])) return ErrorCode::OutOfMemory;
    }
    body->count = c;
  }
  return ErrorCode::Ok;
}

void sink_trailing_comments(FmtNodeList* sequence) {
  if (sequence == nullptr) return;
  for (FmtNode* node : *sequence) {
    if (!is_declaration(node)) continue;
    sink_trailing_comments(node->body);
    FmtNode* comment = node->trailing_comment;
    if (comment == nullptr) continue;
    FmtNode* at = node;
    while (is_declaration(at) && at->body != nullptr && at->body->count > 0 &&
           ends_definition_body(at->body->items[at->body->count - 1])) {
      at = at->body->items[at->body->count - 1];
    }
    if (at == node || at->trailing_comment != nullptr) continue;
    at->trailing_comment = comment;
    node->trailing_comment = nullptr;
  }
}

}  // namespace vesk
