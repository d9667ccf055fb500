/*
 * Turns a source text into a syntax tree, first lowering capitalised keywords in a private copy
 * when the text is not verbatim. The scan before the parse steps over strings and comments, and
 * the copy is made only at the first word that needs changing, so most of the cost falls away for
 * lower-case files. The parse then runs under a work bound that a progress callback checks.
 * Results go back in a `ParsedSource`, which the caller hands to `release_parsed_source` together
 * with the same original text.
 */
#include "front/parse_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "platform/first_blocks.h"

#include "front/source_node.h"

namespace vesk {

namespace {

// The grammar's keywords, sorted for binary search.
constexpr std::array<std::string_view, 65> kKeywords = {
    "again",      "and",        "break",     "but",        "bye",       "call",
    "case",       "catch",      "changezuzekeyword",       "changezuzeoperator",
    "class",      "continue",   "def",       "disablehashcomments",  "do",
    "done",       "else",       "elseif",    "enablehashcomments",   "end",
    "endclass",   "endfor",     "endfunc",   "endfunction", "endif",  "endpackage",
    "endswitch",  "endtry",     "endwhile",  "exit",       "false",     "finally",
    "for",        "foreach",    "from",      "func",       "function",  "get",
    "give",       "if",         "import",    "load",       "loadsyntax", "loop",
    "new",        "next",       "not",       "null",       "off",       "ok",
    "on",         "or",         "other",     "package",    "private",   "put",
    "return",     "see",        "self",      "super",      "switch",    "this",
    "true",       "try",        "while",
};

// `is_zuze_keyword` searches by halving, so a word added out of order could make lookups miss
// entries; this stops the build instead.
static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end()), "keywords must stay sorted");

// Words longer than this are never keywords worth comparing.
constexpr size_t kLongestComparedWord = 24;

bool is_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Whether the word holds an ASCII capital and, lowered, is a keyword.
bool is_capitalised_keyword(const char* word, size_t length) {
  // This also keeps the loop below inside the 24 bytes of `lowered`. A new keyword longer than
  // that would need a larger limit, or its capitalised form would go unnoticed.
  if (length > kLongestComparedWord) return false;
  char lowered[kLongestComparedWord];
  bool any_capital = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (is_capital(c)) {
      any_capital = true;
      c = static_cast<unsigned char>(c - 'A' + 'a');
    }
    lowered[i] = static_cast<char>(c);
  }
  // A word already in lower case gives false even when it is a keyword, because there is nothing
  // to change and no copy is wanted.
  return any_capital && is_zuze_keyword(std::string_view(lowered, length));
}

// Position of the first "*/" at or after `from`, or `end` when none.
const char* find_comment_close(const char* from, const char* end) {
  while (from < end) {
    const void* star = std::memchr(from, '*', static_cast<size_t>(end - from));
    if (!star) return end;
    const char* p = static_cast<const char*>(star);
    if (p + 1 < end && p[1] == '/') return p;
    from = p + 1;
  }
  return end;
}

// The text is handed to the parser whole.
const char* read_whole_rest(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  const std::string_view& text = *static_cast<const std::string_view*>(payload);
  // Zero bytes tell the parser that the text has ended. Otherwise it gets all that is left: for a
  // text of 10 bytes and `byte` 4, that is 6 bytes.
  if (byte >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(text.size() - byte);
  return text.data() + byte;
}

struct WorkBound {
  uint64_t start = 0;  // parser_bytes_requested() when the parse began
  uint32_t furthest = 0;  // the furthest byte offset the parser has reached
  bool exceeded = false;
};

// Called by the parser every hundred steps; true stops the parse.
bool over_work_bound(TSParseState* state) {
  auto* bound = static_cast<WorkBound*>(state->payload);
  // Error recovery can take the parser back to an earlier offset; keeping the maximum means the
  // allowance does not shrink when it does.
  bound->furthest = std::max(bound->furthest, state->current_byte_offset);
  // With `furthest` at 1,000 the limit is 67,108,864 + 4,096,000 = 71,204,864 bytes.
  uint64_t limit = kParseBytesBase + kParseBytesPerTextByte * uint64_t(bound->furthest);
  if (parser_bytes_requested() - bound->start <= limit) return false;
  bound->exceeded = true;
  return true;
}

}  // namespace

bool is_zuze_keyword(std::string_view word) {
  return std::binary_search(kKeywords.begin(), kKeywords.end(), word);
}

