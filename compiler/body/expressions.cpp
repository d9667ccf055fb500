// Expressions: literals, names, operators, calls, lists and subscripts, and
// conditions compiled to compare-and-jump code.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/body/builtins_inline.h"
#include "compiler/body/call_values.h"
#include "compiler/body/emit_helpers.h"
#include "compiler/body/line_marks.h"
#include "compiler/body/objects.h"
#include "compiler/body/protected_blocks.h"
#include "compiler/body/statements.h"
#include "compiler/builtins.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/front/front.h"
#include "compiler/front/lambdas.h"
#include "compiler/function_tables.h"
#include "compiler/kinds/kinds.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"
#include "runtime/builtins/builtin_ids.h"

namespace vesk {

namespace {

bool strict_node(const ProgramBuilder& b, const SourceNode& n) { return is_strict_source(b, n.source); }

Text trim_blanks(Text t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// A decimal integer with "_" allowed between digits and an optional sign.
bool parse_decimal_integer(Text t, int64_t* out) {
  // Accepts forms like "+7" and "1_000". An underscore needs a digit before it and something after
  // it, so "_1", "1__0" and "1_" all fail, as does a sign alone.
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i >= t.size()) return false;
  // The 128-bit sum can hold 2^63, one more than int64_t allows. That lets "-9223372036854775808"
  // through: the loop accepts the magnitude, the sign is applied, and the last range check passes.
  // Without the minus sign that check rejects it.
  __int128 v = 0;
  bool last_digit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if (!last_digit || i + 1 >= t.size()) return false;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Stopping as soon as the limit is passed keeps a very long run of digits from overflowing the
    // sum.
    if (v > (__int128(1) << 63)) return false;
    last_digit = true;
  }
  if (!last_digit) return false;
  if (negative) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  *out = int64_t(v);
  return true;
}


// Tells whether the operand is a number literal that fits the 32-bit d operand of an instruction.
// On false `*v` is untouched.
bool small_integer_literal(const SourceNode& n, int32_t* v) {
  if (!is_kind(n, NodeKind::Number)) return false;
  int64_t x = 0;
  if (!parse_decimal_integer(trim_blanks(node_text(n)), &x)) return false;
  if (x < INT32_MIN || x > INT32_MAX) return false;
  *v = int32_t(x);
  return true;
}

// Picks the smallest form that holds the value. Up to 32 bits the number travels inside loadi; a
// wider integer, such as 3000000000, becomes a constant, an integer in strict source and a double
// elsewhere. Text that is no 64-bit integer goes on to the decimal handling below.
Err compile_number(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  Text text = trim_blanks(node_text(n));
  bool strict = strict_node(b, n);
  int64_t v = 0;
  if (parse_decimal_integer(text, &v)) {
    if (v >= INT32_MIN && v <= INT32_MAX) return emit(b, op::loadi, t, 0, 0, int32_t(v));
    uint32_t k = 0;
    if (strict) {
      VESK_TRY(intern_integer_constant(b, v, &k));
    } else {
      VESK_TRY(intern_float_constant(b, double(v), &k));
    }
    return emit(b, op::loadk, t, 0, 0, int32_t(k));
  }
  // Strict source never falls back to a double: a literal that fits no exact constant is refused.
  // Elsewhere a number such as 9223372036854775808 is read as a double instead.
  if (strict) {
    uint32_t k = 0;
    bool found = false;
    VESK_TRY(number_literal_constant_value(b, text, false, &k, &found));
    if (found) return emit(b, op::loadk, t, 0, 0, int32_t(k));
    refuse_node_because(b, n, text.find('.') != Text::npos
                                   ? "a decimal holds 18 digits after its point and 64 bits of digits"
                                   : "an integer holds 64 bits: this literal is past them");
    return Err::Unsupported;
  }
  double x = 0;
  if (!parse_float_text(text, &x)) return refuse_node(b, n);
  uint32_t k = 0;
  VESK_TRY(intern_float_constant(b, x, &k));
  return emit(b, op::loadk, t, 0, 0, int32_t(k));
}

Err compile_string(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  Text text = node_text(n);
  // Line ends written as CR LF read as LF.
  if (b.eval_marker == 0 && text.find("\r\n") != Text::npos) {
    // Dropping characters can only shorten the text, so the old size is enough room. A CR that no
    // LF follows is kept.
    char* copy = static_cast<char*>(b.allocator.alloc(text.size(), 0));
    if (copy == nullptr) return Err::OutOfMemory;
    size_t m = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      copy[m++] = text[i];
    }
    text = Text(copy, m);
  }
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, text, &k));
  return emit(b, op::loadk, t, 0, 0, int32_t(k));
}

// The leading colon and the blanks after it are no part of the symbol's text. Strict source lowers
// the letters, so there :Red and :red end as the same constant; elsewhere the spelling is kept.
Err compile_symbol(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  Text text = node_text(n);
  if (!text.empty() && text[0] == ':') text.remove_prefix(1);
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
  bool lower = strict_node(b, n);
  char* copy = static_cast<char*>(b.allocator.alloc(text.size() + 1, 0));
  if (copy == nullptr) return Err::OutOfMemory;
  for (size_t i = 0; i < text.size(); ++i) {
    copy[i] = lower ? char(ascii_lower(static_cast<unsigned char>(text[i]))) : text[i];
  }
  Text s(copy, text.size());
  uint32_t k = 0;
  bool found = false;
  // Reuses an existing text constant with the same bytes. Instructions number constants from
  // constant_base, so the base is added both here and after a push: with base 100, the fifth entry
  // is 104.
  for (uint64_t i = 0; i < b.constants.count; ++i) {
    const Value& c = b.constants[i];
    if (c.tag != ValueTag::Text) continue;
    const auto* h = reinterpret_cast<const ConstTextHeader*>(c.payload);
    if (h->length == s.size() && (s.empty() || std::memcmp(h->bytes, s.data(), s.size()) == 0)) {
      k = uint32_t(i) + b.constant_base;
      found = true;
      break;
    }
  }
  if (!found) {
    // The header points at the copied bytes instead of holding them, so the copy has to live as
    // long as the constant does.
    auto* header = static_cast<ConstTextHeader*>(b.allocator.alloc(sizeof(ConstTextHeader), 3));
    if (header == nullptr) return Err::OutOfMemory;
    *header = ConstTextHeader{s.data(), uint32_t(s.size()), 1, 0, 0};
    if (!b.constants.push(b.allocator, Value{reinterpret_cast<uint64_t>(header), ValueTag::Text, 0})) {
      return Err::OutOfMemory;
    }
    k = uint32_t(b.constants.count - 1) + b.constant_base;
  }
  return emit(b, op::loadk, t, 0, 0, int32_t(k));
}

