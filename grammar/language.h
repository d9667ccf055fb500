// The Ziri grammar as a tree-sitter language.
//
// `tree_sitter_zuze` returns the language object built from grammar/grammar.js
// (its tables in grammar/parser.c) and the hand-written external scanner in
// grammar/scanner.c. The object is static and never freed; give it to a parser
// with ts_parser_set_language. Both Ziri and Vantra texts are parsed with it
// (Vantra after the block rewriter has turned its layout into Ziri text).
#pragma once

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage* tree_sitter_zuze(void);

#ifdef __cplusplus
}
#endif
