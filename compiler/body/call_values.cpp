// The body-compile share of anonymous functions and calls through values:
// the closure built where an anonymous function stands, reads of captured
// names inside its body, the returned anonymous function of a repaired
// `return`, and the `call` keyword.
#include "compiler/body/call_values.h"
#include "compiler/body/emit_helpers.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/front/lambdas.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

namespace {

// A function value's first item: the function's index plus this.
constexpr int32_t kFunctionValueBase = 0x40000000;
// How far the chain of enclosing functions is followed.
constexpr uint32_t kMaxEnclosingSteps = 63;
// Room a `calli` keeps above its arguments.
constexpr uint32_t kCallByValueRoom = 8;

// The record of the anonymous function that starts at byte `start` of
// `source` (the last one, should there be several).
Optional<uint32_t> find_lambda_record(const ProgramBuilder& b, Text source, uint32_t start) {
  // The index runs from count - 1 down to 0, so the newest record wins and an empty table is
  // skipped. Comparing data pointers ties a match to one source buffer: two buffers with the same
  // text and the same start byte stay apart.
  for (uint64_t i = b.functions.count; i-- > 0;) {
    const FunctionRecord& f = b.functions[i];
    if (f.is_lambda && f.lambda_position == start && f.definition.source.data() == source.data()) {
      return Optional<uint32_t>::of(uint32_t(i));
    }
  }
  return {};
}

// The closure of anonymous function `index` into `t`: its captured names
// are first cut down to the locals of the current function (in order).
Err build_closure(ProgramBuilder& b, uint32_t index, uint8_t t) {
  // Works on the record's own list: kept names move to the front in place and the rest are cut
  // off. compile_captured_read later turns a name's place in this same list into a position in the
  // closure, so the order left here must be the order of the pushes below.
  List<Text>& captured = b.functions[index].captured_names;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < captured.count; ++i) {
    if (find_local(b, captured[i]) != nullptr) captured[kept++] = captured[i];
  }
  captured.truncate(kept);
  uint8_t saved = b.next_temp;
  // Room for the function item and one item per kept name. With captured names a, x, c where x is
  // no local here, kept is 2 and the list becomes function value, a, c.
  VESK_TRY(emit(b, op::vnew, t, 1, 1, int32_t(kept + 1)));
  uint8_t r = 0;
  VESK_TRY(alloc_temp_register(b, &r));
  VESK_TRY(emit(b, op::loadi, r, 0, 0, int32_t(index) + kFunctionValueBase));
  VESK_TRY(emit(b, op::vpush, t, r, 0, 0));
  for (uint64_t i = 0; i < kept; ++i) {
    // The result is used without a null test because the names left in the list are those
    // find_local has just found.
    LocalRecord* local = find_local(b, b.functions[index].captured_names[i]);
    VESK_TRY(emit(b, op::vpush, t, local->reg, 1, 0));
  }
  b.next_temp = saved;
  return Err::Ok;
}

// The site of a repaired `return`, when the node is one.
const LambdaSite* site_of_return(const ProgramBuilder& b, const SourceNode& ret) {
  if (!is_kind(ret, NodeKind::ReturnStatement) || named_count(ret) != 0) return nullptr;
  // The buffer's address plus the start byte gives one number per place in a source, so equal
  // offsets in two buffers yield different keys. A `return` whose key was never recorded is an
  // ordinary one.
  uint64_t key = reinterpret_cast<uint64_t>(ret.source.data()) + start_byte(ret);
  bool mapped = false;
  for (const ReturnedLambda& r : b.returned_lambdas) mapped = mapped || r.key == key;
  if (!mapped) return nullptr;
  for (const LambdaSite& site : b.lambda_sites) {
    if (site.source.data() == ret.source.data() && site.return_start == start_byte(ret)) return &site;
  }
  return nullptr;
}