// Read check of a local in an ordinary function: a local that may not be
// assigned on every path is checked, and cleared to none at entry.
Err emit_local_read_check(ProgramBuilder& b, const LocalRecord& local) {
  // A register known to be assigned needs no check, and neither does a function compiled without
  // the clearing at entry.
  if (!b.init_prologue || b.assigned_registers.has(local.reg)) return Err::Ok;
  uint16_t id = 0;
  VESK_TRY(intern_name(b, local.name, &id));
  VESK_TRY(emit(b, op::chkl, local.reg, 0, 0, id));
  // Noted so that this register is among those cleared at entry; chkl can tell an unassigned local
  // only if the register starts out as none.
  b.unassigned_reads.set(local.reg);
  return Err::Ok;
}

Err compile_late_name_read(ProgramBuilder& b, Text name, uint8_t t) {
  if (b.eval_unit != nullptr) return compile_eval_late_read(b, name, t);
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  FunctionRecord* f = b.current_function;
  // Two separate bits: 1 inside a method that is not top-level code, 2 where the function calls
  // eval. A method that calls eval passes 3.
  uint32_t c = (f->is_method() && !f->is_top_level ? 1 : 0) | (f->calls_eval ? 2 : 0);
  return emit(b, op::r24, t, 0, c, id);
}

// The order of the tests decides what a name means. Fixed names and `$` names come first, then
// locals, then captured names, stream and object names; a name that none of them claims is looked
// up when the program runs. Moving a test changes which meaning hides which.
Err compile_identifier(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  Text name = node_text(n);
  FunctionRecord* f = b.current_function;
  // Line feed, tab and carriage return by name, unless a local hides them.
  if ((names_equal(name, "nl") || names_equal(name, "tab") || names_equal(name, "cr")) && !find_local(b, name)) {
    // The constant is given with its quotes, as a string literal's node text would be, hence the
    // length of 3 for a single character.
    const char* text = names_equal(name, "nl") ? "\"\n\"" : names_equal(name, "tab") ? "\"\t\"" : "\"\r\"";
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, Text(text, 3), &k));
    VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
    uint32_t g = 0;
    if (find_global_name(b, name, &g)) VESK_TRY(emit(b, op::gorc, t, 0, 0, int32_t(g)));
    return Err::Ok;
  }
  if (names_equal(name, "cCatchError")) return compile_catch_error_read(b, t);
  bool object_name = false;
  // The lookup of object names runs in three stages, told apart by the fourth argument: 0 here, 1
  // once locals and captures have failed, 2 after the eval lookup. Each stage reports through the
  // flag whether it emitted the read.
  VESK_TRY(compile_object_name_read(b, n, t, 0, &object_name));
  if (object_name) return Err::Ok;
  if (LocalRecord* parameter = find_dollar_parameter(b, name)) {
    VESK_TRY(emit_local_read_check(b, *parameter));
    // The low three bits of `kind` are the static kind. A local known to hold a number is moved
    // with 0, any other with 1.
    return emit(b, op::move, t, parameter->reg, (parameter->kind & 7) == kKindNumber ? 0 : 1, 0);
  }
  if (is_dollar_name(name) || (is_top_level_free_name(b, name) && find_global_name(b, name, nullptr))) {
    uint32_t g = 0;
    if (!find_global_name(b, name, &g)) {
      // Text compiled for eval may name a global that this compile does not know, so the decision
      // is left to run time; ordinary code is refused instead.
      if (b.eval_unit != nullptr) return compile_late_name_read(b, name, t);
      refuse_node_because(b, n, "$global never assigned");
      return Err::Unsupported;
    }
    if (f->name == "@@attrs") return emit(b, op::ggeta, t, 0, 0, int32_t(g));
    return emit(b, op::gget, t, 0, f->is_method() ? 1 : 0, int32_t(g));
  }
  if (names_equal(name, "this") || names_equal(name, "self")) return compile_self_read(b, n, t);
  // Tested before the local lookup, so that the name is refused even if a record for it can still
  // be found.
  if (is_ended_loop_variable(b, name)) {
    refuse_node_because(b, n, "loop variable read after its loop (C-11: it is scoped to the loop)");
    return Err::Unsupported;
  }
  if (LocalRecord* local = find_local(b, name)) {
    VESK_TRY(emit_local_read_check(b, *local));
    // Registers below shared_registers are the caller's. The chkl here passes a text constant and
    // marks it with 1, where emit_local_read_check passes a name id and 0.
    if (b.eval_unit != nullptr && local->reg < b.eval_unit->shared_registers) {
      // A local of the caller that has not been given a value yet.
      uint32_t k = 0;
      VESK_TRY(intern_text_constant(b, name, &k));
      VESK_TRY(emit(b, op::chkl, local->reg, 0, 1, int32_t(k)));
    }
    return emit(b, op::move, t, local->reg, (local->kind & 7) == kKindNumber ? 0 : 1, 0);
  }
  // Comes after the local lookup, so a parameter or local of the anonymous function hides a
  // captured name.
  if (f->is_lambda) {
    bool handled = false;
    VESK_TRY(compile_captured_read(b, name, t, &handled));
    if (handled) return Err::Ok;
  }
  // A builtin call with no arguments: t stands in for the first argument register, which is not
  // used with a count of 0.
  if (names_equal(name, "sysargv")) return emit(b, op::bcall, t, t, 0, kBuiltinSysargv);
  if (int32_t stream = std_stream_builtin(name, strict_node(b, n)); stream >= 0) {
    VESK_TRY(emit(b, op::bcall, t, t, 0, stream));
    uint32_t g = 0;
    if (find_global_name(b, name, &g)) VESK_TRY(emit(b, op::gorc, t, 0, 0, int32_t(g)));
    return Err::Ok;
  }
  VESK_TRY(compile_object_name_read(b, n, t, 1, &object_name));
  if (object_name) return Err::Ok;
  if (b.eval_unit != nullptr) {
    VESK_TRY(compile_eval_name_read(b, name, t, &object_name));
    if (object_name) return Err::Ok;
  }
  VESK_TRY(compile_object_name_read(b, n, t, 2, &object_name));
  if (object_name) return Err::Ok;
  // A global that exists but was written without its `$` is refused here. Falling through would
  // turn it into a run-time lookup instead of a message at compile time.
  if (find_global_name(b, name, nullptr)) {
    refuse_node_because(b, n, in_top_level(b) ? "top-level bare name needs $ (Rule A)"
                                              : "bare name is not a local (Rule A)");
    return Err::Unsupported;
  }
  return compile_late_name_read(b, name, t);
}

}  // namespace

