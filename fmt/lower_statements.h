// Lowering one statement syntax node into document-tree nodes.
//
// One fixed table of the grammar's 15 statement types selects the lowering.
// Clauses (elseif and else parts, cases, catch and finally parts) are lowered
// inside their statement, and statements the grammar placed after a clause
// at the statement's level are given to that clause.
#pragma once

#include "fmt/syntax_copy.h"

namespace vesk {

// `StatementKindTable`: the number of a statement type, -1 for any other.
//   0 expression_statement   5 for_statement       10 exit_statement
//   1 return_statement       6 while_statement     11 loop_statement
//   2 see_statement          7 switch_statement    12 bye_statement
//   3 give_statement         8 try_statement       13 load_statement
//   4 if_statement           9 do_again_statement  14 import_statement
int statement_kind_number(const PlainSyntaxNode* node);
inline bool is_statement_type(const PlainSyntaxNode* node) { return statement_kind_number(node) >= 0; }

// Appends the nodes of one statement to `out` (usually one; a `return` whose
// value stands on a later line gives a bare `ret` and then the value's
// statements; comments between `switch` and its first case come first, as
// comment lines). Comments met inside expressions go to the context's
// pending comments. `Unsupported` for a type outside the table (no detail),
// `Shape`, `Unprintable`, `OutOfMemory`, and the errors of the lowerings it
// calls.
ErrorCode lower_statement(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNodeList* out);

// Whether `word` and `next`, statements of one list, are the bare word
// `within` or `using` and an assignment to a name on its line (a block the
// lift opens, left as two statements when the lift gave the file up), in a
// text that holds another such word: split over two lines, the line would
// change how the lift pairs the others.
bool is_unlifted_block_line(const FmtLoweringContext& ctx, const PlainSyntaxNode* word, const PlainSyntaxNode* next);

// `lower_statement` with the pending comments set aside: appends the
// statement's nodes and then the comments met inside it.
ErrorCode lower_statement_with_comments(FmtLoweringContext& ctx, const PlainSyntaxNode* statement,
                                        FmtNodeList* out);

}  // namespace vesk
