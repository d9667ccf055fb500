// What the checker's walks read of the syntax tree beyond `NodeKind`.
//
// The kinds and fields are looked up in the grammar once, by name, and then
// compared as numbers: `check_kind` maps every symbol that bears one of the
// names below (aliases included) to its constant, as `node_kind` does for the
// kinds every walker names.
#pragma once

#include <cstdint>

#include <tree_sitter/api.h>

#include "front/node_kinds.h"
#include "front/source_node.h"

namespace vesk::check {

enum class CheckKind : uint8_t {
  Other = 0,
  PackageDefinition,    // "package_definition"
  QualifiedIdentifier,  // "qualified_identifier"
  ImportStatement,      // "import_statement"
  BlockCloser,          // a token that closes a definition: "end", "endfunc", "endfunction", "endclass", "endpackage", "}"
  WhileStatement,       // "while_statement"
  DoAgainStatement,     // "do_again_statement"
  ExitStatement,        // "exit_statement"
  LoopStatement,        // "loop_statement"
  TryStatement,         // "try_statement"
  ToToken,              // the token "to" of a counted for loop
  InToken,              // the token "in" of a for-in loop
  PlusToken,            // the operator "+"
  OpenBrace,            // the token "{"
  DotToken,             // the "." of a member access
};

CheckKind check_kind(TSNode node);
inline bool is_check_kind(const SourceNode& n, CheckKind kind) { return check_kind(n.node) == kind; }

// The grammar's field numbers of the fields the checker reads; 0 for a name
// the grammar lacks (asking for field 0 gives the null node).
struct FieldIds {
  TSFieldId name = 0;        // of definitions and typed parameters
  TSFieldId parameters = 0;  // of "function_definition"
  TSFieldId variable = 0;    // of "for_statement"
  TSFieldId type = 0;        // of "typed_parameter"
  TSFieldId parent = 0;      // of "class_definition"
};
const FieldIds& field_ids();

// The child under a field, carrying the same source; the null node when
// there is none.
SourceNode field_child(const SourceNode& n, TSFieldId field);

// Whether a definition's block is closed: its last child, anonymous tokens
// counted, is one of the grammar's closing words of a function, class or
// package ("end", "endfunc", "endfunction", "endclass", "endpackage") or
// "}". A node without children is not closed.
bool closes_block(const SourceNode& n);

// Whether two texts are one name: same length, equal with A-Z folded.
bool same_name(std::string_view a, std::string_view b);

}  // namespace vesk::check
