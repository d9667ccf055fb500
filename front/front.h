// Source loading and parsing: what the front end offers the rest of vesk.
//
// Every syntax tree in the system comes from the Ziri grammar
// (`tree_sitter_zuze`, grammar/) and is read through `SourceNode` and its
// helpers, which are total and never allocate, so walkers may call them in
// their innermost loops. `parse_zuze_source` parses one whole text: Ziri text
// with its capitalised keywords lowered in a same-length copy (byte offsets
// keep matching the file), Vantra text verbatim.
#pragma once

#include "front/parse_source.h"  // ParsedSource, PositionEntry, parse_zuze_source
#include "front/source_node.h"   // SourceNode and the tree helpers
#include "grammar/language.h"    // tree_sitter_zuze