// The register of an operand: a plain local's own register, or a temporary
// the operand is compiled into.
Err compile_operand(ProgramBuilder& b, const SourceNode& n, uint8_t* reg) {
  // Saves a move by handing out the local's own register. The names left out are those
  // compile_identifier reads in some other way; the two must agree, or an operand would mean
  // something else than the same name standing alone.
  if (is_kind(n, NodeKind::Identifier)) {
    Text name = node_text(n);
    if (!name.empty() && name[0] != '@' && name[0] != '$' && !names_equal(name, "cCatchError") &&
        !names_equal(name, "this") && !names_equal(name, "self") &&
        !(is_top_level_free_name(b, name) && find_global_name(b, name, nullptr)) &&
        !is_ended_loop_variable(b, name)) {
      // The caller gets the variable itself, not a copy, and may read the register but not use it
      // as scratch space.
      if (LocalRecord* local = find_local(b, name)) {
        VESK_TRY(emit_local_read_check(b, *local));
        *reg = local->reg;
        return Err::Ok;
      }
    }
  }
  // The temporary is still taken on return; the caller's TempMark gives it back.
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(compile_expression(b, n, t));
  *reg = t;
  return Err::Ok;
}

// The static kind of an expression with the kinds of the current
// function's locals (kinds.h).
uint8_t expression_kind(const ProgramBuilder& b, const SourceNode& n) {
  if (b.current_function == nullptr) return kKindUnknown;
  return expression_kind_in(b, *b.current_function, n);
}

bool is_ended_loop_variable(const ProgramBuilder& b, Text name) {
  for (Text t : b.ended_loop_variables) {
    if (names_equal(t, name)) return true;
  }
  return false;
}

void forget_ended_loop_variable(ProgramBuilder& b, Text name) {
  // Fills the gap with the last entry and does not step on, because the entry moved in has yet to
  // be tested. Dropping i from {i, j, i} gives {i, j}, then {j}. The order of the list is not
  // kept.
  for (uint64_t i = 0; i < b.ended_loop_variables.count;) {
    if (names_equal(b.ended_loop_variables[i], name)) {
      b.ended_loop_variables[i] = b.ended_loop_variables.back();
      b.ended_loop_variables.truncate(b.ended_loop_variables.count - 1);
    } else {
      ++i;
    }
  }
}

