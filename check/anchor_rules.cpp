// The anchor rules: finding a function's anchor, its three verbs, and the
// searches of the cache verb (object reads, effects).
#include "check/anchor_rules.h"

#include "check/effects.h"
#include "check/signatures.h"
#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

namespace {

constexpr std::string_view kDefaultVerb = "default";
constexpr std::string_view kNamedVerb = "named";
constexpr std::string_view kCacheVerb = "cache";
constexpr std::string_view kMovingFallback = "calls something whose value moves on its own";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// What a pre-order visit asks of the walk after a node.
enum class Next : uint8_t {
  Descend,  // into the node's children
  Skip,     // on past the node's subtree
  Stop,     // the walk is over
};

// Visits `root` and every node below it, anonymous tokens included, in
// pre-order with one tree cursor. `visit(node, first_child)` is told whether
// the walk reached the node by stepping into its parent (then the node
// visited just before is its parent).
template <typename Visit>
void walk_all_nodes(const SourceNode& root, Visit&& visit) {
  if (ts_node_is_null(root.node)) return;
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  bool first_child = false;
  for (;;) {
    Next next = visit(SourceNode{ts_tree_cursor_current_node(&cursor), root.source}, first_child);
    if (next == Next::Stop) break;
    if (next == Next::Descend && ts_tree_cursor_goto_first_child(&cursor)) {
      first_child = true;
      continue;
    }
    first_child = false;
    bool moved = false;
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
}

// The parent of `node`, taken from the walk when it knows it (`known` is
// not null), else asked of the tree (which costs a step per level above).
TSNode parent_of(TSNode node, TSNode known) { return ts_node_is_null(known) ? ts_node_parent(node) : known; }

// The read of the object by one self node, given its parent and whether the
// walk knows it, and the parent's parent likewise.
bool self_node_read(TSNode self, TSNode known_parent, TSNode known_grandparent, std::string_view* read) {
  TSNode parent = parent_of(self, known_parent);
  if (node_kind(parent) != NodeKind::MemberExpression) {
    *read = "This";
    return true;
  }
  TSNode grandparent = parent_of(parent, known_grandparent);
  // A method called on the object is a self-call, not a read.
  if (node_kind(grandparent) == NodeKind::CallExpression) return false;
  *read = "This.<attribute>";
  return true;
}

// A default item of one comma-separated piece; false for a blank piece.
bool default_item(std::string_view piece, DefaultItem* item) {
  piece = trim_blanks(piece);
  if (piece.empty()) return false;
  size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    *item = DefaultItem{piece, {}};
  } else {
    *item = DefaultItem{trim_blanks(piece.substr(0, equals)), trim_blanks(piece.substr(equals + 1))};
  }
  return true;
}

// Whether `name` names one of the items (ASCII case ignored).
bool names_an_item(const List<DefaultItem>& items, std::string_view name) {
  for (const DefaultItem& item : items) {
    if (same_name(item.name, name)) return true;
  }
  return false;
}

// The default items against the parameters: the first fault found.
Err judge_defaults(TypeWalkContext& context, const SourceNode& function, const List<DefaultItem>& items,
                   const List<TypedParam>& params) {
  for (const DefaultItem& item : items) {
    bool known = false;
    for (const TypedParam& param : params) {
      if (same_name(param.name, item.name)) {
        known = true;
        break;
      }
    }
    if (!known) {
      return raise_finding_at(*context.findings, context.allocator, Explanation::DefaultUnknownParam, context.path,
                              function,
                              {"#vesk: default names ", item.name, ", which is not a parameter of this function"});
    }
    if (item.value.empty()) {
      return raise_default_missing_value(*context.findings, context.allocator, context.path, function, item.name);
    }
  }
  bool defaulted_before = false;
  for (const TypedParam& param : params) {
    if (names_an_item(items, param.name)) {
      defaulted_before = true;
    } else if (defaulted_before) {
      return raise_default_not_trailing(*context.findings, context.allocator, context.path, function, param.name);
    }
  }
  return Err::Ok;
}

// The default verb with the words after it.
Err check_default(TypeWalkContext& context, const SourceNode& function, std::string_view words) {
  List<DefaultItem> items;
  List<TypedParam> params;
  Err result = Err::Ok;
  // Memory that runs out while the items or the parameters are gathered
  // ends the check without a finding.
  if (parse_default_items(context.arena, words, items) == Err::Ok && items.count > 0 &&
      typed_parameters(context.arena, function, params) == Err::Ok) {
    result = judge_defaults(context, function, items, params);
  }
  params.release(context.arena);
  items.release(context.arena);
  return result;
}

// The first effect below `node`, and whether its text was made in `arena`.
Effect first_effect(AllocatorRef arena, const SourceNode& node, bool* made) {
  Effect effect;
  *made = false;
  walk_all_nodes(node, [&](const SourceNode& n, bool) {
    Effect here;
    if (find_impurity(arena, n, &here) != Err::Ok) {
      // Only the text of a moving call is ever made.
      effect = Effect{true, kMovingFallback, n};
      return Next::Stop;
    }
    if (!here.found) return Next::Descend;
    effect = here;
    *made = is_kind(n, NodeKind::CallExpression);
    return Next::Stop;
  });
  return effect;
}

// The object reads of a method with a cache anchor: the attributes of its
// class, and the reads within the function's extent.
bool method_object_read(TypeWalkContext& context, const SourceNode& function, std::string_view* read) {
  SourceNode root{ts_tree_root_node(function.node.tree), function.source};
  uint32_t row = ts_node_start_point(function.node).row;
  SourceNode klass{};
  for (SourceNode child : all_children(root)) {
    if (is_kind(child, NodeKind::ClassDefinition) && ts_node_start_point(child.node).row <= row) klass = child;
  }
  NameSet attributes;
  if (!ts_node_is_null(klass.node)) collect_class_attribute_names(context.arena, klass, attributes);
  uint64_t start = ts_node_start_byte(function.node);
  uint64_t end = context.text_length;
  function_extent_end(root, start, &end);
  bool found = find_object_read_in_range(root, start, end, attributes, read);
  release_class_attribute_names(context.arena, attributes);
  return found;
}

// The cache verb.
Err check_cache(TypeWalkContext& context, const SourceNode& function) {
  bool method = ts_node_start_point(function.node).row >= context.first_class_row &&
                !ts_node_eq(function.node, ts_tree_root_node(function.node.tree));
  std::string_view read;
  if (method && method_object_read(context, function, &read)) {
    return raise_cache_reads_object(*context.findings, context.allocator, context.path, function, read);
  }
  bool made = false;
  Effect effect = first_effect(context.arena, function, &made);
  Err result = Err::Ok;
  if (effect.found && !effect.text.empty()) {
    result = raise_finding_at(*context.findings, context.allocator, Explanation::CacheImpure, context.path,
                              effect.node,
                              {"#vesk: cache on a function that ", effect.text,
                               " -- its answer does not depend on its arguments alone"});
  }
  if (made) context.arena.free(const_cast<char*>(effect.text.data()), effect.text.size(), 0);
  return result;
}

}  // namespace

