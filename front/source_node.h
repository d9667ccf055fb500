// Syntax-tree helpers: a node together with the source text it came from.
//
// Every walk over a syntax tree (loader, compiler, checker, reports,
// formatter) reads nodes through these helpers. They are thin, total and
// allocation-free: a walker can call them in its innermost loop. A
// `SourceNode` owns nothing; the tree and the source text must outlive it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace vesk {

// A node of a parsed tree with the whole source text the tree was parsed from
// (not just the node's span). Children and parents obtained through the
// helpers below carry the same `source`. `node` may be the library's null node
// (test it with ts_node_is_null).
struct SourceNode {
  TSNode node{};
  std::string_view source;
};

// The node's type name as the library reports it ("ERROR" for error nodes);
// the empty text for the null node. No copy is made.
std::string_view node_type_name(const SourceNode& n);

// The index-th child, anonymous tokens counted; the null node (same source)
// past the end.
SourceNode source_node_child(const SourceNode& n, uint32_t index);

// The index-th named child; the null node (same source) past the end.
SourceNode source_node_named_child(const SourceNode& n, uint32_t index);

// The node's parent; the null node for the root.
SourceNode node_parent_with_source(const SourceNode& n);

// The source bytes from the node's start byte to its end byte, as a view into
// `source`. The empty text when that range does not lie within the source.
std::string_view node_text(const SourceNode& n);

// The type name of the node's first anonymous child (an operator or keyword
// such as "+" of a binary expression or "foreach" of a for statement); the
// empty text when every child is named or there are none.
std::string_view first_token_child_type(const SourceNode& n);

// Whether the node's last child (anonymous tokens counted) is "end" or "}".
// Other closing words ("endif", "ok", "next", ...) give false.
bool block_ends_with_end(const SourceNode& n);

// The children of a node in order, read with a tree cursor, for range-for:
//   for (SourceNode c : NodeChildren(n, true)) ...
// Each step costs the same wherever it stands among the children, where
// `source_node_named_child(n, i)` costs a step per earlier child: a loop by
// index over the thousands of children of an error node is quadratic, a loop
// over this is linear. `named_only` skips the anonymous tokens (the children
// `source_node_named_child` counts). The null node has no children. The range
// owns its cursor: use one range for one loop, and keep it on the stack.
class NodeChildren {
 public:
  NodeChildren(const SourceNode& parent, bool named_only);
  ~NodeChildren();
  NodeChildren(const NodeChildren&) = delete;
  NodeChildren& operator=(const NodeChildren&) = delete;

  struct End {};
  class Iterator {
   public:
    explicit Iterator(NodeChildren* range) : range_(range) {}
    SourceNode operator*() const { return range_->current(); }
    Iterator& operator++() {
      if (!range_->advance()) range_ = nullptr;
      return *this;
    }
    bool operator!=(End) const { return range_ != nullptr; }

   private:
    NodeChildren* range_;
  };
  Iterator begin() { return Iterator(first() ? this : nullptr); }
  End end() const { return {}; }

 private:
  bool first();
  bool advance();
  bool skip_anonymous();
  SourceNode current() const;

  TSTreeCursor cursor_{};
  std::string_view source_;
  bool named_only_;
  bool live_ = false;
};

// Shorthands for the two kinds of child range.
inline NodeChildren named_children(const SourceNode& n) { return NodeChildren(n, true); }
inline NodeChildren all_children(const SourceNode& n) { return NodeChildren(n, false); }

// What a walk does after visiting a node.
enum class WalkStep : uint8_t { Descend, Skip, Stop };

// Visits the descendants of `root` in pre-order (a node before its
// children, children in order) without recursion, so a tree of any depth is
// walked in constant stack; `root` itself is not visited. `visit(SourceNode)`
// answers a `WalkStep`: walk below the node, skip what is below it, or end
// the walk. With `named_only` the anonymous tokens are neither visited nor
// walked below. `max_depth` bounds the walk: nodes more levels below `root`
// are skipped.
template <typename Visit>
void walk_below(const SourceNode& root, bool named_only, Visit&& visit, uint64_t max_depth = UINT64_MAX) {
  if (ts_node_is_null(root.node)) return;
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  uint64_t depth = 0;
  WalkStep step = WalkStep::Descend;
  for (;;) {
    if (step == WalkStep::Descend && depth < max_depth && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
    } else {
      bool moved = false;
      while (depth > 0) {
        if (ts_tree_cursor_goto_next_sibling(&cursor)) {
          moved = true;
          break;
        }
        ts_tree_cursor_goto_parent(&cursor);
        --depth;
      }
      if (!moved) break;
    }
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (named_only && !ts_node_is_named(node)) {
      step = WalkStep::Skip;
      continue;
    }
    step = visit(SourceNode{node, root.source});
    if (step == WalkStep::Stop) break;
  }
  ts_tree_cursor_delete(&cursor);
}

// The walk of the named descendants, for visits that answer whether to walk
// below the node they were given (as `source_node_named_child` skips the
// anonymous tokens, so does this walk).
template <typename Visit>
void walk_named_below(const SourceNode& root, Visit&& visit, uint64_t max_depth = UINT64_MAX) {
  walk_below(
      root, true, [&](const SourceNode& n) { return visit(n) ? WalkStep::Descend : WalkStep::Skip; }, max_depth);
}

// The same walk for visits that hand something down from a node to its
// children (a flag such as "inside a statement"), kept on a heap stack with
// one entry per level. `visit(node, parent_state, index, node_state)` gets
// the state its parent's visit made (`root_state` for the children of
// `root`) and the node's index among its parent's children as the walk
// counts them; it fills `node_state` (a copy of the parent's to begin with)
// for its own children and returns whether to walk below it. With
// `named_only` false the anonymous tokens are visited too.
template <typename State, typename Visit>
void walk_below_with_state(const SourceNode& root, bool named_only, const State& root_state, Visit&& visit,
                           uint64_t max_depth = UINT64_MAX) {
  if (ts_node_is_null(root.node)) return;
  struct Level {
    State state;
    uint32_t next_index;
  };
  std::vector<Level> levels;  // one per level from the root's children down
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  State node_state = root_state;
  bool descend = true;
  for (;;) {
    if (descend && levels.size() < max_depth && ts_tree_cursor_goto_first_child(&cursor)) {
      levels.push_back(Level{node_state, 0});
    } else {
      bool moved = false;
      while (!levels.empty()) {
        if (ts_tree_cursor_goto_next_sibling(&cursor)) {
          moved = true;
          break;
        }
        ts_tree_cursor_goto_parent(&cursor);
        levels.pop_back();
      }
      if (!moved) break;
    }
    TSNode node = ts_tree_cursor_current_node(&cursor);
    descend = false;
    if (named_only && !ts_node_is_named(node)) continue;
    Level& parent = levels.back();
    node_state = parent.state;
    descend = visit(SourceNode{node, root.source}, parent.state, parent.next_index++, node_state);
  }
  ts_tree_cursor_delete(&cursor);
}

// The same walk with `root` visited first (whether named or not).
template <typename Visit>
void walk_named_tree(const SourceNode& root, Visit&& visit, uint64_t max_depth = UINT64_MAX) {
  if (ts_node_is_null(root.node) || !visit(root)) return;
  walk_named_below(root, visit, max_depth);
}

// Whether the byte belongs to a word: false for tab, line feed, carriage
// return, space and the ASCII punctuation other than "$", "_", "@" and "\";
// true for everything else, every byte from 0x80 up included.
bool is_word_char(unsigned char byte);

}  // namespace vesk
