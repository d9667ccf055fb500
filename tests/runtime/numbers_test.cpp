// Strict arithmetic, exact decimals, rounding, and number texts.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"
#include "runtime/print/number_text.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// Checks arithmetic, rounding and number formatting against tables of exact results, mostly as
// text. Operands are built by the small helpers, the function under test fills an output value or
// buffer, and its status or error is looked at before the output is read. Results of arithmetic
// pass through show, which puts the kind in front, so a right number of the wrong kind still
// fails. The values hold no heap blocks, so the fixture has nothing to release and just expects
// the allocator to end empty.
class NumbersTest : public ::testing::Test {
 protected:
  void SetUp() override { allocator_.install(); }
  void TearDown() override { EXPECT_EQ(allocator_.live_blocks(), 0u); }
  testing::TestAllocator allocator_;
};

Value I(int64_t i) { return make_integer(i); }
Value F(double x) { return make_float(x); }
Value D(int64_t digits, uint32_t scale) { return make_decimal(digits, scale); }

// The prefix separates results that print alike, such as the integer 2 and the decimal 2 with
// scale 0.
std::string show(const Value& v) {
  char buffer[kFloatTextCapacity];
  switch (v.tag) {
    case ValueTag::Integer: return "int " + std::to_string(as_integer(v));
    case ValueTag::Decimal: return "dec " + std::string(format_decimal_text(v, buffer));
    case ValueTag::Float: {
      // Uses std::to_chars rather than format_float_text because the latter prints -0.0 as "0",
      // which would hide the sign that the unary minus case checks.
      auto r = std::to_chars(buffer, buffer + sizeof buffer, as_float(v));
      return "float " + std::string(buffer, r.ptr);
    }
    default: return "kind " + std::to_string(uint32_t(v.tag));
  }
}

const char* kMix = " -- an integer and a float do not mix; convert one: Float(i)";
const char* kMixDecimal = " -- a decimal and a float do not mix; convert one: Float(d), or Decimal(f, iPlaces)";

struct StrictCase {
  char op;
  Value left, right;
  std::string expected;  // show() of the result, or the message
  // Marks a unary minus, written as 0 - x. Without the flag, 0 - 0.0 would mix an integer with a
  // float, and in plain float arithmetic it would give +0 instead of -0.
  bool negate = false;
};