Err check_anchor(TypeWalkContext& context, const SourceNode& function) {
  if (context.anchors == nullptr || context.anchors->size() == 0) return Err::Ok;
  uint32_t row = ts_node_start_point(function.node).row;
  const std::string_view* anchor = context.anchors->find(row);
  if (anchor == nullptr && row > 0) anchor = context.anchors->find(row - 1);
  if (anchor == nullptr) return Err::Ok;
  std::string_view text = *anchor;
  if (starts_with(text, kDefaultVerb)) {
    return check_default(context, function, trim_blanks(text.substr(kDefaultVerb.size())));
  }
  if (starts_with(text, kNamedVerb)) return Err::Ok;
  if (text == kCacheVerb) return check_cache(context, function);
  return raise_finding_at(*context.findings, context.allocator, Explanation::AnchorUnknown, context.path, function,
                          {"#vesk: ", text, " is not a verb this version knows"});
}

Err parse_default_items(AllocatorRef a, std::string_view text, List<DefaultItem>& out) {
  char quote = 0;
  int64_t depth = 0;
  size_t piece_start = 0;
  DefaultItem item;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool split = i == text.size();
    if (!split) {
      char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(' || c == '[') {
        ++depth;
      } else if (c == ')' || c == ']') {
        --depth;
      } else if (c == ',' && depth <= 0) {
        split = true;
      }
    }
    if (!split) continue;
    if (default_item(text.substr(piece_start, i - piece_start), &item) && !out.push(a, item)) {
      return Err::OutOfMemory;
    }
    piece_start = i + 1;
  }
  return Err::Ok;
}

Err raise_default_missing_value(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                                const SourceNode& function, std::string_view name) {
  return raise_finding_at(findings, allocator, Explanation::DefaultMissingValue, path, function,
                          {"#vesk: default ", name, " has no value -- write ", name, " = <expr>"});
}

