// The static kinds of expressions: what kind of value an expression gives
// and what kind of items the list it gives holds, answered from the syntax
// tree and the kinds recorded for the locals, without compiling anything.
#include <cstdint>
#include <initializer_list>

#include "compiler/function_tables.h"
#include "compiler/kinds/kinds.h"
#include "compiler/list.h"
#include "compiler/node_util.h"

namespace vesk {

namespace {

// Finds the kind of an expression by recursion over its syntax tree. One function picks a rule by
// node type for the value, a second does the same for the items of a list, and both read the kinds
// recorded for locals; calls also read the recorded return kinds. Besides the definite kinds there
// are two open answers: mixed, which is final, and unknown (0), which means not learnt yet. No
// kind is recorded here, so repeated questions change their answer only when the caller has
// updated the records or left the learning phase. A node type without a rule gives mixed.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A 64-bit decimal integer: optional sign, digits, "_" only between digits.
bool is_integer_literal(Text t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  unsigned __int128 v = 0;
  bool digit_before = false;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    // An underscore needs a digit on both sides: `1_000` passes, while `_1`, `1__0` and `1_` are
    // refused.
    if (c == '_') {
      if (!digit_before || i + 1 >= t.size()) return false;
      digit_before = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
    // Leaving as soon as the value exceeds 2^64 keeps the next multiplication by ten far inside
    // 128 bits, however long the literal is. The exact range is tested after the loop.
    if (v > (unsigned __int128)1 << 64) return false;
    digit_before = true;
    any = true;
  }
  if (!any || !digit_before) return false;
  // The negative range reaches one further than the positive: -9223372036854775808 is accepted,
  // the same digits without the sign are not.
  unsigned __int128 limit = negative ? (unsigned __int128)1 << 63 : ((unsigned __int128)1 << 63) - 1;
  return v <= limit;
}

const LocalRecord* newest_local(const FunctionRecord& f, Text name) {
  // Searching from the end makes the record added last win when several locals share a name.
  for (uint64_t i = f.locals.count; i-- > 0;) {
    if (names_equal(f.locals[i].name, name)) return &f.locals[i];
  }
  return nullptr;
}

// While the scan is still learning, an unknown operand waits (0); at every
// other time it may be anything.
uint8_t operand_kind(const ProgramBuilder& b, uint8_t k) { return (k == 0 && !kinds_optimistic(b)) ? uint8_t(kKindMixed) : k; }

SourceNode arguments_of(const SourceNode& call) {
  uint32_t i = 0;
  for (SourceNode c : named_children(call)) {
    // The first child is the callee and is passed over whatever its kind is.
    if (i++ > 0 && is_kind(c, NodeKind::Arguments)) return c;
  }
  return SourceNode{};
}

uint32_t argument_count(const SourceNode& args) {
  uint32_t n = 0;
  // A comment between the arguments is a named child of the tree too and must not count as an
  // argument.
  for (SourceNode c : named_children(args)) n += is_kind(c, NodeKind::Comment) ? 0 : 1;
  return n;
}

uint8_t kind_at(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth);
uint8_t elements_at(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth);

bool name_in(Text name, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (names_equal(name, w)) return true;
  }
  return false;
}

// Inside a method a bare call goes to a method of the object's class when
// one has that name, whatever function or builtin the name also names. Any
// method of that name, in any class, makes the answer unknown.
bool may_call_own_method(const ProgramBuilder& b, const FunctionRecord& f, Text name) {
  if (!f.is_method()) return false;
  for (const FunctionRecord& g : b.functions) {
    if (g.is_method() && names_equal(g.name, name)) return true;
  }
  return false;
}

uint8_t call_kind(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n) {
  SourceNode callee = named(n, 0);
  // Inside the statements of a brace block a bare name may belong to the block's object, so
  // neither a program function nor a builtin can be assumed.
  if (is_inside_brace_block(n) && is_kind(callee, NodeKind::Identifier)) return kKindMixed;
  if (!is_kind(callee, NodeKind::Identifier)) return kKindMixed;
  Text name = node_text(callee);
  if (may_call_own_method(b, f, name)) return kKindMixed;
  // A function of the program hides a builtin of the same name.
  Optional<uint32_t> g = find_program_function(b, name);
  if (g.present) {
    if (b.admission_compile) return kKindMixed;
    uint8_t k = kind_state(b.functions[g.value].return_kind) & 7;
    // A function whose return kind is not learnt yet, such as one that returns its own result,
    // answers unknown while the scan is learning and mixed afterwards.
    return operand_kind(b, k);
  }
  if (name_in(name, {"list", "newlist"})) return kKindList;
  if (name_in(name, {"char", "lower", "upper", "trim", "left", "right", "copy", "string"})) return kKindText;
  if (name_in(name, {"fabs", "max", "min", "number", "islist", "isstring", "isnumber", "isnull", "ascii", "len",
                     "floor"})) {
    return kKindNumber;
  }
  return kKindMixed;
}

uint8_t subscript_kind(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth) {
  SourceNode object = named(n, 0);
  if (!is_kind(object, NodeKind::Identifier)) return kKindMixed;
  const LocalRecord* local = newest_local(f, node_text(object));
  if (local == nullptr) return kKindMixed;
  // The index must be proven a number; an unknown or mixed one counts as not being a number.
  bool number_index = named_count(n) >= 2 && kind_at(b, f, named(n, 1), depth + 1) == kKindNumber;
  uint8_t element = kind_state(local->element_kind) & 7;
  switch (kind_state(local->kind) & 7) {
    case kKindUnknown: return kKindUnknown;
    case kKindList:
      if (number_index) return element;
      // Without a proven number index the answer is text or mixed, never simply the item kind.
      // Text items and items not learnt yet give text, while a list of numbers gives mixed.
      return (element == kKindText || element == kKindUnknown) ? kKindText : kKindMixed;
    case kKindText: return kKindText;
    default: return kKindMixed;
  }
}

uint8_t binary_kind(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth) {
  Text op = operator_of(n);
  if (op == ":") return kKindList;
  if (op == "=" && named_count(n) >= 2 && is_kind(named(n, 0), NodeKind::Symbol)) return kKindList;
  if (op == "/") return kKindUnknown;
  uint8_t l = operand_kind(b, kind_at(b, f, named(n, 0), depth + 1));
  // A missing right operand counts as unknown and does not make the result mixed.
  uint8_t r = named_count(n) >= 2 ? operand_kind(b, kind_at(b, f, named(n, 1), depth + 1)) : 0;
  if (op == "+") {
    if (r == kKindMixed) return kKindMixed;
    // The left operand decides the result of `+`: text + number is text and list + number is a
    // list. The reverse does not hold, as number + text is mixed.
    switch (l) {
      case kKindList: return kKindList;
      case kKindText: return kKindText;
      case kKindNumber: return r == kKindText ? kKindMixed : kKindNumber;
      default: return kKindMixed;
    }
  }
  // The remaining operators give a number whatever definite kinds they are applied to; only a
  // mixed side makes the result mixed.
  return (l == kKindMixed || r == kKindMixed) ? kKindMixed : kKindNumber;
}

}  // namespace

