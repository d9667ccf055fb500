// The formatter: the canonical text of Ziri and Vantra source files.
//
// A formatter may change layout only. Each file is parsed, its syntax tree
// copied into plain records and lowered into the formatter's own document
// tree (fmt_node.h); passes reshape that tree and a printer prints it. The
// lowering repairs the places where the grammar's reading differs from the
// canonical one, but never where the compiler reads the text otherwise, and
// it drops no source text: a construct the document tree has no place for
// fails the file with `Unprintable` and the construct as detail. All memory
// of a file lives in that file's arena.
#pragma once

#include <string_view>

#include <tree_sitter/api.h>

#include "fmt/fmt_node.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// ---- Lowering --------------------------------------------------------------

struct InsertedSpans;

// Copies the tree under `root` (parsed from `text`, the lifted text when the
// within/using lift changed it), builds the line table and lowers the root's
// children into a new `file` node whose `body` holds the top-level nodes.
// `parser` (set to the Ziri grammar) is used again to re-read fragments;
// `dialect` is set for a Vantra file. Everything is made in `arena`. Errors:
// `OutOfMemory`, `TooDeep`, `Shape`, `Unsupported`, `Unprintable`, with
// `fmt_error_detail` set as each stage says.
ErrorCode lower_file(AllocatorRef arena, TSParser* parser, TSNode root, std::string_view text, bool dialect,
                     FmtNode** file, const InsertedSpans* inserted = nullptr);

struct PlainSyntaxNode;

// `lower_file` after the copy, from the copied root `copy`: the parser's
// tree may be gone by then (the command frees it as soon as it is copied).
// `inserted`: what the lifts inserted into `text` (null: nothing).
ErrorCode lower_copied_file(AllocatorRef arena, TSParser* parser, const PlainSyntaxNode* copy, std::string_view text,
                            bool dialect, FmtNode** file, const InsertedSpans* inserted = nullptr);

// ---- Passes, printer and command --------------------------------------------
//
// passes.h: the four passes between lowering and printing (private sections
// out of methods, statements into the definition before them, comment lines
// out of a definition's end, a definition's trailing comment onto its last
// statement); Ziri files only, a Vantra tree nests as its `end` words say.
// printer.h: `print_format_tree`, the canonical text in Ziri's words or the
// dialect's. dialect_surface.h: the spellings a Vantra file must keep to be
// printed. fmt_command.h: `format_source_text` (one text, the whole
// pipeline) and `fmt_command`, the command on its 512 MiB-stack thread.

}  // namespace vesk
