// Number literals of the strict dialect: floats (hexadecimal or with an f
// suffix) and fixed-point decimals, as constants.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// The constant a strict number text stands for, when it is one: a float
// for 0x... and for a text ending in f or F, else a decimal of at most 64
// bits of digits and 18 places. `negate` negates it. `*found` is false when
// the text is no such number (nothing is interned then).
Err number_literal_constant_value(ProgramBuilder& b, Text text, bool negate, uint32_t* index, bool* found);

// A float in decimal notation (optional exponent) or hexadecimal after 0x;
// "_" between digits is dropped. False when the text is not such a float.
bool parse_float_text(Text t, double* out);

// The decimal constant {digits, places}: the first equal one of the pool,
// else a new one.
Err intern_decimal_constant(ProgramBuilder& b, int64_t digits, uint32_t places, uint32_t* index);

}  // namespace vesk