// Sums keep the larger scale (1.50 + 1 is 2.50) and products add scales (2.5 * 2 is 5.0), but
// quotients drop trailing zeros (1.0 / 1 is 1). A scale stops at 18: 1 / 2^19 needs 19 places and
// is inexact, and scales 10 and 9 overflow in a product. INT64_MAX + 0.1 overflows because
// aligning the scales multiplies by ten. Remainders take the sign of the left operand, and a float
// divided by zero is an error, not infinity.
TEST_F(NumbersTest, StrictKindMatrix) {
  const std::string inexact =
      "Error (DECIMAL_INEXACT) : this quotient has no exact decimal -- round it, Divide(a, b, iPlaces), or divide "
      "floats, Float(a) / Float(b)";
  StrictCase cases[] = {
      // decimals mix exactly with integers
      {'+', D(1, 1), D(2, 1), "dec 0.3"},
      {'+', D(15, 1), I(1), "dec 2.5"},
      {'+', D(150, 2), I(1), "dec 2.50"},
      {'*', D(25, 1), I(2), "dec 5.0"},
      {'-', I(1), D(5, 1), "dec 0.5"},
      {'/', I(6), I(3), "dec 2"},
      {'/', I(1), I(4), "dec 0.25"},
      {'/', I(7), I(2), "dec 3.5"},
      {'/', D(10, 1), I(1), "dec 1"},
      {'/', I(10), D(1, 2), "dec 1000"},
      {'/', I(1), I(8), "dec 0.125"},
      {'/', I(1), I(1024), "dec 0.0009765625"},
      {'/', I(-7), I(2), "dec -3.5"},
      {'/', I(0), D(5, 3), "dec 0"},
      {'/', I(1), I(3), inexact},
      {'/', I(1), I(7), inexact},
      {'/', I(1), I(1 << 19), inexact},
      {'/', I(1), I(int64_t(1) << 60), "Error (DECIMAL_OVERFLOW) : integer / integer leaves 64 bits of digits"},
      {'/', I(1), I(0), "Error (R1) : Can't divide by zero"},
      {'/', D(15, 1), D(0, 2), "Error (R1) : Can't divide by zero"},
      {'%', D(75, 1), I(2), "dec 1.5"},
      {'%', D(-75, 1), I(2), "dec -1.5"},
      {'%', D(75, 1), I(-2), "dec 1.5"},
      {'%', D(75, 1), D(0, 1), "Error (R1) : Can't divide by zero"},
      {'*', D(1, 10), D(1, 9), "Error (DECIMAL_OVERFLOW) : decimal * decimal leaves 64 bits of digits"},
      {'*', D(INT64_MAX, 0), I(2), "Error (DECIMAL_OVERFLOW) : decimal * integer leaves 64 bits of digits"},
      {'+', I(INT64_MAX), D(1, 1), "Error (DECIMAL_OVERFLOW) : integer + decimal leaves 64 bits of digits"},
      {'-', D(INT64_MIN, 0), I(1), "Error (DECIMAL_OVERFLOW) : decimal - integer leaves 64 bits of digits"},
      // floats stay among themselves
      {'+', F(0.1), F(0.2), "float 0.30000000000000004"},
      {'%', F(7.5), F(-2), "float 1.5"},
      {'%', F(-7.5), F(2), "float -1.5"},
      {'/', F(1), F(4), "float 0.25"},
      {'%', F(5.0), F(0.0), "Error (R1) : Can't divide by zero"},
      {'/', F(5.0), F(-0.0), "Error (R1) : Can't divide by zero"},
      {'/', F(5.0), F(NAN), "float nan"},
      {'+', I(1), F(0.5), std::string("Error (NUMBER_MIX) : integer + float") + kMix},
      {'*', D(5, 1), F(2.0), std::string("Error (NUMBER_MIX) : decimal * float") + kMixDecimal},
      {'-', F(2.0), D(5, 1), std::string("Error (NUMBER_MIX) : float - decimal") + kMixDecimal},
      {'%', F(2.0), I(5), std::string("Error (NUMBER_MIX) : float % integer") + kMix},
      // the unary minus
      {'-', I(0), F(0.0), "float -0", true},
      {'-', I(0), D(150, 2), "dec -1.50", true},
      {'-', I(0), D(INT64_MIN, 0), "Error (DECIMAL_OVERFLOW) : integer - decimal leaves 64 bits of digits", true},
      {'+', I(0), D(150, 2), "dec 1.50", false},
  };
  for (const StrictCase& c : cases) {
    Value out;
    RuntimeError e = arith_binary(c.op, c.left, c.right, c.negate, out);
    // The value in out is read when no error came back. Otherwise the message stands in for the
    // result, so one expected column serves both outcomes.
    std::string got = e ? std::string(e.message()) : show(out);
    EXPECT_EQ(got, c.expected) << show(c.left) << " " << c.op << " " << show(c.right);
  }
}

TEST_F(NumbersTest, StrictMessages) {
  EXPECT_EQ(integer_overflow_add_error().message(), "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits");
  EXPECT_EQ(integer_overflow_sub_error().message(), "Error (INTEGER_OVERFLOW) : integer - integer leaves 64 bits");
  EXPECT_EQ(integer_overflow_mul_error().message(), "Error (INTEGER_OVERFLOW) : integer * integer leaves 64 bits");
  EXPECT_EQ(integer_overflow_mul_error().code(), RuntimeErrorCode::IntegerOverflow);
  EXPECT_EQ(no_coercion_error("+", make_boolean(true), I(1)).message(),
            "Error (NO_COERCION) : boolean + integer -- a value changes type only when asked: a comparison, or "
            "string(b)");
  // A null text is enough here because the message names the kind and never needs the contents.
  EXPECT_EQ(no_coercion_error("*", I(1), make_text(nullptr)).message(),
            "Error (NO_COERCION) : integer * text -- a value changes type only when asked: string(x) or number(x)");
  EXPECT_EQ(number_mix_error("<", D(1, 0), F(1)).message(),
            std::string("Error (NUMBER_MIX) : decimal < float") + kMixDecimal);
}

