// Strict arithmetic of integers, decimals and floats, and its messages.
#include <cmath>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"

namespace vesk {

namespace {

// Computes with integers, decimals and floats while keeping exact kinds apart from floats.
// arith_binary handles the unary minus first, then refuses non-numbers, computes two floats,
// refuses a float beside another kind, and hands the rest to exact_divide or to 128-bit steps on
// digits aligned to one scale. integer_arith and integer_floor_divide work on plain 64-bit
// integers, and their strict flag decides whether a result out of range is an error or a float.
// The arithmetic functions write `out` only on success, so a returned error leaves it as it was.
constexpr int128 kInt64Min = INT64_MIN;
constexpr int128 kInt64Max = INT64_MAX;

bool fits_int64(int128 x) { return x >= kInt64Min && x <= kInt64Max; }

RuntimeError divide_by_zero() { return RuntimeError::fixed(RuntimeErrorCode::R1, kMsgDivideByZero); }
RuntimeError inexact() { return RuntimeError::fixed(RuntimeErrorCode::DecimalInexact, kMsgDecimalInexact); }

RuntimeError decimal_overflow(char op, const Value& left, const Value& right) {
  // The single character has no terminator, so it is passed on as a view of length 1.
  char op_text[1] = {op};
  return RuntimeError::built(RuntimeErrorCode::DecimalOverflow,
                             {"Error (DECIMAL_OVERFLOW) : ", kind_word(left), " ", std::string_view(op_text, 1), " ",
                              kind_word(right), " leaves 64 bits of digits"});
}

// Digits and scale of an integer or decimal operand.
Decimal as_decimal(const Value& v) {
  if (v.tag == ValueTag::Decimal) return Decimal{decimal_digits(v), v.scale};
  return Decimal{as_integer(v), 0};
}

// The negation is done unsigned, so INT64_MIN gives 2^63 instead of overflowing.
uint128 magnitude(int64_t x) { return uint128(x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x)); }

// Euclid's algorithm. A zero `b` returns `a`; exact_divide passes two nonzero magnitudes, so its
// divisor is never 0.
uint128 gcd(uint128 a, uint128 b) {
  while (b != 0) {
    uint128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Exact division A / B of integers and decimals.
RuntimeError exact_divide(const Value& left, const Value& right, Value& out) {
  Decimal a = as_decimal(left), b = as_decimal(right);
  if (b.digits == 0) return divide_by_zero();
  // A zero dividend leaves early with scale 0, so the steps below work on n >= 1.
  if (a.digits == 0) {
    out = make_decimal(0, 0);
    return {};
  }
  uint128 na = magnitude(a.digits), nb = magnitude(b.digits);
  uint128 g = gcd(na, nb);
  uint128 n = na / g, d = nb / g;
  int64_t p = 0, q = 0;
  // A reduced fraction ends in decimal only if its denominator is made of twos and fives. For 1 /
  // 8: d = 8 gives p = 3, q = 0, k = 3, then n = 1 * 5^3 = 125 at scale 3, which is 0.125.
  while (d % 2 == 0) {
    d /= 2;
    p++;
  }
  while (d % 5 == 0) {
    d /= 5;
    q++;
  }
  // Any other factor means endless digits: 1 / 3 is refused, but 3 / 6 was reduced to 1 / 2 and
  // passes.
  if (d != 1) return inexact();
  int64_t k = p > q ? p : q;
  // The missing twos and fives are multiplied in to make the denominator 10^k. Each step checks
  // for room first, as a lost high bit could not be seen afterwards.
  const uint128 top_bit = uint128(1) << 127;
  for (int64_t i = 0; i < k - p; i++) {
    if (n & top_bit) return decimal_overflow('/', left, right);
    n <<= 1;
  }
  const uint128 max = ~uint128(0);
  for (int64_t i = 0; i < k - q; i++) {
    if (n > max / 5) return decimal_overflow('/', left, right);
    n *= 5;
  }
  // The operands' own scales shift the point. For 6 / 0.02 the digits 6 and 2 give n = 3, k = 0
  // and s = -2, so n is multiplied up to 300 at scale 0.
  int64_t s = int64_t(a.scale) + k - int64_t(b.scale);
  if (s < 0) {
    for (int64_t i = 0; i < -s; i++) {
      if (n > max / 10) return decimal_overflow('/', left, right);
      n *= 10;
    }
    s = 0;
  } else {
    // Trailing zeros go before the scale limit is tested, so they cannot cause a refusal. 1.20 /
    // 0.2 gives n = 60 at s = 1, then 6 at scale 0.
    while (s > 0 && n % 10 == 0) {
      n /= 10;
      s--;
    }
    if (s > int64_t(DECIMAL_MAX_SCALE)) return inexact();
  }
  // Below 2^63 the magnitude fits int64_t and can be negated without overflow.
  if (n >= (uint128(1) << 63)) return decimal_overflow('/', left, right);
  int64_t digits = int64_t(n);
  if ((a.digits < 0) != (b.digits < 0)) digits = -digits;
  out = make_decimal(digits, uint32_t(s));
  return {};
}

}  // namespace

double number_as_double(const Value& v) {
  switch (v.tag) {
    case ValueTag::Float: return as_float(v);
    case ValueTag::Decimal: return double(decimal_digits(v)) / double(POWERS_OF_TEN[v.scale]);
    default: return double(as_integer(v));
  }
}

RuntimeError number_mix_error(std::string_view op, const Value& left, const Value& right) {
  // Callers pass exactly one float; the operand that is not the float chooses the advice.
  const Value& other = left.tag == ValueTag::Float ? right : left;
  std::string_view tail = other.tag == ValueTag::Decimal
                              ? " -- a decimal and a float do not mix; convert one: Float(d), or Decimal(f, iPlaces)"
                              : " -- an integer and a float do not mix; convert one: Float(i)";
  return RuntimeError::built(RuntimeErrorCode::NumberMix,
                             {"Error (NUMBER_MIX) : ", kind_word(left), " ", op, " ", kind_word(right), tail});
}

RuntimeError no_coercion_error(std::string_view op, const Value& left, const Value& right) {
  bool boolean = left.tag == ValueTag::Boolean || right.tag == ValueTag::Boolean;
  return RuntimeError::built(RuntimeErrorCode::NoCoercion,
                             {"Error (NO_COERCION) : ", kind_word(left), " ", op, " ", kind_word(right),
                              " -- a value changes type only when asked: ",
                              boolean ? "a comparison, or string(b)" : "string(x) or number(x)"});
}

RuntimeError integer_overflow_error(char op) {
  char op_text[1] = {op};
  return RuntimeError::built(RuntimeErrorCode::IntegerOverflow, {"Error (INTEGER_OVERFLOW) : integer ",
                                                          std::string_view(op_text, 1), " integer leaves 64 bits"});
}

RuntimeError integer_arith(char op, int64_t a, int64_t b, bool strict, Value& out) {
  constexpr int128 kWhole = (int128(1) << 53) - 1;
  // Sums and products of two 64-bit values fit 128 bits, so `exact` is the true result and the
  // range tests below can rely on it.
  int128 exact = op == '+' ? int128(a) + b : op == '-' ? int128(a) - b : int128(a) * b;
  if (exact >= -kWhole && exact <= kWhole) {
    out = make_integer(int64_t(exact));
    return {};
  }
  // Past 2^53 - 1 the modes part: 9007199254740991 + 1 is an integer when strict, a float
  // otherwise.
  if (strict) {
    if (!fits_int64(exact)) return integer_overflow_error(op);
    out = make_integer(int64_t(exact));
    return {};
  }
  if (fits_int64(exact)) {
    out = make_float(double(int64_t(exact)));
    return {};
  }
  // Outside 64 bits the operands are rounded to doubles before the operation, not the exact result
  // after it.
  double x = double(a), y = double(b);
  out = make_float(op == '+' ? x + y : op == '-' ? x - y : x * y);
  return {};
}

RuntimeError integer_floor_divide(int64_t a, int64_t b, bool strict, Value& out) {
  if (b == 0) return divide_by_zero();
  // This one quotient, 2^63, does not fit int64_t, and the division itself would be undefined in
  // C++.
  if (a == INT64_MIN && b == -1) {
    if (strict) return integer_overflow_error('/');
    out = make_float(9223372036854775808.0);
    return {};
  }
  int64_t q = a / b, r = a % b;
  // C++ division cuts toward zero, so an inexact quotient of operands with unlike signs is lowered
  // by one: -7 / 2 gives q = -3, r = -1, then -4.
  if (r != 0 && ((r < 0) != (b < 0))) q--;
  out = make_integer(q);
  return {};
}

RuntimeError arith_binary(char op, const Value& left, const Value& right, bool negate, Value& out) {
  if (op != '+' && op != '-' && op != '*' && op != '/') op = '%';
  // 1. The unary minus.
  if (negate && right.tag == ValueTag::Decimal) {
    // INT64_MIN has no positive counterpart in 64 bits.
    if (decimal_digits(right) == INT64_MIN) return decimal_overflow('-', left, right);
    out = make_decimal(-decimal_digits(right), right.scale);
    return {};
  }
  if (negate && right.tag == ValueTag::Float) {
    // Flipping the sign bit turns 0.0 into -0.0, which 0.0 - x would not do.
    out = Value{right.payload ^ (uint64_t(1) << 63), ValueTag::Float, 0};
    return {};
  }
  if (!is_number(left) || !is_number(right)) {
    return RuntimeError::fixed(RuntimeErrorCode::R21, kMsgIncorrectType);
  }
  // 2. Two floats.
  if (left.tag == ValueTag::Float && right.tag == ValueTag::Float) {
    double l = as_float(left), r = as_float(right);
    switch (op) {
      case '+': out = make_float(l + r); return {};
      case '-': out = make_float(l - r); return {};
      case '*': out = make_float(l * r); return {};
      case '/':
        if (r == 0.0) return divide_by_zero();
        out = make_float(l / r);
        return {};
      default:
        if (r == 0.0) return divide_by_zero();
        out = make_float(std::fmod(l, r));
        return {};
    }
  }
  // 3. A float with another number.
  if (left.tag == ValueTag::Float || right.tag == ValueTag::Float) {
    char op_text[1] = {op};
    return number_mix_error(std::string_view(op_text, 1), left, right);
  }
  // 4. Integers and decimals: the result is a decimal.
  if (op == '/') return exact_divide(left, right, out);
  Decimal a = as_decimal(left), b = as_decimal(right);
  if (op == '*') {
    // Scales add up and zeros are kept: 1.50 * 2.0 is 150 * 20 = 3000 at scale 3, or 3.000.
    if (a.scale + b.scale > DECIMAL_MAX_SCALE) return decimal_overflow(op, left, right);
    int128 product = int128(a.digits) * int128(b.digits);
    if (!fits_int64(product)) return decimal_overflow(op, left, right);
    out = make_decimal(int64_t(product), a.scale + b.scale);
    return {};
  }
  if (op == '%' && b.digits == 0) return divide_by_zero();
  // Both operands are brought to the larger scale: 1.5 + 0.25 becomes 150 + 25 = 175 at scale 2.
  // The remainder takes the sign of the left operand, so -7 % 3 is -1.
  uint32_t m = a.scale > b.scale ? a.scale : b.scale;
  int128 x = int128(a.digits) * int128(POWERS_OF_TEN[m - a.scale]);
  int128 y = int128(b.digits) * int128(POWERS_OF_TEN[m - b.scale]);
  int128 result = op == '+' ? x + y : op == '-' ? x - y : x % y;
  if (!fits_int64(result)) return decimal_overflow(op, left, right);
  out = make_decimal(int64_t(result), m);
  return {};
}

int64_t number_to_int(const Value& v) {
  double x;
  switch (v.tag) {
    case ValueTag::Integer:
    case ValueTag::Boolean: x = double(as_integer(v)); break;
    case ValueTag::Float: x = as_float(v); break;
    case ValueTag::Decimal: x = number_as_double(v); break;
    default: runtime_panic("expected a number");
  }
  // Casting a NaN or an out-of-range double to int64_t is undefined, so NaN becomes 0 and values
  // from 9.2e18 up, just under 2^63, are clamped. The rest lose their fraction: -2.9 becomes -2.
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return int64_t(x);
}

}  // namespace vesk