// `d` selects the comparison for cmpv, 0 for "=" up to 5 for ">=". The arithmetic rows keep 0,
// which matters for sub: a d of 1 there means unary minus.
struct CallOperator {
  Text written;
  uint8_t code;
  int32_t d;
};
constexpr CallOperator kCallOperators[] = {
    {"=", op::cmpv, 0}, {"!=", op::cmpv, 1}, {"<", op::cmpv, 2}, {"<=", op::cmpv, 3},
    {">", op::cmpv, 4}, {">=", op::cmpv, 5}, {"+", op::add, 0},  {"-", op::sub, 0},
    {"*", op::mul, 0},  {"/", op::div, 0},   {"%", op::mod, 0},
};

}  // namespace

Err compile_function_value(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  Optional<uint32_t> index = find_lambda_record(b, n.source, start_byte(n));
  if (!index.present) {
    refuse_node_because(b, n, "lambda was not lowered");
    return Err::Unsupported;
  }
  return build_closure(b, index.value, t);
}

bool is_returned_lambda(const ProgramBuilder& b, const SourceNode& ret) { return site_of_return(b, ret) != nullptr; }

Err compile_returned_lambda(ProgramBuilder& b, const SourceNode& ret, uint8_t t) {
  const LambdaSite* site = site_of_return(b, ret);
  Optional<uint32_t> index;
  // The record is keyed by where the function itself starts, not by where the `return` does, so
  // the site's definition node is used. Without a site the index stays absent and the refusal
  // below covers both failures.
  if (site != nullptr) index = find_lambda_record(b, site->source, start_byte(site->definition));
  if (!index.present) {
    refuse_node_because(b, ret, "lambda was not lowered");
    return Err::Unsupported;
  }
  VESK_TRY(build_closure(b, index.value, t));
  return emit(b, op::ret, t, is_strict_source(b, ret.source) ? 0 : 1, 0, 0);
}

bool lambda_free_name(ProgramBuilder& b, Text name) {
  const FunctionRecord* f = b.current_function;
  if (f == nullptr || !f->is_lambda || name.empty() || name[0] == '$' || name[0] == ':' || name[0] == '@') {
    return false;
  }
  const FunctionRecord* up = f;
  bool reaches_top = false;
  // Climbs from one enclosing function to the next while they are anonymous. Meeting top-level
  // code sets the flag; an ordinary function, an index past the table or the step limit ends the
  // walk with the flag still false, and the name is then not free.
  for (uint32_t step = 0; step < kMaxEnclosingSteps && up->is_lambda && up->enclosing_function.present; ++step) {
    uint32_t e = up->enclosing_function.value;
    if (e >= b.functions.count) break;
    up = &b.functions[e];
    if (up->is_top_level) {
      reaches_top = true;
      break;
    }
  }
  // A local or a captured name hides a global of the same name, so both are ruled out before the
  // global table is asked.
  if (!reaches_top || find_local(b, name) != nullptr) return false;
  for (Text c : f->captured_names) {
    if (names_equal(c, name)) return false;
  }
  return find_global_name(b, name, nullptr);
}

Err compile_captured_read(ProgramBuilder& b, Text name, uint8_t t, bool* handled) {
  *handled = false;
  const FunctionRecord* f = b.current_function;
  if (f == nullptr || !f->is_lambda) return Err::Ok;
  for (uint64_t i = 0; i < f->captured_names.count; ++i) {
    if (!names_equal(f->captured_names[i], name)) continue;
    uint8_t saved = b.next_temp;
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    // Item 1 of the closure holds the function value, so captured name 0 is item 2 and name i is
    // item i + 2. Register 0 holds the closure list while the anonymous function runs.
    VESK_TRY(emit(b, op::loadi, r, 0, 0, int32_t(i + 2)));
    VESK_TRY(emit(b, op::vget, t, 0, r, 1));
    b.next_temp = saved;
    *handled = true;
    return Err::Ok;
  }
  uint32_t g = 0;
  // Reached when no captured name matched. If no global matches either, Ok goes back with
  // `*handled` false and the caller tries its other readings of the name.
  if (find_global_name(b, name, &g)) {
    *handled = true;
    return emit(b, op::gget, t, 0, 0, int32_t(g));
  }
  return Err::Ok;
}

