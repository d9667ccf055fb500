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
//
// Hands to the second body pass: the kind of every local, of every list
// local's items and of every function's return. The class lookups the body
// compile and the scan share (which class an expression's value has) are in
// class_lookup.h.
#pragma once

#include <cstdint>

#include "compiler/list.h"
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

// The reads of analysis state one function's scan made: each kind byte,
// class field and flag whose value steered the scan, with the value it had.
// A scan is a fixed function of the syntax, the program's tables and these
// values; everything else it touches it only joins into (the kinds, the
// classes and the called-by-name marks only ever move up their lattices). So
// when every logged value still holds, a new scan of the function would
// repeat the same joins of the same values into slots that already hold
// them: it would change nothing, and the walk can skip it.
// One read packs into a word: the address in the low 47 bits, then a bit
// set when the field is a uint16_t (else a uint8_t), then the value read.
// The word 0 stands for a read that does not pack (an address past 47 bits),
// which never holds.
struct KindRead {
  uint64_t word = 0;
};

// The logs of the rounds: for each function of the compile, the reads its
// latest scan made. The lists live on the compile's allocator; `release`
// gives them back (their large blocks return to the system at once).
struct KindReadLogs {
  AllocatorRef allocator;
  List<KindRead> reads;       // the latest scans' reads, function after function
  List<uint64_t> ends;        // per function from the first: the end of its reads in `reads`
  List<KindRead> next_reads;  // the round under way
  List<uint64_t> next_ends;
  uint64_t floor = 0;         // where the reads of the function under way start in `next_reads`
  bool ready = false;         // `reads` and `ends` hold a round
  bool failed = false;        // memory ran out in the round under way: its logs are not kept

  void release() {
    reads.release(allocator);
    ends.release(allocator);
    next_reads.release(allocator);
    next_ends.release(allocator);
    ready = false;
  }
};

// Where the reads of the scan under way go; null outside the rounds that
// keep logs (the compile passes read the same fields without logging).
extern thread_local KindReadLogs* kind_read_log;
// Notes one read in `kind_read_log` (which is set).
void note_kind_read(const void* at, uint16_t value, uint8_t wide);

// A read of a kind byte, flag or class field of the analysis: noted in the
// log when one is kept.
inline uint8_t kind_state(const uint8_t& v) {
  if (kind_read_log != nullptr) note_kind_read(&v, v, 0);
  return v;
}
inline uint16_t kind_state(const uint16_t& v) {
  if (kind_read_log != nullptr) note_kind_read(&v, v, 1);
  return v;
}
// Whether the scan is still learning (see ProgramBuilder::kinds_optimistic).
inline bool kinds_optimistic(const ProgramBuilder& b) { return kind_state(b.kinds_optimistic) != 0; }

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
// One walk over every function of the compile. With `logs` each scan's reads
// are logged, and a function whose previous scan's reads all still hold is
// not walked again (that walk would change nothing).
KindScanResult scan_function_statements(ProgramBuilder& b, KindReadLogs* logs = nullptr);

// The whole analysis between the two compiles: declared kinds, marking, the
// walks to convergence. Fails only with OutOfMemory.
Err classify_locals(ProgramBuilder& b);

}  // namespace vesk