// Without strict, a result that reaches 2^53 becomes a float: 9007199254740991 + 1 does, while 2 +
// 3 stays an integer. With strict, the result stays an integer up to the 64-bit limits and is an
// error beyond them. 4294967296 squared is 2^64, so it shows both outcomes.
TEST_F(NumbersTest, TwoIntegers) {
  struct Row {
    char op;
    int64_t a, b;
    bool strict;
    std::string expected;
  } rows[] = {
      {'+', 2, 3, false, "int 5"},
      {'+', 9007199254740991, 1, false, "float 9007199254740992"},
      {'+', 9007199254740991, 1, true, "int 9007199254740992"},
      {'+', INT64_MAX, 1, true, "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits"},
      {'+', INT64_MAX, 1, false, "float 9223372036854775808"},
      {'-', -9223372036854775807, 2, true, "Error (INTEGER_OVERFLOW) : integer - integer leaves 64 bits"},
      {'*', 4294967296, 4294967296, true, "Error (INTEGER_OVERFLOW) : integer * integer leaves 64 bits"},
      {'*', 4294967296, 4294967296, false, "float 18446744073709551616"},
      {'*', -3, 4, true, "int -12"},
  };
  for (const Row& r : rows) {
    Value out;
    RuntimeError e = integer_arith(r.op, r.a, r.b, r.strict, out);
    EXPECT_EQ(e ? std::string(e.message()) : show(out), r.expected) << r.a << r.op << r.b;
  }
}

TEST_F(NumbersTest, IntegerHelpers) {
  // In C++ INT64_MIN % -1 is undefined, because the matching quotient 2^63 does not fit, and it
  // can trap on common processors. The helper must therefore answer this pair without the plain
  // operator.
  EXPECT_EQ(integer_remainder(INT64_MIN, -1), 0);
  // The remainder follows the sign of the left operand, while integer_floor_divide rounds down.
  // The two do not recombine for mixed signs: -7 idiv 2 is -4, and -4 * 2 + -1 is -9, not -7.
  EXPECT_EQ(integer_remainder(-7, 2), -1);
  EXPECT_EQ(integer_remainder(7, -2), 1);
  struct Row {
    int64_t a, b;
    bool strict;
    std::string expected;
  } rows[] = {
      {7, 2, false, "int 3"},
      {-7, 2, false, "int -4"},
      {7, -2, true, "int -4"},
      {-8, 2, true, "int -4"},
      {5, 0, false, "Error (R1) : Can't divide by zero"},
      {INT64_MIN, -1, false, "float 9223372036854775808"},
      {INT64_MIN, -1, true, "Error (INTEGER_OVERFLOW) : integer / integer leaves 64 bits"},
  };
  for (const Row& r : rows) {
    Value out;
    // Rounding goes toward minus infinity, so -7 idiv 2 is -4 where C++ division gives -3.
    // INT64_MIN idiv -1 is 2^63, which becomes a float without strict and an overflow error with
    // it.
    RuntimeError e = integer_floor_divide(r.a, r.b, r.strict, out);
    EXPECT_EQ(e ? std::string(e.message()) : show(out), r.expected) << r.a << " idiv " << r.b;
  }
}

TEST_F(NumbersTest, DivideToPlacesRoundsHalfToEven) {
  // Each operand is a pair of digits and scale: f with g is divided by a with b. The row 125, 2,
  // 1, 0, 1 is therefore 1.25 / 1 to one place, a tie that goes to the even digit and gives 1.2.
  // Likewise 1 / 8 = 0.125 gives 0.12 and 3 / 8 = 0.375 gives 0.38.
  struct Row {
    int64_t f;
    uint32_t g;
    int64_t a;
    uint32_t b, places;
    DecimalStatus status;
    std::string expected;
  } rows[] = {
      {1, 0, 3, 0, 2, DecimalStatus::Ok, "0.33"},
      {2, 0, 3, 0, 2, DecimalStatus::Ok, "0.67"},
      {1, 0, 8, 0, 2, DecimalStatus::Ok, "0.12"},
      {3, 0, 8, 0, 2, DecimalStatus::Ok, "0.38"},
      {-1, 0, 8, 0, 2, DecimalStatus::Ok, "-0.12"},
      {-3, 0, -8, 0, 2, DecimalStatus::Ok, "0.38"},
      {125, 2, 1, 0, 1, DecimalStatus::Ok, "1.2"},
      {1, 0, 0, 0, 2, DecimalStatus::Zero, ""},
      {INT64_MAX, 0, 1, 18, 18, DecimalStatus::Overflow, ""},
  };
  for (const Row& r : rows) {
    Decimal d;
    DecimalStatus s = divide_to_places(r.f, r.g, r.a, r.b, r.places, d);
    // The status must match before d is used, since d is compared just for Ok rows.
    ASSERT_EQ(s, r.status) << r.f << "/" << r.a;
    if (s == DecimalStatus::Ok) {
      char buffer[kDecimalTextCapacity];
      EXPECT_EQ(format_decimal_text(make_decimal(d.digits, d.scale), buffer), r.expected);
    }
  }
}