bool is_call_keyword_operation(const SourceNode& n) {
  if (!(is_kind(n, NodeKind::BinaryExpression) || is_kind(n, NodeKind::AssignmentExpression)) || named_count(n) < 2) return false;
  SourceNode left = named(n, 0);
  return is_kind(left, NodeKind::CallKeywordExpression) && is_kind(named(left, 0), NodeKind::CallExpression);
}

Err compile_call_keyword(ProgramBuilder& b, const SourceNode& node, uint8_t t) {
  SourceNode n = node;
  // Brings both tree shapes to one: n becomes the operator node, or the bare call when no operator
  // was written. In the latter case `call` below stays empty and control goes to the last line.
  if (is_kind(n, NodeKind::CallKeywordExpression)) n = named(n, 0);
  SourceNode call;
  if ((is_kind(n, NodeKind::BinaryExpression) || is_kind(n, NodeKind::AssignmentExpression)) && named_count(n) >= 2) {
    // The operator may stand inside the keyword's expression or, as the
    // grammar usually reads it, around the keyword.
    call = named(n, 0);
    if (is_call_keyword_operation(n)) call = named(call, 0);
  }
  if (is_kind(call, NodeKind::CallExpression)) {
    Text written = operator_of(n);
    const CallOperator* found = nullptr;
    for (const CallOperator& o : kCallOperators) {
      if (o.written == written) found = &o;
    }
    if (found == nullptr) {
      refuse_node_because(b, node, "call needs a function call");
      return Err::Unsupported;
    }
    // The call's result goes to t before the right operand is compiled, which keeps the order left
    // to right. For `call f(2) >= 3`, t holds f(2), r holds 3, and cmpv with d 5 leaves the answer
    // in t.
    VESK_TRY(compile_call_by_value(b, call, t));
    uint8_t saved = b.next_temp;
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(n, 1), r));
    VESK_TRY(emit(b, found->code, t, t, r, found->d));
    b.next_temp = saved;
    return Err::Ok;
  }
  return compile_call_by_value(b, n, t);
}

Err compile_call_by_value(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  if (!is_kind(n, NodeKind::CallExpression)) {
    refuse_node_because(b, n, "call needs a function call");
    return Err::Unsupported;
  }
  SourceNode args = SourceNode{ts_node_child_by_field_name(n.node, "arguments", 9), n.source};
  // When the grammar gives no "arguments" field, the first Arguments child after the callee is
  // taken; child 0 is the callee itself.
  if (is_null(args)) {
    for (uint32_t i_at = 0; SourceNode c : named_children(n)) {
      uint32_t i = i_at++;
      if (i < 1) continue;
      if (!is_null(args)) break;
      if (is_kind(c, NodeKind::Arguments)) args = c;
    }
  }
  uint32_t count = named_count(args);
  uint8_t saved = b.next_temp;
  // calli expects the callee in base and the arguments right after it: with two arguments, base +
  // 1 and base + 2. None of these temporaries may be given back before the call is emitted.
  uint8_t base = 0;
  VESK_TRY(alloc_temp_register(b, &base));
  VESK_TRY(compile_expression(b, named(n, 0), base));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  // The callee is not known here, so spare registers are reserved above the arguments: base 5 with
  // 2 arguments raises the high-water mark to at least 15, unless the register window caps it.
  uint32_t room = uint32_t(base) + count + kCallByValueRoom;
  if (room > kRegisterWindow - 1) room = kRegisterWindow - 1;
  if (b.temp_high_water < room) b.temp_high_water = uint8_t(room);
  ++b.current_function->dynamic_calls;
  VESK_TRY(emit(b, op::calli, base, count, 0, 0));
  // calli leaves its result in base, so it is moved to t before base is given back.
  VESK_TRY(emit(b, op::move, t, base, 1, 0));
  b.next_temp = saved;
  return Err::Ok;
}

}  // namespace vesk