namespace {

// Holds the opposite jump of each comparison: `a < b` emits jge, which leaves for the false
// branch, while a true comparison simply runs on into the next instruction.
struct FusedJump {
  Text op;
  uint8_t jump_when_false;
  int32_t compare_index;
};
constexpr FusedJump kComparisons[] = {
    {"=", op::jne, 0}, {"!=", op::jeq, 1}, {"<", op::jge, 2}, {"<=", op::jgt, 3}, {">", op::jle, 4}, {">=", op::jlt, 5},
};

const FusedJump* comparison_of(Text op) {
  for (const FusedJump& f : kComparisons) {
    if (f.op == op) return &f;
  }
  return nullptr;
}

Text logical_operator(Text op) {
  if (op == "&&") return "and";
  if (op == "||") return "or";
  return op;
}

// A comparison as a value: the fused condition code, then 1 or 0 (the
// boolean mark in a strict file).
Err compile_comparison_value(ProgramBuilder& b, const SourceNode& n, uint8_t t, bool strict) {
  // For `x < 3` the code is: jge to L, loadi 1, jmp to the end, L: loadi 0. t is first written
  // after both operands have been read, so it may be the register of one of them.
  List<uint32_t> false_jumps;
  ReleaseOnExit<uint32_t> scratch_false_jumps(b.allocator, false_jumps);
  VESK_TRY(compile_condition(b, n, false_jumps));
  VESK_TRY(emit(b, op::loadi, t, 0, 0, 1));
  uint32_t j = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
  patch_jumps(b, false_jumps, code_length(b));
  VESK_TRY(emit(b, op::loadi, t, 0, 0, 0));
  patch_d(b, j, int32_t(code_length(b)));
  // Both branches meet here, so one instruction turns either the 1 or the 0 into a boolean.
  if (strict) VESK_TRY(emit(b, op::truth, t, t, 2, 0));
  return Err::Ok;
}

Err compile_binary(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  TempMark mark(b);
  Text op_text = logical_operator(operator_of(n));
  SourceNode left = named(n, 0);
  SourceNode right = named(n, 1);
  bool strict = strict_node(b, n);
  if (named_count(n) < 2) return refuse_node(b, n);

  if (strict && is_rewritten_else(b, n)) {
    // E else D: E's value unless it is none, D only then.
    uint32_t on_none = 0, past = 0;
    VESK_TRY(compile_expression(b, left, t));
    // jnone leads to the code for D and the jmp after it leads past that code, so D is skipped
    // whenever E gave a value.
    VESK_TRY(emit(b, op::jnone, t, 0, 0, 0, &on_none));
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &past));
    patch_d(b, on_none, int32_t(code_length(b)));
    VESK_TRY(compile_expression(b, right, t));
    patch_d(b, past, int32_t(code_length(b)));
    return Err::Ok;
  }
  // The right side runs only when the left does not settle the answer. For `a and b` a falsy a
  // jumps to the loadi of 0; otherwise t gets the truth of b. The result is a truth value, not the
  // operand itself.
  if (op_text == "and" || op_text == "or") {
    uint8_t r = 0, r2 = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, left, r));
    VESK_TRY(emit_zuze_truth(b, left, r));
    uint32_t j = 0, j2 = 0;
    VESK_TRY(emit(b, op_text == "and" ? op::jfalsy : op::jtruthy, r, 0, strict ? 1 : 0, 0, &j));
    VESK_TRY(alloc_temp_register(b, &r2));
    VESK_TRY(compile_expression(b, right, r2));
    VESK_TRY(emit_zuze_truth(b, right, r2));
    VESK_TRY(emit(b, op::truth, t, r2, strict ? 1 : 0, 0));
    // Keeps the path that has evaluated the right side from running into the constant meant for
    // the short cut.
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j2));
    patch_d(b, j, int32_t(code_length(b)));
    VESK_TRY(emit(b, op::loadi, t, 0, 0, op_text == "and" ? 0 : 1));
    if (strict) VESK_TRY(emit(b, op::truth, t, t, 2, 0));
    patch_d(b, j2, int32_t(code_length(b)));
    return Err::Ok;
  }
  if (op_text == ":") {
    uint8_t r = 0, r2 = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(alloc_temp_register(b, &r2));
    VESK_TRY(compile_expression(b, left, r));
    VESK_TRY(compile_expression(b, right, r2));
    return emit(b, op::range, t, r, r2, 0);
  }
  if (comparison_of(op_text) != nullptr) return compile_comparison_value(b, n, t, strict);
  struct BitOp {
    Text op;
    uint8_t code;
  };
  constexpr BitOp kBitOps[] = {{"&", op::band}, {"|", op::bor}, {"^", op::bxor}, {"<<", op::shl}, {">>", op::shr}};
  for (const BitOp& bit : kBitOps) {
    if (bit.op != op_text) continue;
    uint8_t l = 0, r = 0;
    VESK_TRY(compile_operand(b, left, &l));
    VESK_TRY(compile_operand(b, right, &r));
    return emit(b, bit.code, t, l, r, 0);
  }
  uint8_t arith = 0;
  if (op_text == "+") {
    arith = op::add;
  } else if (op_text == "-") {
    arith = op::sub;
  } else if (op_text == "*") {
    arith = op::mul;
  } else if (op_text == "/") {
    arith = op::div;
  } else if (op_text == "%") {
    arith = op::mod;
  } else {
    return refuse_node(b, n);
  }
  uint8_t k1 = expression_kind(b, left);
  uint8_t k2 = expression_kind(b, right);
  int32_t v = 0;
  // The immediate forms. "x - k" takes one only when x is known to be a
  // number: on a text the subtraction is not the addition of -k.
  if (arith != op::div && small_integer_literal(right, &v) && (!strict || k1 == kKindNumber) &&
      !(arith == op::sub && k1 != kKindNumber) && !(arith == op::mod && v == 0) &&
      !(arith == op::sub && v == INT32_MIN)) {
    // `x * 8` becomes muli with 8, and `x - 5` becomes addi with -5 when x is a number. Division
    // has no immediate form here, a modulo by 0 is left to the general instruction, and INT32_MIN
    // cannot be negated in 32 bits, so its subtraction is left to it as well.
    uint8_t l = 0;
    VESK_TRY(compile_operand(b, left, &l));
    if (arith == op::add) return emit(b, op::addi, t, l, 0, v);
    if (arith == op::sub) return emit(b, op::addi, t, l, 0, -v);
    if (arith == op::mul) return emit(b, op::muli, t, l, 0, v);
    return emit(b, op::modi, t, l, 0, v);
  }
  // A literal on the left can change sides only where order does not matter. For `+` the right
  // side must be known to be a number, because joining a text depends on the order: `5 + n`
  // becomes addi of n and 5.
  if (((arith == op::add && k2 == kKindNumber) || arith == op::mul) && small_integer_literal(left, &v) &&
      k2 != kKindMixed && (!strict || k2 == kKindNumber)) {
    uint8_t r = 0;
    VESK_TRY(compile_operand(b, right, &r));
    return emit(b, arith == op::add ? op::addi : op::muli, t, r, 0, v);
  }
  uint8_t l = 0, r = 0;
  VESK_TRY(compile_operand(b, left, &l));
  VESK_TRY(compile_operand(b, right, &r));
  // An add whose right side is written as a list literal carries the mark 4. The other operators
  // must keep 0; on sub a d of 1 would make it a unary minus.
  int32_t d = (arith == op::add && is_kind(right, NodeKind::ListLiteral)) ? 4 : 0;
  return emit(b, arith, t, l, r, d);
}

