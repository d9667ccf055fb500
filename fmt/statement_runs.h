// Re-reading statements that the grammar split or joined wrongly.
//
// A statement followed on its line by a sign and an operand, a statement
// ending in "." and the next one, a bare `return` and its value on the same
// line: the run's text is cut where a statement really begins (a line that
// starts with a sign after a line that ends with an operand) and each piece
// is re-read on its own.
#pragma once

#include "fmt/syntax_copy.h"

namespace vesk {

// Tries to form a run at `list.items[index]`. When one is formed its nodes
// are appended to `out` and `*after` is the index after the run's last
// node; when none is formed `*after` is 0 and nothing is appended.
ErrorCode lower_statement_run(FmtLoweringContext& ctx, PlainSyntaxList list, uint32_t index, LoweredList* out,
                              uint32_t* after);

}  // namespace vesk