Optional<uint32_t> find_program_function(const ProgramBuilder& b, Text name) {
  Optional<uint32_t> found = first_plain_function_named(b, name);
  if (!found.present) return {};
  const FunctionRecord& f = b.functions[found.value];
  // When the function found has been replaced, calls reach the replacement, so its return kind is
  // the one that counts. One step is followed, not a chain.
  return f.replaced_by.present ? Optional<uint32_t>::of(f.replaced_by.value) : found;
}

bool is_inside_brace_block(const SourceNode& n) {
  // Down from the root to the node, once: climbing with parent lookups
  // would cost a descent from the root for every level.
  if (is_null(n)) return false;
  SourceNode up{ts_tree_root_node(n.node.tree), n.source};
  // The loop stops on reaching the node itself, so a brace expression is not inside its own block,
  // only inside one that encloses it.
  while (!ts_node_eq(up.node, n.node)) {
    SourceNode below{ts_node_child_with_descendant(up.node, n.node), n.source};
    if (is_null(below)) return false;
    if (is_kind(up, NodeKind::BraceExpression)) {
      if (named_count(up) == 0) return true;
      // The first named child is what stands before the braces and is not part of the statements.
      // A node under it goes on down, since that part may hold a brace block of its own; a node
      // under any later child is inside.
      if (!ts_node_eq(named(up, 0).node, below.node)) return true;
    }
    up = below;
  }
  return false;
}