Err compile_unary(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  TempMark mark(b);
  Text op_text = operator_of(n);
  SourceNode operand = named(n, 0);
  bool strict = strict_node(b, n);
  if (op_text == "not" || op_text == "!") {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, operand, r));
    VESK_TRY(emit_zuze_truth(b, operand, r));
    return emit(b, op::lnot, t, r, strict ? 1 : 0, 0);
  }
  // A unary plus emits nothing of its own: the operand's value passes through unchanged.
  if (op_text == "+") return compile_expression(b, operand, t);
  if (op_text == "-") {
    // The operand goes to a temporary before t is set to 0, so negating a variable into its own
    // register still reads the old value. The d of 1 marks the sub as a unary minus.
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, operand, r));
    VESK_TRY(emit(b, op::loadi, t, 0, 0, 0));
    return emit(b, op::sub, t, t, r, 1);
  }
  if (op_text == "~") {
    uint8_t r1 = 0, r2 = 0;
    VESK_TRY(alloc_temp_register(b, &r1));
    VESK_TRY(alloc_temp_register(b, &r2));
    VESK_TRY(compile_expression(b, operand, r1));
    // Flipping all bits is an exclusive or with -1: ~5 gives -6.
    VESK_TRY(emit(b, op::loadi, r2, 0, 0, -1));
    return emit(b, op::bxor, t, r1, r2, 0);
  }
  return refuse_node(b, n);
}

Err compile_list_literal(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  TempMark mark(b);
  uint32_t count = named_count(n);
  VESK_TRY(emit(b, op::vnew, t, 0, 1, int32_t(count)));
  for (SourceNode item : named_children(n)) {
    if (is_kind(item, NodeKind::Comment)) continue;
    // The temporary is given back after every item, so a literal of 200 items needs one register
    // for them and not 200.
    uint8_t saved = b.next_temp;
    uint8_t e = 0;
    VESK_TRY(alloc_temp_register(b, &e));
    if (is_kind(item, NodeKind::HashPair)) {
      VESK_TRY(compile_hash_pair_item(b, item, e));
      VESK_TRY(emit(b, op::vpush, t, e, 1, 0));
      b.next_temp = saved;
      continue;
    }
    VESK_TRY(compile_expression(b, item, e));
    // The copy is made in the temporary, before the push puts the value into the list.
    if (read_needs_copy(b, item)) VESK_TRY(emit(b, op::copyv, e, 0, 0, 0));
    VESK_TRY(emit(b, op::vpush, t, e, 1, 0));
    b.next_temp = saved;
  }
  if (is_strict_file_node(b, n) && is_map_literal_position(b, n)) {
    // Written as a map: the pairs become one.
    uint8_t m = 0;
    // The builtin reads its one argument from m and writes its result to t, so the finished list
    // of pairs is moved out of t first.
    VESK_TRY(alloc_temp_register(b, &m));
    VESK_TRY(emit(b, op::move, m, t, 1, 0));
    return emit(b, op::bcall, t, m, 1, int32_t(BuiltinId::b_mapof1));
  }
  return Err::Ok;
}

Err compile_subscript(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  TempMark mark(b);
  SourceNode object = named(n, 0);
  SourceNode index = named(n, 1);
  uint8_t l = 0, i = 0;
  VESK_TRY(compile_operand(b, object, &l));
  VESK_TRY(compile_operand(b, index, &i));
  uint8_t ko = expression_kind(b, object);
  uint8_t ki = expression_kind(b, index);
  // The static kinds choose the instruction. A text index on anything not known to be a text is a
  // lookup by key, even on a known list, which is why this test comes first. A known list uses
  // vget, a known text sgets, and dget serves all other objects.
  if (ki == kKindText && ko != kKindText) return emit(b, op::hget, t, l, i, 1);
  if (ko == kKindList) return emit(b, op::vget, t, l, i, 1);
  if (ko != kKindText) return emit(b, op::dget, t, l, i, 1);
  return emit(b, op::sgets, t, l, i, 0);
}