// Dropping places rounds ties to the even digit: 2.345 becomes 2.34 and 2.355 becomes 2.36. Adding
// places pads with zeros, so 1.5 at three places is 1.500. The padding multiplies the digits by
// ten per place, which is why INT64_MAX overflows at one place.
TEST_F(NumbersTest, RescaleDecimal) {
  struct Row {
    Decimal in;
    uint32_t places;
    DecimalStatus status;
    std::string expected;
  } rows[] = {
      {{2345, 3}, 2, DecimalStatus::Ok, "2.34"},  {{2355, 3}, 2, DecimalStatus::Ok, "2.36"},
      {{-2345, 3}, 2, DecimalStatus::Ok, "-2.34"}, {{125, 1}, 0, DecimalStatus::Ok, "12"},
      {{135, 1}, 0, DecimalStatus::Ok, "14"},     {{15, 1}, 3, DecimalStatus::Ok, "1.500"},
      {{INT64_MAX, 0}, 1, DecimalStatus::Overflow, ""},
  };
  for (const Row& r : rows) {
    Decimal d;
    ASSERT_EQ(rescale_decimal(r.in, r.places, d), r.status);
    if (r.status == DecimalStatus::Ok) {
      char buffer[kDecimalTextCapacity];
      EXPECT_EQ(format_decimal_text(make_decimal(d.digits, d.scale), buffer), r.expected);
      EXPECT_EQ(d.scale, r.places);
    }
  }
}

// One side of the point may be empty but not both, so "1." and ".5" parse and "." does not.
// Exponents and leading spaces are refused. Trailing zeros count toward the scale: "-0.50" gives
// -50 with scale 2. Eighteen places still fit, while nineteen are reported as Overflow, not as
// NotDecimal.
TEST_F(NumbersTest, ParseDecimalText) {
  struct Row {
    const char* text;
    DecimalStatus status;
    int64_t digits;
    uint32_t scale;
  } rows[] = {
      {"12.345", DecimalStatus::Ok, 12345, 3},
      {"1.", DecimalStatus::Ok, 1, 0},
      {".5", DecimalStatus::Ok, 5, 1},
      {"-0.50", DecimalStatus::Ok, -50, 2},
      {"+7", DecimalStatus::Ok, 7, 0},
      {"1.2.3", DecimalStatus::NotDecimal, 0, 0},
      {"", DecimalStatus::NotDecimal, 0, 0},
      {"-", DecimalStatus::NotDecimal, 0, 0},
      {"1e5", DecimalStatus::NotDecimal, 0, 0},
      {".", DecimalStatus::NotDecimal, 0, 0},
      {" 1", DecimalStatus::NotDecimal, 0, 0},
      {"0.1234567890123456789", DecimalStatus::Overflow, 0, 0},
      {"9223372036854775808", DecimalStatus::Overflow, 0, 0},
      {"9223372036854775807", DecimalStatus::Ok, INT64_MAX, 0},
      {"0.123456789012345678", DecimalStatus::Ok, 123456789012345678, 18},
  };
  for (const Row& r : rows) {
    Decimal d;
    ASSERT_EQ(parse_decimal_text(r.text, d), r.status) << r.text;
    if (r.status == DecimalStatus::Ok) {
      EXPECT_EQ(d.digits, r.digits) << r.text;
      EXPECT_EQ(d.scale, r.scale) << r.text;
    }
  }
}

