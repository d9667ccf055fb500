// The lint walker's rules about what a body holds on to or hands over: text
// run as code without a validator, globals saved and restored by hand,
// engine handles that no finally releases, memcpy into a string, and class
// methods that take the place of a builtin inside their class.
//
// Every search below a node runs on one tree cursor (walk_below), so a tree
// of any depth is searched in constant C stack.
#include <cstdint>
#include <string_view>

#include "check/lint_rules.h"
#include "check/local_names.h"
#include "check/syntax.h"
#include "front/vantra/vantra.h"

namespace vesk::check {

const std::string_view SHADOWABLE_BUILTINS[24] = {
    "len", "copy",   "left",  "right", "find", "sort",   "type",   "space",  "read",    "write", "list", "add",
    "del", "insert", "lower", "upper", "trim", "substr", "number", "string", "reverse", "max",   "min",  "sum",
};

const std::string_view ENGINE_HANDLE_PREFIX = "fvrengine";

namespace {

// The release words, in the order they are tried.
constexpr std::string_view kReleaseWords[] = {"release", "destroy", "close"};

using Step = WalkStep;

// Visits `root` and then the nodes below it in pre-order; with `named_only`
// the anonymous tokens are neither visited nor searched below.
template <typename Visit>
void search_below(const SourceNode& root, bool named_only, Visit&& visit) {
  if (ts_node_is_null(root.node) || visit(root) != Step::Descend) return;
  walk_below(root, named_only, visit);
}

// The first and second named children; null nodes when there are fewer.
struct FirstTwo {
  SourceNode first;
  SourceNode second;
  uint32_t count = 0;
};

FirstTwo first_two_named(const SourceNode& n) {
  FirstTwo out{SourceNode{TSNode{}, n.source}, SourceNode{TSNode{}, n.source}, 0};
  for (SourceNode child : named_children(n)) {
    if (out.count == 0) out.first = child;
    if (out.count == 1) out.second = child;
    if (++out.count == 2) break;
  }
  return out;
}

// Which of the shadowable builtins `name` is (ASCII case ignored), or -1.
int shadowable_builtin(std::string_view name) {
  for (int i = 0; i < 24; ++i) {
    if (same_name(name, SHADOWABLE_BUILTINS[i])) return i;
  }
  return -1;
}

// Whether a callee's name marks a function that returns an engine handle:
// the prefix, then anything, then "create" or "hold" at the end.
bool is_engine_handle_function(std::string_view name) {
  if (name.size() < 10 || !same_name(name.substr(0, ENGINE_HANDLE_PREFIX.size()), ENGINE_HANDLE_PREFIX)) {
    return false;
  }
  return same_name(name.substr(name.size() - 6), "create") || same_name(name.substr(name.size() - 4), "hold");
}

bool names_a_release(std::string_view callee) {
  for (std::string_view word : kReleaseWords) {
    if (find_keyword_ignoring_case(callee, word)) return true;
  }
  return false;
}

// The body that a call stands in, for the validator search: the body of
// the enclosing function, or of the nearest function defined before it
// among its top-level or class-level siblings; the top-level body (`top`
// set, the list left empty) when there is none.
Err body_of_call(AllocatorRef a, const SourceNode& call, const Ancestors& up, SourceNodeList& body, bool* top) {
  *top = false;
  TSNode current = call.node;
  for (uint64_t i = 0;; ++i) {
    if (node_kind(current) == NodeKind::FunctionDefinition) {
      return function_body_nodes(a, SourceNode{current, call.source}, body);
    }
    TSNode parent = up.at(i);
    if (ts_node_is_null(parent)) break;
    NodeKind k = node_kind(parent);
    if (k == NodeKind::SourceFile || k == NodeKind::ClassDefinition) {
      for (TSNode s = ts_node_prev_named_sibling(current); !ts_node_is_null(s); s = ts_node_prev_named_sibling(s)) {
        NodeKind sk = node_kind(s);
        if (sk == NodeKind::FunctionDefinition) return function_body_nodes(a, SourceNode{s, call.source}, body);
        if (sk == NodeKind::ClassDefinition) break;
      }
      break;
    }
    current = parent;
  }
  *top = true;
  return Err::Ok;
}

// Whether a validator is called anywhere in the top-level body: the root's
// named children other than definitions.
bool top_level_calls_validator(const SourceNode& root, const std::string_view* names, uint64_t count) {
  for (SourceNode child : named_children(root)) {
    NodeKind k = node_kind(child);
    if (k == NodeKind::FunctionDefinition || k == NodeKind::ClassDefinition) continue;
    if (contains_validator_call(child, names, count)) return true;
  }
  return false;
}

// The class a function is a method of: its parent when that is a class, or
// else the nearest class defined before it among its siblings; the null
// node for a plain function.
TSNode class_of_function(TSNode function) {
  TSNode parent = ts_node_parent(function);
  if (node_kind(parent) == NodeKind::ClassDefinition) return parent;
  for (TSNode s = ts_node_prev_named_sibling(function); !ts_node_is_null(s); s = ts_node_prev_named_sibling(s)) {
    if (node_kind(s) == NodeKind::ClassDefinition) return s;
  }
  return TSNode{};
}

// Whether the class assigns `name` among its statements before its first
// method (or, for a class with no method among its children, among the
// statements after it before the next definition).
bool class_assigns(const SourceNode& klass, std::string_view name) {
  bool has_method = false;
  for (SourceNode child : named_children(klass)) {
    if (is_kind(child, NodeKind::FunctionDefinition)) {
      has_method = true;
      break;
    }
    if (is_assignment_statement_to(child, name)) return true;
  }
  if (has_method) return false;
  for (TSNode s = ts_node_next_named_sibling(klass.node); !ts_node_is_null(s); s = ts_node_next_named_sibling(s)) {
    NodeKind k = node_kind(s);
    if (k == NodeKind::FunctionDefinition || k == NodeKind::ClassDefinition) break;
    if (is_assignment_statement_to(SourceNode{s, klass.source}, name)) return true;
  }
  return false;
}

// The function's body and the plain assignments in it, released together.
}  // namespace

Err check_global_restored_by_hand(LintContext& context, const BodyAssignments& found) {
  // Pre-order meets the copies in ascending order of their start bytes (two
  // copies never start at one byte: a copy's first child is an identifier),
  // so the copies list is already the candidates' order.
  const SourceNodeList& copies = found.copies;
  for (uint64_t i = 0; i < copies.count; ++i) {
    const SourceNode& save = copies.items[i];
    FirstTwo sides = first_two_named(save);
    std::string_view local = node_text(sides.first);
    std::string_view global = node_text(sides.second);
    if (local.empty() || local[0] == '$' || local[0] == '@') continue;
    if (global.size() < 2 || global[0] != '$') continue;
    uint32_t save_start = ts_node_start_byte(save.node);
    const SourceNode* cited = nullptr;
    bool in_catch = false;
    bool in_finally = false;
    for (uint64_t j = 0; j < copies.count && !in_finally; ++j) {
      const SourceNode& back = copies.items[j];
      if (ts_node_start_byte(back.node) <= save_start) continue;
      FirstTwo back_sides = first_two_named(back);
      if (!same_name(node_text(back_sides.first), global) || !same_name(node_text(back_sides.second), local)) continue;
      if (cited == nullptr) cited = &back;
      in_catch = in_catch || is_inside_kind(back, NodeKind::CatchClause);
      in_finally = is_inside_kind(back, NodeKind::FinallyClause);
    }
    if (cited == nullptr || in_finally) continue;
    char line_text[24];
    std::string_view line = unsigned_decimal(uint64_t(ts_node_start_point(cited->node).row) + 1, line_text);
    if (in_catch) {
      VESK_TRY(raise_finding_at(*context.findings, context.allocator, Explanation::GlobalRestoredByHandInCatch,
                                context.file, save,
                                {global, " is saved in ", local, " here and written back by hand at line ", line,
                                 ", in a catch too -- `within ", global, " = ...` is this shape, written once"}));
    } else {
      VESK_TRY(raise_finding_at(*context.findings, context.allocator, Explanation::GlobalRestoredByHandRaiseBetween,
                                context.file, save,
                                {global, " is saved in ", local, " here and written back by hand at line ", line,
                                 ", and a raise between leaves it set -- write `within ", global, " = ...`"}));
    }
  }
  return Err::Ok;
}

Err check_handle_held_across_raise(LintContext& context, const SourceNode& function, const BodyAssignments& found) {
  const SourceNodeList& calls = found.call_results;
  if (calls.count == 0) return Err::Ok;
  // Looked for at the first handle only: it searches the siblings before
  // the function.
  SourceNode klass{TSNode{}, function.source};
  bool klass_known = false;
  for (uint64_t i = 0; i < calls.count; ++i) {
    const SourceNode& assignment = calls.items[i];
    FirstTwo sides = first_two_named(assignment);
    std::string_view local = node_text(sides.first);
    if (local.empty() || local[0] == '$' || local[0] == '@') continue;
    if (!is_kind(sides.second, NodeKind::CallExpression)) continue;
    std::string_view callee = callee_name(sides.second);
    if (!is_engine_handle_function(callee)) continue;
    if (!klass_known) {
      klass.node = class_of_function(function.node);
      klass_known = true;
    }
    if (!ts_node_is_null(klass.node) && class_assigns(klass, local)) continue;
    bool kept = false;
    for (uint64_t b = 0; b < found.body.count && !kept; ++b) {
      kept = returns_name(found.body.items[b], local) || released_in_finally(found.body.items[b], local);
    }
    if (kept) continue;
    VESK_TRY(raise_finding_at(*context.findings, context.allocator, Explanation::HandleHeldAcrossRaise, context.file,
                              assignment,
                              {local, " holds an engine handle from ", callee,
                               "() and no finally releases it -- a raise between leaves it held"}));
  }
  return Err::Ok;
}


// ---- text run as code --------------------------------------------------------

bool is_literal_text(const SourceNode& node) {
  NodeKind kind = node_kind(node);
  if (kind == NodeKind::String) return true;
  if (kind != NodeKind::BinaryExpression) return false;
  // Every binary expression met below through its operands must join only
  // literals, comments and further such expressions, with "+" alone and at
  // least once.
  bool literal = true;
  search_below(node, false, [&](const SourceNode& n) {
    if (!is_kind(n, NodeKind::BinaryExpression)) return Step::Skip;
    bool plus = false;
    for (SourceNode child : all_children(n)) {
      bool passes = false;
      if (!ts_node_is_named(child.node)) {
        passes = check_kind(child.node) == CheckKind::PlusToken;
        plus = plus || passes;
      } else {
        NodeKind k = node_kind(child);
        passes = k == NodeKind::Comment || k == NodeKind::String || k == NodeKind::BinaryExpression;
      }
      if (!passes) {
        literal = false;
        return Step::Stop;
      }
    }
    if (!plus) {
      literal = false;
      return Step::Stop;
    }
    return Step::Descend;
  });
  return literal;
}

bool contains_validator_call(const SourceNode& node, const std::string_view* names, uint64_t count) {
  bool found = false;
  search_below(node, true, [&](const SourceNode& n) {
    if (is_kind(n, NodeKind::CallExpression)) {
      std::string_view callee = callee_name(n);
      for (uint64_t i = 0; i < count && !callee.empty(); ++i) {
        if (same_name(callee, names[i])) {
          found = true;
          return Step::Stop;
        }
      }
    }
    return Step::Descend;
  });
  return found;
}

Err check_text_run_as_code(LintContext& context, const SourceNode& call, const Ancestors& up) {
  if (!same_name(callee_name(call), "eval")) return Err::Ok;
  SourceNode argument = call_argument(call, 0);
  if (ts_node_is_null(argument.node) || is_literal_text(argument)) return Err::Ok;
  if (context.validator_count > 0) {
    SourceNodeList body;
    bool top = false;
    Err result = body_of_call(context.allocator, call, up, body, &top);
    bool validated = false;
    if (result == Err::Ok && top) {
      SourceNode root{up.count > 0 ? up.path[0] : call.node, call.source};
      validated = top_level_calls_validator(root, context.validators, context.validator_count);
    }
    for (uint64_t i = 0; result == Err::Ok && i < body.count && !validated; ++i) {
      validated = contains_validator_call(body.items[i], context.validators, context.validator_count);
    }
    release_source_node_list(context.allocator, body);
    VESK_TRY(result);
    if (validated) return Err::Ok;
  }
  return raise_finding_at(
      *context.findings, context.allocator, Explanation::TextRunAsCode, context.file, call,
      {"eval() runs text that is not a literal, and nothing in this body passed it to a validator"});
}

// ---- globals restored by hand and handles held across a raise ----------------

Err collect_plain_assignments(AllocatorRef a, const SourceNode& node, SourceNodeList& copies,
                              SourceNodeList& call_results) {
  Err result = Err::Ok;
  search_below(node, true, [&](const SourceNode& n) {
    if (!is_kind(n, NodeKind::AssignmentExpression)) return Step::Descend;
    FirstTwo sides = first_two_named(n);
    if (sides.count < 2 || !is_kind(sides.first, NodeKind::Identifier)) return Step::Descend;
    bool plain = false;
    for (SourceNode child : all_children(n)) {
      if (node_kind(child) == NodeKind::Equals) {
        plain = true;
        break;
      }
    }
    if (!plain) return Step::Descend;
    NodeKind value = node_kind(sides.second);
    if (value == NodeKind::Identifier) {
      result = append_source_node(a, copies, n);
    } else if (value == NodeKind::CallExpression) {
      result = append_source_node(a, call_results, n);
    }
    return result == Err::Ok ? Step::Descend : Step::Stop;
  });
  return result;
}

void BodyAssignments::release(AllocatorRef a) {
  release_source_node_list(a, body);
  release_source_node_list(a, copies);
  release_source_node_list(a, call_results);
}

Err collect_body_assignments(AllocatorRef a, const SourceNode& function, BodyAssignments& out) {
  VESK_TRY(function_body_nodes(a, function, out.body));
  for (uint64_t i = 0; i < out.body.count; ++i) {
    VESK_TRY(collect_plain_assignments(a, out.body.items[i], out.copies, out.call_results));
  }
  return Err::Ok;
}

bool returns_name(const SourceNode& node, std::string_view name) {
  bool found = false;
  search_below(node, true, [&](const SourceNode& n) {
    if (is_kind(n, NodeKind::ReturnStatement)) {
      FirstTwo value = first_two_named(n);
      if (value.count > 0 && is_kind(value.first, NodeKind::Identifier) && same_name(node_text(value.first), name)) {
        found = true;
        return Step::Stop;
      }
    }
    return Step::Descend;
  });
  return found;
}

bool released_in_finally(const SourceNode& node, std::string_view name) {
  bool found = false;
  search_below(node, true, [&](const SourceNode& n) {
    if (!is_kind(n, NodeKind::CallExpression) || !names_a_release(callee_name(n))) return Step::Descend;
    bool passed = false;
    for (SourceNode child : all_children(n)) {
      if (!is_kind(child, NodeKind::Arguments)) continue;
      for (SourceNode argument : named_children(child)) {
        if (is_kind(argument, NodeKind::Identifier) && same_name(node_text(argument), name)) {
          passed = true;
          break;
        }
      }
      break;
    }
    // The climb to the enclosing clause comes last: it costs the most.
    if (passed && is_inside_kind(n, NodeKind::FinallyClause)) {
      found = true;
      return Step::Stop;
    }
    return Step::Descend;
  });
  return found;
}

bool is_assignment_statement_to(const SourceNode& node, std::string_view name) {
  if (!is_kind(node, NodeKind::ExpressionStatement)) return false;
  FirstTwo statement = first_two_named(node);
  if (statement.count == 0 || !is_kind(statement.first, NodeKind::AssignmentExpression)) return false;
  FirstTwo assignment = first_two_named(statement.first);
  return assignment.count > 0 && is_kind(assignment.first, NodeKind::Identifier) &&
         same_name(node_text(assignment.first), name);
}

// ---- memcpy into text, methods that shadow builtins ---------------------------

Err raise_memcpy_string_dest(FindingsList& findings, AllocatorRef a, std::string_view file,
                             const SourceNode& destination, std::string_view text) {
  return raise_finding_at(findings, a, Explanation::MemcpyStringDest, file, destination,
                          {"memcpy() into '", text, "' does nothing — it holds a string, not a pointer"});
}

Err make_shadow_index(LintContext& context, const SourceNode& node, ShadowIndex& index) {
  const FieldIds& fields = field_ids();
  Err result = Err::Ok;
  search_below(SourceNode{ts_tree_root_node(node.node.tree), node.source}, false, [&](const SourceNode& n) {
    if (is_kind(n, NodeKind::FunctionDefinition)) {
      int builtin = shadowable_builtin(node_text(field_child(n, fields.name)));
      if (builtin < 0) return Step::Descend;
      SourceNode list = field_child(n, fields.parameters);
      uint32_t parameters = ts_node_is_null(list.node) ? 0 : ts_node_named_child_count(list.node);
      ShadowIndex::Definition definition{ts_node_start_byte(n.node), parameters, uint8_t(builtin)};
      if (!index.definitions.push(context.allocator, definition)) result = Err::OutOfMemory;
    } else if (is_kind(n, NodeKind::CallExpression)) {
      std::string_view callee = callee_name(n);
      int builtin = shadowable_builtin(callee);
      if (builtin < 0) return Step::Descend;
      uint32_t arguments = 0;
      for (SourceNode child : all_children(n)) {
        if (!is_kind(child, NodeKind::Arguments)) continue;
        arguments = ts_node_named_child_count(child.node);
        break;
      }
      if (!index.calls.push(context.allocator, ShadowIndex::Call{n.node, callee, arguments, uint8_t(builtin)})) {
        result = Err::OutOfMemory;
      }
    }
    return result == Err::Ok ? Step::Descend : Step::Stop;
  });
  return result;
}

void release_shadow_index(AllocatorRef a, ShadowIndex& index) {
  index.calls.release(a);
  index.definitions.release(a);
}

namespace {

// The first entry of `list` (in start-byte order) that starts at `start` or
// later.
template <typename Entry, typename StartOf>
uint64_t first_from(const List<Entry>& list, uint32_t start, StartOf start_of) {
  uint64_t low = 0;
  uint64_t high = list.count;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (start_of(list[middle]) < start) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

void collect_shadowing_methods(const ShadowIndex& index, const SourceNode& klass, ShadowingMethods& methods) {
  const uint32_t start = ts_node_start_byte(klass.node);
  const uint32_t end = ts_node_end_byte(klass.node);
  auto start_of = [](const ShadowIndex::Definition& d) { return d.start; };
  for (uint64_t i = first_from(index.definitions, start, start_of); i < index.definitions.count; ++i) {
    const ShadowIndex::Definition& definition = index.definitions[i];
    if (definition.start >= end) break;
    if (methods.defined[definition.builtin]) continue;  // the first definition of a name wins
    methods.defined[definition.builtin] = true;
    methods.parameters[definition.builtin] = definition.parameters;
    methods.any = true;
  }
}

Err check_shadowed_builtin_calls(LintContext& context, const SourceNode& klass, const ShadowingMethods& methods) {
  if (!methods.any) return Err::Ok;
  const ShadowIndex& index = context.shadow_index;
  const uint32_t start = ts_node_start_byte(klass.node);
  const uint32_t end = ts_node_end_byte(klass.node);
  auto start_of = [](const ShadowIndex::Call& c) { return ts_node_start_byte(c.node); };
  for (uint64_t i = first_from(index.calls, start, start_of); i < index.calls.count; ++i) {
    const ShadowIndex::Call& call = index.calls[i];
    if (ts_node_start_byte(call.node) >= end) break;
    if (!methods.defined[call.builtin] || call.arguments == methods.parameters[call.builtin]) continue;
    char parameter_text[24];
    char argument_text[24];
    VESK_TRY(raise_finding_at(
        *context.findings, context.allocator, Explanation::MethodShadowsBuiltin, context.file,
        SourceNode{call.node, klass.source},
        {call.callee, "() here resolves to this class's own method '", call.callee, "' (",
         unsigned_decimal(methods.parameters[call.builtin], parameter_text),
         " parameter(s)), not the builtin — called with ", unsigned_decimal(call.arguments, argument_text)}));
  }
  return Err::Ok;
}

}  // namespace vesk::check