// The callee is tried as an object's method, then by the eval compile, then as a function of the
// program, then as a builtin, and last as a native. The first that matches ends the search, so a
// function of the program hides a builtin with the same name.
Err compile_call(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  TempMark mark(b);
  SourceNode callee = named(n, 0);
  bool object_call = false;
  VESK_TRY(compile_object_call(b, n, t, &object_call));
  if (object_call) return Err::Ok;
  // A callee that is no name (`x[1](2)`, `f()(1)`) is a plain call of its
  // source text; unless a function or native has that name, it stops with R3.
  Text name = node_text(callee);
  SourceNode args;
  for (uint32_t i_at = 0; SourceNode c : named_children(n)) {
    uint32_t i = i_at++;
    if (i < 1) continue;
    if (is_kind(c, NodeKind::Arguments)) args = c;
  }
  uint32_t argc = named_count(args);
  bool strict = strict_node(b, n);
  if (b.eval_unit != nullptr) {
    bool handled = false;
    VESK_TRY(compile_eval_call(b, n, name, args, t, &handled));
    if (handled) return Err::Ok;
  } else if (names_equal(name, "eval")) {
    // Names that the evaluated text assigns are declared before the call is compiled, so that code
    // after it can find them.
    if (argc == 1 && !is_null(args)) VESK_TRY(predeclare_eval_assigned_names(b, named(args, 0)));
    ++b.current_function->dynamic_calls;
  }

  Optional<uint32_t> target = resolve_function_name(b, name);
  // Strict source may replace the name by the builtin's own spelling. The original is kept to tell
  // later whether that happened.
  Text written = name;
  if (!target.present && strict) name = builtin_matching_name(b, name);
  if (!target.present) {
    // Builtins that compile to their own instructions.
    bool handled = false;
    Err inline_result = compile_inline_builtin(b, n, name, args, t, &handled);
    if (handled) return inline_result;
    BuiltinMatch m = find_builtin(name, argc, strict);
    if (m.id >= 0) {
      CommandCall command = CommandCall::Plain;
      // Done means that the call has already been compiled in full; Guarded asks for a guard after
      // the arguments, when their registers are filled.
      VESK_TRY(check_command_call(b, n, name, args, argc, m.id, t, &command));
      if (command == CommandCall::Done) return Err::Ok;
      // The arguments fill consecutive registers from here, and bcall is told only the first and
      // the count. With no arguments nothing is allocated, yet the register is still checked
      // below.
      uint8_t first = b.next_temp;
      for (uint32_t i = 0; i < argc; ++i) {
        uint8_t r = 0;
        VESK_TRY(alloc_temp_register(b, &r));
        VESK_TRY(compile_expression(b, named(args, i), r));
      }
      // Set after the arguments, because a nested call among them moves the current position to
      // its own line.
      set_statement_position(b, n);
      VESK_TRY(check_register(b, first));
      if (command == CommandCall::Guarded) VESK_TRY(emit_command_guard(b, first));
      return emit(b, op::bcall, t, first, argc, m.id);
    }
    if (m.name_known) {
      refuse_node_because(b, n, "a builtin called with the wrong number of arguments");
      return Err::Unsupported;
    }
    // No builtin matched, so a name that was respelled above gets a second try among the program's
    // functions.
    if (name != written) target = resolve_function_name(b, name);
  }
  if (!target.present) {
    if (argc >= 17) return refuse_node(b, n);
    CommandCall command = CommandCall::Plain;
    VESK_TRY(check_command_call(b, n, name, args, argc, -1, t, &command));
    if (command == CommandCall::Done) return Err::Ok;
    // A native function, found by name when the statement runs.
    uint16_t id = 0;
    Err interned = intern_name(b, name, &id);
    if (interned == Err::Unsupported && b.eval_unit != nullptr) {
      // A name the running program never mentions: looked up when it runs.
      b.first_refusal = RefusalSlot{};
      return compile_call_by_name(b, n, name, args, t);
    }
    VESK_TRY(interned);
    set_statement_position(b, n);
    // Stands before the arguments, so the check on the native's name runs before any argument is
    // evaluated.
    VESK_TRY(emit(b, op::nchk, 0, 0, 0, id));
    if (!b.native_call_names.push(b.allocator, id)) return Err::OutOfMemory;
    ++b.native_sites;
    if (!b.current_function->checked_names.push(b.allocator, id)) return Err::OutOfMemory;
    uint8_t first = b.next_temp;
    for (uint32_t i = 0; i < argc; ++i) {
      uint8_t r = 0;
      VESK_TRY(alloc_temp_register(b, &r));
      VESK_TRY(compile_expression(b, named(args, i), r));
    }
    VESK_TRY(check_register(b, first));
    if (command == CommandCall::Guarded) VESK_TRY(emit_command_guard(b, first));
    return emit(b, op::ncall, t, first, argc, id);
  }

  const FunctionRecord& callee_record = b.functions[target.value];
  uint32_t params = uint32_t(callee_record.param_names.count);
  // The arguments start at d and the result comes back in d, so d must be a valid register even
  // for a call without arguments.
  uint8_t d = b.next_temp;
  VESK_TRY(check_register(b, d));
  for (uint32_t i = 0; i < argc; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  if (argc != params) {
    // The arguments run, then the call stops with Ziri's arity error.
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b,
                                  argc < params ? "\"Error (R19) : Calling function with less number of parameters\""
                                                : "\"Error (R20) : Calling function with extra number of parameters\"",
                                  &k));
    VESK_TRY(emit(b, op::loadk, r, 0, 0, int32_t(k)));
    return emit(b, op::trap, r, 0, 0, 0);
  }
  set_statement_position(b, n);
  uint32_t at = 0;
  VESK_TRY(emit(b, op::call, d, 0, 0, 0, &at));
  // The call is emitted with an empty target. The patch notes its place, the callee and the
  // calling function, so that the target can be filled in later, whichever of the two is compiled
  // first.
  if (!b.call_patches.push(b.allocator, CallPatch{at, target.value, b.current_function_index})) {
    return Err::OutOfMemory;
  }
  compile_stats().func_index += 2;
  if (!b.current_function->direct_callees.push(b.allocator, target.value)) return Err::OutOfMemory;
  // The plain move is used only when the callee is known to return a number; an admission compile
  // does not rely on that and always passes 1.
  uint8_t c = callee_record.return_kind == kKindNumber && !b.admission_compile ? 0 : 1;
  return emit(b, op::move, t, d, c, 0);
}

}  // namespace

bool in_top_level(const ProgramBuilder& b) { return b.current_function != nullptr && b.current_function->is_top_level; }

// At top level a bare name is free when no local has it, whether or not a global exists, so
// callers also ask find_global_name. Elsewhere lambda_free_name decides, and it answers false in
// an ordinary function.
bool is_top_level_free_name(ProgramBuilder& b, Text name) {
  if (name.empty() || name[0] == '$' || name[0] == ':' || name[0] == '@') return false;
  if (!in_top_level(b)) return lambda_free_name(b, name);
  return find_local(b, name) == nullptr;
}

void patch_jumps(ProgramBuilder& b, const List<uint32_t>& jumps, uint32_t target) {
  for (uint32_t j : jumps) patch_d(b, j, int32_t(target));
}

