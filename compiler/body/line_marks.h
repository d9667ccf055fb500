// Line marks of if statements. A branch that jumps past the rest of its if
// statement jumps with `jmpl` (carrying the branch's line) followed by an
// `lnhi` word that is filled in once the statement the jump reaches has
// been seen: that statement's line and where its own leading code ends. The
// machine uses them to name the line of a run-time error.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// At every statement start, before its depth is entered.
void resolve_pending_jumps(ProgramBuilder& b, const SourceNode& statement);
// After the last statement of a block or a body.
void flush_pending_jumps(ProgramBuilder& b);
// Forgets the slots whose if statement began at or after `first` (the code
// of a failed statement is cut).
void clear_pending_jumps_from(ProgramBuilder& b, uint32_t first);
// Arms the fresh slot at the end of an if statement that began at `first`.
void arm_if_line_marks(ProgramBuilder& b, uint32_t first);

// Whether an if statement followed by more code ends its branches with line
// marks (its else clause's last statement ends before the if does).
bool if_uses_line_marks(const SourceNode& if_statement);

// Whether a see, return or expression statement ends with a call, member,
// subscript or parenthesised expression (`*found`, with the token that ends
// it in `*last_token`; either may be null).
bool statement_expression(const SourceNode& statement, SourceNode* found, SourceNode* last_token);

// The expression line mark: a statement whose value is such an expression
// and which is followed by line ends (blank or comment lines) before the
// next token arms the mark with the line of that token; otherwise the mark
// is cleared.
void arm_expression_line_mark(ProgramBuilder& b, const SourceNode& statement);

// After `expression` has compiled: when it is the marked expression, the
// mark's line becomes the current line.
void take_expression_line_mark(ProgramBuilder& b, const SourceNode& expression);
// Whether VESK_LINES_STATIC is present (read once per thread).
bool lines_static();
// The exit jump of one branch: a plain jmp, or a jmpl with the branch's line
// and an empty lnhi. `clause` is the if statement for the then-branch, else
// the elseif clause; `next` the clause after it (may be null).
Err emit_branch_exit_jump(ProgramBuilder& b, const SourceNode& clause, const SourceNode& next, bool marks,
                          uint32_t* at);
// Shortens chains of jmpl in the code from `from` on: a jmpl that jumps to
// another jmpl takes that one's target and lnhi word.
void shorten_jmpl_chains(ProgramBuilder& b, uint64_t from);

}  // namespace vesk
