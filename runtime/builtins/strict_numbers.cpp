// Number builtins of the strict dialect: Float, Decimal, Integer, Divide,
// Near, Text, Round, IntegerPart, DecimalPart, Decimals, Digits, Abs,
// Sign, Clamp and FromHex. Conversions between the three number kinds are
// asked for explicitly and refuse inexact or overflowing results.
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/builtins/builtins.h"
#include "runtime/numbers/compare.h"
#include "runtime/numbers/numbers.h"
#include "runtime/numbers/ziri_arith.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Turns a call id and its argument values into one number, text or list result, or into a failure
// message. run_strict_number_builtin at the end picks the handler; from id 25 to 34 it first
// proves that the first argument is a number, and several handlers rely on that. Exact values
// travel as a digits and scale pair, so 2.75 is digits 275 with scale 2, and the shared helpers
// here convert between that pair, texts and runtime values. Handlers hold no state between calls:
// each ends in call.give or call.fail.
constexpr const char* kMsgFloatInexact =
    "Error (DECIMAL_INEXACT) : a float has no exact decimal -- say how many places: Decimal(f, iPlaces)";
constexpr const char* kMsgDecimalOverflow = "Error (DECIMAL_OVERFLOW) : the decimal leaves 64 bits of digits";
constexpr const char* kMsgNotWhole = "Error (NOT_WHOLE) : this number is not whole -- round it first: Decimal(d, 0)";
constexpr const char* kMsgIntegerOverflow = "Error (INTEGER_OVERFLOW) : the integer leaves 64 bits";
constexpr const char* kMsgClampMix =
    "Error (NUMBER_MIX) : Clamp -- a float and another number do not mix; convert one: Float(x)";

// Accepts an Integer from 0 to 18 and leaves out untouched otherwise, so callers must check the
// result before using it. The upper limit matches the largest power of ten that an int64_t can
// hold, 10^18.
bool places_argument(const Value& v, uint32_t* out) {
  if (v.tag != ValueTag::Integer || as_integer(v) < 0 || as_integer(v) > 18) return false;
  *out = static_cast<uint32_t>(as_integer(v));
  return true;
}

