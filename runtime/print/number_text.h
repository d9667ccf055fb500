// Texts of numbers, in Ziri's style and in the exact forms of the strict
// dialect. Everything here writes into the caller's buffer and allocates
// nothing.
//
//   Ziri style      whole floats as integers, other floats with the decimals
//                   setting's places, rounded half to even on the exact
//                   binary value (format_fixed)
//   strict forms    shortest round-trip floats in plain notation
//                   (format_float_text), decimals with all their places
//                   (format_decimal_text)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

// Room for any float text of this folder (the longest plain-notation double
// has 309 integer digits, or 324 places).
inline constexpr size_t kFloatTextCapacity = 400;
// Room for any decimal text (sign, 19 digits, point, 18 places) and integer text.
inline constexpr size_t kDecimalTextCapacity = 40;

// The shortest round-trip digits of a finite float in plain notation (no
// exponent): 0.1, 123, 1 followed by 20 zeros. 0 when not finite or when it
// does not fit.
size_t shortest_fixed_text(double x, char* buffer, size_t capacity);
// The shortest round-trip digits of a finite float rounded half away from
// zero to exactly `places` places, in plain notation ("2.68" for 2.675 with
// 2 places). A negative float keeps its "-" even when it rounds to zero.
// 0 when not finite or when it does not fit.
size_t rounded_fixed_text(double x, uint64_t places, char* buffer, size_t capacity);

// The integer in decimal, "-" for negatives; 0 when it does not fit.
size_t format_integer_text(char* buffer, size_t capacity, int64_t i);
// A decimal's exact text: all digits, trailing zeros kept (150 scale 2 is
// "1.50", 5 scale 3 is "0.005"). The buffer holds kDecimalTextCapacity bytes.
std::string_view format_decimal_text(const Value& decimal, char* buffer);
// Strict float text: a whole float within +-(2^53 - 1) as an integer, else
// shortest round-trip plain notation, "inf", "-inf", "nan"; "(float)" when
// the text cannot be made. The buffer holds kFloatTextCapacity bytes.
std::string_view format_float_text(double x, char* buffer);
// Fixed notation with exactly `places` places, rounded half to even on the
// float's exact binary value; special values, zero and magnitudes below
// 2^-68 through rounded_fixed_text. Gives "0" when the text does not fit
// the buffer.
std::string_view format_fixed(char* buffer, size_t capacity, double x, uint64_t places);
// Ziri-style number text of an integer, float, boolean or decimal (floats by
// the decimals setting); any other kind stops the process ("expected a number").
std::string_view format_number_text(const Value& v, char* buffer, size_t capacity);
// The nearest integer, ties to even; nothing for infinities, NaN and
// magnitudes of 9.2e18 or more.
std::optional<int64_t> round_half_even(double x);

// A float is whole and within +-(2^53 - 1): it prints as an integer.
bool float_prints_whole(double x);

}  // namespace vesk
