// What the dialect's rewriter recorded about a strict file, read back while
// the file compiles. The rewriter turns the dialect's block layout into the
// grammar's and keeps, per file, the rows and tokens it rewrote and the
// layout refusal it met; the front end and the strict rules ask here.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "front/vantra/vantra.h"

namespace vesk {

// Whether `E else D` stands here (the dialect's rewriter writes it as `or`).
bool is_rewritten_else(const ProgramBuilder& b, const SourceNode& node);
// Whether the node starts on a row that declares a maybe.
bool on_maybe_row(const ProgramBuilder& b, const SourceNode& node);
// Whether the class definition was written as a `record`.
bool is_record_header(const ProgramBuilder& b, const SourceNode& node);
// Whether the list literal was written as a map.
bool is_map_literal_position(const ProgramBuilder& b, const SourceNode& node);
// Tells where the eval text being compiled stands: the text compiled, the
// text the lifts inserted into it, and the row of the eval text's first line.
void set_eval_text_layout(Text text, const PositionEntry* positions, uint64_t count, uint32_t first_row);
// Notes the layout refusal the rewriter recorded for the strict file of this
// root, unless one is pending already.
void note_file_refusal(ProgramBuilder& b, const SourceNode& root);

}  // namespace vesk
