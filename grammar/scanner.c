// External scanner of the Ziri grammar.
//
// Eight tokens that a context-free lexer cannot find, decided by looking at
// blanks, line breaks and the tokens the parser accepts here:
//   - whether "[" opens a subscript and "(" opens a call's arguments or a
//     function definition's parameter list (a line break before them ends the
//     expression, unless the last external token was itself an opener);
//   - whether the word after a function's name is its first parameter
//     (command style: `func f x, y`);
//   - whether from, to, in and step are keywords here (as plain names they
//     are left to the grammar's own lexer).
//
// State: one byte, the kind of the last thing scanned. The library serializes
// it after every external token and restores it before every scan.
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>

#include "tree_sitter/parser.h"

// The runtime's allocator, which the program may have set.
extern void *(*ts_current_malloc)(size_t size);
extern void (*ts_current_free)(void *ptr);

// The order of the grammar's external-token list.
enum TokenType {
  COMMAND_IDENTIFIER,     // first parameter of `func f x`
  SUBSCRIPT_OPEN,         // "[" of a subscript (hidden)
  FROM,                   // "from" introducing a class's parent
  TO,                     // "to" of a counted for
  IN,                     // "in" of a for-in
  STEP,                   // "step" of a counted for
  CALL_OPEN,              // "(" of a call's arguments
  FUNC_PARAM_OPEN,        // "(" of a function definition's parameters (hidden)
};

// What the last scan produced.
enum ScanState {
  STATE_INITIAL = 0,
  STATE_WORD = 1,
  STATE_SUBSCRIPT_OPEN = 2,
  STATE_CALL_OPEN = 3,  // also the parameter-list opener
};

// Words are compared from a fixed buffer; a longer word equals none of the
// words below, so it is never compared.
#define WORD_BUFFER_SIZE 32

// Never a command-style identifier, compared ignoring ASCII case.
static const char *const kReservedWords[] = {
    "if",         "to",           "or",          "and",          "not",         "for",
    "foreach",    "new",          "func",        "from",         "next",        "load",
    "else",       "see",          "while",       "ok",           "class",       "return",
    "but",        "end",          "give",        "bye",          "exit",        "try",
    "catch",      "done",         "switch",      "on",           "other",       "off",
    "in",         "loop",         "package",     "import",       "private",     "step",
    "do",         "again",        "call",        "elseif",       "put",         "get",
    "case",       "def",          "endfunc",     "endclass",     "endpackage",  "endif",
    "endfor",     "endwhile",     "endswitch",   "endtry",       "function",    "endfunction",
    "break",      "continue",     "this",        "self",         "super",       "main",
    "init",       "operator",     "bracestart",  "braceexpreval", "braceerror", "bracenewline",
    "braceend",   "zuzevm_see",   "zuzevm_give", "zuzevm_errorhandler",         "changezuzekeyword",
    "changezuzeoperator",         "loadsyntax",  "enablehashcomments",          "disablehashcomments",
};
#define RESERVED_WORD_COUNT (sizeof(kReservedWords) / sizeof(kReservedWords[0]))

void *tree_sitter_zuze_external_scanner_create(void) {
  uint8_t *state = (uint8_t *)ts_current_malloc(1);
  if (state) *state = STATE_INITIAL;
  return state;
}

void tree_sitter_zuze_external_scanner_destroy(void *payload) { ts_current_free(payload); }

unsigned tree_sitter_zuze_external_scanner_serialize(void *payload, char *buffer) {
  buffer[0] = payload ? (char)*(uint8_t *)payload : 0;
  return 1;
}

void tree_sitter_zuze_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  // With length 0 the state keeps its value.
  if (payload && length > 0) *(uint8_t *)payload = (uint8_t)buffer[0];
}

