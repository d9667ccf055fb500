// The uninitialized-variable rule.
//
// The read walk is one pre-order pass with a tree cursor. Each level the walk
// enters has a frame on a heap stack: the node, and how its children are
// read (the policy of the node's kind, with the little state a policy keeps).
// The frames are also the read's nearest ancestors, so the questions a read
// asks about its parent and the functions around it cost a step per level;
// above the walk's root the tree's own parent links are followed.
#include "check/uninitialized.h"

#include "check/findings.h"
#include "check/syntax.h"
#include "compiler/list.h"
#include "front/node_kinds.h"
#include "front/vantra/vantra.h"

namespace vesk::check {

namespace {

// The fifteen names Ziri predefines, lowered.
constexpr std::string_view kBuiltinGlobalNames[] = {
    "this",
    "true",
    "false",
    "nl",
    "null",
    "sysargv",
    "stdin",
    "stdout",
    "stderr",
    "tab",
    "cr",
    "ccatcherror",
    "zuze_gettemp_var",
    "zuze_settemp_var",
    "zuzeoptionalfunctions",
};

// How far out a read looks for a braced function of its own name.
constexpr uint32_t kAncestorLimit = 256;

constexpr std::string_view kMessageTail = " is read here, and nothing anywhere assigns it -- ";

// The three name sets of one body.
struct BodySets {
  const NameSet& known;
  const NameSet* main_scope;
  NameSet& reported;
};

// How the children of an entered node are read.
enum class Policy : uint8_t {
  Reads,        // each child by its kind
  AfterCallee,  // a call: the children after the callee, each read below itself
  Arguments,    // `new`: the arguments, read below themselves; the class name is
                // no read
  Object,       // a member expression: its object; the member name is no read
  Target,       // an assignment, loop, give or ++/--: what follows the target
};

struct Frame {
  TSNode node;
  Policy policy;
  uint32_t index;  // children of the node seen so far
  bool passed;     // Target: the target has been passed
};

// What the walk does with one child.
enum class Step : uint8_t { Skip, Read, Enter };

struct Action {
  Step step;
  Policy policy;  // for Enter
};

constexpr Action kSkip{Step::Skip, Policy::Reads};
constexpr Action kRead{Step::Read, Policy::Reads};
constexpr Action enter(Policy policy) { return Action{Step::Enter, policy}; }

bool is_target_kind(NodeKind kind) {
  return kind == NodeKind::AssignmentExpression || kind == NodeKind::ForStatement || kind == NodeKind::GiveStatement ||
         kind == NodeKind::PostfixExpression;
}

// `check_reads` on a node, as the step the walk takes.
Action by_kind(const SourceNode& node) {
  NodeKind kind = node_kind(node);
  switch (kind) {
    case NodeKind::ParamList:
    case NodeKind::BraceExpression:
    case NodeKind::ClassDefinition:
    case NodeKind::AnonymousFunction:
    case NodeKind::FunctionDefinition:
    case NodeKind::Symbol:
      return kSkip;
    case NodeKind::CallExpression:
      return enter(Policy::AfterCallee);
    case NodeKind::NewExpression:
      return enter(Policy::Arguments);
    case NodeKind::MemberExpression:
      return enter(Policy::Object);
    case NodeKind::Identifier:
      return kRead;
    default:
      if (is_target_kind(kind)) return enter(Policy::Target);
      if (is_check_kind(node, CheckKind::QualifiedIdentifier)) return kSkip;
      return enter(Policy::Reads);
  }
}

// The step for the next child of the frame's node; counts the child.
Action next_action(Frame& frame, const SourceNode& child) {
  uint32_t index = frame.index++;
  switch (frame.policy) {
    case Policy::Reads:
      return by_kind(child);
    case Policy::AfterCallee:
      return index == 0 ? kSkip : enter(Policy::Reads);
    case Policy::Arguments:
      return ts_node_is_named(child.node) && is_kind(child, NodeKind::Arguments) ? enter(Policy::Reads) : kSkip;
    case Policy::Object:
      // A chained object (`a.b.c`, `f().x`) is read by its own kind, so a
      // member name or a callee inside it is no read either.
      if (index != 0) return kSkip;
      return is_kind(child, NodeKind::Identifier) ? kRead : by_kind(child);
    case Policy::Target: {
      if (frame.passed) return by_kind(child);
      NodeKind kind = node_kind(child);
      if (kind == NodeKind::Identifier) {
        frame.passed = true;
        return kSkip;
      }
      // A member or subscript target reads its object, its index and (for a
      // subscript) the indexed variable, which its own walk reaches first.
      if (kind == NodeKind::MemberExpression || kind == NodeKind::SubscriptExpression) frame.passed = true;
      return by_kind(child);
    }
  }
  return kSkip;
}

// The ancestors of a read, innermost first: the frames the walk entered,
// then the parents of `base` (the walk's root) up to the tree's root.
class AncestorClimb {
 public:
  AncestorClimb(const Frame* frames, uint64_t count, const SourceNode& base)
      : frames_(frames), left_(count), current_(base) {}
  // The next ancestor outward; the null node past the root.
  SourceNode next() {
    if (left_ > 0) return SourceNode{frames_[--left_].node, current_.source};
    if (!ts_node_is_null(current_.node)) current_ = node_parent_with_source(current_);
    return current_;
  }

