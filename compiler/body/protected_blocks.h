// Protected blocks: try, catch and finally; within and using blocks; and the
// early exits (exit, loop, return) that leave them.
//
// A try opens a handler with `ptry` and closes it with `pend`. Every way out
// of a region with a finally clause runs the finally code: after the body,
// after the catch body, for an error raised in the body or the catch body,
// and before every exit, loop or return that jumps out of it. The finally
// statements are compiled once for each of those paths. A within block puts a
// global's saved value back, and a using block disposes of its object, as the
// first part of that clean-up.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Compiles a "try_statement", a within or using block included.
Err compile_try(ProgramBuilder& b, const SourceNode& n);

// Whether the statement is the bare word `within` or `using` standing alone:
// the opening of a block that was never made into one.
bool is_bare_within_using(const SourceNode& statement);
// Refuses such a statement (a within or using without its block).
Err refuse_bare_within_using(ProgramBuilder& b, const SourceNode& statement);

// Compiles an "exit_statement" (is_exit) or a "loop_statement": the count of
// loops left, the clean-up of every protected region they leave, the jump.
Err compile_exit_or_loop_statement(ProgramBuilder& b, const SourceNode& n, bool is_exit);

// Emits, on the path that leaves, the pend of every handler above
// `handler_depth` and the clean-up of every protected block above
// `block_count`, innermost first. The builder's state is unchanged after.
Err emit_unwind_to_depth(ProgramBuilder& b, uint32_t handler_depth, uint64_t block_count);

// The unwinding before a `ret` whose value is in `value_register`: that
// register is kept below the temporaries' floor while clean-up compiles.
Err emit_unwind_for_return(ProgramBuilder& b, uint8_t value_register);

// A read of cCatchError into `target`: the error of the innermost catch body
// being compiled, or the last caught error outside every catch body.
Err compile_catch_error_read(ProgramBuilder& b, uint8_t target);

}  // namespace vesk