// Whether a character ends a word: NUL, tab, line feed, carriage return,
// space, and the ASCII punctuation other than "$", "_", "@" and "\".
static bool is_delimiter(int32_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ':
    case '!': case '"': case '#': case '%': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case ']': case '^': case '`':
    case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// Compares the buffered word with a lower-case ASCII word, ignoring the case
// of ASCII letters. Non-ASCII characters were buffered as 0x80, which equals
// no ASCII letter.
static bool word_equals(const char *word, unsigned length, const char *lower) {
  unsigned i = 0;
  for (; i < length; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (lower[i] == 0 || c != lower[i]) return false;
  }
  return lower[i] == 0;
}

static bool is_reserved(const char *word, unsigned length) {
  for (unsigned i = 0; i < RESERVED_WORD_COUNT; ++i) {
    if (word_equals(word, length, kReservedWords[i])) return true;
  }
  return false;
}

// The words that are keywords or plain names by context.
static const char *const kContextualWords[] = {"from", "to", "in", "step"};
#define CONTEXTUAL_WORD_COUNT (sizeof(kContextualWords) / sizeof(kContextualWords[0]))
#define LONGEST_CONTEXTUAL_WORD 4

// Whether a word starting with `c` can be a contextual word.
static bool could_be_contextual(int32_t c) {
  c |= 0x20;  // ASCII letters in lower case
  return c == 'f' || c == 't' || c == 'i' || c == 's';
}

// Whether the buffered word (length > 0) begins one of the contextual words,
// ignoring ASCII case.
static bool starts_contextual_word(const char *word, unsigned length) {
  for (unsigned w = 0; w < CONTEXTUAL_WORD_COUNT; ++w) {
    const char *lower = kContextualWords[w];
    unsigned i = 0;
    for (; i < length && lower[i] != 0; ++i) {
      char c = word[i];
      if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
      if (c != lower[i]) break;
    }
    if (i == length) return true;
  }
  return false;
}

static bool produce(TSLexer *lexer, enum TokenType token) {
  lexer->result_symbol = (TSSymbol)token;
  lexer->mark_end(lexer);
  return true;
}

// Phase 1: a "[" or "(" right after the previous token (or after line breaks
// when the last external token was an opener).
// Returns 1 when a token was produced, 0 to go on with words, -1 to decline.
static int scan_opener(uint8_t *state, TSLexer *lexer, const bool *valid) {
  while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\r') {
    lexer->advance(lexer, true);
  }
  bool line_breaks_skippable =
      (*state == STATE_SUBSCRIPT_OPEN || *state == STATE_CALL_OPEN) && (valid[SUBSCRIPT_OPEN] || valid[CALL_OPEN]);
  while (line_breaks_skippable && lexer->lookahead == '\n') {
    lexer->advance(lexer, true);
    while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\r') {
      lexer->advance(lexer, true);
    }
  }
  if (lexer->lookahead == ';') return -1;
  if (lexer->lookahead == '(' && valid[FUNC_PARAM_OPEN]) {
    lexer->advance(lexer, false);
    *state = STATE_CALL_OPEN;
    produce(lexer, FUNC_PARAM_OPEN);
    return 1;
  }
  if (lexer->lookahead == '[' && valid[SUBSCRIPT_OPEN]) {
    lexer->advance(lexer, false);
    *state = STATE_SUBSCRIPT_OPEN;
    produce(lexer, SUBSCRIPT_OPEN);
    return 1;
  }
  if (lexer->lookahead == '(' && valid[CALL_OPEN]) {
    lexer->advance(lexer, false);
    *state = STATE_CALL_OPEN;
    produce(lexer, CALL_OPEN);
    return 1;
  }
  return 0;
}

// Phase 2: a word that is a command-style parameter or a contextual word.
static bool scan_word(uint8_t *state, TSLexer *lexer, const bool *valid, int32_t first_char) {
  bool separated = false;
  for (;;) {
    int32_t c = lexer->lookahead;
    if (c == ' ' || c == '\t') {
      lexer->advance(lexer, true);
    } else if (c == '\n' || c == '\r' || c == ';') {
      separated = true;
      lexer->advance(lexer, true);
    } else {
      break;
    }
  }

  // Where only the contextual words are wanted, a word that cannot be one of
  // them is left to the library's lexer without being read here: this is the
  // case before almost every expression. The word is given up as soon as it
  // stops being the start of a contextual word.
  bool only_contextual = !valid[COMMAND_IDENTIFIER];
  if (only_contextual && !could_be_contextual(lexer->lookahead)) return false;
  // A word that cannot be the command-style parameter can only be one of the
  // contextual words, so it is read no further than the longest of them: in
  // error recovery every token is wanted, and reading each long word to its
  // end at every place the parser retries would cost its length each time.
  bool command_possible =
      valid[COMMAND_IDENTIFIER] && (first_char == ' ' || first_char == '\t') && !separated;

  char word[WORD_BUFFER_SIZE];
  unsigned length = 0;
  bool too_long = false;
  while (!lexer->eof(lexer) && !is_delimiter(lexer->lookahead)) {
    int32_t c = lexer->lookahead;
    if (length < WORD_BUFFER_SIZE) {
      word[length++] = (c >= 0 && c < 0x80) ? (char)c : (char)0x80;
    } else {
      too_long = true;
    }
    if (only_contextual && !starts_contextual_word(word, length)) return false;
    if (!command_possible && length > LONGEST_CONTEXTUAL_WORD) {
      *state = STATE_WORD;  // as when the whole word was read and refused
      return false;
    }
    lexer->advance(lexer, false);
  }
  if (length == 0) return false;
  *state = STATE_WORD;

  bool is_from = !too_long && word_equals(word, length, "from");
  bool is_to = !too_long && word_equals(word, length, "to");
  bool is_in = !too_long && word_equals(word, length, "in");
  bool is_step = !too_long && word_equals(word, length, "step");
  bool contextual = is_from || is_to || is_in || is_step;

  if (valid[FROM] && is_from && !separated) return produce(lexer, FROM);
  if (is_to && valid[TO]) return produce(lexer, TO);
  if (is_in && valid[IN]) return produce(lexer, IN);
  if (is_step && valid[STEP]) return produce(lexer, STEP);
  if (valid[COMMAND_IDENTIFIER] && (first_char == ' ' || first_char == '\t') && !separated) {
    if (!contextual && !too_long && is_reserved(word, length)) return false;
    return produce(lexer, COMMAND_IDENTIFIER);
  }
  return false;
}

bool tree_sitter_zuze_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
  uint8_t *state = (uint8_t *)payload;
  uint8_t fallback_state = STATE_INITIAL;
  if (!state) state = &fallback_state;  // no state byte could be had: scan as from the start
  int32_t first_char = lexer->lookahead;

  if (valid_symbols[SUBSCRIPT_OPEN] || valid_symbols[CALL_OPEN] || valid_symbols[FUNC_PARAM_OPEN]) {
    int outcome = scan_opener(state, lexer, valid_symbols);
    if (outcome != 0) return outcome > 0;
  }
  if (valid_symbols[COMMAND_IDENTIFIER] || valid_symbols[FROM] || valid_symbols[TO] || valid_symbols[IN] ||
      valid_symbols[STEP]) {
    return scan_word(state, lexer, valid_symbols, first_char);
  }
  return false;
}
