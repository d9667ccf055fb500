// Node kinds as numbers.
//
// A walker that asks "is this node an identifier?" in its innermost loop
// compares a small number instead of the kind's name. The names stay the
// grammar's: at start-up every symbol of the language is looked up by its name
// and mapped to the constant of that name (symbols that share a name, as a
// keyword and a node of the same spelling do, share the constant), so
// `is_kind(n, NodeKind::Identifier)` holds exactly when the node's type name
// is "identifier". Symbols no walker names map to `NodeKind::Other`, as does
// the null node.
//
// The list is kept by tools/convert-node-kinds.py, which also rewrites tests
// by name into tests by kind; a unit test checks that every name in it is a
// node name of the grammar.
#pragma once

#include <cstdint>
#include <string_view>

#include "front/source_node.h"

namespace vesk {

// clang-format off
#define VESK_NODE_KINDS(X) \
  /* BEGIN KINDS */ \
  X(AnonymousFunction, "anonymous_function") \
  X(Arguments, "arguments") \
  X(AssignmentExpression, "assignment_expression") \
  X(BinaryExpression, "binary_expression") \
  X(Boolean, "boolean") \
  X(BraceBlock, "brace_block") \
  X(BraceExpression, "brace_expression") \
  X(CallExpression, "call_expression") \
  X(CallKeywordExpression, "call_keyword_expression") \
  X(CaseClause, "case_clause") \
  X(CaseValues, "case_values") \
  X(CatchClause, "catch_clause") \
  X(ClassDefinition, "class_definition") \
  X(ClassParent, "class_parent") \
  X(CloseBrace, "}") \
  X(CloseParen, ")") \
  X(Colon, ":") \
  X(Comment, "comment") \
  X(Def, "def") \
  X(ElseClause, "else_clause") \
  X(ElseifClause, "elseif_clause") \
  X(Equals, "=") \
  X(Error, "ERROR") \
  X(ExpressionStatement, "expression_statement") \
  X(FinallyClause, "finally_clause") \
  X(ForStatement, "for_statement") \
  X(Func, "func") \
  X(FunctionDefinition, "function_definition") \
  X(GiveStatement, "give_statement") \
  X(HashPair, "hash_pair") \
  X(Identifier, "identifier") \
  X(IfStatement, "if_statement") \
  X(Less, "<") \
  X(ListLiteral, "list_literal") \
  X(LoadStatement, "load_statement") \
  X(MemberExpression, "member_expression") \
  X(NewExpression, "new_expression") \
  X(NewWithParens, "new_with_parens") \
  X(Null, "null") \
  X(Number, "number") \
  X(OtherClause, "other_clause") \
  X(ParamList, "param_list") \
  X(ParenthesizedExpression, "parenthesized_expression") \
  X(PostfixExpression, "postfix_expression") \
  X(PrivateSection, "private_section") \
  X(ReturnStatement, "return_statement") \
  X(SeeStatement, "see_statement") \
  X(Self, "self") \
  X(SourceFile, "source_file") \
  X(String, "string") \
  X(SubscriptExpression, "subscript_expression") \
  X(Super, "super") \
  X(Symbol, "symbol") \
  X(TypedParameter, "typed_parameter") \
  X(UnaryExpression, "unary_expression") \
  /* END KINDS */
// clang-format on

enum class NodeKind : uint8_t {
  Other = 0,
#define VESK_NODE_KIND_CONSTANT(constant, name) constant,
  VESK_NODE_KINDS(VESK_NODE_KIND_CONSTANT)
#undef VESK_NODE_KIND_CONSTANT
  Count
};

// The grammar's name of a kind; the empty text for `Other`.
std::string_view node_kind_name(NodeKind kind);

namespace node_kinds_detail {
// Per symbol of the language: its kind and its name (the tables are filled
// before main runs).
extern const NodeKind* symbol_kinds;
extern const std::string_view* symbol_names;
extern uint32_t symbol_count;
}  // namespace node_kinds_detail

inline NodeKind node_kind(TSNode node) {
  if (ts_node_is_null(node)) return NodeKind::Other;
  TSSymbol symbol = ts_node_symbol(node);
  if (symbol < node_kinds_detail::symbol_count) return node_kinds_detail::symbol_kinds[symbol];
  return ts_node_is_error(node) ? NodeKind::Error : NodeKind::Other;
}
inline NodeKind node_kind(const SourceNode& n) { return node_kind(n.node); }
inline bool is_kind(const SourceNode& n, NodeKind kind) { return node_kind(n.node) == kind; }

}  // namespace vesk
