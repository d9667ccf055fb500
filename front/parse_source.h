// Parsing a whole source text with the Ziri grammar.
//
// Ziri keywords are case-insensitive but the grammar knows them in lower case
// only. For a Ziri text `parse_zuze_source` finds the keywords written with
// capitals (outside strings and comments) and parses a same-length copy in
// which exactly those words are lowered, so byte offsets and node texts still
// match the file as written. Vantra text is parsed verbatim: there a
// capitalised keyword is a name. Every call parses afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "platform/allocator.h"

namespace vesk {

// One entry of an insertion table: `length` bytes were inserted into a text
// right before byte `position` of the text as it stood before.
struct PositionEntry {
  uint32_t position = 0;
  uint32_t length = 0;
};

// The result of parsing one text.
struct ParsedSource {
  TSTree* tree = nullptr;            // owned by the caller; null when !parsed
  std::string_view text;             // what the tree was parsed from: the caller's text or the lowered copy
  const PositionEntry* positions = nullptr;  // insertion table; always empty when made here
  uint64_t position_count = 0;
  bool parsed = false;               // a tree was produced
  bool gave_up = false;              // not parsed: the parse went over the work bound below
  uint32_t stopped_at = 0;           // when it gave up: the byte offset the parser had reached
};

// The bound on the work of one parse, in bytes the parser asks for
// (`parser_bytes_requested`, platform/first_blocks.h): a base and so much per
// byte of text the parse has got through. A parse asks for a few hundred bytes
// per byte of text, broken text up to about 2,000, but the parser's error
// recovery can take work that grows with the square of the length of a run of
// broken lines in one block (thousands of function headers inside a loop:
// every line is taken up again at the same place, and the error so far is
// rebuilt with it each time). The bound keeps any parse's work in proportion
// to the text's length.
inline constexpr uint64_t kParseBytesBase = uint64_t(64) << 20;
inline constexpr uint64_t kParseBytesPerTextByte = 4096;

// Parses `text` (UTF-8, not necessarily terminated) with `parser`, which must
// already hold the Ziri language. `verbatim` is true for Vantra text (a path
// ending in ".vesk") and false for Ziri text. A lowered copy, when one is
// needed, is allocated from `allocator` and belongs to the caller (see
// `release_parsed_source`). `parsed` is false when the parser gives up, when
// the copy cannot be allocated, or when the text is longer than the library
// accepts (4 GiB). It is false with `gave_up` set when the parse went over
// the work bound above (counted only where the parser allocates through
// `use_mimalloc_for_trees`); the parser is reset then, ready for the next text.
ParsedSource parse_zuze_source(AllocatorRef allocator, TSParser* parser, std::string_view text, bool verbatim);

// The note for a text `parse_zuze_source` gave no tree of: "note: could not
// parse " and the path, when the parser gave up with the line it had reached
// and why, and a line end.
std::string unparsed_file_note(std::string_view path, const ParsedSource& failed, std::string_view text);

// Deletes the tree and frees the lowered copy (when `parsed.text` is not the
// caller's `original` text). Leaves `parsed` empty.
void release_parsed_source(AllocatorRef allocator, ParsedSource& parsed, std::string_view original);

// Makes the parser library allocate its trees, stacks and tables with mimalloc,
// its first small blocks packed (platform/first_blocks.h).
// Call once at start-up, before any parser or tree exists.
void use_mimalloc_for_trees();

// Whether `word` equals one of the grammar's 65 keywords (lower case, exact).
bool is_zuze_keyword(std::string_view word);

}  // namespace vesk
