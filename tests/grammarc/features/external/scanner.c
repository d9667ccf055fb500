// Scanner for the external-token feature grammar: `%%...%%` with as many '%' to close as
// opened.
#include "tree_sitter/parser.h"

// RAW_BLOCK is both the index into `valid` and the value stored in `result_symbol`, so its
// position must match the grammar's list of externals.
enum { RAW_BLOCK };

void *tree_sitter_feature_external_external_scanner_create(void) { return NULL; }
void tree_sitter_feature_external_external_scanner_destroy(void *p) { (void)p; }
// Zero bytes are saved because nothing outlives a scan: the delimiter length is a local there.
unsigned tree_sitter_feature_external_external_scanner_serialize(void *p, char *b) { (void)p; (void)b; return 0; }
void tree_sitter_feature_external_external_scanner_deserialize(void *p, const char *b, unsigned n) {
  (void)p; (void)b; (void)n;
}

bool tree_sitter_feature_external_external_scanner_scan(void *p, TSLexer *lexer, const bool *valid) {
  (void)p;
  if (!valid[RAW_BLOCK]) return false;
  while (lexer->lookahead == ' ' || lexer->lookahead == '\n' || lexer->lookahead == '\t') lexer->advance(lexer, true);
  unsigned open = 0;
  while (lexer->lookahead == '%') { open++; lexer->advance(lexer, false); }
  if (open == 0) return false;
  // Counts consecutive '%' only. In `%%a%b%%`, `open` is 2, the lone '%' gives 1, 'b' resets it,
  // and the last pair ends the token.
  unsigned run = 0;
  while (!lexer->eof(lexer)) {
    if (lexer->lookahead == '%') {
      run++;
      lexer->advance(lexer, false);
      if (run == open) {
        lexer->result_symbol = RAW_BLOCK;
        return true;
      }
    } else {
      run = 0;
      lexer->advance(lexer, false);
    }
  }
  return false;
}
