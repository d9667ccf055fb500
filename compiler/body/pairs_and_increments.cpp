// Ziri pairs (`:key = value`, alone or as list items) and increments used
// as values.
#include "compiler/body/statements.h"

#include "compiler/body/emit_helpers.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

namespace {

constexpr Text kPairInStrictFile =
    "`:key = value` is no pair in a .vesk file: write [\"key\": value] for a map, [:key, value] for a pair, or "
    "declare a record for named fields (VESK-SURFACE-01)";

// [key, value] into `target`.
Err compile_two_item_list(ProgramBuilder& b, const SourceNode& key, const SourceNode& value, uint8_t target) {
  // The list is built in `target` before either item compiles, and each item is appended as soon
  // as its own code has run. The key is therefore evaluated and stored before the value, and
  // `target` must not hold anything that the items still read.
  TempMark mark(b);
  VESK_TRY(emit(b, op::vnew, target, 0, 1, 2));
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(compile_expression(b, key, t));
  VESK_TRY(emit(b, op::vpush, target, t, 1, 0));
  uint8_t t2 = 0;
  VESK_TRY(alloc_temp_register(b, &t2));
  VESK_TRY(compile_expression(b, value, t2));
  return emit(b, op::vpush, target, t2, 1, 0);
}

}  // namespace

// Either node kind can carry the "=", so the operator is checked as well: `:a = 1` passes, `:a +
// 1` does not.
bool is_symbol_pair(const SourceNode& n) {
  return (is_kind(n, NodeKind::BinaryExpression) || is_kind(n, NodeKind::AssignmentExpression)) && named_count(n) >= 2 &&
         operator_of(n) == "=" && is_kind(named(n, 0), NodeKind::Symbol);
}

// Expects a node that is_symbol_pair accepted, since both children are read here without a count
// check.
Err compile_symbol_pair(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  if (is_strict_source(b, n.source)) {
    refuse_node_because(b, n, kPairInStrictFile);
    return Err::Unsupported;
  }
  return compile_two_item_list(b, named(n, 0), named(n, 1), target);
}

Err compile_hash_pair_item(ProgramBuilder& b, const SourceNode& pair, uint8_t target) {
  if (named_count(pair) < 2) return refuse_node(b, pair);
  SourceNode key = named(pair, 0);
  // Only the symbol form falls under the strict-file refusal; `[a = b]` goes on to the comparison
  // in every file.
  if (is_kind(key, NodeKind::Symbol)) {
    if (is_strict_source(b, pair.source)) {
      refuse_node_because(b, pair, kPairInStrictFile);
      return Err::Unsupported;
    }
    return compile_two_item_list(b, key, named(pair, 1), target);
  }
  // Ziri reads `a = b` inside a list as a comparison.
  TempMark mark(b);
  // The key's register stays taken while the value compiles, so the value's temporaries cannot
  // overwrite it before `cmpv` reads both.
  uint8_t k = 0, v = 0;
  VESK_TRY(alloc_temp_register(b, &k));
  VESK_TRY(compile_expression(b, key, k));
  VESK_TRY(alloc_temp_register(b, &v));
  VESK_TRY(compile_expression(b, named(pair, 1), v));
  return emit(b, op::cmpv, target, k, v, 0);
}

Err compile_increment_value(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  SourceNode operand = named(n, 0);
  if (!is_kind(operand, NodeKind::Identifier)) {
    refuse_node_because(b, n, "++ as a VALUE needs a plain name");
    return Err::Unsupported;
  }
  Text op_text = operator_of(n);
  // Zero stands for an operator that is neither "++" nor "--" and is refused below; `x--` gives
  // -1.
  int32_t step = op_text == "++" ? 1 : op_text == "--" ? -1 : 0;
  if (step == 0) return refuse_node(b, n);
  return compile_name_increment(b, operand, step, &target);
}

}  // namespace vesk
