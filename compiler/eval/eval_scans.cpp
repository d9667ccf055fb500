// The scans that find the values which may reach eval through a variable or
// the items of a list variable.
#include "compiler/eval/eval.h"

#include "compiler/node_util.h"

namespace vesk {

namespace {

// How many terms of `name + a + b + ...` are examined.
constexpr uint32_t kMaxAppendedTerms = 16;

bool is_the_name(const SourceNode& n, Text name) { return is_kind(n, NodeKind::Identifier) && names_equal(node_text(n), name); }

// add(name, v) and insert(name, i, v): the value put into the list.
Err examine_add_or_insert(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& call, Text name) {
  // Named child 0 is the callee, so the argument list is looked for from child 1 on.
  for (uint32_t i_at = 0; SourceNode args : named_children(call)) {
    uint32_t i = i_at++;
    if (i < 1) continue;
    if (!is_kind(args, NodeKind::Arguments) || named_count(args) < 2 || !is_the_name(named(args, 0), name)) continue;
    // The last argument is the value in both forms: index 1 of add(name, v), index 2 of
    // insert(name, i, v).
    VESK_TRY(check_assigned_operand(b, x, named(args, named_count(args) - 1), name));
  }
  return Err::Ok;
}

}  // namespace

Err scan_plain_assignments(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name,
                           uint32_t depth) {
  // Depth 64 is still examined; a node at depth 65 ends its branch with Ok, so the values below it
  // go unseen without an error.
  if (depth > kEvalScanDepth) return Err::Ok;
  if (is_kind(node, NodeKind::AssignmentExpression) && named_count(node) >= 2 && operator_of(node) == "=" &&
      is_the_name(named(node, 0), name) && !is_kind(named(node, 1), NodeKind::Identifier)) {
    VESK_TRY(x.examine(b, named(node, 1), x.context));
  }
  // Children are walked even after a match, so an assignment nested inside the value is met on its
  // own.
  for (SourceNode c : named_children(node)) {
    VESK_TRY(scan_plain_assignments(b, x, c, name, depth + 1));
  }
  return Err::Ok;
}

Err scan_element_assignments(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name,
                             uint32_t depth) {
  if (depth > kEvalScanDepth) return Err::Ok;
  Text type = node_type_name(node);
  if (type == "assignment_expression" && named_count(node) >= 2 && operator_of(node) == "=") {
    SourceNode target = named(node, 0);
    SourceNode value = named(node, 1);
    if (is_kind(target, NodeKind::SubscriptExpression)) {
      // Peels nested subscripts down to their base: name[1][2] becomes name[1], then name, so a
      // value stored in an inner list counts as well.
      SourceNode base = target;
      while (is_kind(base, NodeKind::SubscriptExpression) && named_count(base) >= 1) base = named(base, 0);
      if (is_the_name(base, name)) VESK_TRY(check_assigned_operand(b, x, value, name));
    } else if (is_the_name(target, name) && is_kind(value, NodeKind::ListLiteral)) {
      // Each item is checked by itself; an item that is itself a list literal goes to the examiner
      // whole.
      for (SourceNode c : named_children(value)) {
        VESK_TRY(check_assigned_operand(b, x, c, name));
      }
    }
  } else if (type == "binary_expression" && named_count(node) >= 2 && operator_of(node) == "+") {
    SourceNode terms[kMaxAppendedTerms];
    uint32_t count = 0;
    SourceNode at = node;
    // Sums nest to the left, so name + a + b fills terms with b, then a, and leaves `at` on name.
    // With 17 terms the loop stops short of the name and this node hands on nothing, but the walk
    // below reaches the inner sum of the first 16.
    while (is_kind(at, NodeKind::BinaryExpression) && named_count(at) >= 2 && operator_of(at) == "+" &&
           count < kMaxAppendedTerms) {
      terms[count++] = named(at, 1);
      at = named(at, 0);
    }
    if (is_the_name(at, name)) {
      // The walk below visits the inner sum name + a again, so the examiner can get the same term
      // more than once and must bear repeats.
      for (uint32_t i = 0; i < count; ++i) VESK_TRY(check_assigned_operand(b, x, terms[i], name));
    }
  } else if (type == "call_expression" && named_count(node) >= 2 && is_kind(named(node, 0), NodeKind::Identifier)) {
    Text callee = node_text(named(node, 0));
    if (names_equal(callee, "add") || names_equal(callee, "insert")) {
      VESK_TRY(examine_add_or_insert(b, x, node, name));
    }
  }
  for (SourceNode c : named_children(node)) {
    VESK_TRY(scan_element_assignments(b, x, c, name, depth + 1));
  }
  return Err::Ok;
}

Err check_assigned_operand(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name) {
  // A subscript of any list is passed over, not just one of `name`.
  if (is_the_name(node, name) || is_kind(node, NodeKind::SubscriptExpression)) return Err::Ok;
  return x.examine(b, node, x.context);
}

}  // namespace vesk
