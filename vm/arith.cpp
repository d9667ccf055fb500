// Slow paths of arithmetic, comparisons, conditions and counted loops:
// numbers of mixed kinds, objects (operator methods) and everything the
// value rules decide.
#include <cmath>

#include "vm/interp_internal.h"

namespace vesk {

namespace {

// Resolves the arithmetic, comparison, condition and counted-loop instructions whose operands need
// more than a plain machine operation. Each entry point reads its operands from the register
// window R and answers with a Slow value: Next to go on, Jump to take the branch, Raise once an
// error has been recorded in the VmState, or whatever prepare_operator returns when an object's
// operator method has to run. Binary arithmetic tries plain numbers first, then objects, and hands
// what is left to value_arith. Strict and Ziri code differ in results and refusals, so the mode is
// looked up by instruction position with is_strict_at. Loops are split in two: op_forprep moves
// the counter one step back and slow_forloop adds the step before it tests the limit.
bool is_zero_number(const Value& v) {
  switch (v.tag) {
    case ValueTag::Integer:
    case ValueTag::Decimal: return v.payload == 0;
    case ValueTag::Float: return float_of(v) == 0.0;
    default: return false;
  }
}

// Operator text, reversed text and slow-path code of each binary opcode.
struct BinaryOp {
  const char* text;
  const char* reversed;
  // The two groups must not overlap: the characters are all above 32 and the bitwise codes below
  // it, and slow_arith relies on that to keep bitwise operations out of its number path.
  int code;  // '+', '-', '*', '/', '%', or 4..8 for the bitwise operations
};

// The checked, unchecked and immediate forms of an operation share one entry. The default stands
// for the right shift, so a new opcode without a case here would silently behave as ">>". idiv has
// no case either, and slow_arith finishes it before the entry is used.
BinaryOp binary_op(Opcode op) {
  switch (op) {
    case Opcode::add:
    case Opcode::add_u:
    case Opcode::addi:
    case Opcode::addi_u: return {"+", "r+", '+'};
    case Opcode::sub:
    case Opcode::sub_u: return {"-", "r-", '-'};
    case Opcode::mul:
    case Opcode::mul_u:
    case Opcode::muli:
    case Opcode::muli_u: return {"*", "r*", '*'};
    case Opcode::div: return {"/", "r/", '/'};
    case Opcode::mod:
    case Opcode::modi:
    case Opcode::modi_u: return {"%", "r%", '%'};
    case Opcode::band: return {"&", "r&", 4};
    case Opcode::bor: return {"|", "r|", 5};
    case Opcode::bxor: return {"^", "r^", 6};
    case Opcode::shl: return {"<<", "r<<", 7};
    default: return {">>", "r>>", 8};
  }
}

// A number result of two doubles under Ziri's rules.
Value ziri_float_op(int code, double x, double y) {
  // The caller must have ruled out a zero divisor where that is an error. The default is the
  // remainder, which takes the sign of the dividend: fmod(-7, 3) is -1.
  switch (code) {
    case '+': return whole_number_value(x + y);
    case '-': return whole_number_value(x - y);
    case '*': return whole_number_value(x * y);
    case '/': return whole_number_value(x / y);
    default: return whole_number_value(std::fmod(x, y));
  }
}

// An empty error means success, so a caller can pass on the result of a run-time call directly, as
// value_arith does with zuze_arith.
Slow finish_runtime(VmState& vm, const RuntimeError& error) {
  if (error) {
    take_runtime_error(vm, error);
    return Slow::Raise;
  }
  return Slow::Next;
}

// '+' has no case and would come out as ShiftRight; value_arith deals with addition before it
// calls this.
ZiriOp ziri_op(int code) {
  switch (code) {
    case '-': return ZiriOp::Sub;
    case '*': return ZiriOp::Mul;
    case '/': return ZiriOp::Div;
    case '%': return ZiriOp::Mod;
    case 4: return ZiriOp::BitAnd;
    case 5: return ZiriOp::BitOr;
    case 6: return ZiriOp::BitXor;
    case 7: return ZiriOp::ShiftLeft;
    default: return ZiriOp::ShiftRight;
  }
}

// Strict arithmetic of two numbers (arith_binary); the result is stored.
Slow strict_numbers(VmState& vm, int code, Value* dest, const Value& l, const Value& r, bool negate, bool in_place) {
  Value out;
  // The narrowing to char is harmless because only the character codes reach this point:
  // slow_arith filters out the bitwise ones and the immediate forms have none.
  RuntimeError e = arith_binary(static_cast<char>(code), l, r, negate, out);
  if (e) return finish_runtime(vm, e);
  // Opcodes flagged OPF_INPLACE overwrite the register with a bare assignment; the others go
  // through store_value.
  if (in_place) *dest = out; else store_value(vm, dest, out, false);
  return Slow::Next;
}

// Everything the number paths and operator methods left: the run time's
// arithmetic on any operands (texts, booleans, lists, none, handles).
Slow value_arith(VmState& vm, uint32_t pc, int code, Value* dest, bool dest_is_left, const Value& l, const Value& r,
                 uint32_t hints) {
  bool strict = is_strict_at(vm, pc);
  // The target carries both the address and the absolute register number, counted from the start
  // of vm.registers and not from the current window. dest_is_left tells the addition code that the
  // result replaces its own left operand, as in x = x + y.
  ArithTarget target{dest, static_cast<uint64_t>(dest - vm.registers), dest_is_left};
  RuntimeError error;
  if (code == '+') {
    // Addition has two stages: add_values is asked only when arith_add_mixed reports NotHandled.
    // Either one writes the target itself, so success needs no store here.
    ArithOutcome o = arith_add_mixed(strict, target, l, r, hints, error);
    if (o == ArithOutcome::NotHandled) o = add_values(target, l, r, hints, error);
    return o == ArithOutcome::Failed ? finish_runtime(vm, error) : Slow::Next;
  }
  ZiriOp op = ziri_op(code);
  // The same pattern for the other operators: arith_nonnumeric may finish or refuse, and only an
  // outcome that is neither of these goes on to zuze_arith.
  ArithOutcome o = arith_nonnumeric(strict, target, op, l, r, error);
  if (o == ArithOutcome::Failed) return finish_runtime(vm, error);
  if (o == ArithOutcome::Done) return Slow::Next;
  return finish_runtime(vm, zuze_arith(target, op, l, r));
}

}  // namespace

Slow slow_arith(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  Opcode op = static_cast<Opcode>(ins.op);
  // Both operands are copied because the destination may be the same register as either of them.
  const Value l = R[ins.b];
  const Value r = R[ins.c];
  BinaryOp bop = binary_op(op);
  bool strict = is_strict_at(vm, pc);
  Value* dest = &R[ins.a];
  bool in_place = kOpcodeInfo[ins.op].flags & OPF_INPLACE;

  // Integer division goes through doubles and rounds down, so 7 by -2 gives -3.5 and then -4. It
  // has no operator method: any operand that is not a number is refused.
  if (op == Opcode::idiv) {
    if (!is_number(l) || !is_number(r)) {
      vm.error_message = "Bad parameter type!";
      return Slow::Raise;
    }
    double x = number_as_double(l), y = number_as_double(r);
    if (y == 0.0) {
      vm.error_message = "Error (R1) : Can't divide by zero";
      return Slow::Raise;
    }
    double q = std::floor(x / y);
    // 9007199254740992 is 2 to the power 53, below which a double holds every whole number
    // exactly. Larger quotients stay floats, and so do infinities and NaN, for which the
    // comparison is false and the integer cast would be undefined.
    Value v = (std::fabs(q) < 9007199254740992.0) ? int_value(static_cast<int64_t>(q)) : float_value(q);
    store_value(vm, dest, v, false);
    return Slow::Next;
  }
  // Objects come before the zero test so that their "%" method gets its chance. Two Integers are
  // refused in strict and Ziri code alike, which is why this stands ahead of the mode check.
  if (op == Opcode::mod) {
    if (l.tag == ValueTag::Object) return prepare_operator(vm, l, r, "%", kReturnStore);
    if (r.tag == ValueTag::Object) return prepare_operator(vm, r, l, "r%", kReturnStore);
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer) {  // the divisor is 0 here
      vm.error_message = "Error (R1) : Can't divide by zero";
      return Slow::Raise;
    }
  }
  if (is_number(l) && is_number(r) && bop.code >= 32) {  // not a bitwise code
    if (!strict) {
      // Only Ziri code is checked here; in strict code arith_binary receives the zero divisor and
      // decides. The test covers Integer 0, a Decimal with payload 0 and both 0.0 and -0.0.
      if ((bop.code == '/' || bop.code == '%') && is_zero_number(r)) {
        vm.error_message = "Error (R1) : Can't divide by zero";
        return Slow::Raise;
      }
      Value v = ziri_float_op(bop.code, number_as_double(l), number_as_double(r));
      if (in_place) *dest = v; else store_value(vm, dest, v, false);
      return Slow::Next;
    }
    // For the subtraction opcodes, d == 1 marks a negation, with the operand in r.
    bool negate = (op == Opcode::sub || op == Opcode::sub_u) && ins.d == 1;
    return strict_numbers(vm, bop.code, dest, l, r, negate, in_place);
  }
  // Objects: operator methods.
  if ((op == Opcode::sub || op == Opcode::sub_u) && ins.d == 1 && r.tag == ValueTag::Object) {
    // A negated object gets its "neg" method, with 0 only filling the argument place. This must
    // precede the general object tests, which would call "r-" instead.
    return prepare_operator(vm, r, int_value(0), "neg", kReturnStore);
  }
  if (l.tag == ValueTag::Object) return prepare_operator(vm, l, r, bop.text, kReturnStore);
  // With two objects the left one has already won. A list plus an object is left out, so that
  // value_arith treats it as an addition to the list and the object's "r+" is not called.
  if (r.tag == ValueTag::Object && !(bop.code == '+' && l.tag == ValueTag::List)) {
    return prepare_operator(vm, r, l, bop.reversed, kReturnStore);
  }
  // The d field holds addition hints only for add and add_u; for subtraction it is the negation
  // mark and must not be passed on as hints.
  uint32_t hints = (op == Opcode::add || op == Opcode::add_u) ? static_cast<uint32_t>(ins.d) : 0;
  return value_arith(vm, pc, bop.code, dest, ins.a == ins.b, l, r, hints);
}

