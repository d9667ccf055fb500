// Small tests on syntax nodes that the compiler's parts share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "front/node_kinds.h"
#include "front/source_node.h"

namespace vesk {

inline bool is_null(const SourceNode& n) { return ts_node_is_null(n.node); }
inline uint32_t named_count(const SourceNode& n) { return is_null(n) ? 0 : ts_node_named_child_count(n.node); }
inline uint32_t child_count(const SourceNode& n) { return is_null(n) ? 0 : ts_node_child_count(n.node); }
inline SourceNode named(const SourceNode& n, uint32_t i) { return source_node_named_child(n, i); }
inline SourceNode child(const SourceNode& n, uint32_t i) { return source_node_child(n, i); }
inline bool is_type(const SourceNode& n, std::string_view type) { return node_type_name(n) == type; }
inline uint32_t start_byte(const SourceNode& n) { return is_null(n) ? 0 : ts_node_start_byte(n.node); }
inline uint32_t end_byte(const SourceNode& n) { return is_null(n) ? 0 : ts_node_end_byte(n.node); }
inline uint32_t start_row(const SourceNode& n) { return is_null(n) ? 0 : ts_node_start_point(n.node).row; }
inline uint32_t end_row(const SourceNode& n) { return is_null(n) ? 0 : ts_node_end_point(n.node).row; }
// The operator of a binary, unary or postfix node: its first anonymous child.
inline std::string_view operator_of(const SourceNode& n) { return first_token_child_type(n); }

// Calls `push(child)` for each named child of `n`, the last child first, so
// that a walk with a stack of nodes pops them in order. Linear in the number
// of children (an index walk over an error node's thousands of children is
// not). Stops and returns false as soon as `push` does.
template <typename Push>
bool push_named_children_reversed(const SourceNode& n, Push&& push) {
  uint32_t count = named_count(n);
  constexpr uint32_t kFew = 8;  // by index: each lookup is short
  if (count <= kFew) {
    for (uint32_t i = count; i-- > 0;) {
      if (!push(named(n, i))) return false;
    }
    return true;
  }
  std::vector<SourceNode> children;
  children.reserve(count);
  for (SourceNode c : named_children(n)) children.push_back(c);
  for (size_t i = children.size(); i-- > 0;) {
    if (!push(children[i])) return false;
  }
  return true;
}

// A function definition that the parser completed without its name (a
// `func` with nothing after it): it defines nothing, and the compiler takes
// it as a statement it refuses.
inline bool is_nameless_definition(const SourceNode& n) {
  if (!is_kind(n, NodeKind::FunctionDefinition)) return false;
  TSNode name = ts_node_child_by_field_name(n.node, "name", 4);
  return ts_node_is_null(name) || ts_node_is_missing(name) || ts_node_start_byte(name) == ts_node_end_byte(name);
}

// Whether a child token (named or not) has the given type.
inline bool has_child_token(const SourceNode& n, std::string_view type) {
  for (SourceNode c : all_children(n)) {
    if (node_type_name(c) == type) return true;
  }
  return false;
}

}  // namespace vesk
