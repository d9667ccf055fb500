// Re-reading pieces of source text: where the grammar divides or reads a
// statement differently from the language, the compiler wraps a piece of
// the source into a one-function program, parses it again and compiles the
// node found there in place of the statement the grammar produced.
//
// The cases repaired: a line that begins with "+" or "-" after a line that
// ended with an operand (a new statement, not a continuation); a statement
// cut at a trailing "." or before a unary sign on the same row; a bare
// `return` whose value the grammar left as a statement of its own; comments
// inside an argument list; and an assignment written as a statement that the
// grammar read as a comparison.
//
// Re-read texts and their trees live as long as the builder (until
// `release_reread_state`); each keeps a link to the text it was taken from,
// so that a position in it maps back to a line of the file.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// One re-read text: "func __reread()\n", the piece, a line feed.
struct ReparsedFragment {
  TSTree* tree = nullptr;
  const char* text = nullptr;
  uint64_t length = 0;
};

// Byte p of a re-read text stands for byte p + offset of the parent text.
struct RereadLink {
  const char* parent = nullptr;
  uint64_t parent_length = 0;
  int64_t offset = 0;
};

// The statement found in a re-read text. `returned_value`: the node is the
// value of a bare `return` that the grammar split from it.
struct RereadResult {
  SourceNode node;
  uint8_t returned_value = 0;
  uint8_t present = 0;
};

// One piece of a glued statement: the node to compile, the line feeds
// between the glued statement's first byte and the piece, and whether the
// node is a value to return.
struct GluedPiece {
  SourceNode node;
  uint32_t line_offset = 0;
  uint8_t returned_value = 0;
};

// The pieces that replace `consumed` statements of a list (at least 1).
struct GlueResult {
  const GluedPiece* pieces = nullptr;
  uint64_t count = 0;
  uint64_t consumed = 0;
  uint8_t present = 0;
};

// While a re-read piece is compiled: the file text it was taken from, the
// glued statement's start byte in it, and the line refusals report.
struct RereadContext {
  Text file_text;
  uint32_t statement_start = 0;
  uint32_t line = 0;
  uint8_t active = 0;
};


// Parses `fragment` as the body of a one-function program and returns its
// statement; none when the text cannot be parsed, the statement does not
// cover the whole fragment, or memory runs out. `parent` is the text the
// fragment was taken from, `offset` the fragment's first byte in it.
RereadResult reparse_fragment(ProgramBuilder& b, Text fragment, Text parent, int64_t offset);

// For statement `index` of a list: the pieces to compile in its place, or
// none (compile the statement as the grammar read it).
GlueResult split_glued_statement(ProgramBuilder& b, const SourceNode* statements, uint64_t count, uint64_t index);

// For an expression statement the grammar read as a comparison whose left
// side the language assigns (x = 1 as a statement, also on the left of
// `and`, `or` and `!=`): the comparison node; the null node otherwise.
SourceNode assignment_read_as_comparison(const SourceNode& statement);

// Whether the statement `next`, which follows `before` in the same list, may
// be compiled as one glued statement with it (a superset of what
// `split_glued_statement` joins: `before` a see, expression or return
// statement that ends with a period or on the line where `next` starts).
bool may_glue(const SourceNode& before, const SourceNode& next);
// Whether the bare return is one whose value the file front end found on
// the lines after it (the returned value is then not a text).
bool is_glued_return(const ProgramBuilder& b, const SourceNode& n);

// An expression statement whose leftmost operand is a unary "+" or "-".
bool statement_begins_with_operator(const SourceNode& statement);

// Whether a comment stands directly inside an argument list, a list literal
// or an expression node anywhere below `node` (depth limited to 200).
bool expression_has_inner_comment(const SourceNode& node, uint32_t depth);

// Overwrites with spaces, in `copy` (the statement's bytes from `start` on),
// every comment below `node`, keeping line feeds and carriage returns.
void blank_inner_comments(const SourceNode& node, uint32_t start, char* copy, uint64_t length, uint32_t depth);

// Notes that the bare `return` whose first byte is at `first_byte` owns its
// text up to byte `end` (the file front end finds these).
Err note_glued_return(ProgramBuilder& b, const char* first_byte, uint32_t end);

// The link of a re-read text, or nullptr when `text` is none.
const RereadLink* find_reread_link(const ProgramBuilder& b, const char* text);

// Follows the links from byte `offset` of `text` to the file text it stands
// for (at most 16 links). False when `text` is no re-read text, the chain is
// too long or the position falls outside the final text.
bool reread_file_position(const ProgramBuilder& b, Text text, int64_t offset, Text* file_text, int64_t* file_offset);

// The 1-based line of the file text that byte `offset` of a re-read text
// stands for; 0 when it stands for none.
uint32_t reread_source_line(const ProgramBuilder& b, Text text, int64_t offset);

// The current re-read context (inactive outside re-read pieces).
const RereadContext& reread_context(const ProgramBuilder& b);
// Sets and clears it (the statement loops that compile re-read pieces).
void set_reread_context(ProgramBuilder& b, Text file_text, uint32_t statement_start, uint32_t line);
void clear_reread_context(ProgramBuilder& b);

// Deletes the re-read trees and the second parser. Nodes of re-read texts
// must not be used afterwards.
void release_reread_state(ProgramBuilder& b);

}  // namespace vesk
