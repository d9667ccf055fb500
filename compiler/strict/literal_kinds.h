// The kinds of literals in strict files, as the compiler's letter rules and
// the checker's number rules read them: one reading for both.
#pragma once

#include <cstdint>
#include <string_view>

#include "front/source_node.h"

namespace vesk {

// The kind of a literal as the letter rules and the checker's number rules
// read it: '0' (null, or an empty text), 'b', 'i' (fits 64 bits), 'f' (ends
// in f or F, or is hexadecimal: the float a strict file makes of it), 'd'
// (any other number), 't', 'v' (a list), 'o' (a new object), or 0 when the
// node is no literal. A unary minus takes its number's kind.
uint8_t literal_kind(const SourceNode& node);

// Whether the text is an integer literal of a strict file that fits a
// signed 64-bit value: an optional sign, then decimal digits with "_" only
// between two digits. `*value` is its value then.
bool decimal_integer_value(std::string_view text, int64_t* value);

// The text without tabs, line feeds, carriage returns and spaces at either
// end.
std::string_view trim_blank_bytes(std::string_view text);

}  // namespace vesk
