// The number rules of ".vesk" files.
//
// Each rule reads the types both sides of an expression show in the source;
// a side that shows none keeps the rule silent. A rule that speaks raises an
// error finding with the run-time error the line would meet.
#include "check/number_rules.h"

#include "check/syntax.h"
#include "compiler/strict/literal_kinds.h"
#include "front/vantra/vantra.h"

namespace vesk::check {

namespace {

constexpr std::string_view kDash = " \xE2\x80\x94 ";  // " — "

bool is_number_letter(uint8_t letter) { return letter == 'd' || letter == 'f' || letter == 'i' || letter == 'n'; }

// The word a message gives a letter.
std::string_view letter_word(uint8_t letter) {
  switch (letter) {
    case 'i':
      return "integer";
    case 'd':
      return "decimal";
    case 'f':
      return "float";
    case 't':
      return "text";
    default:
      return "number";
  }
}

// The node with parentheses around a single expression taken off, however
// many pairs there are.
SourceNode without_parentheses(SourceNode node) {
  while (is_kind(node, NodeKind::ParenthesizedExpression) && ts_node_named_child_count(node.node) == 1) {
    node = source_node_named_child(node, 0);
  }
  return node;
}

// The type letter a name begins with; 0 when it has none.
uint8_t name_letter(std::string_view name) {
  NameLetters letters = parse_name_letters(name);
  return letters.present ? letters.letter : 0;
}

// The type a call answers, by its callee as written.
uint8_t call_letter(const SourceNode& call) {
  SourceNode callee = source_node_named_child(call, 0);
  if (!is_kind(callee, NodeKind::Identifier)) return 0;
  std::string_view name = node_text(callee);
  if (same_name(name, "string")) return 't';
  if (same_name(name, "float")) return 'f';
  if (name == "Integer") return 'i';
  if (name == "Decimal") return 'd';
  return 0;
}

// The operator of a binary or assignment expression: its first anonymous
// child.
std::string_view operator_token(const SourceNode& node) { return first_token_child_type(node); }

// The left and right sides of a node with exactly two named children.
bool two_sides(const SourceNode& node, SourceNode* left, SourceNode* right) {
  if (ts_node_named_child_count(node.node) != 2) return false;
  *left = source_node_named_child(node, 0);
  *right = source_node_named_child(node, 1);
  return true;
}

// The integer of a "number" node: its text without blanks and tabs at either
// end, when that is a decimal integer within 64 bits.
bool integer_of(const SourceNode& number, int64_t* value) {
  std::string_view t = node_text(number);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return decimal_integer_value(t, value);
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

uint64_t greatest_common_divisor(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Whether a / b has a finite decimal expansion: the reduced denominator has
// no prime factor but 2 and 5. `b` is not 0.
bool exact_decimal(int64_t a, int64_t b) {
  uint64_t q = magnitude(b) / greatest_common_divisor(magnitude(a), magnitude(b));
  while (q % 2 == 0) q /= 2;
  while (q % 5 == 0) q /= 5;
  return q == 1;
}

// no-coercion and number-mix; decimal-inexact when neither speaks.
Err binary_rules(TypeWalkContext& context, const SourceNode& node) {
  SourceNode left, right;
  if (!two_sides(node, &left, &right)) return Err::Ok;
  std::string_view op = operator_token(node);
  if (op != "+" && op != "-" && op != "*" && op != "/") return Err::Ok;
  FindingsList& findings = *context.findings;
  uint8_t l = operand_type_letter(left);
  uint8_t r = operand_type_letter(right);
  if (l != 0 && r != 0) {
    constexpr std::string_view kNoCoercion = "Error (NO_COERCION) the moment this line runs";
    constexpr std::string_view kNumberMix = "Error (NUMBER_MIX) the moment this line runs";
    if (l == 't' && is_number_letter(r)) {
      return raise_finding_at(findings, context.allocator, Explanation::NoCoercion, context.path, node,
                              {"text ", op, " ", letter_word(r), kDash, kNoCoercion});
    }
    if (r == 't' && is_number_letter(l)) {
      return raise_finding_at(findings, context.allocator, Explanation::NoCoercion, context.path, node,
                              {letter_word(l), " ", op, " text", kDash, kNoCoercion});
    }
    if (l == 'f' && (r == 'd' || r == 'i')) {
      return raise_finding_at(findings, context.allocator, Explanation::NumberMix, context.path, node,
                              {"float ", op, " ", letter_word(r), kDash, kNumberMix});
    }
    if (r == 'f' && (l == 'i' || l == 'd')) {
      return raise_finding_at(findings, context.allocator, Explanation::NumberMix, context.path, node,
                              {letter_word(l), " ", op, " float", kDash, kNumberMix});
    }
  }
  if (op != "/" || !is_kind(left, NodeKind::Number) || !is_kind(right, NodeKind::Number)) return Err::Ok;
  int64_t a = 0, b = 0;
  if (!integer_of(left, &a) || !integer_of(right, &b) || b == 0 || exact_decimal(a, b)) return Err::Ok;
  return raise_finding_at(findings, context.allocator, Explanation::DecimalInexact, context.path, node,
                          {node_text(node), " has no exact decimal", kDash,
                           "Error (DECIMAL_INEXACT) the moment this line runs"});
}

// index-not-integer.
Err subscript_rules(TypeWalkContext& context, const SourceNode& node) {
  if (ts_node_named_child_count(node.node) < 2) return Err::Ok;
  SourceNode index = source_node_named_child(node, 1);
  uint8_t letter = operand_type_letter(index);
  if (letter != 'd' && letter != 'f') return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::IndexNotInteger, context.path, index,
                          {"the index `", node_text(index), "` is a ", letter_word(letter), kDash,
                           "Error (INDEX_NOT_INTEGER) the moment this line runs"});
}

// type-letter: a quotient given to an i-lettered name.
Err assignment_rules(TypeWalkContext& context, const SourceNode& node) {
  if (ts_node_named_child_count(node.node) < 2 || operator_token(node) != "=") return Err::Ok;
  SourceNode target = source_node_named_child(node, 0);
  if (!is_kind(target, NodeKind::Identifier)) return Err::Ok;
  SourceNode value = without_parentheses(source_node_named_child(node, 1));
  if (!is_kind(value, NodeKind::BinaryExpression) || operator_token(value) != "/") return Err::Ok;
  std::string_view name = node_text(target);
  if (name_letter(name) != 'i') return Err::Ok;
  return write_type_letter_finding(*context.findings, context.allocator, context.path, value, name);
}

}  // namespace

uint8_t operand_type_letter(const SourceNode& operand) {
  SourceNode node = without_parentheses(operand);
  switch (node_kind(node)) {
    case NodeKind::CallExpression:
      return call_letter(node);
    case NodeKind::Identifier: {
      uint8_t letter = name_letter(node_text(node));
      return is_number_letter(letter) || letter == 't' ? letter : 0;
    }
    default: {
      uint8_t kind = literal_kind(node);
      return kind == 'd' || kind == 'f' || kind == 'i' || kind == 't' ? kind : 0;
    }
  }
}

Err write_type_letter_finding(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                              const SourceNode& quotient, std::string_view name) {
  return raise_finding_at(findings, allocator, Explanation::TypeLetter, path, quotient,
                          {"`", name, "` is lettered i, an integer, and is given a quotient, which is a decimal",
                           kDash, "Error (TYPE_LETTER) the moment this line runs"});
}

Err check_number_rules(TypeWalkContext& context, const SourceNode& node, NodeKind kind) {
  switch (kind) {
    case NodeKind::BinaryExpression:
      return binary_rules(context, node);
    case NodeKind::SubscriptExpression:
      return subscript_rules(context, node);
    case NodeKind::AssignmentExpression:
      return assignment_rules(context, node);
    default:
      return Err::Ok;
  }
}

}  // namespace vesk::check