namespace {

// The kind of an expression `depth` levels below the one asked about: past
// the analysis depth, anything.
uint8_t kind_at(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth) {
  if (depth > kMaxAnalysisDepth) return kKindMixed;
  NodeKind type = node_kind(n);
  if (type == NodeKind::Null || type == NodeKind::String || type == NodeKind::Symbol) return kKindText;
  // A literal with a fraction, or one outside the signed 64-bit range, is not claimed as a number
  // and answers unknown.
  if (type == NodeKind::Number) return is_integer_literal(node_text(n)) ? uint8_t(kKindNumber) : uint8_t(kKindUnknown);
  if (type == NodeKind::Boolean) return kKindNumber;
  if (type == NodeKind::ListLiteral) return kKindList;
  if (type == NodeKind::SubscriptExpression) return subscript_kind(b, f, n, depth);
  if (type == NodeKind::ParenthesizedExpression) {
    return named_count(n) == 0 ? uint8_t(kKindMixed) : kind_at(b, f, named(n, 0), depth + 1);
  }
  if (type == NodeKind::BinaryExpression) return binary_kind(b, f, n, depth);
  if (type == NodeKind::UnaryExpression) {
    if (named_count(n) == 0) return kKindNumber;
    // A definite operand kind gives a number here whichever it is; only a mixed operand passes
    // through.
    return operand_kind(b, kind_at(b, f, named(n, 0), depth + 1)) == kKindMixed ? uint8_t(kKindMixed)
                                                                                   : uint8_t(kKindNumber);
  }
  if (type == NodeKind::Identifier) {
    const LocalRecord* local = newest_local(f, node_text(n));
    // A name without a local record in `f`, such as a global, has no recorded kind to wait for and
    // is mixed at once.
    return local == nullptr ? uint8_t(kKindMixed) : uint8_t(kind_state(local->kind) & 7);
  }
  if (type == NodeKind::CallExpression) return call_kind(b, f, n);
  return kKindMixed;
}

uint8_t elements_at(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n, uint32_t depth) {
  if (depth > kMaxAnalysisDepth) return kKindMixed;
  NodeKind type = node_kind(n);
  if (type == NodeKind::Identifier) {
    const LocalRecord* local = newest_local(f, node_text(n));
    if (local == nullptr) return kKindMixed;
    // Only a list has items to speak of: a local not learnt yet waits, and one of any other kind
    // gives mixed.
    switch (kind_state(local->kind) & 7) {
      case kKindUnknown: return kKindUnknown;
      case kKindList: return kind_state(local->element_kind) & 7;
      default: return kKindMixed;
    }
  }
  if (type == NodeKind::ListLiteral) {
    uint8_t k = 0;
    for (SourceNode item : named_children(n)) {
      if (is_kind(item, NodeKind::Comment)) continue;
      // Two number items leave number, a number and a text give mixed. A literal without items
      // stays at 0, which takes on whatever kind is merged with it later.
      k = merge_kind(k, operand_kind(b, kind_at(b, f, item, depth + 1)));
    }
    return k;
  }
  if (type == NodeKind::CallExpression) {
    SourceNode callee = named(n, 0);
    if (!is_kind(callee, NodeKind::Identifier)) return kKindMixed;
    Text name = node_text(callee);
    // A program function or a method with the name of a builtin hides it, and no item kind is
    // recorded for what functions return.
    if (find_program_function(b, name).present || may_call_own_method(b, f, name)) return kKindMixed;
    // `list(3)` has number items, while `list(3, 4)` has items that are lists themselves.
    if (names_equal(name, "list")) return argument_count(arguments_of(n)) >= 2 ? kKindList : kKindNumber;
    if (names_equal(name, "newlist")) return kKindList;
    return kKindMixed;
  }
  if (type == NodeKind::ParenthesizedExpression) {
    return named_count(n) == 0 ? uint8_t(kKindMixed) : elements_at(b, f, named(n, 0), depth + 1);
  }
  return kKindMixed;
}

}  // namespace

uint8_t expression_kind_in(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n) {
  return kind_at(b, f, n, 0);
}

uint8_t element_kind_in(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n) {
  return elements_at(b, f, n, 0);
}

}  // namespace vesk