static Err compile_expression_node(ProgramBuilder& b, const SourceNode& n, uint8_t t);

Err compile_expression(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  VESK_TRY(compile_expression_node(b, n, t));
  // Taken only after the node has compiled without error, so the mark follows the expression's own
  // code.
  take_expression_line_mark(b, n);
  return Err::Ok;
}

static Err compile_expression_node(ProgramBuilder& b, const SourceNode& n, uint8_t t) {
  // compile_condition counts in the same field, so the limit holds for both kinds of recursion
  // together and very deep source is refused before the compiler's own stack runs out.
  if (b.nesting > kMaxNesting) return refuse_node(b, n);
  NestingGuard guard(b);
  VESK_TRY(check_register(b, t));
  Text type = node_type_name(n);
  if (type == "number") return compile_number(b, n, t);
  if (type == "string") return compile_string(b, n, t);
  if (type == "symbol") return compile_symbol(b, n, t);
  // Must stand before the general identifier case, which would look `none` up as a variable.
  if (type == "identifier" && node_text(n) == "none" && strict_node(b, n)) return emit(b, op::ldnone, t, 0, 0, 0);
  if (type == "identifier") return compile_identifier(b, n, t);
  if (type == "postfix_expression") return compile_increment_value(b, n, t);
  if (is_symbol_pair(n)) return compile_symbol_pair(b, n, t);
  if (type == "null") {
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, "\"\"", &k));
    return emit(b, op::loadk, t, 0, 0, int32_t(k));
  }
  if (type == "boolean") {
    bool truth = names_equal(trim_blanks(node_text(n)), "true");
    VESK_TRY(emit(b, op::loadi, t, 0, 0, truth ? 1 : 0));
    if (strict_node(b, n)) VESK_TRY(emit(b, op::truth, t, t, 2, 0));
    return Err::Ok;
  }
  if (type == "self") return compile_self_read(b, n, t);
  if (type == "member_expression") return compile_member_read(b, n, t);
  if (type == "new_expression" || type == "new_with_parens") return compile_new(b, n, t);
  if (type == "brace_expression") return compile_brace_expression(b, n, t);
  if (type == "parenthesized_expression") {
    if (named_count(n) != 1) return refuse_node(b, n);
    return compile_expression(b, named(n, 0), t);
  }
  // Must precede the binary case: in `call f(x) + 1` the grammar makes the sum the outer node, and
  // compile_binary would take `call f(x)` as an ordinary left operand.
  if (is_call_keyword_operation(n)) return compile_call_keyword(b, n, t);
  if (type == "binary_expression") return compile_binary(b, n, t);
  if (type == "unary_expression") return compile_unary(b, n, t);
  if (type == "list_literal") return compile_list_literal(b, n, t);
  if (type == "subscript_expression") return compile_subscript(b, n, t);
  if (type == "anonymous_function") return compile_function_value(b, n, t);
  if (type == "call_keyword_expression") return compile_call_keyword(b, n, t);
  if (type == "call_expression") {
    VESK_TRY(compile_call(b, n, t));
    if (take_zuze_call_mark(b, n)) VESK_TRY(emit(b, op::truth, t, t, 4, 0));
    // A predicate builtin answers with a boolean in a strict file.
    if (strict_node(b, n) && is_predicate_builtin_call(b, n)) VESK_TRY(emit(b, op::truth, t, t, 2, 0));
    return Err::Ok;
  }
  if (type == "assignment_expression" && named_count(n) >= 2 && operator_of(n) == "=") {
    // Outside statements "=" reads as the comparison.
    TempMark mark(b);
    return compile_comparison_value(b, n, t, strict_node(b, n));
  }
  return refuse_node(b, n);
}

SymbolOperand symbol_comparison_operand(const ProgramBuilder& b, const SourceNode& n) {
  if (!strict_node(b, n) || named_count(n) != 2) return {};
  Text op_text = operator_of(n);
  if (op_text != "=" && op_text != "!=") return {};
  // The right side is asked first, so with symbols on both sides the left one is the value under
  // test. Operators other than "=" and "!=" have no symbol form.
  if (is_kind(named(n, 1), NodeKind::Symbol)) return SymbolOperand{1, true};
  if (is_kind(named(n, 0), NodeKind::Symbol)) return SymbolOperand{0, true};
  return {};
}

namespace {

// A comparison with a symbol in a strict file: the other operand is a text
// equal to the symbol's name, letter case ignored. A value that is no text
// is unequal.
Err compile_symbol_test(ProgramBuilder& b, const SourceNode& n, uint32_t symbol_index, bool equal,
                        List<uint32_t>& false_jumps) {
  TempMark mark(b);
  uint8_t r = 0, is_text = 0, name = 0;
  // compile_expression is used here, not compile_operand, because r is lowered in place further
  // down; with the variable's own register that would change the variable.
  VESK_TRY(alloc_temp_register(b, &r));
  VESK_TRY(compile_expression(b, named(n, 1 - symbol_index), r));
  VESK_TRY(alloc_temp_register(b, &is_text));
  VESK_TRY(emit(b, op::bcall, is_text, r, 1, int32_t(BuiltinId::b_isstring)));
  Text symbol = node_text(named(n, symbol_index));
  if (!symbol.empty() && symbol.front() == ':') symbol.remove_prefix(1);
  while (!symbol.empty() && (symbol.front() == ' ' || symbol.front() == '\t')) symbol.remove_prefix(1);
  while (!symbol.empty() && (symbol.back() == ' ' || symbol.back() == '\t')) symbol.remove_suffix(1);
  uint32_t k = 0;
  VESK_TRY(intern_lowered_text_constant(b, symbol, &k));
  VESK_TRY(alloc_temp_register(b, &name));
  VESK_TRY(emit(b, op::loadk, name, 0, 0, int32_t(k)));
  uint32_t no_text = 0, unequal = 0;
  // The lowering below must see only texts, so other values leave here. For "=" this jump joins
  // the false jumps; for "!=" it is patched to the end, where the condition counts as true: 7 !=
  // :red holds.
  VESK_TRY(emit(b, op::jfalsy, is_text, 0, 0, 0, &no_text));
  if (equal && !false_jumps.push(b.allocator, no_text)) return Err::OutOfMemory;
  VESK_TRY(emit(b, op::bcall, r, r, 1, int32_t(BuiltinId::b_lower)));
  // With "RED" in r and the symbol :Red both sides are "red" by now, so "=" does not jump and the
  // condition holds, while "!=" jumps to the false branch.
  VESK_TRY(emit(b, equal ? op::jne : op::jeq, r, name, 0, 0, &unequal));
  if (!false_jumps.push(b.allocator, unequal)) return Err::OutOfMemory;
  if (!equal) patch_d(b, no_text, int32_t(code_length(b)));
  return Err::Ok;
}

}  // namespace

