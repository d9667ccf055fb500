// The numeric text rule: how Ziri reads a text as a number.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"
#include "runtime/numbers/ziri_arith.h"

namespace vesk {

namespace {

bool leading_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
// Narrower than the leading set: vertical tab and form feed (11 and 12) are skipped before a
// number but make the text non-numeric after it.
bool trailing_blank(char c) { return c == ' ' || c == 9 || c == 10 || c == 13; }

// A value past the double range: the C library's reader gives the infinity
// or the underflowed value that the float syntax asks for.
double read_out_of_range(std::string_view text) {
  // strtod needs a terminating zero byte, which a view does not promise.
  char* copy = static_cast<char*>(runtime_alloc(text.size() + 1, kAlignBytes));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  double x = std::strtod(copy, nullptr);
  runtime_free(copy, text.size() + 1, kAlignBytes);
  return x;
}

}  // namespace

// Reads as many hex digits as it finds and ignores whatever follows; `any` tells whether there
// were some. The sign is only reported, not applied to `value`. Example: "0x1F" gives 1, then 1 *
// 16 + 15 = 31.
HexText read_hex_text(std::string_view t) {
  HexText out;
  size_t i = 0;
  while (i < t.size() && leading_blank(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) out.negative = t[i++] == '-';
  if (t.size() - i >= 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) i += 2;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (; i < t.size() && digit(t[i]) >= 0; ++i) {
    out.any = true;
    // Tested before the shift, which would push out the top four bits. Reading continues, so
    // `value` ends up holding the low 64 bits.
    if (out.value >> 60) out.too_big = true;
    out.value = (out.value << 4) | static_cast<uint64_t>(digit(t[i]));
  }
  return out;
}

NumericText read_numeric_text(std::string_view text, double* out) {
  *out = 0.0;
  size_t begin = 0, end = text.size();
  while (begin < end && leading_blank(text[begin])) begin++;
  if (begin == end) return NumericText::Blank;
  while (end > begin && trailing_blank(text[end - 1])) end--;
  std::string_view rest = text.substr(begin, end - begin);
  if (rest.find('_') != std::string_view::npos) return NumericText::NotNumeric;
  // The sign is ours to read: from_chars takes no "+" and would take a second "-".
  size_t at = 0;
  bool negative = false;
  if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) {
    negative = rest[at] == '-';
    at++;
  }
  std::chars_format format = std::chars_format::general;
  // from_chars in hex format accepts no "0x", so the prefix is stepped over here.
  if (rest.size() - at >= 2 && rest[at] == '0' && (rest[at + 1] == 'x' || rest[at + 1] == 'X')) {
    format = std::chars_format::hex;
    at += 2;
  }
  // Refuses a sign or prefix with nothing after it, and a second sign as in "--5" or "0x-5".
  if (at == rest.size() || rest[at] == '+' || rest[at] == '-') return NumericText::NotNumeric;
  double x = 0.0;
  auto result = std::from_chars(rest.data() + at, rest.data() + rest.size(), x, format);
  // The whole text must be consumed: "12abc" stops at "a" and is not numeric.
  if (result.ptr != rest.data() + rest.size()) return NumericText::NotNumeric;
  if (result.ec == std::errc::result_out_of_range) {
    // Passes `rest` with its sign and prefix, both of which strtod reads itself, so the result
    // must not be negated again.
    x = read_out_of_range(rest);
    *out = x;
    return NumericText::Numeric;
  }
  if (result.ec != std::errc()) return NumericText::NotNumeric;
  *out = negative ? -x : x;
  return NumericText::Numeric;
}

bool zuze_number_value(const Value& v, double* out) {
  *out = 0.0;
  switch (v.tag) {
    case ValueTag::Integer: *out = double(as_integer(v)); return true;
    case ValueTag::Float: *out = as_float(v); return true;
    case ValueTag::Decimal: *out = number_as_double(v); return true;
    case ValueTag::Text: {
      const TextHeader* t = as_text(v);
      // An empty text counts as 0.0 and succeeds, but a text of blanks only fails below because it
      // reads as Blank.
      if (t->length == 0) return true;
      double x;
      if (read_numeric_text(text_view(t), &x) != NumericText::Numeric) return false;
      *out = x;
      return true;
    }
    // Booleans land here too, so a caller that wants them as 0 or 1 must convert them first.
    default: return false;
  }
}

}  // namespace vesk
