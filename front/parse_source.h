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
};

// Parses `text` (UTF-8, not necessarily terminated) with `parser`, which must
// already hold the Ziri language. `verbatim` is true for Vantra text (a path
// ending in ".vesk") and false for Ziri text. A lowered copy, when one is
// needed, is allocated from `allocator` and belongs to the caller (see
// `release_parsed_source`). `parsed` is false when the parser gives up, when
// the copy cannot be allocated, or when the text is longer than the library
// accepts (4 GiB).
ParsedSource parse_zuze_source(AllocatorRef allocator, TSParser* parser, std::string_view text, bool verbatim);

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