Slow slow_arith_imm(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  Opcode op = static_cast<Opcode>(ins.op);
  const Value l = R[ins.b];
  const Value k = int_value(ins.d);
  BinaryOp bop = binary_op(op);
  Value* dest = &R[ins.a];
  bool in_place = kOpcodeInfo[ins.op].flags & OPF_INPLACE;
  // The constant is always the right operand, so only l can be an object and the reversed text is
  // not needed.
  if (l.tag == ValueTag::Object) return prepare_operator(vm, l, k, bop.text, kReturnStore);
  if (l.tag == ValueTag::Integer && bop.code == '%') {  // modi with d = 0: never emitted
    vm.error_message = "Error (R1) : Can't divide by zero";
    return Slow::Raise;
  }
  // An Integer on the left skips this block and goes on to value_arith.
  if (l.tag == ValueTag::Float || l.tag == ValueTag::Decimal) {
    if (!is_strict_at(vm, pc)) {
      Value v = ziri_float_op(bop.code, number_as_double(l), static_cast<double>(ins.d));
      if (in_place) *dest = v; else store_value(vm, dest, v, false);
      return Slow::Next;
    }
    return strict_numbers(vm, bop.code, dest, l, k, false, in_place);
  }
  // The hints of an immediate addition sit in c, since d already holds the constant.
  uint32_t hints = bop.code == '+' ? ins.c : 0;
  return value_arith(vm, pc, bop.code, dest, ins.a == ins.b, l, k, hints);
}

