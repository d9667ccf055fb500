// Strict number literals: a decimal keeps its digits and its places apart
// (1.50 and 1.5 are two constants), a float is written in hexadecimal or
// with an f suffix.
#include "compiler/strict/strict.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "compiler/core.h"

namespace vesk {

bool parse_float_text(Text t, double* out) {
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // Refuses "_" at either end of the text and drops it elsewhere, so 1_000.5 is read as
      // 1000.5.
      if (i == 0 || i + 1 >= t.size()) return false;
      continue;
    }
    s.push_back(t[i]);
  }
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    // More than 64 bits of hexadecimal digits do not fit the integer, so strtod reads the whole
    // text again, prefix included, as a double.
    if (ec == std::errc::result_out_of_range) {
      errno = 0;
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) return false;
      *out = d;
      return true;
    }
    // The end pointer must reach the end of the text: 0x1G stops at the G and is no float.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    *out = double(v);
    return true;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

Err intern_decimal_constant(ProgramBuilder& b, int64_t digits, uint32_t places, uint32_t* index) {
  for (uint64_t i = 0; i < b.constants.count; ++i) {
    const Value& c = b.constants[i];
    // The scale takes part in the comparison, which keeps 1.50 (digits 150, places 2) apart from
    // 1.5 (digits 15, places 1). The index handed back is the pool position moved up by
    // constant_base.
    if (c.tag == ValueTag::Decimal && c.payload == uint64_t(digits) && c.scale == places) {
      *index = uint32_t(i) + b.constant_base;
      return Err::Ok;
    }
  }
  if (!b.constants.push(b.allocator, Value{uint64_t(digits), ValueTag::Decimal, places})) return Err::OutOfMemory;
  *index = uint32_t(b.constants.count - 1) + b.constant_base;
  return Err::Ok;
}

Err number_literal_constant_value(ProgramBuilder& b, Text s, bool negate, uint32_t* index, bool* found) {
  *found = false;
  size_t n = s.size();
  // Hexadecimal is tried before the suffix because F is also a digit: 0x1F must give 31, not 0x1
  // with its last letter cut off.
  if (n >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    double x = 0;
    // A text that is no number is not an error: the result is Ok and *found stays false, so
    // callers must test both.
    if (!parse_float_text(s, &x)) return Err::Ok;
    *found = true;
    return intern_float_constant(b, negate ? -x : x, index);
  }
  if (n > 0 && (s[n - 1] == 'f' || s[n - 1] == 'F')) {
    double x = 0;
    if (!parse_float_text(s.substr(0, n - 1), &x)) return Err::Ok;
    *found = true;
    return intern_float_constant(b, negate ? -x : x, index);
  }
  if (n == 0) return Err::Ok;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    ++i;
  }
  if (i >= n) return Err::Ok;
  // The wider type holds one more digit beyond INT64_MAX, so the range test can follow the
  // multiplication without overflow.
  __int128 v = 0;
  bool point = false;
  bool any_digit = false;
  uint32_t places = 0;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == '.') {
      if (point) return Err::Ok;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return Err::Ok;
    v = v * 10 + (c - '0');
    // Since the magnitude stays within INT64_MAX, the negations below cannot overflow.
    if (v > __int128(INT64_MAX)) return Err::Ok;
    any_digit = true;
    if (point) ++places;
  }
  // A lone point or sign has no digit and is refused. 1.50 arrives here with v 150 and places 2.
  if (!any_digit || places > 18) return Err::Ok;
  int64_t digits = int64_t(v);
  if (negative) digits = -digits;
  // The text's own sign and the caller's negate both apply, so "-5" with negate set gives 5.
  if (negate) digits = -digits;
  *found = true;
  return intern_decimal_constant(b, digits, places, index);
}

}  // namespace vesk
