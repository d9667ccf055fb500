// Number texts: integers, decimals, shortest and fixed float texts.
#include "runtime/print/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"

namespace vesk {

namespace {

// Writes numbers as text into buffers given by the caller and returns views or lengths, without a
// terminator. format_number_text chooses by kind; a float that is not whole goes to format_fixed,
// which picks a method by magnitude: exact 128-bit arithmetic in the middle range, std::to_chars
// for large whole values, and rounding of the shortest digits for very small or very long ones.
// The helpers that return a length use 0 to say that they made no text, and their callers must
// test for it.
constexpr double kMaxWhole = 9007199254740991.0;  // 2^53 - 1

std::string_view copy_literal(char* buffer, size_t capacity, std::string_view text) {
  size_t n = text.size() < capacity ? text.size() : capacity;
  std::memcpy(buffer, text.data(), n);
  return std::string_view(buffer, n);
}

std::string_view special_text(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

// Exact fixed text of a float 2^-68 <= |x| < 2^52: integer part and `places`
// fraction digits of the exact binary value, the rest rounded half to even.
size_t exact_fixed_text(double x, uint64_t places, char* buffer, size_t capacity) {
  int exponent;
  double f = std::frexp(std::fabs(x), &exponent);  // |x| = f * 2^exponent, f in [0.5, 1)
  uint64_t m = uint64_t(std::ldexp(f, 53));        // 53-bit significand
  int shift = 53 - exponent;                       // |x| = m / 2^shift, 1 <= shift <= 120
  uint128 mask = (uint128(1) << shift) - 1;
  // Shifting a 64-bit value by 64 or more is undefined; m is below 2^53, so the integer part is 0
  // there.
  uint64_t integer = shift >= 64 ? 0 : (m >> shift);
  uint128 fraction = uint128(m) & mask;
  // Sign, up to 16 integer digits, point and places must fit.
  if (places + 20 > capacity) return 0;
  char* digits = buffer + 20;  // fraction digits, written in place, moved later
  for (uint64_t i = 0; i < places; i++) {
    // The fraction stays below 2^120, so ten times it still fits 128 bits. Each round moves one
    // digit above the point: 0.375 gives 3, leaving 0.75, then 7, leaving 0.5.
    fraction *= 10;
    digits[i] = char('0' + int(fraction >> shift));
    fraction &= mask;
  }
  uint128 half = uint128(1) << (shift - 1);
  // On an exact tie the last digit is made even: 0.375 at two places gives 0.38, but 0.125 gives
  // 0.12. With no places the integer's own parity decides, so 2.5 gives 2.
  bool last_odd = places > 0 ? ((digits[places - 1] - '0') & 1) != 0 : (integer & 1) != 0;
  if (fraction > half || (fraction == half && last_odd)) {
    uint64_t i = places;
    bool carry = true;
    // The carry runs left through nines and may reach the integer: 9.96 at one place has digit 9
    // with 0.6 left over, so it becomes 10.0.
    while (carry && i > 0) {
      i--;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        digits[i]++;
        carry = false;
      }
    }
    if (carry) integer++;
  }
  char integer_text[24];
  size_t integer_length = std::to_chars(integer_text, integer_text + sizeof integer_text, integer).ptr - integer_text;
  size_t sign = x < 0 ? 1 : 0;
  size_t total = sign + integer_length + (places > 0 ? 1 + places : 0);
  if (total > capacity) return 0;
  // Move the fraction digits to their final place, then write the front.
  char* point = buffer + sign + integer_length;
  if (places > 0) {
    // Source and target can overlap, which memcpy does not allow.
    std::memmove(point + 1, digits, places);
    *point = '.';
  }
  if (sign) buffer[0] = '-';
  std::memcpy(buffer + sign, integer_text, integer_length);
  return total;
}

}  // namespace

// The bound makes the cast to int64_t exact and shuts out infinities. -0.0 passes and so prints as
// 0.
bool float_prints_whole(double x) { return std::trunc(x) == x && std::fabs(x) <= kMaxWhole; }

size_t shortest_fixed_text(double x, char* buffer, size_t capacity) {
  if (!std::isfinite(x)) return 0;
  auto result = std::to_chars(buffer, buffer + capacity, x, std::chars_format::fixed);
  if (result.ec != std::errc()) return 0;
  return size_t(result.ptr - buffer);
}

size_t rounded_fixed_text(double x, uint64_t places, char* buffer, size_t capacity) {
  if (!std::isfinite(x)) return 0;
  char scientific[64];
  // Rounding starts from the shortest decimal digits, not the exact binary value, and a 5 goes up.
  auto result = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(x), std::chars_format::scientific);
  if (result.ec != std::errc()) return 0;
  // d[.ddd]e[+-]xx: the digits and the exponent of the first digit.
  char digits[32];
  int count = 0;
  const char* p = scientific;
  for (; p < result.ptr && *p != 'e'; p++) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  // std::from_chars does not accept a plus sign, so it is skipped; a minus is read.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  // Digits of |x| x 10^places as an integer: the first `keep` shortest
  // digits (zeros past the last), with a spare place in front for a carry.
  int64_t keep = int64_t(exponent) + 1 + int64_t(places);
  // For 0.0456 at three places the digits are 456 and the exponent -2, so keep = -2 + 1 + 3 = 2.
  // The digits 45 are kept, the 6 rounds them to 46, and padding gives 0.046.
  if (keep > int64_t(kFloatTextCapacity)) return 0;
  size_t kept = keep > 0 ? size_t(keep) : 0;
  char number[kFloatTextCapacity + 2];
  number[0] = '0';
  for (size_t i = 0; i < kept; i++) number[1 + i] = int64_t(i) < count ? digits[i] : '0';
  // With keep at 0 the first digit alone decides: 0.06 at one place becomes 0.1. Below 0 the value
  // is under a tenth of the last place and rounds to zero.
  int round_digit = keep >= 0 && keep < count ? digits[keep] - '0' : 0;
  if (round_digit >= 5) {
    // The spare zero in front always stops the carry.
    for (size_t i = kept + 1; i-- > 0;) {
      if (number[i] != '9') {
        number[i]++;
        break;
      }
      number[i] = '0';
    }
  }
  const char* integer = number[0] == '0' ? number + 1 : number;
  size_t length = number[0] == '0' ? kept : kept + 1;
  // Split off the places, padding the fraction with zeros in front.
  size_t whole = length > places ? length - places : 0;
  // The sign bit is used instead of x < 0, so -0.0 keeps its minus here.
  size_t sign = std::signbit(x) ? 1 : 0;
  size_t total = sign + (whole > 0 ? whole : 1) + (places > 0 ? places + 1 : 0);
  if (total > capacity) return 0;
  size_t out = 0;
  if (sign) buffer[out++] = '-';
  if (whole == 0) {
    buffer[out++] = '0';
  } else {
    std::memcpy(buffer + out, integer, whole);
    out += whole;
  }
  if (places > 0) {
    buffer[out++] = '.';
    size_t fraction_digits = length - whole;
    for (size_t i = fraction_digits; i < places; i++) buffer[out++] = '0';
    std::memcpy(buffer + out, integer + whole, fraction_digits);
    out += fraction_digits;
  }
  return out;
}