namespace {

struct CompareTexts {
  const char* text;
  const char* reversed;
};

// A negated jump tests the opposite of the operator that objects see. For jlt with c set, the
// method called is ">=" and the jump is taken when it answers false, which is the same as l < r.
// Equality has no reversed text because only a left object is asked.
CompareTexts compare_texts(Opcode op, bool negated) {
  switch (op) {
    case Opcode::jlt: return negated ? CompareTexts{">=", "r>="} : CompareTexts{"<", "r<"};
    case Opcode::jle: return negated ? CompareTexts{">", "r>"} : CompareTexts{"<=", "r<="};
    case Opcode::jgt: return negated ? CompareTexts{"<=", "r<="} : CompareTexts{">", "r>"};
    case Opcode::jge: return negated ? CompareTexts{"<", "r<"} : CompareTexts{">=", "r>="};
    case Opcode::jeq: return negated ? CompareTexts{"!=", ""} : CompareTexts{"=", ""};
    default: return negated ? CompareTexts{"=", ""} : CompareTexts{"!=", ""};
  }
}

bool is_nan(const Value& v) { return v.tag == ValueTag::Float && std::isnan(float_of(v)); }

const char* const kComparisonOperators[6] = {"=", "!=", "<", "<=", ">", ">="};
// The first two entries are blank because slow_cmpv turns to a right-hand object only from index 2
// on.
const char* const kReversedOperators[6] = {"", "", "r<", "r<=", "r>", "r>="};

}  // namespace

