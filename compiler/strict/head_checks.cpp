// The strict rules that belong to a function's head, applied before its
// body's statements compile: the type letters of its parameters (with a
// run-time check of each lettered parameter at entry), the one spelling of
// function, method, class and package definitions, and a layout refusal of
// a strict file carried into the top level. A broken rule becomes the
// body's pending refusal: the first statement compiled under the strict
// rules is refused with it, so a run stops at the start of the body.
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

void set_pending(ProgramBuilder& b, Text cause, Text location) {
  if (b.pending_refusal.cause.empty()) b.pending_refusal = PendingRefusal{cause, location, Text()};
}

Err check_parameter_letters(ProgramBuilder& b, uint32_t index) {
  set_statement_position(b, b.functions[index].definition);
  uint64_t count = b.functions[index].param_names.count;
  for (uint64_t i = 0; i < count; ++i) {
    Text name = b.functions[index].param_names[i];
    if (name.empty() || name[0] == '@' || name == "this") continue;
    if (b.pending_refusal.cause.empty()) {
      Text cause = check_name_letters(b, name, false);
      if (!cause.empty()) set_pending(b, cause, name);
    }
    NameLetters l = parse_name_letters(name);
    if (!l.present || l.letter == 0) continue;
    LocalRecord* local = find_local(b, name);
    if (local == nullptr) continue;
    uint8_t reg = local->reg;
    if (is_checked_letter(l.letter)) {
      VESK_TRY(emit_letter_check(b, reg, l.letter, name));
      uint64_t& w = b.code[b.code.count - 1];
      if (instr_c(w) == 0) {
        w = encode_instruction(instr_op(w), instr_a(w), instr_b(w), 1, instr_d(w));
      }
    } else {
      uint32_t k = 0;
      VESK_TRY(intern_text_constant(b, name, &k));
      VESK_TRY(emit_instruction(b, op::lchk, reg, l.letter, 1, int32_t(k)));
    }
  }
  return Err::Ok;
}

bool has_class_above(const SourceNode& n) {
  for (SourceNode up = node_parent_with_source(n); !is_null(up); up = node_parent_with_source(up)) {
    if (is_kind(up, NodeKind::ClassDefinition)) return true;
  }
  return false;
}

// The closing parenthesis as the location, with the opening one when it
// stands right before it.
Text parentheses_text(const SourceNode& close) {
  Text t = node_text(close);
  uint32_t start = start_byte(close);
  if (!t.empty() && start > 0 && close.source[start - 1] == '(') return close.source.substr(start - 1, t.size() + 1);
  return t;
}

// Checks one definition node; false when a rule is broken (the pending
// refusal then holds it).
bool check_definition(ProgramBuilder& b, const SourceNode& d) {
  bool function = is_kind(d, NodeKind::FunctionDefinition);
  bool method = function && has_class_above(d);
  Text type = node_type_name(d);
  SourceNode closing;
  for (uint32_t i_at = 0; SourceNode c : all_children(d)) {
    uint32_t i = i_at++;
    bool is_named = ts_node_is_named(c.node);
    if (function && i == 0) {
      if (method && !is_kind(c, NodeKind::Def)) {
        set_pending(b, "a method is defined with `def`; written", node_text(c));
        return false;
      }
      if (!method && !is_kind(c, NodeKind::Func)) {
        set_pending(b, "a function is defined with `func`; written", node_text(c));
        return false;
      }
    }
    if (!is_named) {
      Text cause = one_spelling_of_keyword(node_type_name(c), type);
      if (!cause.empty()) {
        set_pending(b, cause, node_text(c));
        return false;
      }
      if (function && is_kind(c, NodeKind::CloseParen)) closing = c;
      continue;
    }
    if (is_double_slash_comment(c)) {
      set_pending(b, "one spelling: `#`; written", node_text(c));
      return false;
    }
    if (is_kind(c, NodeKind::ClassParent)) {
      for (SourceNode t : all_children(c)) {
        if (!ts_node_is_named(t.node) && (is_kind(t, NodeKind::Colon) || is_kind(t, NodeKind::Less))) {
          set_pending(b, "one spelling: `from`; written", node_text(t));
          return false;
        }
      }
    }
  }
  if (!function) return true;
  SourceNode params{ts_node_child_by_field_name(d.node, "parameters", 10), d.source};
  if (!is_null(params) && is_null(closing)) {
    set_pending(b, "a definition's parameters stand in parentheses; written", node_text(params));
    return false;
  }
  if (is_null(params) && !is_null(closing)) {
    set_pending(b, "a definition without parameters has no parentheses; written", parentheses_text(closing));
    return false;
  }
  for (TSNode s = ts_node_next_named_sibling(d.node); !ts_node_is_null(s); s = ts_node_next_named_sibling(s)) {
    SourceNode sibling{s, d.source};
    if (!is_kind(sibling, NodeKind::Comment)) break;
    if (is_double_slash_comment(sibling)) {
      set_pending(b, "one spelling: `#`; written", node_text(sibling));
      return false;
    }
  }
  return true;
}

void check_definition_spellings(ProgramBuilder& b, const SourceNode& definition) {
  for (SourceNode n = definition; !is_null(n) && !is_kind(n, NodeKind::SourceFile); n = node_parent_with_source(n)) {
    if (!b.pending_refusal.cause.empty()) return;
    Text type = node_type_name(n);
    if (type != "function_definition" && type != "class_definition" && type != "package_definition") continue;
    if (!check_definition(b, n)) return;
  }
}

}  // namespace

Err check_function_head(ProgramBuilder& b, uint32_t index) {
  const FunctionRecord& f = b.functions[index];
  if (f.is_top_level) {
    const PendingFileRefusal& file = b.pending_file_refusal;
    if (file.pending) b.pending_refusal = PendingRefusal{file.cause, file.location, file.source, file.line};
    return Err::Ok;
  }
  if (!is_strict_text(b, f.definition.source)) return Err::Ok;
  if (f.param_names.count > 0) VESK_TRY(check_parameter_letters(b, index));
  if (b.pending_refusal.cause.empty()) check_definition_spellings(b, b.functions[index].definition);
  return Err::Ok;
}

}  // namespace vesk
