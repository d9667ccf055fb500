// Which functions cannot run correctly: a function with a refused statement,
// and every function that reaches one through a call.
#pragma once

#include "compiler/program_records.h"
#include "platform/writer.h"

namespace vesk {

// Spreads the UNUSABLE flag from refused functions to their callers (calls
// by name, listed callees, and calls by method name of any method that is
// UNUSABLE) until nothing changes; counts in `dispatch_poisoned` the
// functions made unusable through a method name.
void propagate_unusable(ProgramBuilder& b);

// The usable analysis of the link step. The roots are the functions refused
// in their own body; every function learns which roots it reaches through
// calls by name, listed callees and calls by method name. When
// `analysis_trace` is set one timing line goes to standard error. The result
// is the two rankings in `label_ranking` and `root_ranking` (at most 30 rows
// each): the refusal causes and the roots, ordered greedily by how many
// functions each one alone makes unusable. Changes no code; fails only with
// OutOfMemory.
Err rank_usable_roots(ProgramBuilder& b);

// The label of a root: "unknown" without a record, else the record's cause;
// for the cause "call_expression", the name called at the excerpt's first
// opening parenthesis when there is one.
Text usable_root_label(const RefusalRecord* record);

// Writes the timing line of the analysis and its line end; a failed write
// ends the line early.
struct UsableTrace {
  uint64_t roots = 0;
  uint64_t words = 0;
  uint64_t edges = 0;
  uint64_t rounds = 0;
  uint64_t milliseconds = 0;
};
void write_usable_trace(Writer& w, const UsableTrace& t);

}  // namespace vesk