Slow slow_compare_jump(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  Opcode op = static_cast<Opcode>(ins.op);
  const Value l = R[ins.a];
  const Value r = R[ins.b];
  CompareTexts texts = compare_texts(op, ins.c != 0);
  // Must stay in step with compare_texts: both read c, one to choose the method and the other to
  // choose which answer of it jumps.
  uint8_t mode = ins.c == 0 ? kReturnJumpTrue : kReturnJumpFalse;
  bool strict = is_strict_at(vm, pc);
  if (op == Opcode::jeq || op == Opcode::jne) {
    RuntimeError refusal = check_float_equality(strict, l, r, texts.text);
    if (refusal) return finish_runtime(vm, refusal);
    if (l.tag == ValueTag::Object) return prepare_operator(vm, l, r, texts.text, mode);
    bool equal = values_equal(l, r);
    // The opcode alone states when to jump, so c plays no part once no method is involved: jeq
    // jumps on equal, jne on unequal.
    return (equal == (op == Opcode::jeq)) ? Slow::Jump : Slow::Next;
  }
  RuntimeError strict_refusal = check_strict_comparison(strict, l, r, texts.text);
  if (strict_refusal) return finish_runtime(vm, strict_refusal);
  RuntimeError refusal = zuze_comparison_error(l, r);
  // The refusal also serves as the sign that the values have no built-in order. Only then is an
  // object's method tried, left before right, and without an object the refusal is raised.
  if (refusal) {
    if (l.tag == ValueTag::Object) return prepare_operator(vm, l, r, texts.text, mode);
    if (r.tag == ValueTag::Object) return prepare_operator(vm, r, l, texts.reversed, mode);
    return finish_runtime(vm, refusal);
  }
  if ((op == Opcode::jlt || op == Opcode::jgt) && (is_nan(l) || is_nan(r))) {
    // An ordering with NaN is false. With c set, the jump belongs to the false outcome of ">=" or
    // "<=", so it is taken; with c clear, "<" or ">" has failed and execution goes on.
    return ins.c != 0 ? Slow::Jump : Slow::Next;
  }
  int order = order_values(l, r);
  bool taken = op == Opcode::jlt ? order < 0 : op == Opcode::jle ? order <= 0 : op == Opcode::jgt ? order > 0 : order >= 0;
  return taken ? Slow::Jump : Slow::Next;
}

Slow slow_cmpv(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  const Value l = R[ins.b];
  const Value r = R[ins.c];
  // d indexes the two operator tables, so a value outside 0 to 5 is treated as "=".
  int32_t d = ins.d < 0 || ins.d > 5 ? 0 : ins.d;
  if (l.tag == ValueTag::Object) return prepare_operator(vm, l, r, kComparisonOperators[d], kReturnStore);
  if (r.tag == ValueTag::Object && d >= 2) return prepare_operator(vm, r, l, kReversedOperators[d], kReturnStore);
  bool strict = is_strict_at(vm, pc);
  bool result;
  if (d <= 1) {
    RuntimeError refusal = check_float_equality(strict, l, r, kComparisonOperators[d]);
    if (refusal) return finish_runtime(vm, refusal);
    result = values_equal(l, r) == (d == 0);
  } else {
    RuntimeError strict_refusal = check_strict_comparison(strict, l, r, kComparisonOperators[d]);
    if (strict_refusal) return finish_runtime(vm, strict_refusal);
    RuntimeError refusal = zuze_comparison_error(l, r);
    if (refusal) return finish_runtime(vm, refusal);
    // Reached only for the four orderings, all of which are false with NaN; equality has been
    // settled by values_equal above.
    if (is_nan(l) || is_nan(r)) {
      result = false;
    } else {
      int order = order_values(l, r);
      result = d == 2 ? order < 0 : d == 3 ? order <= 0 : d == 4 ? order > 0 : order >= 0;
    }
  }
  // Strict code receives a real boolean, Ziri code the number 1 or 0.
  store_value(vm, &R[ins.a], strict ? bool_value(result) : int_value(result ? 1 : 0), false);
  return Slow::Next;
}

Slow slow_condition(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  Opcode op = static_cast<Opcode>(ins.op);
  if (op == Opcode::jfalsy || op == Opcode::jtruthy) {
    const Value& v = R[ins.a];
    // With c == 1 the condition must be a boolean and other values are refused; otherwise
    // value_truth judges any value.
    if (ins.c == 1) {
      RuntimeError refusal = check_condition_boolean(v);
      if (refusal) return finish_runtime(vm, refusal);
    }
    return value_truth(v) ? Slow::Jump : Slow::Next;  // Jump = true, for the caller
  }
  Value result;
  RuntimeError error;
  // Leave is a success that must not touch the destination register, unlike Store.
  switch (truth_instruction(ins.c, op == Opcode::lnot, R[ins.b], result, error)) {
    case TruthStore::Store: store_value(vm, &R[ins.a], result, false); return Slow::Next;
    case TruthStore::Leave: return Slow::Next;
    case TruthStore::Failed: return finish_runtime(vm, error);
  }
  return Slow::Next;
}

