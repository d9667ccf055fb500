// Making, rounding and dividing decimals (the number builtins of the strict
// dialect use these), and reading floats as decimals.
#include "runtime/numbers/numbers.h"
#include "runtime/print/number_text.h"

namespace vesk {

namespace {

// Negating in unsigned arithmetic is defined even for the smallest integer, whose magnitude 2^63
// does not fit int64_t.
uint128 magnitude(int64_t x) { return uint128(x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x)); }

// Multiplies into *x, false when the product leaves 128 bits.
bool mul_fits(uint128 a, uint128 b, uint128* x) { return !__builtin_mul_overflow(a, b, x); }

// q rounded half to even by the remainder r of a division by den.
uint128 round_half_even_quotient(uint128 q, uint128 r, uint128 den) {
  // Comparing with `den - r` avoids doubling r, which could leave 128 bits; it needs r < den.
  // Example: 25 / 10 has q = 2 and r = 5, a tie with q even, so it stays 2, while 35 / 10 goes
  // from 3 to 4.
  uint128 rest = den - r;  // 2r > den  <=>  r > den - r
  if (r > rest || (r == rest && (q & 1) != 0)) q++;
  return q;
}

}  // namespace

DecimalStatus divide_to_places(int64_t f, uint32_t g, int64_t a, uint32_t b, uint32_t places, Decimal& out) {
  if (a == 0) return DecimalStatus::Zero;
  // The result's digits are f * 10^k / a with k = b + places - g. Example: 1.00 / 3 to 2 places
  // has f = 100, g = 2, a = 3, b = 0, so k = 0 and 100 / 3 gives 33, which is 0.33.
  int64_t k = int64_t(b) + int64_t(places) - int64_t(g);
  uint128 num = magnitude(f), den = magnitude(a);
  // The power table ends at 10^38.
  if (k > 38 || k < -38) return DecimalStatus::Overflow;
  if (k >= 0) {
    // A negative k scales the divisor instead of dividing the dividend, so no digits are lost
    // before the rounding.
    if (!mul_fits(num, POWERS_OF_TEN[uint32_t(k)], &num)) return DecimalStatus::Overflow;
  } else {
    if (!mul_fits(den, POWERS_OF_TEN[uint32_t(-k)], &den)) return DecimalStatus::Overflow;
  }
  uint128 q = round_half_even_quotient(num / den, num % den, den);
  // The limit applies to the magnitude, so a quotient of exactly -2^63 is refused as well.
  if (q >= (uint128(1) << 63)) return DecimalStatus::Overflow;
  int64_t digits = int64_t(q);
  if ((f < 0) != (a < 0)) digits = -digits;
  out = Decimal{digits, places};
  return DecimalStatus::Ok;
}

DecimalStatus rescale_decimal(Decimal d, uint32_t places, Decimal& out) {
  if (places >= d.scale) {
    // With at most 18 places the product stays below 2^63 * 10^18, about 9.2e36, which fits 128
    // bits.
    int128 x = int128(d.digits) * int128(POWERS_OF_TEN[places - d.scale]);
    if (x < int128(INT64_MIN) || x > int128(INT64_MAX)) return DecimalStatus::Overflow;
    out = Decimal{int64_t(x), places};
    return DecimalStatus::Ok;
  }
  uint128 den = POWERS_OF_TEN[d.scale - places];
  uint128 m = magnitude(d.digits);
  // Rounding works on the magnitude and the sign returns afterwards, so 2.345 and -2.345 to 2
  // places become 2.34 and -2.34.
  uint128 q = round_half_even_quotient(m / den, m % den, den);
  int64_t digits = int64_t(q);  // |q| <= |digits|, so it fits
  out = Decimal{d.digits < 0 ? -digits : digits, places};
  return DecimalStatus::Ok;
}

DecimalStatus parse_decimal_text(std::string_view text, Decimal& out) {
  if (text.empty()) return DecimalStatus::NotDecimal;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return DecimalStatus::NotDecimal;
  }
  uint64_t accumulator = 0;
  bool any_digit = false, in_places = false;
  uint32_t places = 0;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      uint128 next = uint128(accumulator) * 10 + uint128(c - '0');
      // Checked at every digit, so the accumulator stays below 2^63 and the next step cannot
      // overflow. The sign is not considered, so -9223372036854775808 is refused too.
      if (next >= (uint128(1) << 63)) return DecimalStatus::Overflow;
      accumulator = uint64_t(next);
      any_digit = true;
      if (in_places) places++;
    } else if (c == '.' && !in_places) {
      in_places = true;
    } else {
      return DecimalStatus::NotDecimal;
    }
  }
  // Catches "." and "+.", while ".5" (digits 5, scale 1) and "5." (digits 5, scale 0) pass.
  if (!any_digit) return DecimalStatus::NotDecimal;
  if (places > DECIMAL_MAX_SCALE) return DecimalStatus::Overflow;
  int64_t digits = int64_t(accumulator);
  out = Decimal{negative ? -digits : digits, places};
  return DecimalStatus::Ok;
}

DecimalStatus float_to_decimal_places(double x, uint32_t places, Decimal& out) {
  char buffer[kFloatTextCapacity];
  // Going through text means the rounding acts on decimal digits and not on a scaled float, which
  // would add its own binary error.
  size_t n = rounded_fixed_text(x, places, buffer, 347);
  if (n == 0) return DecimalStatus::Overflow;
  Decimal d;
  if (parse_decimal_text(std::string_view(buffer, n), d) != DecimalStatus::Ok) return DecimalStatus::Overflow;
  out = d;
  return DecimalStatus::Ok;
}

// The float 0.1 becomes digits 1 with scale 1, not the long expansion of its binary value.
bool float_to_decimal_shortest(double x, Value& out) {
  char buffer[kFloatTextCapacity];
  size_t n = shortest_fixed_text(x, buffer, sizeof buffer);
  if (n == 0) return false;
  Decimal d;
  if (parse_decimal_text(std::string_view(buffer, n), d) != DecimalStatus::Ok) return false;
  out = make_decimal(d.digits, d.scale);
  return true;
}

}  // namespace vesk
