// The type-hint rules.
#include "check/type_hints.h"

#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

namespace {

// The match covers the whole word with ASCII case ignored, so `INT` is found under "int" but
// `integer` is not.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (same_name(word, w)) return true;
  }
  return false;
}

// Whether two nodes are one: the same start and the same kind.
bool same_node(const SourceNode& a, const SourceNode& b) {
  // Comparing the start alone would not do, since a node and its first child can start at the same
  // place; the kind tells them apart.
  TSPoint pa = ts_node_start_point(a.node);
  TSPoint pb = ts_node_start_point(b.node);
  return pa.row == pb.row && pa.column == pb.column && ts_node_symbol(a.node) == ts_node_symbol(b.node);
}

// Visits the named nodes of `function`'s subtree in pre-order, the function
// itself first; `visit` returns whether to go below the node, and the first
// error it reports ends the walk.
template <typename Visit>
Err walk_function(const SourceNode& function, Visit&& visit) {
  Err result = Err::Ok;
  walk_named_tree(function, [&](const SourceNode& n) {
    // Returning false only keeps the walk out of one subtree. After an error the remaining nodes
    // are therefore refused one by one, so that `visit` is not called again and cannot overwrite
    // the error.
    if (result != Err::Ok) return false;
    bool below = true;
    result = visit(n, &below);
    return result == Err::Ok && below;
  });
  return result;
}

}  // namespace

// Hints outside the three classes, such as "char", "boolean" and "void", are not compared with
// literals at all.
bool is_numeric_hint(std::string_view word) {
  return is_one_of(word, {"int", "long", "byte", "short", "float", "double", "number", "signed", "unsigned"});
}
bool is_string_hint(std::string_view word) { return same_name(word, "string"); }
bool is_container_hint(std::string_view word) { return is_one_of(word, {"object", "list"}); }

// Three outcomes: `str` gets the message suggesting "string"; `any` and `var` have an empty
// suggestion and get the second message; a word in neither table, such as a class name, passes
// without a finding.
Err check_type_hint_word(TypeWalkContext& context, const SourceNode& node, std::string_view word) {
  if (word.empty() || is_type_hint_word(word)) return Err::Ok;
  const HintWord* miss = find_near_miss_hint(word);
  if (miss == nullptr) return Err::Ok;
  if (!miss->suggestion.empty()) {
    return raise_finding_at(*context.findings, context.allocator, Explanation::TypeNotAHintDidYouMean, context.path,
                            node,
                            {"'", word, "' is not one of Ziri's type hints \xE2\x80\x94 did you mean '",
                             miss->suggestion, "'?"});
  }
  return raise_finding_at(*context.findings, context.allocator, Explanation::TypeNotAHintAny, context.path, node,
                          {"'", word, "' is not one of Ziri's type hints, and Ziri has no 'any'"});
}

Err check_return_literals(TypeWalkContext& context, const SourceNode& node, const SourceNode& function,
                          std::string_view hint) {
  return walk_function(node, [&](const SourceNode& n, bool* below) -> Err {
    NodeKind kind = node_kind(n);
    // A return inside a nested function or class does not belong to this function. The walk starts
    // at the function itself, so without the `same_node` test it would stop at once.
    if ((kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition) && !same_node(n, function)) {
      *below = false;
      return Err::Ok;
    }
    if (kind != NodeKind::ReturnStatement) return Err::Ok;
    // Only a literal that is itself the returned value is judged; variables and calls are not
    // followed.
    SourceNode value = source_node_named_child(n, 0);
    std::string_view literal;
    // With hint "list", `return 5` is reported as a number; with hint "int", `return "x"` is
    // reported as a string. A string returned under a container hint is not reported.
    if (is_kind(value, NodeKind::Number) && (is_container_hint(hint) || is_string_hint(hint))) {
      literal = "number";
    } else if (is_kind(value, NodeKind::String) && is_numeric_hint(hint)) {
      literal = "string";
    } else {
      return Err::Ok;
    }
    return raise_finding_at(*context.findings, context.allocator, Explanation::TypeReturnMismatch, context.path,
                            value, {"declared '", hint, "', returns a literal ", literal});
  });
}

// Looks at each assignment on its own, without regard to the order in which statements run. An
// empty type word belongs to no hint class, so it raises nothing.
Err check_parameter_reassignments(TypeWalkContext& context, const SourceNode& node, const SourceNode& function,
                                  const TypedParam& parameter) {
  std::string_view type = parameter.type_word;
  return walk_function(node, [&](const SourceNode& n, bool* below) -> Err {
    NodeKind kind = node_kind(n);
    // Brace and `new` expressions are left out as well as nested definitions, so an assignment
    // inside them is not taken for one to the parameter.
    if ((kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition ||
         kind == NodeKind::BraceExpression || kind == NodeKind::NewExpression) &&
        !same_node(n, function)) {
      *below = false;
      return Err::Ok;
    }
    if (kind != NodeKind::AssignmentExpression) return Err::Ok;
    SourceNode target = source_node_named_child(n, 0);
    SourceNode value = source_node_named_child(n, 1);
    // Only a plain identifier can name the parameter, so a member that shares its name does not
    // count. Case is ignored: `Count = "x"` matches the parameter `count`.
    if (!is_kind(target, NodeKind::Identifier) || ts_node_is_null(value.node) ||
        !same_name(node_text(target), parameter.name)) {
      return Err::Ok;
    }
    std::string_view literal;
    // For a parameter declared `string s`, `s = 5` conflicts; for `int n`, `n = "x"` does. Other
    // pairs of hint and literal pass.
    if (is_kind(value, NodeKind::Number) && (is_string_hint(type) || is_container_hint(type))) {
      literal = "number";
    } else if (is_kind(value, NodeKind::String) && is_numeric_hint(type)) {
      literal = "string";
    } else {
      return Err::Ok;
    }
    // The finding is placed at the whole assignment, unlike the return rule, which points at the
    // value.
    return raise_finding_at(*context.findings, context.allocator, Explanation::TypeDeclaredConflictAssignment,
                            context.path, n,
                            {"'", parameter.name, "' is declared '", type, " ", parameter.name,
                             "' and reassigned here to a literal ", literal});
  });
}

}  // namespace vesk::check
