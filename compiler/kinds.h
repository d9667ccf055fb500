// The local-kind analysis: what kind of value (number, list, text, mixed)
// each local of each function can hold, what kind of items a list local
// holds, and what kind of value a function returns.
//
// Between the two compiles of a body the compiler walks the statements of
// every function without emitting code and merges the kinds that it can
// prove; the second compile reads them to choose instruction forms (a move
// without a reference count, immediates, typed list and text reads, skipped
// copies). A wrong "number" would drop a reference count, so the analysis
// only ever errs towards "mixed":
//   - every walk runs to convergence; when the round limit is reached first,
//     every kind of the compile becomes mixed;
//   - while kinds are still being learnt an unknown operand waits; once
//     nothing changes any more, whatever is still unknown becomes mixed and
//     the walks go on until that has settled too;
//   - parameters of functions that no call by name reaches, of functions
//     reached by value (`reached_by_value`: anonymous functions, names
//     written as texts), and of every function when the program may call
//     functions by a computed name (`dynamic_calls`: `call`, eval, resident
//     programs) are mixed; so is every local of a function that calls eval
//     and of an anonymous function;
//   - declared parameter types are hints that nothing checks: they seed the
//     kind but never keep a widening away;
//   - a name that receives a value the walk cannot type is mixed: a catch
//     variable (`catch (e)` and `catch e` on the catch line), every name
//     inside the statements of obj { ... }, new K { ... } and call { ... }
//     (names there may be the object's attributes), every name of
//     statements that may be compiled glued together; a return inside such
//     statements makes the function's return kind mixed;
//   - VESK_NOKINDS drops every result (all locals and returns mixed), so
//     that runs with and without the analysis can be compared.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Merges kind `k` into kind byte `into`: 0 takes k, equal or 0 keeps, any
// other pair gives 4 (mixed).
inline uint8_t merge_kind(uint8_t into, uint8_t k) {
  into &= 7;
  k &= 7;
  if (into == 0) return k;
  if (k == 0 || k == into) return into;
  return kKindMixed;
}

// The kind of the value an expression gives, with the locals of `f`.
uint8_t expression_kind_in(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n);
// The kind of the items of the list an expression gives (4 when unknown).
uint8_t element_kind_in(const ProgramBuilder& b, const FunctionRecord& f, const SourceNode& n);
// Whether the node lies in the statements of a brace block (obj { ... }).
bool is_inside_brace_block(const SourceNode& n);
// The plain function of the program that a call by this name reaches.
Optional<uint32_t> find_program_function(const ProgramBuilder& b, Text name);

// Outcome of a walk: an error code and whether a kind changed.
struct KindScanResult {
  Err error = Err::Ok;
  uint8_t changed = 0;
};

// Seeds parameter kinds from their declared types (functions from the
// builder's first function on).
void apply_declared_kinds(ProgramBuilder& b);
// Marks the items of parameters and of locals that may be aliased mixed.
void mark_listed_locals(ProgramBuilder& b, uint64_t first);
// Makes the parameters mixed of every function whose callers the walk
// cannot all see. Returns whether a kind changed.
bool mark_listed_locals_kind(ProgramBuilder& b, uint64_t first);
// One walk over every function of the compile.
KindScanResult scan_function_statements(ProgramBuilder& b);

// The whole analysis between the two compiles: declared kinds, marking, the
// walks to convergence. Fails only with OutOfMemory.
Err classify_locals(ProgramBuilder& b);

}  // namespace vesk
