// The compiler's refusals as findings, and positions in rewritten files.
//
// The compiler refuses a statement it cannot compile so that running it
// gives the right answer, and the stop it leaves in the code stands. Each
// standing refusal becomes one "vesk/refused-form" finding of the file it
// belongs to: repeats dropped, ordered by line (refusals of one line keep
// the compiler's order), placed at the column where the refused text begins.
//
// A Vantra file is rewritten before it is parsed; its insertion map tells
// where bytes were inserted, and every column a finding shows counts bytes
// of the file as written.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "compiler/program_records.h"
#include "front/front_end_hooks.h"

namespace vesk {

// A refused statement whose stop stands in the compiled code: the cause, the
// excerpt, the file's parsed text (`source`, its identity), the 1-based
// line, and `located`, the quote flag (the message shows the excerpt).
using StandingRefusal = RefusalNote;

// For one file: the bytes inserted into the text as written to make the text
// that was parsed, offsets ascending; empty for a file parsed as written.
using InsertionMap = PositionTable;

// The offset in the text as written of offset `p` of the parsed text; an
// offset inside inserted bytes gives the insertion point.
uint32_t written_offset(const InsertionMap& map, uint32_t p);

// The offset where 1-based line `line` starts in `text`: 0 for lines 0 and
// 1 and for an empty text; past the last line feed when the text has fewer
// lines.
uint32_t line_start_offset(std::string_view text, uint32_t line);

// The column (1-based) in the text as written of 1-based `column` of
// `line` in the parsed `text` (a line past the text's end starts at its
// end). With an empty map the column stays as it is.
uint32_t written_column(std::string_view text, const InsertionMap& map, uint32_t line, uint32_t column);

// Raises one refused form: at the refusal's line and `column`, the message
// the cause (with " `excerpt`" when the quote flag is set).
Err raise_refused_form(AllocatorRef allocator, FindingsList& findings, std::string_view path,
                       const StandingRefusal& refusal, uint32_t column);

// Raises the refusals of the file whose root is `root`: those whose source
// is the root's text and whose `used` flag (one per refusal, shared by all
// files) is clear. Each taken refusal is marked used, repeats (same line,
// cause and excerpt) dropped. OutOfMemory stops at once; what was raised
// stays.
Err gather_refusal_findings(AllocatorRef allocator, FindingsList& findings, const SourceNode& root,
                            std::string_view path, const InsertionMap& map, const StandingRefusal* refusals,
                            uint64_t count, uint8_t* used);

// Raises, in list order, every refusal no file took (its `used` flag
// clear) against the main file: at the refusal's line, column 1. Each is
// marked used.
Err raise_unclaimed_refusals(AllocatorRef allocator, FindingsList& findings, std::string_view main_path,
                             const StandingRefusal* refusals, uint64_t count, uint8_t* used);

// Moves the columns of the findings from index `first` on to the text as
// written, through the file's insertion map (`text` is the parsed text);
// lines stay. Nothing changes for an empty map.
void convert_finding_columns(FindingsList& findings, uint64_t first, std::string_view text,
                             const InsertionMap& map);

}  // namespace vesk
