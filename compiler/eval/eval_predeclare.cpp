// The names that text handed to eval assigns, declared before the function
// that calls eval is compiled, so that the compiled code and the evaluated
// text agree on where each of them lives.
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/node_util.h"

namespace vesk {

namespace {

// The names being followed for one eval argument: a name whose values lead
// back to it (code = code + '...') is not examined again while it is.
struct Examination {
  List<Text> active;
};

Err examine(ProgramBuilder& b, const SourceNode& node, Examination& x);

Err examine_value(ProgramBuilder& b, const SourceNode& value, void* context) {
  return examine(b, value, *static_cast<Examination*>(context));
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '@' ||
         c == '_';
}

// The name a text assigns first ("x = ...", not "x == ..."), or empty.
Text leading_assigned_name(Text text) {
  if (text.size() > 1 && (text[0] == '"' || text[0] == '\'' || text[0] == '`')) {
    text = text.substr(1, text.size() - 2);
  }
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t from = i;
  if (i >= text.size() || (text[i] >= '0' && text[i] <= '9') || !is_name_byte(text[i])) return Text();
  while (i < text.size() && is_name_byte(text[i])) ++i;
  Text name = text.substr(from, i - from);
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return Text();
  if (i + 1 < text.size() && text[i + 1] == '=') return Text();
  return name;
}

Err declare_assigned_name(ProgramBuilder& b, Text name) {
  FunctionRecord* f = b.current_function;
  if (f == nullptr || name.empty()) return Err::Ok;
  if (name[0] == '$' || f->is_top_level) {
    uint32_t g = 0;
    return intern_global(b, name, &g);
  }
  if (name[0] == '@') return Err::Ok;
  if (find_local(b, name) != nullptr || find_inherited_attribute(b, name).found) return Err::Ok;
  LocalRecord* local = nullptr;
  VESK_TRY(find_or_add_local(b, name, &local));
  local->kind = kKindMixed;
  local->kind_fixed = 1;
  return Err::Ok;
}

// Follows the values assigned to `name` in the current function's body.
Err follow_name(ProgramBuilder& b, Text name, bool elements, Examination& x) {
  for (Text t : x.active) {
    if (names_equal(t, name)) return Err::Ok;
  }
  if (!x.active.push(b.allocator, name)) return Err::OutOfMemory;
  EvalValueExaminer examiner{examine_value, &x};
  Err e = Err::Ok;
  for (const SourceNode& s : b.current_function->statements) {
    e = elements ? scan_element_assignments(b, examiner, s, name, 0) : scan_plain_assignments(b, examiner, s, name, 0);
    if (e != Err::Ok) break;
  }
  x.active.truncate(x.active.count - 1);
  return e;
}

Err examine(ProgramBuilder& b, const SourceNode& start, Examination& x) {
  SourceNode n = start;
  while (is_kind(n, NodeKind::BinaryExpression) && named_count(n) >= 2 && operator_of(n) == "+") n = named(n, 0);
  if (is_kind(n, NodeKind::Identifier)) return follow_name(b, node_text(n), false, x);
  if (is_kind(n, NodeKind::SubscriptExpression)) {
    SourceNode base = n;
    while (is_kind(base, NodeKind::SubscriptExpression) && named_count(base) > 0) base = named(base, 0);
    if (!is_kind(base, NodeKind::Identifier)) return Err::Ok;
    return follow_name(b, node_text(base), true, x);
  }
  if (is_kind(n, NodeKind::String)) return declare_assigned_name(b, leading_assigned_name(node_text(n)));
  return Err::Ok;
}

}  // namespace

Err predeclare_eval_assigned_names(ProgramBuilder& b, const SourceNode& argument) {
  if (b.current_function == nullptr) return Err::Ok;
  Examination x;
  return examine(b, argument, x);
}

}  // namespace vesk
