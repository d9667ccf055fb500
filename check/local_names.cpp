/*
 * Collects, in one pass over a syntax tree, the names that are assigned or declared and those
 * given text or a handle, judging by the shape of single nodes and with no notion of scope.
 * `init_local_name_sets` has to run first; `classify_locals` then passes the nodes it visits to
 * `classify_node`, which adds to the sets, and `release_local_name_sets` frees them. The sets only
 * grow during the pass, so a name given a string in one place and a handle in another ends up in
 * both.
 */
#include "check/local_names.h"

#include "check/closed_index.h"
#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

const std::string_view TEXT_BUILTINS[14] = {"space", "copy", "char", "str2hex", "hex2str", "ptr2str", "left",
                                            "right", "substr", "read", "string", "lower", "upper", "trim"};

const std::string_view HANDLE_BUILTINS[7] = {"varptr", "nullptr", "obj2ptr", "ptr2obj",
                                             "getpointer", "fopen", "tempfile"};

namespace {

template <size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view name) {
  // `callee_name` answers the empty text for a call through a member expression, so such a call
  // matches neither table.
  if (name.empty()) return false;
  for (std::string_view entry : table) {
    if (same_name(entry, name)) return true;
  }
  return false;
}

// The sets' entries for one node; the walk itself goes below every node.
Err classify_node(AllocatorRef a, const SourceNode& n, LocalNameSets& sets) {
  const FieldIds& f = field_ids();
  switch (node_kind(n)) {
    case NodeKind::ParamList:
      for (SourceNode p : named_children(n)) {
        // Only bare identifiers are taken here; a typed parameter is a node of its own and adds
        // its name when the walk reaches it.
        if (is_kind(p, NodeKind::Identifier)) VESK_TRY(add_lowercased_name(a, sets.assigned_names, node_text(p)));
      }
      return Err::Ok;
    case NodeKind::ForStatement: {
      SourceNode v = field_child(n, f.variable);
      if (!ts_node_is_null(v.node)) VESK_TRY(add_lowercased_name(a, sets.assigned_names, node_text(v)));
      return Err::Ok;
    }
    case NodeKind::TypedParameter: {
      SourceNode v = field_child(n, f.name);
      if (!ts_node_is_null(v.node)) VESK_TRY(add_lowercased_name(a, sets.assigned_names, node_text(v)));
      return Err::Ok;
    }
    case NodeKind::ExpressionStatement: {
      // A statement that is nothing but one identifier counts as a declaration of that name.
      if (ts_node_named_child_count(n.node) != 1) return Err::Ok;
      SourceNode only{ts_node_named_child(n.node, 0), n.source};
      if (is_kind(only, NodeKind::Identifier)) VESK_TRY(add_lowercased_name(a, sets.assigned_names, node_text(only)));
      return Err::Ok;
    }
    case NodeKind::AssignmentExpression: {
      uint32_t count = ts_node_child_count(n.node);
      if (count == 0) return Err::Ok;
      SourceNode target{ts_node_child(n.node, 0), n.source};
      bool plain = is_kind(target, NodeKind::Identifier);
      if (plain) VESK_TRY(add_lowercased_name(a, sets.assigned_names, node_text(target)));
      // A member target such as `a.b` never enters `assigned_names`, but its whole text can enter
      // the other two sets. With fewer than three children there is no target, operator and value
      // to read.
      if ((!plain && !is_kind(target, NodeKind::MemberExpression)) || count < 3) return Err::Ok;
      SourceNode value{ts_node_child(n.node, count - 1), n.source};
      std::string_view name = node_text(target);
      switch (node_kind(value)) {
        case NodeKind::String:
        // A binary expression counts as text whatever its operator and operands are.
        case NodeKind::BinaryExpression:
          return add_lowercased_name(a, sets.text_names, name);
        case NodeKind::CallExpression: {
          std::string_view callee = callee_name(value);
          if (is_handle_builtin(callee)) VESK_TRY(add_lowercased_name(a, sets.handle_names, name));
          if (is_text_builtin(callee)) VESK_TRY(add_lowercased_name(a, sets.text_names, name));
          return Err::Ok;
        }
        default:
          return Err::Ok;
      }
    }
    default:
      return Err::Ok;
  }
}

}  // namespace

Err init_local_name_sets(AllocatorRef a, LocalNameSets& sets) {
  // Overwrites the sets without freeing them, so sets that still hold storage must be released
  // first. After a failure below, the names already seeded remain and still need a release.
  sets = LocalNameSets{};
  for (std::string_view name : {"self", "this", "true", "false", "null", "nl"}) {
    VESK_TRY(sets.assigned_names.add(a, name));
  }
  return Err::Ok;
}

void release_local_name_sets(AllocatorRef a, LocalNameSets& sets) {
  sets.assigned_names.release(a);
  sets.text_names.release(a);
  sets.handle_names.release(a);
}

Err add_lowercased_name(AllocatorRef a, NameSet& set, std::string_view text) { return set.add(a, text); }

Err classify_locals(AllocatorRef a, const SourceNode& node, LocalNameSets& sets) {
  Err err = Err::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    // Once an add has failed, this keeps later visits from overwriting `err` with a success.
    if (err != Err::Ok) return false;
    err = classify_node(a, n, sets);
    return err == Err::Ok;
  });
  return err;
}

std::string_view callee_name(const SourceNode& call) {
  if (ts_node_is_null(call.node) || ts_node_child_count(call.node) == 0) return {};
  SourceNode first{ts_node_child(call.node, 0), call.source};
  return is_kind(first, NodeKind::Identifier) ? node_text(first) : std::string_view();
}

bool is_text_builtin(std::string_view name) { return in_table(TEXT_BUILTINS, name); }
bool is_handle_builtin(std::string_view name) { return in_table(HANDLE_BUILTINS, name); }

Err lowercase_name_set(ClosedIndex& index, AllocatorRef a, const std::string_view* names, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    // The two flags are independent: with both set a name goes into both sets, with neither set
    // nothing is added. Names added before a failure stay.
    if (index.names_closed) VESK_TRY(index.defined_functions.add(a, names[i]));
    if (index.variables_closed) VESK_TRY(index.assigned_globals.add(a, names[i]));
  }
  return Err::Ok;
}

}  // namespace vesk::check