TEST_F(NumbersTest, FloatsAsDecimals) {
  Decimal d;
  // Ties here go away from zero, unlike divide_to_places and rescale_decimal: 0.125 gives 13 and
  // -0.125 gives -13. 2.675 also becomes 2.68, although format_fixed prints the same double as
  // 2.67.
  ASSERT_EQ(float_to_decimal_places(2.675, 2, d), DecimalStatus::Ok);
  EXPECT_EQ(d.digits, 268);
  EXPECT_EQ(d.scale, 2u);
  ASSERT_EQ(float_to_decimal_places(0.125, 2, d), DecimalStatus::Ok);
  EXPECT_EQ(d.digits, 13);
  ASSERT_EQ(float_to_decimal_places(-0.125, 2, d), DecimalStatus::Ok);
  EXPECT_EQ(d.digits, -13);
  ASSERT_EQ(float_to_decimal_places(3.0, 0, d), DecimalStatus::Ok);
  EXPECT_EQ(d.digits, 3);
  // NaN and infinity share the Overflow status with numbers that are too large, such as 1e19,
  // which is above the 64-bit limit of about 9.22e18.
  EXPECT_EQ(float_to_decimal_places(NAN, 2, d), DecimalStatus::Overflow);
  EXPECT_EQ(float_to_decimal_places(INFINITY, 2, d), DecimalStatus::Overflow);
  EXPECT_EQ(float_to_decimal_places(1e19, 0, d), DecimalStatus::Overflow);
  Value v;
  // Works from the shortest digits that read back as the same double, so 0.1 becomes digits 1 with
  // scale 1, not the long binary expansion.
  ASSERT_TRUE(float_to_decimal_shortest(0.1, v));
  EXPECT_EQ(decimal_digits(v), 1);
  EXPECT_EQ(v.scale, 1u);
  ASSERT_TRUE(float_to_decimal_shortest(123.0, v));
  EXPECT_EQ(decimal_digits(v), 123);
  EXPECT_EQ(v.scale, 0u);
  // 1e-20 would need 20 places and 1e20 exceeds 64 bits of digits, so neither has a decimal form,
  // and NaN has none either.
  EXPECT_FALSE(float_to_decimal_shortest(1e-20, v));
  EXPECT_FALSE(float_to_decimal_shortest(1e20, v));
  EXPECT_FALSE(float_to_decimal_shortest(NAN, v));
}

TEST_F(NumbersTest, NumberToInt) {
  // Out-of-range floats are clamped to the nearest 64-bit limit and NaN becomes 0. Fractions are
  // cut toward zero: -2.7 gives -2 and 2.9 gives 2.
  EXPECT_EQ(number_to_int(F(1e19)), INT64_MAX);
  EXPECT_EQ(number_to_int(F(-1e19)), INT64_MIN);
  EXPECT_EQ(number_to_int(F(NAN)), 0);
  EXPECT_EQ(number_to_int(D(-27, 1)), -2);
  EXPECT_EQ(number_to_int(F(2.9)), 2);
  EXPECT_EQ(number_to_int(make_boolean(true)), 1);
  // Even an integer goes through a double here: 2^53 + 1 lies halfway between two doubles and
  // rounds to the even one, 2^53.
  EXPECT_EQ(number_to_int(I((int64_t(1) << 53) + 1)), int64_t(1) << 53);
}

// ---- number texts -----------------------------------------------------------------