Err raise_default_not_trailing(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                               const SourceNode& function, std::string_view name) {
  return raise_finding_at(findings, allocator, Explanation::DefaultNotTrailing, path, function,
                          {"#vesk: default leaves ", name,
                           " without one after a parameter that has one -- defaults must run to the end of the "
                           "list"});
}

Err raise_cache_reads_object(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                             const SourceNode& function, std::string_view read) {
  return raise_finding_at(findings, allocator, Explanation::CacheReadsObject, path, function,
                          {"#vesk: cache on a method that reads ", read,
                           " -- an object cannot be part of a cache key"});
}

void collect_class_attribute_names(AllocatorRef arena, const SourceNode& klass, NameSet& set) {
  for (SourceNode child : all_children(klass)) {
    NodeKind kind = node_kind(child);
    if (kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition) break;
    if (kind != NodeKind::ExpressionStatement) continue;
    SourceNode named = source_node_named_child(child, 0);
    if (is_kind(named, NodeKind::AssignmentExpression)) named = source_node_child(named, 0);
    if (!is_kind(named, NodeKind::Identifier)) continue;
    std::string_view name = node_text(named);
    if (name.size() > 1 && name[0] == '@') name.remove_prefix(1);
    if (set.contains(name)) continue;
    bool ok = false;
    std::string_view lowered = lowered_copy(arena, name, &ok);
    if (!ok) continue;
    if (set.add_lowered_view(arena, lowered) != Err::Ok) {
      if (!lowered.empty()) arena.free(const_cast<char*>(lowered.data()), lowered.size(), 0);
      return;
    }
  }
}

void release_class_attribute_names(AllocatorRef arena, NameSet& set) {
  for (uint64_t i = 0; i < set.slot_count; ++i) {
    const NameSet::Slot& slot = set.slots[i];
    if (slot.key != nullptr && slot.length > 0) arena.free(const_cast<char*>(slot.key), slot.length, 0);
  }
  set.release(arena);
}

void function_extent_end(const SourceNode& node, uint64_t start, uint64_t* end) {
  walk_all_nodes(node, [&](const SourceNode& n, bool) {
    uint64_t s = ts_node_start_byte(n.node);
    // No node below one that ends by `start`, or starts at `*end` or later,
    // can start strictly between the two.
    if (ts_node_end_byte(n.node) <= start || s >= *end) return Next::Skip;
    NodeKind kind = node_kind(n);
    if ((kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition) && s > start) *end = s;
    return Next::Descend;
  });
}

bool find_object_read_in_range(const SourceNode& node, uint64_t low, uint64_t high, const NameSet& attributes,
                               std::string_view* read) {
  bool found = false;
  walk_all_nodes(node, [&](const SourceNode& n, bool) {
    uint64_t s = ts_node_start_byte(n.node);
    if (s >= low && s < high) {
      // The subtree is searched whole; its parts find nothing it did not.
      found = find_this_attribute_read(n, attributes, read);
      return found ? Next::Stop : Next::Skip;
    }
    // Below a node that starts at `high` or later, or ends before `low`,
    // nothing starts in the range.
    if (s >= high || ts_node_end_byte(n.node) < low) return Next::Skip;
    return Next::Descend;
  });
  return found;
}

bool find_this_attribute_read(const SourceNode& node, const NameSet& attributes, std::string_view* read) {
  bool found = false;
  // The walk knows a node's parent (and that one's parent) while it has only
  // stepped down into first children; elsewhere the tree is asked.
  TSNode parent{};
  TSNode grandparent{};
  TSNode previous{};
  TSNode previous_parent{};
  walk_all_nodes(node, [&](const SourceNode& n, bool first_child) {
    if (first_child) {
      grandparent = previous_parent;
      parent = previous;
    } else {
      grandparent = parent = TSNode{};
    }
    previous = n.node;
    previous_parent = parent;
    NodeKind kind = node_kind(n);
    // Only the named node counts. The keyword token below it is part of the
    // same use; for `self` that token is of the kind "self" too, and were it
    // tested, self.M() would read the object where This.M() does not.
    if (kind == NodeKind::Self && ts_node_is_named(n.node)) {
      found = self_node_read(n.node, parent, grandparent, read);
      return found ? Next::Stop : Next::Descend;
    }
    if (kind != NodeKind::Identifier) return Next::Descend;
    std::string_view text = node_text(n);
    if ((text.size() > 1 && text[0] == '@') || attributes.contains(text)) {
      *read = text;
      found = true;
      return Next::Stop;
    }
    return Next::Descend;
  });
  return found;
}

Effect first_effect_in(AllocatorRef arena, const SourceNode& node) {
  bool made = false;
  return first_effect(arena, node, &made);
}

}  // namespace vesk::check
