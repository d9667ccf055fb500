// The formatter's copy of a syntax tree, and the lowering of statement lists.
//
// The lowering never walks the parsing library's tree: the tree is first
// copied into `PlainSyntaxNode` records in the file's arena, which the
// definition regrouping may rewrite (children moved, end bytes raised), and
// `lower_node` then turns a list of sibling syntax nodes into document-tree
// nodes. The copy is iterative (a tree cursor and an explicit stack), so
// 60,000 levels take no C stack; the lowering recurses once per nested list
// and expression, bounded by the shared depth counter of the context.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "fmt/fmt_node.h"
#include "platform/allocator.h"
#include "platform/arena_list.h"
#include "platform/errors.h"

namespace vesk {

// The grammar's node types (and tokens) the lowering tells apart, looked up
// once by name; every other type is `Other`. A token and a node of the same
// spelling share a constant.
#define VESK_FMT_SYNTAX_KINDS(X)                            \
  X(AnonymousFunction, "anonymous_function")                \
  X(Arguments, "arguments")                                 \
  X(AssignmentExpression, "assignment_expression")          \
  X(BinaryExpression, "binary_expression")                  \
  X(Boolean, "boolean")                                     \
  X(BraceBlock, "brace_block")                              \
  X(BraceExpression, "brace_expression")                    \
  X(ByeStatement, "bye_statement")                          \
  X(CallExpression, "call_expression")                      \
  X(CallKeywordExpression, "call_keyword_expression")       \
  X(CaseClause, "case_clause")                              \
  X(CatchClause, "catch_clause")                            \
  X(ClassDefinition, "class_definition")                    \
  X(ClassParent, "class_parent")                            \
  X(Comment, "comment")                                     \
  X(DoAgainStatement, "do_again_statement")                 \
  X(ElseClause, "else_clause")                              \
  X(ElseifClause, "elseif_clause")                          \
  X(ExitStatement, "exit_statement")                        \
  X(ExpressionStatement, "expression_statement")            \
  X(FinallyClause, "finally_clause")                        \
  X(ForStatement, "for_statement")                          \
  X(FunctionDefinition, "function_definition")              \
  X(GiveStatement, "give_statement")                        \
  X(HashPair, "hash_pair")                                  \
  X(Identifier, "identifier")                               \
  X(IfStatement, "if_statement")                            \
  X(ImportStatement, "import_statement")                    \
  X(ListLiteral, "list_literal")                            \
  X(LoadStatement, "load_statement")                        \
  X(LoopStatement, "loop_statement")                        \
  X(MemberExpression, "member_expression")                  \
  X(NewExpression, "new_expression")                        \
  X(NewWithParens, "new_with_parens")                       \
  X(Null, "null")                                           \
  X(Number, "number")                                       \
  X(OtherClause, "other_clause")                            \
  X(PackageDefinition, "package_definition")                \
  X(ParamList, "param_list")                                \
  X(ParenthesizedExpression, "parenthesized_expression")    \
  X(PostfixExpression, "postfix_expression")                \
  X(PrivateSection, "private_section")                      \
  X(QualifiedIdentifier, "qualified_identifier")            \
  X(ReturnStatement, "return_statement")                    \
  X(ScannerCommand, "scanner_command")                      \
  X(SeeStatement, "see_statement")                          \
  X(Self, "self")                                           \
  X(SubscriptExpression, "subscript_expression")            \
  X(Super, "super")                                         \
  X(SwitchStatement, "switch_statement")                    \
  X(String, "string")                                       \
  X(Symbol, "symbol")                                       \
  X(TryStatement, "try_statement")                          \
  X(TypedParameter, "typed_parameter")                      \
  X(UnaryExpression, "unary_expression")                    \
  X(WhileStatement, "while_statement")                      \
  X(AgainToken, "again")                                    \
  X(AmpToken, "&")                                          \
  X(CloseBrace, "}")                                        \
  X(CloseParen, ")")                                        \
  X(Comma, ",")                                             \
  X(Equals, "=")                                            \
  X(FromToken, "from")                                      \
  X(OpenBrace, "{")                                         \
  X(OpenBracket, "[")                                       \
  X(CloseBracket, "]")                                      \
  X(OpenParen, "(")                                         \
  X(PackageToken, "package")                                \
  X(ReturnToken, "return")                                  \
  X(StepToken, "step")

enum class FmtSyntax : uint8_t {
  Other = 0,
#define VESK_FMT_SYNTAX_ENUM(e, name) e,
  VESK_FMT_SYNTAX_KINDS(VESK_FMT_SYNTAX_ENUM)
#undef VESK_FMT_SYNTAX_ENUM
  Count
};

// The constant of a grammar type name (`Other` for names not listed).
FmtSyntax fmt_syntax_of_name(std::string_view type_name);

// One copied syntax node, in the file's arena. Never shared with the parsing
// library; the regrouping may replace `children` and raise `end`.
struct PlainSyntaxNode {
  FmtText type;                        // grammar type name; an anonymous token's own text ("func", "=", "}")
  PlainSyntaxNode** children = nullptr;  // every child in source order, tokens and comments included
  uint32_t child_count = 0;
  FmtText leaf_text;                   // only without children: source[start, end) when within the text
  uint32_t start = 0;                  // byte offsets into the file's text
  uint32_t end = 0;
  FmtSyntax syntax = FmtSyntax::Other;  // `type` as a number
  uint8_t named = 0;                    // a named node (not an anonymous token)
  // A class's or package's children have been regrouped; a later regrouping
  // of a list holding the node leaves them as they are rather than walk the
  // whole subtree again (each class nests the next, so that would cost the
  // square of the class count).
  uint8_t regrouped = 0;