Slow op_forprep(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  // The operands are converted in their own registers, step first and then limit, so with two bad
  // values the step is the one reported. The start value is only checked, not converted.
  if (ins.d != 0) {
    RuntimeError e = coerce_to_number(&R[ins.c], RuntimeErrorCode::R28, kMsgBadStepValue);
    if (e) return finish_runtime(vm, e);
  }
  RuntimeError e = coerce_to_number(&R[ins.b], RuntimeErrorCode::R29, kMsgBadForLoop);
  if (e) return finish_runtime(vm, e);
  Value* counter = &R[ins.a];
  if (!is_number(*counter)) {
    vm.error_message = "Error (R29) : Using bad data type in for loop";
    return Slow::Raise;
  }
  Value step = ins.d != 0 ? R[ins.c] : int_value(1);
  if (counter->tag == ValueTag::Integer && step.tag == ValueTag::Integer) {
    int64_t s = static_cast<int64_t>(step.payload);
    Value& limit = R[ins.b];
    if (limit.tag == ValueTag::Float) {
      double f = float_of(limit);
      // A fractional limit is rounded toward the start, which changes no round: counting up to 3.7
      // ends at 3, counting down to 1.2 ends at 2. The loop can then compare integers.
      double g = s >= 0 ? std::floor(f) : std::ceil(f);
      int64_t i = (std::isnan(g) || g >= 9223372036854775808.0 || g < -9223372036854775808.0) ? INT64_MIN
                                                                                              : static_cast<int64_t>(g);
      limit = int_value(i);
    }
    int64_t back;
    if (__builtin_sub_overflow(static_cast<int64_t>(counter->payload), s, &back)) {
      // A counter that cannot be stepped back within 64 bits follows the
      // file's overflow rule: INTEGER_OVERFLOW in strict code, a float in Ziri code.
      if (is_strict_at(vm, pc)) {
        vm.error_message = "Error (INTEGER_OVERFLOW) : integer - integer leaves 64 bits";
        return Slow::Raise;
      }
      *counter = float_value(number_as_double(*counter) - static_cast<double>(s));
      return Slow::Next;
    }
    // The first pass of the loop instruction adds the step again. A start of 5 with step -1 is
    // held as 6 here and becomes 5 before the first test.
    counter->payload = static_cast<uint64_t>(back);
    return Slow::Next;
  }
  *counter = float_value(number_as_double(*counter) - number_as_double(step));
  return Slow::Next;
}

Slow slow_forloop(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  Value* counter = &R[ins.a];
  const Value limit = R[ins.b];
  // Only forloops has a step register; in the other form c must not be read as one.
  bool stepped = static_cast<Opcode>(ins.op) == Opcode::forloops;
  const Value step = stepped ? R[ins.c] : int_value(1);
  if (!is_number(*counter) || !is_number(limit) || !is_number(step)) {
    vm.error_message = "Bad parameter type!";
    return Slow::Raise;
  }
  if (counter->tag == ValueTag::Integer && step.tag == ValueTag::Integer) {
    // An integer counter with a decimal or float limit: compare by value.
    int64_t s = static_cast<int64_t>(step.payload), next;
    if (__builtin_add_overflow(static_cast<int64_t>(counter->payload), s, &next)) {
      if (is_strict_at(vm, pc)) {
        vm.error_message = "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits";
        return Slow::Raise;
      }
      // Past 64 bits a Ziri loop goes on with a float counter, which later passes handle in the
      // floating part below.
      double n = number_as_double(*counter) + static_cast<double>(s);
      *counter = float_value(n);
      double lim = number_as_double(limit);
      return ((s > 0 && n <= lim) || (s < 0 && n >= lim)) ? Slow::Jump : Slow::Next;
    }
    counter->payload = static_cast<uint64_t>(next);
    double lim = number_as_double(limit);
    double n = static_cast<double>(next);
    // The counter is stored before the test, so it ends one step past the limit: with step 1 and
    // limit 3.5 it runs at 3 and stops holding 4. A zero step meets neither condition and ends the
    // loop.
    if ((s > 0 && n <= lim) || (s < 0 && n >= lim)) return Slow::Jump;
    return Slow::Next;
  }
  double s = number_as_double(step);
  double n = number_as_double(*counter) + s;
  *counter = whole_number_value(n);
  double lim = number_as_double(limit);
  // A NaN limit or counter makes both comparisons false, so the loop ends.
  if ((s > 0.0 && lim >= n) || (s < 0.0 && n >= lim)) return Slow::Jump;
  return Slow::Next;
}

}  // namespace vesk
