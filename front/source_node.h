// Syntax-tree helpers: a node together with the source text it came from.
//
// Every walk over a syntax tree (loader, compiler, checker, reports,
// formatter) reads nodes through these helpers. They are thin, total and
// allocation-free: a walker can call them in its innermost loop. A
// `SourceNode` owns nothing; the tree and the source text must outlive it.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

namespace vesk {

// A node of a parsed tree with the whole source text the tree was parsed from
// (not just the node's span). Children and parents obtained through the
// helpers below carry the same `source`. `node` may be the library's null node
// (test it with ts_node_is_null).
struct SourceNode {
  TSNode node{};
  std::string_view source;
};

// The node's type name as the library reports it ("ERROR" for error nodes);
// the empty text for the null node. No copy is made.
std::string_view node_type_name(const SourceNode& n);

// The index-th child, anonymous tokens counted; the null node (same source)
// past the end.
SourceNode source_node_child(const SourceNode& n, uint32_t index);

// The index-th named child; the null node (same source) past the end.
SourceNode source_node_named_child(const SourceNode& n, uint32_t index);

// The node's parent; the null node for the root.
SourceNode node_parent_with_source(const SourceNode& n);

// The source bytes from the node's start byte to its end byte, as a view into
// `source`. The empty text when that range does not lie within the source.
std::string_view node_text(const SourceNode& n);

// The type name of the node's first anonymous child (an operator or keyword
// such as "+" of a binary expression or "foreach" of a for statement); the
// empty text when every child is named or there are none.
std::string_view first_token_child_type(const SourceNode& n);

// Whether the node's last child (anonymous tokens counted) is "end" or "}".
// Other closing words ("endif", "ok", "next", ...) give false.
bool block_ends_with_end(const SourceNode& n);

// Whether the byte belongs to a word: false for tab, line feed, carriage
// return, space and the ASCII punctuation other than "$", "_", "@" and "\";
// true for everything else, every byte from 0x80 up included.
bool is_word_char(unsigned char byte);

}  // namespace vesk