  bool is(FmtSyntax s) const { return syntax == s; }
  PlainSyntaxNode* child(uint32_t i) const { return i < child_count ? children[i] : nullptr; }
};

// A list of syntax-node pointers (a children array or a regrouped list).
struct PlainSyntaxList {
  PlainSyntaxNode** items = nullptr;
  uint32_t count = 0;
};

// Copies `root` and everything below it into the arena; `text` is the text
// the tree was parsed from (leaf texts are cut from it). `depth` is the
// root's depth: a node more than FORMAT_DEPTH_LIMIT levels deep fails with
// `TooDeep` (and its detail); `Shape` when the cursor cannot enter a node
// that reports children; `OutOfMemory`.
ErrorCode copy_syntax_tree(AllocatorRef arena, TSNode root, std::string_view text, uint32_t depth,
                           PlainSyntaxNode** out);

// The ascending offsets of every line feed of a text.
struct LineTable {
  const uint32_t* offsets = nullptr;
  uint32_t count = 0;

  bool empty() const { return count == 0; }
};

// The line table of `text`, in the arena; `OutOfMemory`.
ErrorCode build_line_table(AllocatorRef arena, std::string_view text, LineTable* out);

// The line of a byte offset: how many line feeds lie before it.
uint32_t line_of_offset(const LineTable& lines, uint32_t offset);

// The lowering context of one file (or of one re-read fragment).
// The stretches of a lowered text that the front end's passes inserted (a
// lift's "try " and "finally ", ...), as offsets of that text, ascending and
// apart: `[starts[i], ends[i])`.
struct InsertedSpans {
  const uint32_t* starts = nullptr;
  const uint32_t* ends = nullptr;
  const uint32_t* before = nullptr;  // the bytes inserted before span i
  uint32_t count = 0;
  // The text as written, which the lowered text's offsets map back to (the
  // dialect's rewritten words keep their length): empty when not known.
  std::string_view written;
  // Added to an offset before it is looked up: a re-read fragment's offsets
  // are those of the lowered text less this.
  int64_t shift = 0;
};

// The spans of an insertion table (entry i's stretch starts at its position
// plus the lengths of the entries before it). `OutOfMemory` only.
ErrorCode make_inserted_spans(AllocatorRef arena, const struct PositionEntry* table, uint64_t count,
                              InsertedSpans* out);

// Whether byte `offset` of the lowered text was inserted.
bool is_inserted_byte(const InsertedSpans& spans, uint32_t offset);

// The bytes of the text as written from where byte `offset` of the lowered
// text stands in it (empty when that is past its end or not known).
std::string_view written_at(const InsertedSpans& spans, uint32_t offset);

struct FmtLoweringContext {
  AllocatorRef arena;            // everything the lowering makes lives here
  TSParser* parser = nullptr;    // set to the Ziri grammar; used again by re-reading
  std::string_view text;         // the text the syntax offsets refer to (the lifted text when lifted)
  LineTable lines;               // the line table of `text`
  FmtNodeList pending_comments;  // `comment` nodes met inside expressions, in source order
  uint32_t depth = 0;            // nesting of lists and expressions, shared by every lowering
  bool dialect = false;          // a Vantra file: re-read text is parsed verbatim
  // The expression at the head of a statement line whose leading `not` the
  // compiler leaves alone (the line holds an "="): the lowering does not lift
  // it either. Internal to the expression lowering.
  const PlainSyntaxNode* keep_not_at = nullptr;
  // What the lifts inserted into `text`: a `try` there is a lifted
  // within/using block. Empty for a re-read fragment.
  InsertedSpans inserted;
};

// A context over a text; its line table still has to be built.
FmtLoweringContext make_lowering_context(AllocatorRef arena, TSParser* parser, std::string_view text,
                                         const LineTable& lines, bool dialect);

// What `lower_node` gives for one list.
struct LoweredList {
  FmtNodeList nodes;                  // in output order
  ArenaList<uint32_t> recorded_ends;  // one per node: where its source ends for trailing comments
  FmtNodeList moved_out;              // nodes to stand after the enclosing class (class-body mode), by `pos`
  // Where this lowering's own moved-out nodes begin in `moved_out`. A class
  // body or private section inside a class body appends straight to the
  // enclosing lowering's list (the list is handed down and back), so a chain
  // of nested classes is never copied level by level; the class lowering
  // that places the group sorts the whole list once.
  uint32_t moved_from = 0;
};

// Lowers one list of sibling syntax nodes (the top level, a body, a block).
// `class_body_mode` is set for a class body or a private section's content.
// Errors: `OutOfMemory`, `TooDeep`, `Shape`, `Unsupported`, `Unprintable`
// (a construct the document tree has no place for; the detail names it).
ErrorCode lower_node(FmtLoweringContext& ctx, PlainSyntaxList list, bool class_body_mode, LoweredList* out);

// The `param` nodes of a "param_list"'s children. `Shape`, `OutOfMemory`, or
// `Unprintable` for a comment among them.
ErrorCode lower_param_list(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out);

// The leaf texts of the "identifier" children, in order (one without text
// gives an empty part); comments among them go to the pending comments.
ErrorCode collect_identifier_texts(FmtLoweringContext& ctx, const PlainSyntaxNode* node, DottedName* out);

// Appends a node and its recorded end; `OutOfMemory`.
ErrorCode append_lowered_node(FmtLoweringContext& ctx, LoweredList* list, FmtNode* node, uint32_t recorded_end);

// The source bytes of a node: [min(start, L), min(max(start, end), L)).
FmtText source_slice(const FmtLoweringContext& ctx, const PlainSyntaxNode* node);

// A `comment` node of a comment syntax node: its source bytes, less a final
// CR for a line comment. Null when memory runs out.
FmtNode* make_comment_node(FmtLoweringContext& ctx, const PlainSyntaxNode* comment);

// Fails the file with `Unprintable` and the construct as its detail.
ErrorCode fmt_unprintable(std::string_view construct);

// A "return_statement" all of whose children are the token `return` or "&"
// (one without children too).
bool is_bare_return(const PlainSyntaxNode* node);

// A list of the children of a node from index `from` on.
inline PlainSyntaxList children_from(const PlainSyntaxNode* node, uint32_t from) {
  if (from >= node->child_count) return {};
  return {node->children + from, node->child_count - from};
}

}  // namespace vesk
