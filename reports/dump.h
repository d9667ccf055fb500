// Syntax-tree dumps: the indented outline of `dump` and the one-line
// "vesk-dump/1" JSON document of `dump --json`.
//
// The JSON document holds every node in pre-order together with the exact
// source text between children ("g") and of leaves ("t"), so a tool can
// rebuild the file from it: head + the root's text + tail is the file. All
// walks are iterative (a deeply nested text cannot overflow the stack) and
// all texts come from the file as read, not from a lowered copy.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "front/source_node.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// Writes the outline of `node` and everything below it: per node, two spaces
// per depth level, the type name and, for a node without named children whose
// text (from `source`) is at most 40 bytes, two spaces and the text in single
// quotes with every line feed written as a backslash; then a line feed.
ErrorCode print_tree_outline(const SourceNode& node, uint32_t depth, Writer& out, std::string_view source);

// Writes the JSON object of `node` and then those of its descendants, in
// pre-order, each preceded by a comma unless its index is 0. `counter` is the
// index of the next node and grows by one per node written; `parent` is the
// index of the node's parent or -1 for the root. Texts come from `source`.
ErrorCode write_dump_node(const SourceNode& node, std::string_view source, int64_t parent, uint32_t& counter,
                          Writer& out);

// Writes `text` as a JSON string, byte by byte: tab, line feed, carriage
// return, quote and backslash as their two-character escapes, the bytes 0x20
// to 0x7E as themselves, and every other byte on its own as a \u00xx escape
// (lower-case hex; each byte of a UTF-8 character separately). The string is
// plain ASCII and gives back the text's exact bytes, whatever they are.
ErrorCode write_json_string(Writer& out, std::string_view text);
// One byte as the JSON writers escape it: tab, LF, CR, quote and backslash
// as two-character escapes, any other byte as \u00xx (lower-case hex).
ErrorCode write_json_byte_escape(Writer& out, unsigned char b);

// Writes the whole "vesk-dump/1" document of a parsed file, with its line end:
// `path` as given, `text` the file's bytes as read, `tree` parsed from it (or
// from its same-length lowered copy).
ErrorCode write_dump_document(Writer& out, std::string_view path, std::string_view text, const TSTree* tree);

}  // namespace vesk
