// The document tree's kinds, node and list making, and the child walk.
#include "fmt/fmt_node.h"

#include <cstring>

namespace vesk {

namespace {

// Makes the nodes and growable lists of the document tree in the file's arena, sorts kinds into
// groups by their numeric value, and keeps the one detail text that goes with an error code. Lists
// grow through `fmt_list_push`, which `fmt_list_append` calls after making an absent list.
// `collect_child_nodes` flattens a node's pointers and lists into a single list through the same
// push. Running out of memory comes back as null, false or `OutOfMemory`, and the caller has to
// pass it on.
constexpr std::string_view kKindNames[kFmtKindCount] = {
#define VESK_FMT_KIND_NAME(e, name) name,
    VESK_FMT_KINDS(VESK_FMT_KIND_NAME)
#undef VESK_FMT_KIND_NAME
};

// Both ends are included. The ranges passed in are positions in `VESK_FMT_KINDS`, so adding or
// moving a kind there means going through each range below again.
bool kind_in(FmtKind kind, uint8_t low, uint8_t high) {
  auto v = static_cast<uint8_t>(kind);
  return v >= low && v <= high;
}

// Touched by the formatter thread alone.
std::string_view g_fmt_error_detail;

}  // namespace

std::string_view fmt_error_detail() { return g_fmt_error_detail; }
void set_fmt_error_detail(std::string_view detail) { g_fmt_error_detail = detail; }

ErrorCode fmt_too_deep() {
  g_fmt_error_detail = kFmtTooDeepDetail;
  return ErrorCode::TooDeep;
}

std::string_view fmt_kind_name(uint8_t kind) {
  uint8_t v = kind & 63;
  return v < kFmtKindCount ? kKindNames[v] : kKindNames[0];
}

bool is_fmt_declaration_kind(FmtKind kind) {
  return kind == FmtKind::package || kind == FmtKind::class_ || kind == FmtKind::func;
}

bool is_fmt_container_kind(FmtKind kind) { return kind_in(kind, 0, 2); }

bool is_fmt_statement_end_kind(FmtKind kind) {
  // The gaps are `param` (5), `elif` (12), `case_` (17) and `catch_` (19), which are parts of a
  // statement, and `file` (0) and `comment` (26).
  return kind_in(kind, 1, 4) || kind_in(kind, 6, 11) || kind_in(kind, 13, 16) || kind == FmtKind::try_ ||
         kind_in(kind, 20, 25);
}

bool is_fmt_expression_kind(FmtKind kind) { return kind_in(kind, 27, 48); }

FmtNode* make_fmt_node(AllocatorRef arena, FmtKind kind) {
  void* block = arena.alloc(sizeof(FmtNode), 3);
  if (block == nullptr) return nullptr;
  auto* node = new (block) FmtNode{};
  node->kind = static_cast<uint8_t>(kind);
  return node;
}

FmtNodeList* make_fmt_node_list(AllocatorRef arena) {
  void* block = arena.alloc(sizeof(FmtNodeList), 3);
  if (block == nullptr) return nullptr;
  return new (block) FmtNodeList{};
}

bool fmt_list_push(AllocatorRef arena, FmtNodeList* list, FmtNode* node) {
  if (list->count == list->capacity) {
    // Capacities run 4, 8, 16 and so on. The doubling is done in 64 bits, so a capacity of 2^31
    // gives 2^32 and is refused instead of wrapping to 0.
    uint64_t wanted = list->capacity ? uint64_t{list->capacity} * 2 : 4;
    if (wanted > UINT32_MAX) return false;
    uint64_t old_bytes = uint64_t{list->capacity} * sizeof(FmtNode*);
    uint64_t new_bytes = wanted * sizeof(FmtNode*);
    void* moved = list->items ? arena.remap(list->items, old_bytes, new_bytes, 3) : nullptr;
    // Without a block to extend, or when `remap` gives none, the items move to a new block. The
    // list's fields change only after that has worked, which keeps the list intact on failure.
    if (moved == nullptr) {
      moved = arena.alloc(new_bytes, 3);
      if (moved == nullptr) return false;
      if (list->count) std::memcpy(moved, list->items, uint64_t{list->count} * sizeof(FmtNode*));
      if (list->items) arena.free(list->items, old_bytes, 3);
    }
    list->items = static_cast<FmtNode**>(moved);
    list->capacity = static_cast<uint32_t>(wanted);
  }
  list->items[list->count++] = node;
  return true;
}

bool fmt_list_append(AllocatorRef arena, FmtNodeList** slot, FmtNode* node) {
  if (*slot == nullptr) {
    *slot = make_fmt_node_list(arena);
    // If the push below fails after this point, `*slot` keeps a present, empty list.
    if (*slot == nullptr) return false;
  }
  return fmt_list_push(arena, *slot, node);
}

ErrorCode collect_child_nodes(AllocatorRef arena, const FmtNode* node, FmtNodeList* out) {
  FmtNode* const pointers[] = {node->value,       node->left,        node->right,     node->start,
                               node->limit,       node->step,        node->cond,      node->callee,
                               node->object,      node->member_name, node->subscript, node->key,
                               node->pair_value,  node->subject,     node->file_literal, node->catch_part,
                               node->trailing_comment};
  // The order is by field, not by place in the source. After a failure `out` keeps the children
  // pushed so far.
  for (FmtNode* child : pointers) {
    if (child != nullptr && !fmt_list_push(arena, out, child)) return ErrorCode::OutOfMemory;
  }
  const FmtNodeList* const lists[] = {node->body,  node->then_body, node->elifs,     node->params,
                                      node->args,  node->cases,     node->on_values, node->else_body,
                                      node->finally_body, node->other_body};
  for (const FmtNodeList* list : lists) {
    if (list == nullptr) continue;
    for (FmtNode* child : *list) {
      if (!fmt_list_push(arena, out, child)) return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