// The emitted code runs on when the condition is true and jumps when it is false. The jumps are
// added to `false_jumps` without a target; the caller must patch them once the place of the false
// branch is known.
Err compile_condition(ProgramBuilder& b, const SourceNode& n, List<uint32_t>& false_jumps) {
  if (b.nesting > kMaxNesting) return refuse_node(b, n);
  NestingGuard guard(b);
  TempMark mark(b);
  Text type = node_type_name(n);
  if (type == "parenthesized_expression" && named_count(n) == 1) return compile_condition(b, named(n, 0), false_jumps);
  bool strict = strict_node(b, n);
  if ((type == "binary_expression" || type == "assignment_expression") && named_count(n) >= 2 &&
      !is_call_keyword_operation(n)) {
    Text op_text = logical_operator(operator_of(n));
    if (op_text == "and") {
      // Both sides add to the same list: either being false makes the whole false, and the right
      // side is reached only when the left was true.
      VESK_TRY(compile_condition(b, named(n, 0), false_jumps));
      return compile_condition(b, named(n, 1), false_jumps);
    }
    if (op_text == "or") {
      // A false left side must lead to the right side and not to the caller's false branch, hence
      // a list of its own. In `a or b` a true a takes the jmp past b; a false a lands on b, whose
      // false jumps go to the caller.
      List<uint32_t> left_false;
      ReleaseOnExit<uint32_t> scratch_left_false(b.allocator, left_false);
      VESK_TRY(compile_condition(b, named(n, 0), left_false));
      uint32_t skip = 0;
      VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &skip));
      patch_jumps(b, left_false, code_length(b));
      VESK_TRY(compile_condition(b, named(n, 1), false_jumps));
      patch_d(b, skip, int32_t(code_length(b)));
      return Err::Ok;
    }
    const FusedJump* fused = comparison_of(op_text);
    // An "=" with a symbol on its left is not taken as a comparison here; it falls through to
    // compile_expression, which tests for symbol pairs.
    if (fused != nullptr && !(op_text == "=" && is_kind(named(n, 0), NodeKind::Symbol))) {
      SymbolOperand symbol = symbol_comparison_operand(b, n);
      if (symbol.found) return compile_symbol_test(b, n, symbol.index, op_text == "=", false_jumps);
      uint8_t l = 0, r = 0;
      VESK_TRY(compile_operand(b, named(n, 0), &l));
      VESK_TRY(compile_operand(b, named(n, 1), &r));
      uint32_t j = 0;
      VESK_TRY(emit(b, fused->jump_when_false, l, r, 1, 0, &j));
      return false_jumps.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
    }
    // An assignment operator that is no comparison, such as "+=", has no meaning as a condition.
    if (type == "assignment_expression" && fused == nullptr) return refuse_node(b, n);
  }
  if (strict && b.strict && b.pending_cause.empty()) {
    // A condition of the strict dialect takes a boolean: a literal of
    // another kind refuses the statement once it has compiled.
    Text written = trim_blanks(node_text(n));
    if (!written.empty()) note_cause(b, condition_literal_cause(n), written);
  }
  // Everything else is computed as a value and tested for truth with a single jump.
  uint8_t r = 0;
  VESK_TRY(alloc_temp_register(b, &r));
  VESK_TRY(compile_expression(b, n, r));
  VESK_TRY(emit_zuze_truth(b, n, r));
  uint32_t j = 0;
  VESK_TRY(emit(b, op::jfalsy, r, 0, strict ? 1 : 0, 0, &j));
  return false_jumps.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
}

uint16_t file_index_of(const ProgramBuilder& b, Text source) {
  if (b.eval_marker != 0) return 0;
  int32_t fi = unit_file_index(source.data());
  if (fi >= 0) return uint16_t(fi);
  // A source that belongs to no file of the unit is charged to the file that defines the current
  // function; if that fails too, index 0 is the answer.
  if (b.current_function != nullptr) {
    fi = unit_file_index(b.current_function->definition.source.data());
    if (fi >= 0) return uint16_t(fi);
  }
  return 0;
}

void set_statement_position(ProgramBuilder& b, const SourceNode& node) {
  if (reread_context(b).active) {
    // Re-read text: the line of the file text it stands for.
    uint32_t line = reread_source_line(b, node.source, start_byte(node));
    // A 0 means that no line is known for this place, and the previous line stays in force. The
    // file is left as it was in either case.
    if (line != 0) b.current_line = line;
    return;
  }
  b.current_line = start_row(node) + 1;
  b.current_file = file_index_of(b, node.source);
}

}  // namespace vesk