TEST_F(NumbersTest, FixedTextRoundsHalfToEvenOnTheExactValue) {
  // Only values that are exact ties in binary use the even rule: 0.125 gives 0.12 and 0.375 gives
  // 0.38. 0.995 is stored slightly below its decimal form and gives 0.99, while 0.05 is stored
  // slightly above and gives 0.1. A negative number that rounds to zero keeps its sign, "-0.00",
  // and a carry may add a digit, as 99.5 to "100" does.
  struct Row {
    double x;
    uint64_t places;
    const char* expected;
  } rows[] = {
      {2.5, 2, "2.50"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // the binary value lies below 2.675
      {1000000000000000.5, 2, "1000000000000000.50"},
      {9007199254740992.0, 2, "9007199254740992.00"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.001, 2, "-0.00"},
      {-2.5, 0, "-2"},
      {0.995, 2, "0.99"},
      {9.995, 2, "9.99"},
      {99.5, 0, "100"},
      {0.05, 1, "0.1"},
      {1.0 / 3.0, 5, "0.33333"},
      {0.0, 2, "0.00"},
      {1e-30, 3, "0.000"},
      {INFINITY, 2, "inf"},
      {-INFINITY, 2, "-inf"},
      {NAN, 2, "nan"},
      {1e20, 2, "100000000000000000000.00"},
  };
  for (const Row& r : rows) {
    char buffer[128];
    EXPECT_EQ(format_fixed(buffer, sizeof buffer, r.x, r.places), r.expected) << r.x;
  }
  // Against the library's exact printing, for many values and places.
  for (int i = 1; i < 2000; i++) {
    double x = i * 0.0013 + i / 7.0;
    for (uint64_t places : {0, 1, 2, 3, 7}) {
      char ours[128], lib[128];
      // With a fixed format and a precision, std::to_chars rounds the exact binary value
      // correctly, so it serves as an independent reference.
      auto r = std::to_chars(lib, lib + sizeof lib, x, std::chars_format::fixed, int(places));
      ASSERT_EQ(format_fixed(ours, sizeof ours, x, places), std::string_view(lib, r.ptr - lib)) << x;
    }
  }
  char small[4];
  // "1234.50" needs seven characters and four are available. The function then returns "0" rather
  // than a cut-off number.
  EXPECT_EQ(format_fixed(small, sizeof small, 1234.5, 2), "0");  // does not fit
}

// The output never uses an exponent, so 1.5e-7 is written out as 0.00000015, and negative zero
// loses its sign.
TEST_F(NumbersTest, FloatTextIsShortestRoundTrip) {
  struct Row {
    double x;
    const char* expected;
  } rows[] = {
      {0.1, "0.1"},
      {3.0, "3"},
      {-2.0, "-2"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {9007199254740992.0, "9007199254740992"},
      {1.5e-7, "0.00000015"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
      {-0.0, "0"},
  };
  for (const Row& r : rows) {
    char buffer[kFloatTextCapacity];
    EXPECT_EQ(format_float_text(r.x, buffer), r.expected) << r.x;
  }
  char buffer[kFloatTextCapacity];
  // These two lengths show what kFloatTextCapacity has to hold. The largest double has 309 digits
  // before the point, and the smallest has "0." followed by 324 places, 326 characters in all.
  EXPECT_EQ(format_float_text(1.7976931348623157e308, buffer).size(), 309u);
  EXPECT_EQ(format_float_text(4.9e-324, buffer).size(), 326u);
}

// Fractions below one are padded with zeros up to the scale, so digits 5 with scale 3 print as
// 0.005. INT64_MIN has no positive 64-bit counterpart, so its digits cannot be obtained by simple
// negation.
TEST_F(NumbersTest, DecimalAndIntegerTexts) {
  struct Row {
    Value v;
    const char* expected;
  } rows[] = {
      {D(150, 2), "1.50"},        {D(5, 3), "0.005"},   {D(-5, 3), "-0.005"}, {D(12, 0), "12"},
      {D(-150, 2), "-1.50"},      {D(INT64_MIN, 18), "-9.223372036854775808"},
      {D(0, 2), "0.00"},          {D(123, 3), "0.123"},
  };
  for (const Row& r : rows) {
    char buffer[kDecimalTextCapacity];
    EXPECT_EQ(format_decimal_text(r.v, buffer), r.expected);
  }
  char buffer[24];
  // The function returns the length it wrote, which bounds the view. The call below returns 0
  // because five digits do not fit in three bytes.
  EXPECT_EQ(std::string_view(buffer, format_integer_text(buffer, sizeof buffer, INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(format_integer_text(buffer, 3, 12345), 0u);
}

TEST_F(NumbersTest, ZiriNumberText) {
  // The setting is shared by the process, so the test sets it before formatting. It applies to
  // floats with a fraction, 2.5 giving "2.50", while 3.0 prints as "3" and a decimal keeps its own
  // scale.
  runtime_settings().decimals = 2;
  struct Row {
    Value v;
    const char* expected;
  } rows[] = {
      {I(-42), "-42"}, {make_boolean(true), "1"}, {F(3.0), "3"}, {F(2.5), "2.50"},
      {D(125, 2), "1.25"}, {F(1e300), "0"},  // too long for the caller's 128 bytes
  };
  for (const Row& r : rows) {
    char buffer[128];
    EXPECT_EQ(format_number_text(r.v, buffer, sizeof buffer), r.expected);
  }
  runtime_settings().decimals = 0;
  char buffer[128];
  EXPECT_EQ(format_number_text(F(2.5), buffer, sizeof buffer), "2");
  // Puts back the 2 set at the start, so the 0 does not reach later tests. EXPECT failures do not
  // leave the test body, so this line still runs after one.
  runtime_settings().decimals = 2;
}

TEST_F(NumbersTest, RoundHalfEven) {
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(3.5), 4);
  EXPECT_EQ(round_half_even(-2.5), -2);
  EXPECT_EQ(round_half_even(2.4), 2);
  // NaN, infinity and 9.3e18, which is above the 64-bit limit, yield a result that tests false.
  // number_to_int clamps such large values instead.
  EXPECT_FALSE(round_half_even(NAN));
  EXPECT_FALSE(round_half_even(INFINITY));
  EXPECT_FALSE(round_half_even(9.3e18));
}

}  // namespace
}  // namespace vesk