// Shrinks the view from both ends without copying, so the result points into the caller's bytes. A
// text made of blanks alone becomes an empty view, which the parsers must then judge.
std::string_view trim_blanks(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

Decimal as_decimal(const Value& v) { return Decimal{decimal_digits(v), v.scale}; }
Value decimal_value(Decimal d) { return make_decimal(d.digits, d.scale); }

// Valid for scales 0 to 18; one more step would overflow int64_t. Scale 2 gives 100, the divisor
// that splits digits 275 into whole part 2 and remainder 75.
int64_t power_of_ten(uint32_t scale) {
  int64_t p = 1;
  for (uint32_t i = 0; i < scale; ++i) p *= 10;
  return p;
}

// Numbers of each kind convert directly, while a Text has to parse as a number. Anything else is a
// type error, which is kept apart from the error for a Text with bad content.
bool to_float(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (is_number(v)) return call.give(make_float(numeric_float(v)));
  if (v.tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  double x;
  if (!zuze_number_value(v, &x)) return call.fail(kMsgInvalidNumericString);
  return call.give(make_float(x));
}

// Brings each accepted kind to a digits and scale pair in d, then rescales it if a number of
// places was given. Id 20 carries the places argument and id 19 does not.
bool to_decimal(BuiltinCall& call) {
  uint32_t places = 0;
  bool with_places = call.id == 20;
  // The id test comes first so that the second argument is read only for the form that has one.
  if (with_places && !places_argument(call.args[1], &places)) return call.fail(kMsgBadParameterType);
  const Value& v = call.args[0];
  Decimal d;
  switch (v.tag) {
    case ValueTag::Integer: d = Decimal{as_integer(v), 0}; break;
    case ValueTag::Decimal: d = as_decimal(v); break;
    case ValueTag::Text: {
      // The parser reports two kinds of failure: text that is not a decimal at all, and a decimal
      // whose digits do not fit. They get different messages so the program can tell bad input
      // from size.
      DecimalStatus s = parse_decimal_text(trim_blanks(text_view(as_text(v))), d);
      if (s == DecimalStatus::NotDecimal) return call.fail(kMsgInvalidNumericString);
      if (s != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
      break;
    }
    case ValueTag::Float:
      // Without a places argument a Float is refused, even a whole one such as 2.0, because the
      // caller has to choose the rounding.
      if (!with_places) return call.fail(kMsgFloatInexact);
      if (float_to_decimal_places(as_float(v), places, d) != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
      break;
    default: return call.fail(kMsgBadParameterType);
  }
  // Decimal("1.5", 2) arrives with digits 15 and scale 1 and leaves with digits 150 and scale 2.
  // Adding places multiplies the digits, so this step can overflow even when the parse succeeded.
  if (with_places) {
    Decimal out;
    if (rescale_decimal(d, places, out) != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
    d = out;
  }
  return call.give(decimal_value(d));
}

// Parses an optional sign and decimal digits, with surrounding blanks ignored. It writes out only
// on success. There is no room for a point or an exponent, so "2.0" is refused here although the
// Decimal 2.0 converts.
bool integer_text(std::string_view t, int64_t* out) {
  t = trim_blanks(t);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // A lone sign or an all-blank text ends here; otherwise the loop would run zero times and yield
  // 0.
  if (t.empty()) return false;
  unsigned __int128 value = 0;
  bool last_digit = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      // An underscore must stand between two digits: "1_000" is 1000, while "_1", "1_" and "1__0"
      // are refused.
      if (!last_digit || i + 1 >= t.size() || t[i + 1] < '0' || t[i + 1] > '9') return false;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The limit is 2^63, one above INT64_MAX, because the magnitude of INT64_MIN must still pass.
    // Testing after each digit also keeps the 128-bit accumulator from wrapping on very long
    // texts.
    if (value > (static_cast<unsigned __int128>(1) << 63)) return false;
    last_digit = true;
  }
  // Only a negative number may use the magnitude 2^63, so "9223372036854775808" fails and the same
  // digits with a minus sign give INT64_MIN. The negation below is done in unsigned arithmetic,
  // since negating that magnitude as int64_t would overflow.
  if (!negative && value > static_cast<unsigned __int128>(INT64_MAX)) return false;
  *out = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : static_cast<int64_t>(value);
  return true;
}

bool to_integer(BuiltinCall& call) {
  const Value& v = call.args[0];
  switch (v.tag) {
    case ValueTag::Integer: return call.give(v);
    case ValueTag::Float: {
      double x = as_float(v);
      // The finite, whole and size tests must all come before the cast, because casting a double
      // outside the int64_t range is undefined behaviour.
      if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > 9e18) return call.fail(kMsgNotWhole);
      return call.give(make_integer(static_cast<int64_t>(x)));
    }
    case ValueTag::Decimal: {
      int64_t p = power_of_ten(v.scale);
      // A Decimal is whole when its scaled-off digits are all zero: digits 300 with scale 2 leave
      // remainder 0 and give 3, while 275 leaves 75 and is refused.
      if (decimal_digits(v) % p != 0) return call.fail(kMsgNotWhole);
      return call.give(make_integer(decimal_digits(v) / p));
    }
    case ValueTag::Text: {
      int64_t i;
      if (!integer_text(text_view(as_text(v)), &i)) return call.fail(kMsgInvalidNumericString);
      return call.give(make_integer(i));
    }
    default: return call.fail(kMsgBadParameterType);
  }
}

// Divides two exact numbers to a stated number of places, so a quotient such as 1/3 never has to
// be cut silently. Floats are refused rather than converted, and an Integer goes through the same
// digits and scale accessors as a Decimal.
bool divide(BuiltinCall& call) {
  const Value* a = call.args;
  auto exact = [](const Value& v) { return v.tag == ValueTag::Integer || v.tag == ValueTag::Decimal; };
  uint32_t places;
  if (!exact(a[0]) || !exact(a[1]) || !places_argument(a[2], &places)) return call.fail(kMsgBadParameterType);
  if (decimal_digits(a[1]) == 0) return call.fail(kMsgDivideByZero);
  Decimal out;
  DecimalStatus s = divide_to_places(decimal_digits(a[0]), a[0].scale, decimal_digits(a[1]), a[1].scale, places, out);
  if (s == DecimalStatus::Zero) return call.fail(kMsgDivideByZero);
  if (s != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
  return call.give(decimal_value(out));
}

// Compares the distance of two numbers with a tolerance, which counts as near when it is equal.
// All kinds may mix because everything is converted to double first. A NaN makes the comparison
// false and gives 0.
bool near(BuiltinCall& call) {
  const Value* a = call.args;
  if (!is_number(a[0]) || !is_number(a[1]) || !is_number(a[2])) return call.fail(kMsgBadParameterType);
  double d = std::fabs(numeric_float(a[0]) - numeric_float(a[1]));
  return call.give(make_integer(d <= numeric_float(a[2]) ? 1 : 0));
}

// A float written with `places` places (half to even on its binary value), as a decimal.
bool float_at_places(double x, uint32_t places, Decimal* out) {
  // Infinities and NaN have no digits to write, so they are turned away before formatting; the
  // caller reports them as a decimal overflow.
  if (!std::isfinite(x)) return false;
  char buffer[kFloatTextCapacity];
  std::string_view text = format_fixed(buffer, sizeof buffer, x, places);
  return parse_decimal_text(text, *out) == DecimalStatus::Ok;
}

// Id 25 returns the padded text and id 27 the rounded number in the kind it came in. Both share
// the path through a Decimal d, so text and number agree on the rounding.
bool text_or_round(BuiltinCall& call) {
  const Value& x = call.args[0];
  uint32_t places;
  if (!places_argument(call.args[1], &places)) return call.fail(kMsgBadParameterType);
  bool text = call.id == 25;
  // An Integer has no places to round away and returns as it is. The text form must go on, since 5
  // with two places has to become digits 500 with scale 2.
  if (!text && x.tag == ValueTag::Integer) return call.give(x);
  Decimal d;
  if (x.tag == ValueTag::Float) {
    if (!float_at_places(as_float(x), places, &d)) return call.fail(kMsgDecimalOverflow);
  } else {
    Decimal from = x.tag == ValueTag::Integer ? Decimal{as_integer(x), 0} : as_decimal(x);
    if (rescale_decimal(from, places, d) != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
  }
  if (text) {
    char buffer[kDecimalTextCapacity];
    return call.give(make_text(new_text(format_decimal_text(decimal_value(d), buffer))));
  }
  // A Float stays a Float after rounding, so the decimal digits are converted back to the nearest
  // double.
  if (x.tag == ValueTag::Float) return call.give(make_float(number_as_double(decimal_value(d))));
  return call.give(decimal_value(d));
}

// Rounds to no places and always returns an Integer. After the Integer and Decimal branches the
// value is read as a Float without a check, which holds because the dispatcher lets only numbers
// in.
bool round_whole(BuiltinCall& call) {
  const Value& x = call.args[0];
  if (x.tag == ValueTag::Integer) return call.give(x);
  if (x.tag == ValueTag::Decimal) {
    Decimal d;
    if (rescale_decimal(as_decimal(x), 0, d) != DecimalStatus::Ok) return call.fail(kMsgDecimalOverflow);
    return call.give(make_integer(d.digits));
  }
  std::optional<int64_t> r = round_half_even(as_float(x));
  if (!r) return call.fail(kMsgIntegerOverflow);
  return call.give(make_integer(*r));
}

// Counts the digits first so the list gets its room at once, then appends them in order. Other
// characters are skipped, so "-3.25" gives 3, 2, 5.
ListHeader* digit_list(std::string_view text) {
  uint32_t n = 0;
  for (char c : text) n += c >= '0' && c <= '9';
  ListHeader* list = new_list_object(n > 0 ? n : 8);
  for (char c : text) {
    if (c >= '0' && c <= '9') (void)list_append(list, make_integer(c - '0'), false);
  }
  return list;
}

std::string number_text(const Value& x) {
  char buffer[kFloatTextCapacity];
  if (x.tag == ValueTag::Integer) return std::string(buffer, format_integer_text(buffer, sizeof buffer, as_integer(x)));
  if (x.tag == ValueTag::Decimal) return std::string(format_decimal_text(x, buffer));
  return std::string(format_float_text(std::fabs(as_float(x)), buffer));
}

// Handles the one-argument queries on a number. Each case tests Integer and Decimal in turn and
// treats what is left as a Float, relying on the number check made by the dispatcher.
bool number_parts(BuiltinCall& call) {
  const Value& x = call.args[0];
  switch (call.id) {
    case 28:
      if (x.tag == ValueTag::Integer) return call.give(x);
      // Integer division cuts toward zero: digits -275 with scale 2 give -2. The remainder in the
      // next case keeps the sign, giving -0.75, so the two parts add up to the number.
      if (x.tag == ValueTag::Decimal) return call.give(make_integer(decimal_digits(x) / power_of_ten(x.scale)));
      {
        double t = std::trunc(as_float(x));
        // NaN stays NaN through trunc and is caught with the infinities. The size limit lies below
        // 2^63, which keeps the cast defined.
        if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) return call.fail(kMsgIntegerOverflow);
        return call.give(make_integer(static_cast<int64_t>(t)));
      }
    case 29:
      if (x.tag == ValueTag::Integer) return call.give(make_integer(0));
      if (x.tag == ValueTag::Decimal) return call.give(make_decimal(decimal_digits(x) % power_of_ten(x.scale), x.scale));
      return call.give(make_float(as_float(x) - std::trunc(as_float(x))));
    case 30: {
      if (x.tag == ValueTag::Integer) return call.give(make_list(new_list_object(8)));
      std::string text = number_text(x);
      size_t point = text.find('.');
      // The substring is a temporary that lives until the end of this statement, long enough for
      // digit_list to read it. A text without a point gives an empty list.
      return call.give(make_list(digit_list(point == std::string::npos ? "" : text.substr(point + 1))));
    }
    case 31: return call.give(make_list(digit_list(number_text(x))));
    case 32:
      if (x.tag == ValueTag::Integer) {
        // INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow; the
        // Decimal branch guards its digits for the same reason.
        if (as_integer(x) == INT64_MIN) return call.fail(kMsgIntegerOverflow);
        return call.give(make_integer(as_integer(x) < 0 ? -as_integer(x) : as_integer(x)));
      }
      if (x.tag == ValueTag::Decimal) {
        if (decimal_digits(x) == INT64_MIN) return call.fail(kMsgDecimalOverflow);
        return call.give(make_decimal(decimal_digits(x) < 0 ? -decimal_digits(x) : decimal_digits(x), x.scale));
      }
      return call.give(make_float(std::fabs(as_float(x))));
    case 33: {
      if (x.tag == ValueTag::Float) {
        double f = as_float(x);
        // Both zeros and NaN fail the two comparisons and give 0.
        return call.give(make_integer(f < 0 ? -1 : (f > 0 ? 1 : 0)));
      }
      int64_t d = decimal_digits(x);
      return call.give(make_integer(d < 0 ? -1 : (d > 0 ? 1 : 0)));
    }
    default: return call.fail(kMsgBadParameterType);
  }
}

// Returns one of its three arguments unchanged, so the result keeps the kind of the value chosen:
// Clamp(5, 1.5, 3.25) gives the Decimal 3.25 although an Integer went in.
bool clamp(BuiltinCall& call) {
  const Value* a = call.args;
  if (!is_number(a[0]) || !is_number(a[1]) || !is_number(a[2])) return call.fail(kMsgBadParameterType);
  int floats = (a[0].tag == ValueTag::Float) + (a[1].tag == ValueTag::Float) + (a[2].tag == ValueTag::Float);
  // The count of Floats must be 0 or 3. Integers and Decimals may mix with each other because both
  // are exact.
  if (floats == 1 || floats == 2) return call.fail(kMsgClampMix);
  // Crossed bounds are refused before the value is looked at; otherwise the answer would depend on
  // which bound was tested first.
  if (order_values(a[1], a[2]) > 0) return call.fail(kMsgBadParameterType);
  if (order_values(a[0], a[1]) < 0) return call.give(a[1]);
  if (order_values(a[0], a[2]) > 0) return call.give(a[2]);
  return call.give(a[0]);
}

bool from_hex(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  HexText hex = read_hex_text(text_view(as_text(call.args[0])));
  if (!hex.any) return call.fail(kMsgBadParameterType);
  uint64_t value = hex.negative ? 0 - hex.value : hex.value;
  if (hex.too_big || value >= (1ull << 63)) return call.fail(kMsgIntegerOverflow);
  return call.give(make_integer(static_cast<int64_t>(value)));
}

}  // namespace

bool run_strict_number_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 18: return to_float(call);
    case 19: case 20: return to_decimal(call);
    case 21: return to_integer(call);
    case 22: return divide(call);
    case 23: return near(call);
    case 35: return from_hex(call);
    default: break;
  }
  if (call.id < 25 || call.id > 34) return call.fail("Error (R3) : Calling Function without definition");
  // The ids handled above check their own arguments, as some of them take a Text. Those below
  // share this check, and round_whole and number_parts need it before they read a value as a
  // Float.
  if (!is_number(call.args[0])) return call.fail(kMsgBadParameterType);
  switch (call.id) {
    case 25: case 27: return text_or_round(call);
    case 26: return round_whole(call);
    case 34: return clamp(call);
    default: return number_parts(call);
  }
}

}  // namespace vesk