size_t format_integer_text(char* buffer, size_t capacity, int64_t i) {
  auto result = std::to_chars(buffer, buffer + capacity, i);
  if (result.ec != std::errc()) return 0;
  return size_t(result.ptr - buffer);
}

std::string_view format_decimal_text(const Value& decimal, char* buffer) {
  int64_t d = decimal_digits(decimal);
  uint32_t scale = decimal.scale;
  // Unsigned negation also covers INT64_MIN.
  uint64_t magnitude = d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
  char digits[24];
  size_t n = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
  size_t at = 0;
  if (d < 0) buffer[at++] = '-';
  if (scale == 0) {
    std::memcpy(buffer + at, digits, n);
    at += n;
  } else if (scale < n) {
    // Digits 12345 at scale 2 split into 123 and 45. Zeros at the end stay, so 150 at scale 2 is
    // 1.50.
    std::memcpy(buffer + at, digits, n - scale);
    at += n - scale;
    buffer[at++] = '.';
    std::memcpy(buffer + at, digits + n - scale, scale);
    at += scale;
  } else {
    if (scale > DECIMAL_MAX_SCALE + 1) scale = DECIMAL_MAX_SCALE + 1;  // keeps the text within the buffer
    buffer[at++] = '0';
    buffer[at++] = '.';
    // Zeros fill the gap after the point: digits 5 at scale 3 give 0.005.
    for (size_t i = n; i < scale; i++) buffer[at++] = '0';
    std::memcpy(buffer + at, digits, n);
    at += n;
  }
  return std::string_view(buffer, at);
}

