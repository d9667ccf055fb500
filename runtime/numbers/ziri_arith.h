// Ziri's arithmetic on any operands: texts that hold numbers, booleans as 0
// and 1, text concatenation (in place when the text is unshared), and list
// appends; and the few places where the same functions refuse, under the
// strict rules of Vantra files, what Ziri would convert (NO_COERCION).
//
// The interpreter hands over copies of the two operands and an `ArithTarget`
// naming its destination register. A function either leaves the destination
// alone, or writes the result into it (releasing what it held), or reports an
// error and leaves the destination as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// What an arithmetic helper did.
enum class ArithOutcome : uint8_t {
  NotHandled,  // not this function's case: the caller goes on with its next rule
  Done,        // the destination holds the result
  Failed,      // `error` holds the refusal; the destination is unchanged
};

// Operator codes of zuze_arith and arith_nonnumeric, and their texts.
#define VESK_ZIRI_OPERATORS(X) \
  X(Sub, "-")                  \
  X(Mul, "*")                  \
  X(Div, "/")                  \
  X(Mod, "%")                  \
  X(BitAnd, "&")               \
  X(BitOr, "|")                \
  X(BitXor, "^")               \
  X(ShiftLeft, "<<")           \
  X(ShiftRight, ">>")
enum class ZiriOp : uint8_t {
#define VESK_ZIRI_OP_MEMBER(name, text) name,
  VESK_ZIRI_OPERATORS(VESK_ZIRI_OP_MEMBER)
#undef VESK_ZIRI_OP_MEMBER
};
std::string_view ziri_op_text(ZiriOp op);

// The destination of an arithmetic instruction.
struct ArithTarget {
  Value* destination = nullptr;     // the destination register
  uint64_t destination_index = 0;   // its absolute index in the register file (trace line)
  bool destination_is_left = false; // it is also the left operand's register (in-place candidate)
};

// Bits of the add instruction's d operand.
inline constexpr uint32_t kAddCompoundMask = 3;   // 0 plain, 1 compound +=, 2 compound += on a global
inline constexpr uint32_t kAddListLiteral = 4;    // the right operand is a list literal

// How the numeric text rule read a text.
enum class NumericText : uint8_t { Numeric, Blank, NotNumeric };
// The numeric text rule: blanks (9-13, 32) skipped in front, 9 10 13 32
// dropped at the end, "_" anywhere refuses, the rest read by the float
// reader (sign, digits, point, exponent, "0x" hexadecimal, inf, infinity,
// nan). An empty text is Blank; callers treat it first.
NumericText read_numeric_text(std::string_view text, double* out);

// The hexadecimal digits of a text as `dec`-style builtins read them: blanks
// (9-13, 32) skipped in front, a sign, an optional "0x" or "0X", then the
// digits up to the first other byte. `any` is false when there is no digit;
// `too_big` when the digits do not fit 64 bits (`value` then keeps the low
// bits). The sign is not applied.
struct HexText {
  uint64_t value = 0;
  bool negative = false;
  bool any = false;
  bool too_big = false;
};
HexText read_hex_text(std::string_view text);

// Ziri's reading of a value as a number: integers, floats, decimals, and
// texts (the empty text is 0); every other kind, booleans included, is not
// numeric. Returns false when not numeric (`*out` is then 0.0).
bool zuze_number_value(const Value& v, double* out);
// The whole-number rule: a whole float below 2^53 in magnitude becomes an
// integer (-0.0 the integer 0); anything else stays a float.
Value whole_number_value(double x);

// Makes a register hold a number (loop bounds): a text becomes its number
// (the empty text 0), R41 when unreadable; none, lists, objects, handles and
// booleans give the caller's refusal (`code`, `message`).
[[nodiscard]] RuntimeError coerce_to_number(Value* slot, RuntimeErrorCode code, const char* message);

// Ziri's `- * / %` and bitwise operators on two operands (booleans already
// made integers by the caller): R24, R21, R41, R1 or the result.
[[nodiscard]] RuntimeError zuze_arith(const ArithTarget& target, ZiriOp op, const Value& left, const Value& right);

// The non-`+` operators when a boolean or a text takes part. `strict`: the
// instruction lies in a Vantra file.
ArithOutcome arith_nonnumeric(bool strict, const ArithTarget& target, ZiriOp op, const Value& left,
                              const Value& right, RuntimeError& error);
// `+` when a boolean takes part or a number meets a text.
ArithOutcome arith_add_mixed(bool strict, const ArithTarget& target, const Value& left, const Value& right,
                             uint32_t d, RuntimeError& error);
// `+` on any operands (never NotHandled): numbers with numeric texts,
// concatenation, list appends. `d` is the add instruction's d operand.
ArithOutcome add_values(const ArithTarget& target, const Value& left, const Value& right, uint32_t d,
                        RuntimeError& error);

}  // namespace vesk