 private:
  const Frame* frames_;
  uint64_t left_;
  SourceNode current_;
};

// A function definition written with braces whose name is `text`.
bool braced_function_named(const SourceNode& node, std::string_view text) {
  if (!is_kind(node, NodeKind::FunctionDefinition)) return false;
  bool braces = false;
  for (SourceNode child : all_children(node)) {
    if (is_check_kind(child, CheckKind::OpenBrace)) {
      braces = true;
      break;
    }
  }
  if (!braces) return false;
  SourceNode name = field_child(node, field_ids().name);
  return !ts_node_is_null(name.node) && same_name(node_text(name), text);
}

// Whether the read's place explains it: the name of a definition, the word
// `within` or `using` standing alone in a `try`, or the name of a braced
// function around it.
bool explained_by_place(std::string_view text, AncestorClimb& climb) {
  SourceNode parent = climb.next();
  if (is_kind(parent, NodeKind::FunctionDefinition) || is_kind(parent, NodeKind::ClassDefinition)) return true;
  SourceNode above = climb.next();
  if (!ts_node_is_null(match_within_using(parent).node) && is_check_kind(above, CheckKind::TryStatement)) {
    return true;
  }
  // The parent counts as the first of the ancestors looked at; it is no
  // function definition.
  uint32_t seen = 1;
  for (SourceNode n = above; !ts_node_is_null(n.node) && seen < kAncestorLimit; n = climb.next(), ++seen) {
    if (braced_function_named(n, text)) return true;
  }
  return false;
}

Err judge_read(TypeWalkContext& context, const SourceNode& identifier, AncestorClimb& climb, BodySets& sets) {
  std::string_view text = node_text(identifier);
  if (context.in_method_pass && (text.empty() || text[0] != '$')) return Err::Ok;
  // The sets fold the name as they look it up. The tests that need no
  // memory come first; their order does not change the verdict.
  if (sets.known.contains(text)) return Err::Ok;
  if (sets.main_scope != nullptr && sets.main_scope->contains(text)) return Err::Ok;
  if (sets.reported.contains(text)) return Err::Ok;
  bool builtin = false;
  for (std::string_view name : kBuiltinGlobalNames) builtin = builtin || same_name(text, name);
  if (builtin) return Err::Ok;
  if (explained_by_place(text, climb)) return Err::Ok;
  bool ok = false;
  std::string_view key = lowered_copy(context.arena, text, &ok);
  if (!ok) return Err::Ok;  // not reported when its key cannot be made
  Err added = sets.reported.add(context.arena, key);
  if (!key.empty()) context.arena.free(const_cast<char*>(key.data()), key.size(), 0);
  VESK_TRY(added);
  return write_uninitialized_finding(context, identifier, text);
}

// Reads the children of `root` under `policy`, with one cursor and a frame
// per entered level.
Err walk_reads(TypeWalkContext& context, const SourceNode& root, Policy policy, BodySets& sets) {
  if (ts_node_is_null(root.node) || ts_node_child_count(root.node) == 0) return Err::Ok;
  List<Frame> frames;
  if (!frames.push(context.allocator, Frame{root.node, policy, 0, false})) return Err::OutOfMemory;
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  ts_tree_cursor_goto_first_child(&cursor);
  Err result = Err::Ok;
  while (result == Err::Ok) {
    SourceNode child{ts_tree_cursor_current_node(&cursor), root.source};
    Action action = next_action(frames.back(), child);
    if (action.step == Step::Read) {
      AncestorClimb climb(frames.items, frames.count, root);
      result = judge_read(context, child, climb, sets);
    } else if (action.step == Step::Enter && ts_node_child_count(child.node) > 0) {
      if (!frames.push(context.allocator, Frame{child.node, action.policy, 0, false})) {
        result = Err::OutOfMemory;
      } else {
        ts_tree_cursor_goto_first_child(&cursor);
      }
      continue;
    }
    // On to the next sibling, or out of the levels that have no more.
    bool more = true;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (frames.count == 1) {
        more = false;
        break;
      }
      ts_tree_cursor_goto_parent(&cursor);
      --frames.count;
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  frames.release(context.allocator);
  return result;
}

bool is_skipped_for_assignments(NodeKind kind) {
  return kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition ||
         kind == NodeKind::AnonymousFunction || kind == NodeKind::BraceExpression;
}

}  // namespace

Err collect_assigned_locals(TypeWalkContext& context, const SourceNode& node, NameSet& known) {
  walk_below(node, false, [&](const SourceNode& child) {
    NodeKind kind = node_kind(child);
    if (is_target_kind(kind) || kind == NodeKind::CatchClause) {
      SourceNode target = source_node_named_child(child, 0);
      // A name whose copy cannot be made is left out.
      if (is_kind(target, NodeKind::Identifier)) (void)known.add(context.arena, node_text(target));
    }
    return is_skipped_for_assignments(kind) ? WalkStep::Skip : WalkStep::Descend;
  });
  return Err::Ok;
}

Err check_reads_in_children(TypeWalkContext& context, const SourceNode& node, const NameSet& known,
                            const NameSet* main_scope, NameSet& reported) {
  BodySets sets{known, main_scope, reported};
  return walk_reads(context, node, Policy::Reads, sets);
}

Err check_reads(TypeWalkContext& context, const SourceNode& node, const NameSet& known, const NameSet* main_scope,
                NameSet& reported) {
  if (ts_node_is_null(node.node)) return Err::Ok;
  BodySets sets{known, main_scope, reported};
  Action action = by_kind(node);
  if (action.step == Step::Read) {
    AncestorClimb climb(nullptr, 0, node);
    return judge_read(context, node, climb, sets);
  }
  return action.step == Step::Enter ? walk_reads(context, node, action.policy, sets) : Err::Ok;
}

Err check_uninitialized_variable(TypeWalkContext& context, const SourceNode& identifier, const NameSet& known,
                                 const NameSet* main_scope, NameSet& reported) {
  if (ts_node_is_null(identifier.node)) return Err::Ok;
  BodySets sets{known, main_scope, reported};
  AncestorClimb climb(nullptr, 0, identifier);
  return judge_read(context, identifier, climb, sets);
}

Err write_uninitialized_finding(TypeWalkContext& context, const SourceNode& identifier, std::string_view text) {
  if (context.checker.closed_option) {
    return raise_finding_at(*context.findings, context.allocator, Explanation::UninitializedVariableClosed,
                            context.path, identifier, {text, kMessageTail, "checked closed"});
  }
  return raise_finding_at(*context.findings, context.allocator, Explanation::UninitializedVariable, context.path,
                          identifier, {text, kMessageTail, "Error (R24) the moment this line runs"});
}

bool is_builtin_global(std::string_view key) {
  for (std::string_view name : kBuiltinGlobalNames) {
    if (key == name) return true;
  }
  return false;
}

}  // namespace vesk::check
