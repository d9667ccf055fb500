// Lowering expressions into document-tree nodes, and re-reading fragments.
//
// Repairs made here: `!` becomes `not`; a leading `not` is lifted over the
// comparison or arithmetic it begins (except at the head of a statement line
// holding "=", which the compiler leaves as written); a sign at the start of
// an expression statement goes down to the first operand; a brace block after
// an "=" assignment belongs to the assigned value; a qualified name becomes
// one dotted identifier. A callee that is neither a name nor a member keeps
// its source text, by which the compiler names the call. Comments inside
// expressions become `comment` nodes in the context's pending comments, in
// source order.
#pragma once

#include <string_view>

#include "fmt/syntax_copy.h"

namespace vesk {

// The node of one expression. `OutOfMemory`, `Shape`, `Unsupported` (detail:
// the type name), `TooDeep`.
ErrorCode lower_expression(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out);

// From `start`: comment children go to the pending comments, the first other
// child is lowered; `*next` is the index after it. `Shape` when none remains.
ErrorCode collect_comments(FmtLoweringContext& ctx, PlainSyntaxList children, uint32_t start, FmtNode** out,
                           uint32_t* next);

// Comments among the node's children from `from` on, which no field takes,
// go to the pending comments, so that no text is lost.
ErrorCode pend_remaining_comments(FmtLoweringContext& ctx, const PlainSyntaxNode* node, uint32_t from);

// Unprintable when a comment stands before a pair's value: the compiler
// takes a pair's second named child for its value and refuses a comment
// there, and the comment moved out of the pair would leave a pair that it
// compiles.
ErrorCode check_pair_comments(const PlainSyntaxNode* pair);

// A new list of the lowering of every child that is neither "," nor a
// comment (comments go to the pending comments).
ErrorCode lower_comma_list(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out);

// The children lowered as statements (`lower_node`), in a new list.
ErrorCode lower_statement_block(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out);

// The `expr` node of an "expression_statement", with the leading-sign repair.
ErrorCode make_expr_statement(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode** out);

// A `bin` node; when `lift_not` and the operator binds tighter than `not`
// and the left operand is a `not`, the `not` is lifted over the whole node.
ErrorCode make_binary_node(FmtLoweringContext& ctx, FmtText op, FmtNode* left, FmtNode* right, bool lift_not,
                           FmtNode** out);

// Precedence of a binary operator (11 for one not in the table).
uint32_t operator_precedence_of(std::string_view op);

// Parses `fragment` on its own, as the statements of a function body, and
// lowers them: `*out` gets the statement and comment nodes, or stays null
// when the fragment does not read back as one statement (or a bare return
// and its value). `at`: the offset in `ctx.text` where the fragment's first
// byte stands (bytes the caller wrapped it in count back from there).
// Errors only from lowering what was read.
ErrorCode reread_fragment(FmtLoweringContext& ctx, std::string_view fragment, int64_t at, FmtNodeList** out);

}  // namespace vesk
