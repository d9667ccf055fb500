// Register sharing: one more chance for a function whose locals and
// temporaries do not fit its window of 200 registers. The body is compiled
// once in a measuring mode that records the statement lists it walks; locals
// whose uses lie within disjoint stretches of straight-line statements then
// share registers, and at each statement where a register passes to a new
// local the register is cleared (`loadi` 0 then `nilr`) so that the new
// local starts as none. VESK_TRACE_SHARE (present at all) prints one line
// per attempt on standard error.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// At the start of a statement list whose first statement is `first`: opens a
// measurement record when a measurement runs and the list is the measured
// function's own text. Its index, or none.
Optional<uint64_t> record_share_statement(ProgramBuilder& b, const SourceNode& first);
// Records one step of an open list: the key of `from` and the span from the
// start of `from` to the end of `to`.
void record_share_span(ProgramBuilder& b, Optional<uint64_t> record, const SourceNode& from, const SourceNode& to);
// Before a statement: clears the registers that pass to a new local there.
Err reset_shared_registers(ProgramBuilder& b, const SourceNode& statement);

// Compiles function `index` once more with shared registers when its window
// filled; `*result` is the body compile's result, replaced by the recompile's
// when the plan fits.
Err try_register_sharing(ProgramBuilder& b, uint32_t index, Err* result);

}  // namespace vesk
