// The type walker: its steps at one node, and the walk that keeps them in
// pre-order over a tree of any depth.
#include "check/type_walker.h"

#include "check/anchor_rules.h"
#include "check/call_checks.h"
#include "check/number_rules.h"
#include "check/syntax.h"
#include "check/type_hints.h"
#include "check/uninitialized.h"
#include "check/unknown_names.h"
#include "front/node_kinds.h"

namespace vesk::check {

TypeWalkContext make_type_walk_context(const FilePasses& file) {
  TypeWalkContext context;
  context.allocator = file.allocator;
  context.arena = file.scratch;
  context.findings = file.findings;
  context.path = file.path;
  context.text_length = file.text_length;
  context.signatures = file.signatures;
  context.signature_map = file.signature_map;
  context.classes = file.classes;
  context.class_table = file.class_map;
  context.anchors = file.anchors;
  context.checker = *file.context;
  context.first_class_row = file.first_class_row;
  context.file_mentions_typehints = file.file_mentions_typehints;
  return context;
}

const SignatureRecord* find_file_signature(const TypeWalkContext& context, std::string_view lowered) {
  if (context.signature_map == nullptr || context.signatures == nullptr) return nullptr;
  const uint32_t* index = context.signature_map->find(lowered);
  if (index == nullptr || *index >= context.signatures->count) return nullptr;
  return &context.signatures->items[*index];
}

const ClassSignature* find_file_class(const TypeWalkContext& context, std::string_view name) {
  if (context.class_table == nullptr || context.classes == nullptr) return nullptr;
  const uint32_t* index = context.class_table->find(name);
  if (index == nullptr || *index >= context.classes->count) return nullptr;
  return &context.classes->items[*index];
}

Err check_type_hints_missing(TypeWalkContext& context, const SourceNode& hint, std::string_view text) {
  if (context.file_mentions_typehints) return Err::Ok;
  if (context.checker.mentions_typehints) {
    return raise_finding_at(*context.findings, context.allocator, Explanation::TypeHintsMissingNote, context.path,
                            hint, {"'", text, " func' needs typehints.zuze, which this file does not load"});
  }
  return raise_finding_at(*context.findings, context.allocator, Explanation::TypeHintsMissingError, context.path, hint,
                          {"'", text, " func' raises Error (R24) \xE2\x80\x94 nothing here loads typehints.zuze"});
}

namespace {

// The parameter names of a function, lowered, as a fresh set in the arena.
Err parameter_names(TypeWalkContext& context, const SourceNode& function, NameSet& names) {
  List<TypedParam> params;
  VESK_TRY(typed_parameters(context.arena, function, params));
  for (uint64_t i = 0; i < params.count; ++i) VESK_TRY(names.add(context.arena, params.items[i].name));
  return Err::Ok;
}

// Step 1: a function outside every class, before the file's first class.
// A parameter list that cannot be made skips the pass.
Err plain_function_pass(TypeWalkContext& context, const SourceNode& function) {
  NameSet known;
  NameSet reported;
  Err result = Err::Ok;
  if (parameter_names(context, function, known) == Err::Ok) {
    result = collect_assigned_locals(context, function, known);
    if (result == Err::Ok) {
      result = check_reads_in_children(context, function, known, context.checker.assigned_globals, reported);
    }
  }
  known.release(context.arena);
  reported.release(context.arena);
  return result;
}

// A piece of a class: a method and the children that follow it up to the
// next method or class definition, as positions among the class's children.
struct Piece {
  uint32_t first = 0;
  uint32_t last = 0;
};

// The children of `node` from `first` to `last`, anonymous tokens included.
template <typename Each>
Err for_children_in(const SourceNode& node, uint32_t first, uint32_t last, Each&& each) {
  uint32_t index = 0;
  for (SourceNode child : all_children(node)) {
    if (index > last) break;
    if (index >= first) VESK_TRY(each(child));
    ++index;
  }
  return Err::Ok;
}

// A parameter list that cannot be made skips the piece.
Err method_piece_pass(TypeWalkContext& context, const SourceNode& klass, const SourceNode& method, Piece piece) {
  NameSet known;
  NameSet reported;
  Err result = Err::Ok;
  if (parameter_names(context, method, known) == Err::Ok) {
    result = for_children_in(klass, piece.first, piece.last,
                             [&](const SourceNode& child) { return collect_assigned_locals(context, child, known); });
    if (result == Err::Ok) {
      result = for_children_in(klass, piece.first, piece.last, [&](const SourceNode& child) {
        return check_reads_in_children(context, child, known, context.checker.assigned_globals, reported);
      });
    }
  }
  known.release(context.arena);
  reported.release(context.arena);
  return result;
}

// Step 2: the methods of a class, each with the statements after it.
Err method_pass(TypeWalkContext& context, const SourceNode& klass) {
  bool saved = context.in_method_pass;
  context.in_method_pass = true;
  // The pieces are found in one pass over the children: a method opens a
  // piece, the next method or class closes it.
  bool open = false;
  Piece piece;
  SourceNode method{};
  uint32_t index = 0;
  Err result = Err::Ok;
  for (SourceNode child : all_children(klass)) {
    NodeKind kind = node_kind(child);
    bool definition = kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition;
    if (open && definition) {
      piece.last = index - 1;
      result = method_piece_pass(context, klass, method, piece);
      if (result != Err::Ok) break;
      open = false;
    }
    if (kind == NodeKind::FunctionDefinition) {
      open = true;
      piece.first = index;
      method = child;
    }
    ++index;
  }
  if (result == Err::Ok && open) {
    piece.last = index - 1;
    result = method_piece_pass(context, klass, method, piece);
  }
  context.in_method_pass = saved;
  return result;
}

// Step 4: the class a class definition makes current.
Err enter_class(TypeWalkContext& context, const SourceNode& klass) {
  SourceNode name = field_child(klass, field_ids().name);
  if (ts_node_is_null(name.node)) return Err::Ok;
  context.current_class = find_file_class(context, node_text(name));
  return Err::Ok;
}

bool hinted_for_conflicts(std::string_view word) {
  return is_numeric_hint(word) || same_name(word, "list") || same_name(word, "string") ||
         same_name(word, "object");
}

// Step 7 at a function definition: its hint words. `hint` is its return
// hint, or the null node.
Err function_hint_steps(TypeWalkContext& context, const SourceNode& function, const SourceNode& hint) {
  List<TypedParam> params;
  VESK_TRY(typed_parameters(context.arena, function, params));
  for (uint64_t i = 0; i < params.count; ++i) {
    if (!params.items[i].type_word.empty()) {
      VESK_TRY(check_type_hint_word(context, function, params.items[i].type_word));
    }
  }
  if (!ts_node_is_null(hint.node)) {
    std::string_view text = node_text(hint);
    VESK_TRY(check_type_hint_word(context, hint, text));
    VESK_TRY(check_type_hints_missing(context, hint, text));
    VESK_TRY(check_return_literals(context, function, function, text));
  }
  for (uint64_t i = 0; i < params.count; ++i) {
    const TypedParam& param = params.items[i];
    if (!param.type_word.empty() && hinted_for_conflicts(param.type_word)) {
      VESK_TRY(check_parameter_reassignments(context, function, function, param));
    }
  }
  return Err::Ok;
}

// How a node hands the method flag to its children.
enum class ChildMode : uint8_t {
  All,    // every child, with the node's flag
  New,    // the named children; the class name and arguments keep the flag, the rest get it
  Brace,  // the named children; the first keeps the flag, the rest get it
  None,   // no child
};

// One level of the walk: what the node's children get, and the class to put
// back when the walk leaves it.
struct Frame {
  const ClassSignature* saved_class;
  bool method_context;
  ChildMode mode;
  uint32_t named_seen;
  // The last two named children entered, for the return hint of a function
  // definition among them (asking the tree for a node's earlier siblings
  // costs a step per sibling).
  TSNode previous;
  TSNode before_previous;
  // The node, its previous sibling and `brace_depth`, and the last of its
  // children met so far (entered or not), for the position of a child.
  TSNode node{};
  TSNode previous_any{};
  uint32_t brace_depth = 0;
  TSNode last_child{};
};

// `brace_depth` of a child of the node whose frame is `parent`.
uint32_t child_brace_depth(const Frame& parent) {
  switch (node_kind(parent.node)) {
    case NodeKind::BraceExpression:
      return 1;
    case NodeKind::SourceFile:
    case NodeKind::FunctionDefinition:
    case NodeKind::ClassDefinition:
      return 0;
    default:
      if (parent.brace_depth == 0 || parent.brace_depth >= kBraceAncestorLimit) return 0;
      return parent.brace_depth + 1;
  }
}

// Steps 1 to 7 at one node; fills the node's frame for its children.
// `before` and `before_that` are the node's two previous named siblings
// (null nodes when there are none).
Err enter_node(TypeWalkContext& context, const SourceNode& n, bool flag, TSNode before, TSNode before_that,
               Frame& frame) {
  NodeKind kind = node_kind(n);
  bool method_context = flag || kind == NodeKind::ClassDefinition;
  frame = Frame{context.current_class, method_context, ChildMode::All, 0, TSNode{}, TSNode{}};
  frame.node = n.node;
  frame.brace_depth = context.brace_depth;

  bool variables = context.checker.variables_closed;
  if (variables && !flag && kind == NodeKind::FunctionDefinition &&
      ts_node_start_point(n.node).row < context.first_class_row) {
    VESK_TRY(plain_function_pass(context, n));
  }
  if (variables && kind == NodeKind::ClassDefinition) VESK_TRY(method_pass(context, n));
  if (kind == NodeKind::FunctionDefinition) VESK_TRY(check_anchor(context, n));
  if (kind == NodeKind::ClassDefinition) VESK_TRY(enter_class(context, n));

  switch (kind) {
    case NodeKind::NewExpression:
      VESK_TRY(check_new_class(context, n));
      frame.mode = ChildMode::New;
      return Err::Ok;
    case NodeKind::BraceExpression:
      frame.mode = ChildMode::Brace;
      return Err::Ok;
    case NodeKind::ClassDefinition:
      VESK_TRY(check_class_parent(context, n));
      break;
    default:
      if (is_check_kind(n, CheckKind::ImportStatement)) VESK_TRY(check_import_package(context, n));
      break;
  }

  if (context.path.size() >= 5 && context.path.substr(context.path.size() - 5) == ".vesk") {
    VESK_TRY(check_number_rules(context, n, kind));
  }
  if (kind == NodeKind::FunctionDefinition) {
    SourceNode hint = ts_node_is_null(before)
                          ? return_type_hint(n)
                          : return_type_hint_after(n, SourceNode{before, n.source}, SourceNode{before_that, n.source});
    VESK_TRY(function_hint_steps(context, n, hint));
  } else if (kind == NodeKind::CallExpression) {
    VESK_TRY(check_call(context, n, method_context));
  }
  return Err::Ok;
}

// Whether the walk enters `child` of a node with `parent`'s frame, and with
// which flag; counts the parent's named children as it goes.
bool child_flag(Frame& parent, const SourceNode& child, bool* flag) {
  switch (parent.mode) {
    case ChildMode::All:
      *flag = parent.method_context;
      return true;
    case ChildMode::None:
      return false;
    case ChildMode::New: {
      if (!ts_node_is_named(child.node)) return false;
      NodeKind kind = node_kind(child);
      bool keeps = kind == NodeKind::Arguments || kind == NodeKind::Identifier ||
                   is_check_kind(child, CheckKind::QualifiedIdentifier);
      *flag = parent.method_context || !keeps;
      return true;
    }
    case ChildMode::Brace:
      if (!ts_node_is_named(child.node)) return false;
      *flag = parent.named_seen++ == 0 ? parent.method_context : true;
      return true;
  }
  return false;
}

// Enters `child` of the node whose frame is `parent` when the frame lets the
// walk in; `*entered` says whether it did.
Err enter_child(TypeWalkContext& context, Frame& parent, const SourceNode& child, bool* entered,
                List<Frame>& stack) {
  bool flag = false;
  TSNode previous_any = parent.last_child;
  parent.last_child = child.node;
  *entered = child_flag(parent, child, &flag);
  if (!*entered) return Err::Ok;
  TSNode before = parent.previous;
  TSNode before_that = parent.before_previous;
  if (ts_node_is_named(child.node)) {
    parent.before_previous = parent.previous;
    parent.previous = child.node;
  }
  context.parent = parent.node;
  context.parent_previous = parent.previous_any;
  context.brace_depth = child_brace_depth(parent);
  Frame frame{};
  VESK_TRY(enter_node(context, child, flag, before, before_that, frame));
  frame.previous_any = previous_any;
  return stack.push(context.allocator, frame) ? Err::Ok : Err::OutOfMemory;
}

}  // namespace

Err type_walker(TypeWalkContext& context, const SourceNode& node, bool method_context) {
  if (ts_node_is_null(node.node)) return Err::Ok;
  List<Frame> stack;
  TSTreeCursor cursor = ts_tree_cursor_new(node.node);
  const ClassSignature* outer_class = context.current_class;
  // Where the first node stands is asked of the tree, once.
  context.parent = ts_node_parent(node.node);
  context.parent_previous = ts_node_is_null(context.parent) ? TSNode{} : ts_node_prev_sibling(context.parent);
  context.brace_depth = brace_expression_depth(node);
  Frame frame{};
  Err result = enter_node(context, node, method_context, TSNode{}, TSNode{}, frame);
  frame.previous_any = ts_node_prev_sibling(node.node);
  if (result == Err::Ok) result = stack.push(context.allocator, frame) ? Err::Ok : Err::OutOfMemory;
  while (result == Err::Ok && stack.count > 0) {
    // Into the first child the top node's frame lets the walk enter.
    bool entered = false;
    if (stack.items[stack.count - 1].mode != ChildMode::None && ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        SourceNode child{ts_tree_cursor_current_node(&cursor), node.source};
        result = enter_child(context, stack.back(), child, &entered, stack);
        if (entered) break;
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
      if (!entered) ts_tree_cursor_goto_parent(&cursor);
    }
    if (entered || result != Err::Ok) continue;
    // Out of the top node, on to its next sibling the parent lets the walk
    // enter, or further out.
    while (result == Err::Ok && stack.count > 0) {
      context.current_class = stack.items[--stack.count].saved_class;
      if (stack.count == 0) break;
      bool found = false;
      while (ts_tree_cursor_goto_next_sibling(&cursor)) {
        SourceNode sibling{ts_tree_cursor_current_node(&cursor), node.source};
        result = enter_child(context, stack.back(), sibling, &found, stack);
        if (found) break;
      }
      if (found) break;
      ts_tree_cursor_goto_parent(&cursor);
    }
  }
  context.current_class = outer_class;
  ts_tree_cursor_delete(&cursor);
  stack.release(context.allocator);
  return result;
}

}  // namespace vesk::check
