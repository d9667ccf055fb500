// Expression forms compiled outside the main dispatch: Ziri pairs written
// with a symbol, pairs inside list literals and increments used as values.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Whether `n` is the pair `:key = value` (an "=" whose left side is a symbol).
bool is_symbol_pair(const SourceNode& n);
// `:key = value` into `target`: a two-item list; refused in a strict file.
Err compile_symbol_pair(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// One `hash_pair` item of a list literal into `target`: with a symbol key a
// two-item list, with any other key the comparison key = value.
Err compile_hash_pair_item(ProgramBuilder& b, const SourceNode& pair, uint8_t target);
// `x++` / `x--` inside an expression: the variable's new value.
Err compile_increment_value(ProgramBuilder& b, const SourceNode& n, uint8_t target);

}  // namespace vesk
