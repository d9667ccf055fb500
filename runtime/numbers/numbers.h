// The three kinds of numbers and how they combine under the strict rules of
// Vantra files: 64-bit integers that refuse to overflow, exact fixed-point
// decimals (digits / 10^scale, at most 18 places) that refuse inexact
// results, and floats that stay among themselves.
//
// Decimal paths use 128-bit integer arithmetic only, so every decimal result
// is exact or refused. The interpreter does integer-with-integer `+ - * %`
// inline and calls `arith_binary` for a strict operator whose operands are
// numbers with at least one decimal or float, and for every strict `/`.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

using int128 = __int128;
using uint128 = unsigned __int128;

// No decimal has more places than this.
inline constexpr uint32_t DECIMAL_MAX_SCALE = 18;

// 10^0 .. 10^38 as unsigned 128-bit integers.
struct PowersOfTen {
  uint128 value[39];
  constexpr PowersOfTen() : value() {
    uint128 p = 1;
    for (int i = 0; i < 39; i++) {
      value[i] = p;
      p *= 10;
    }
  }
  constexpr uint128 operator[](uint32_t i) const { return value[i]; }
};
inline constexpr PowersOfTen POWERS_OF_TEN{};

// A decimal as digits and scale, outside a Value.
struct Decimal {
  int64_t digits = 0;
  uint32_t scale = 0;
};

// Internal outcome of the decimal functions; callers word the messages.
enum class DecimalStatus : uint8_t {
  Ok,
  Overflow,    // the digits or the scale do not fit
  Zero,        // division by zero
  NotDecimal,  // parse_decimal_text: the text is no decimal
};

// A number read as a float: an integer (or boolean payload) to the nearest
// double, a decimal as its digits over the double nearest 10^scale.
double number_as_double(const Value& v);

// Strict `+ - * / %` of two numbers (operator character; anything other than
// + - * / means %). With `negate` and a decimal or float right operand the
// result is minus the right operand (the left is ignored): the unary minus.
// On success `out` holds the result (never a heap value).
[[nodiscard]] RuntimeError arith_binary(char op, const Value& left, const Value& right, bool negate, Value& out);

// "Error (NUMBER_MIX) : <kind> <op> <kind> -- ..." with the tail chosen by
// the operand that is not a float.
RuntimeError number_mix_error(std::string_view op, const Value& left, const Value& right);
// "Error (NO_COERCION) : <kind> <op> <kind> -- a value changes type only when asked: <hint>".
RuntimeError no_coercion_error(std::string_view op, const Value& left, const Value& right);
// "Error (INTEGER_OVERFLOW) : integer <op> integer leaves 64 bits".
RuntimeError integer_overflow_error(char op);
inline RuntimeError integer_overflow_add_error() { return integer_overflow_error('+'); }
inline RuntimeError integer_overflow_sub_error() { return integer_overflow_error('-'); }
inline RuntimeError integer_overflow_mul_error() { return integer_overflow_error('*'); }

// `+ - *` of two integers (both rule sets): the exact result as an integer
// when within +-(2^53 - 1); beyond that, strict: an integer, or
// INTEGER_OVERFLOW when it leaves 64 bits; Ziri: a float (the exact result
// rounded, or the float operation on the operands when it leaves 64 bits).
[[nodiscard]] RuntimeError integer_arith(char op, int64_t a, int64_t b, bool strict, Value& out);

// Integer helpers for the interpreter's inline paths (both rule sets).
// Remainder truncated toward zero; any integer % -1 is 0 (also the smallest).
// The caller has refused a zero divisor.
inline int64_t integer_remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
// Floor division of two integers (idiv): R1 for a zero divisor. The smallest
// integer divided by -1 does not fit: under Ziri's rules the float 2^63,
// under the strict rules INTEGER_OVERFLOW with "/".
[[nodiscard]] RuntimeError integer_floor_divide(int64_t a, int64_t b, bool strict, Value& out);

// The quotient (f / 10^g) / (a / 10^b) rounded half to even to `places`
// (0..18) places. Zero for a = 0; Overflow when it does not fit.
DecimalStatus divide_to_places(int64_t f, uint32_t g, int64_t a, uint32_t b, uint32_t places, Decimal& out);
// The decimal brought to exactly `places` (0..18) places, rounding half to
// even when places are dropped.
DecimalStatus rescale_decimal(Decimal d, uint32_t places, Decimal& out);
// Reads [+|-]digits[.digits] (the caller trims blanks first): NotDecimal for
// anything else, Overflow for 2^63 or more or more than 18 places.
DecimalStatus parse_decimal_text(std::string_view text, Decimal& out);
// The float written with exactly `places` places from its shortest
// round-trip digits, rounded half away from zero, read as a decimal; every
// failure is Overflow.
DecimalStatus float_to_decimal_places(double x, uint32_t places, Decimal& out);
// The float's shortest round-trip digits as a decimal Value; false when the
// float is not finite or its digits do not fit (more than 18 places, 2^63).
bool float_to_decimal_shortest(double x, Value& out);
// A number as a count or position: truncated toward zero, NaN 0, clamped at
// +-9.2e18. Any kind other than a number or boolean stops the process
// ("expected a number").
int64_t number_to_int(const Value& v);

}  // namespace vesk