std::string_view format_float_text(double x, char* buffer) {
  if (!std::isfinite(x)) return copy_literal(buffer, kFloatTextCapacity, special_text(x));
  if (float_prints_whole(x)) {
    size_t n = format_integer_text(buffer, kFloatTextCapacity, int64_t(x));
    return std::string_view(buffer, n);
  }
  size_t n = shortest_fixed_text(x, buffer, kFloatTextCapacity);
  // Stands in when the shortest text does not fit the buffer.
  if (n == 0) return copy_literal(buffer, kFloatTextCapacity, "(float)");
  return std::string_view(buffer, n);
}

std::string_view format_fixed(char* buffer, size_t capacity, double x, uint64_t places) {
  size_t n = 0;
  if (!std::isfinite(x)) return copy_literal(buffer, capacity, special_text(x));
  int exponent = 0;
  std::frexp(x, &exponent);
  // exact_fixed_text can shift by at most 120 bits; zero and anything smaller go to the rounding
  // method.
  bool tiny = x == 0.0 || exponent - 53 < -120;
  if (tiny) {
    n = rounded_fixed_text(x, places, buffer, capacity);
  } else if (std::fabs(x) >= 4503599627370496.0) {  // 2^52 and above: whole
    char digits[kFloatTextCapacity];
    // Doubles of this size have no fraction bits, so asking for no places loses nothing and the
    // places are filled with zeros.
    auto r = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, 0);
    size_t length = size_t(r.ptr - digits);
    if (length + (places > 0 ? 1 + places : 0) > 127) {
      n = rounded_fixed_text(x, places, buffer, capacity);
    } else if (length + (places > 0 ? 1 + places : 0) <= capacity) {
      std::memcpy(buffer, digits, length);
      n = length;
      if (places > 0) {
        buffer[n++] = '.';
        std::memset(buffer + n, '0', places);
        n += places;
      }
    }
  } else {
    n = exact_fixed_text(x, places, buffer, capacity);
  }
  if (n == 0) return copy_literal(buffer, capacity, "0");
  return std::string_view(buffer, n);
}

std::string_view format_number_text(const Value& v, char* buffer, size_t capacity) {
  switch (v.tag) {
    case ValueTag::Integer:
    case ValueTag::Boolean: return std::string_view(buffer, format_integer_text(buffer, capacity, as_integer(v)));
    case ValueTag::Decimal: {
      char text[kDecimalTextCapacity];
      // format_decimal_text takes no capacity, so it writes to a local buffer of its own size, and
      // the copy is cut to the caller's.
      return copy_literal(buffer, capacity, format_decimal_text(v, text));
    }
    case ValueTag::Float: {
      double x = as_float(v);
      // Whole floats print without places, 3.0 as 3, whatever the decimals setting.
      if (float_prints_whole(x)) return std::string_view(buffer, format_integer_text(buffer, capacity, int64_t(x)));
      return format_fixed(buffer, capacity, x, runtime_settings().decimals);
    }
    default: runtime_panic("expected a number");
  }
}

std::optional<int64_t> round_half_even(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  double r = std::nearbyint(x);  // the default rounding mode: ties to even
  // Tested after rounding, so the value being cast lies well inside 64 bits. Ties go to even: 2.5
  // gives 2 and 3.5 gives 4.
  if (std::fabs(r) >= 9.2e18) return std::nullopt;
  return int64_t(r);
}

}  // namespace vesk