ParsedSource parse_zuze_source(AllocatorRef allocator, TSParser* parser, std::string_view text, bool verbatim) {
  ParsedSource result;
  // Tree-sitter counts byte offsets in 32 bits, so a longer text is turned down before anything is
  // allocated.
  if (text.size() > std::numeric_limits<uint32_t>::max()) return result;

  char* copy = nullptr;  // made when the first capitalised keyword turns up
  if (!verbatim) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\'' || c == '`') {
        // A string runs to the next quote of the same kind, across line ends and with no escapes.
        // When there is none, only the opening quote is passed, and the words after it are still
        // looked at.
        const void* close = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
        p = close ? static_cast<const char*>(close) + 1 : p + 1;
      } else if (c == '#' || (c == '/' && p + 1 < end && p[1] == '/')) {
        const void* line_feed = std::memchr(p, '\n', static_cast<size_t>(end - p));
        // Without a line feed the comment reaches the end of the text, so no keyword can follow.
        if (!line_feed) break;
        p = static_cast<const char*>(line_feed);
      } else if (c == '/' && p + 1 < end && p[1] == '*') {
        const char* close = find_comment_close(p + 2, end);
        // An unclosed block comment is passed by its two opening bytes only, and the scan goes on
        // inside it.
        p = close < end ? close + 2 : p + 2;
      } else if (is_word_char(c)) {
        // The whole run of word bytes is taken before it is tested, so "MyIF" stays as written
        // while "IF" becomes "if".
        const char* word = p;
        while (p < end && is_word_char(static_cast<unsigned char>(*p))) ++p;
        size_t length = static_cast<size_t>(p - word);
        if (is_capitalised_keyword(word, length)) {
          if (!copy) {
            copy = static_cast<char*>(allocator.alloc(text.size() ? text.size() : 1, 0));
            // Nothing else is held yet, so the empty result can go back as it is.
            if (!copy) return result;
            std::memcpy(copy, begin, text.size());
          }
          char* target = copy + (word - begin);
          for (size_t i = 0; i < length; ++i) {
            if (is_capital(static_cast<unsigned char>(target[i]))) target[i] = static_cast<char>(target[i] - 'A' + 'a');
          }
        }
      } else {
        ++p;
      }
    }
  }

  // Both views have the same length. `result.text` points into the copy or into the caller's text,
  // so that memory must outlive the use of the tree's node texts.
  std::string_view parsed_text = copy ? std::string_view(copy, text.size()) : text;
  WorkBound bound{parser_bytes_requested()};
  TSInput input{&parsed_text, read_whole_rest, TSInputEncodingUTF8, nullptr};
  TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&bound, over_work_bound});
  if (!tree) {
    // The failed result carries no text, so the caller could not find the copy to free it; the
    // size must match the one given to `alloc`.
    if (copy) allocator.free(copy, text.size() ? text.size() : 1, 0);
    if (bound.exceeded) {
      // A stopped parse would resume where it stopped on the next call.
      ts_parser_reset(parser);
      result.gave_up = true;
      result.stopped_at = bound.furthest;
    }
    return result;
  }
  result.tree = tree;
  result.text = parsed_text;
  result.parsed = true;
  return result;
}

void release_parsed_source(AllocatorRef allocator, ParsedSource& parsed, std::string_view original) {
  if (parsed.tree) ts_tree_delete(parsed.tree);
  // The copy is told apart by its address, so `original` must be the very view that was parsed,
  // not an equal text elsewhere. Resetting `parsed` afterwards makes a second call do nothing.
  if (parsed.text.data() && parsed.text.data() != original.data()) {
    allocator.free(const_cast<char*>(parsed.text.data()), parsed.text.size() ? parsed.text.size() : 1, 0);
  }
  parsed = ParsedSource{};
}

std::string unparsed_file_note(std::string_view path, const ParsedSource& failed, std::string_view text) {
  std::string note = "note: could not parse ";
  note += path;
  if (failed.gave_up) {
    size_t end = std::min<size_t>(failed.stopped_at, text.size());
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n'));
    note += ": the parser gave up at line ";
    note += std::to_string(line);
    note += ", having done more work than a file of this size may take (error recovery over a long run of broken"
            " lines in one block does that)";
  }
  note += '\n';
  return note;
}

void use_mimalloc_for_trees() { ts_set_allocator(packed_malloc, packed_calloc, packed_realloc, packed_free); }

}  // namespace vesk
