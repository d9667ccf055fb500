// The block rewriter: one forward byte scan of a Vantra text that skips
// strings and comments, keeps a stack of open blocks and one of open
// brackets, checks the layout of definitions and collects the places to
// change; then one copy that applies the changes.
//
// Every change but one keeps the length of what it replaces ("end" becomes
// "}  ", "print" "?    ", ...), and the one insertion (" {" at the end of a
// definition's header) holds no line feed, so every line of the new text is
// the input's line and columns up to a header's end are the input's.
#include <algorithm>
#include <cstring>
#include <new>

#include "front/source_node.h"
#include "front/vantra/vantra.h"
#include "platform/arena_list.h"

namespace vesk {

namespace {

// The previous token, when it is not a byte of punctuation or a quote.
constexpr int kLineEnd = -1;
// Both markers are negative so that they cannot equal a byte value; `colon` tests `prev >= 0`
// before it treats `prev` as a character.
constexpr int kWord = -2;

constexpr const char* kCauseNoEnd = "a definition ends with `end`, and this one has none; written";
constexpr const char* kCauseHeaderLines = "a definition's header is written on one line; written";
constexpr const char* kCauseBodyOnHeader = "a definition's body starts on the line after its header; written";
constexpr const char* kCauseOneSpelling = "one spelling: `end`; written";
constexpr const char* kCauseRecordMethod = "a record holds fields and no method; written";
constexpr const char* kCauseEndClosesNothing = "an `end` closes nothing here; written";

// One open block: a definition, or a statement block that `end` may close.
struct BlockEntry {
  // Points into the scanned text, so an entry is valid only as long as that text is.
  const char* word = nullptr;  // definitions: the identifier, else the keyword; blocks: the keyword
  uint32_t word_length = 0;
  uint32_t line = 0;
  uint32_t header_end = 0;  // definitions only: where " {" goes
  bool is_definition = false;
  // Set by `run` when it meets the brace. Such a block is popped by a "}", so it needs no closing
  // word.
  bool braced = false;  // a "{" stood on the opening line (blocks only)
  bool is_record = false;
};

// One open bracket.
struct BracketEntry {
  // Line and column both count from 0, and the column is in bytes.
  uint32_t line = 0;
  uint32_t column = 0;
  uint8_t byte = 0;
  bool marked = false;  // already holds a map point
};

bool is_identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

bool is_quote(unsigned char c) { return c == '"' || c == '\'' || c == '`'; }

// All the state of one pass. `run` moves `pos` forward and hands words to `word` and colons to
// `colon`; these record input offsets in the lists and change no text. A failed allocation or a
// refusal sets a flag that ends the loop. The owner must call `release_all` when done, since the
// struct has no destructor of its own.
struct Scan {
  AllocatorRef allocator;
  const char* s = nullptr;
  uint32_t n = 0;

  uint32_t pos = 0;
  uint32_t line = 0;
  uint32_t line_start = 0;
  int prev = kLineEnd;
  // Set by a definition keyword and cleared by the name after it. It keeps the name in `def print`
  // from being taken for the print statement.
  bool after_definition = false;

  ArenaList<BlockEntry> blocks;
  ArenaList<BracketEntry> brackets;
  ArenaList<uint32_t> end_positions;
  // Filled when a definition's `end` is met, so inner definitions come before the outer one;
  // `apply_changes` sorts it before use.
  ArenaList<uint32_t> header_ends;
  ArenaList<uint32_t> print_positions;
  ArenaList<uint32_t> maybe_positions;
  ArenaList<uint32_t> maybe_lines;
  ArenaList<uint32_t> else_positions;
  ArenaList<MarkPoint> else_points;
  ArenaList<uint32_t> record_positions;
  ArenaList<uint32_t> record_lines;
  ArenaList<uint32_t> map_colons;
  ArenaList<uint32_t> empty_map_colons;
  ArenaList<MarkPoint> map_points;

  bool out_of_memory = false;
  bool refused = false;
  const char* cause = nullptr;
  // A view into the scanned text; `record_outcome` copies it before the outcome is kept.
  std::string_view written;
  uint32_t refusal_line = 0;

  template <class T>
  void push(ArenaList<T>& list, const T& item) {
    // The flag stays set after the first failure and later pushes do nothing, so callers need not
    // check each one.
    if (!out_of_memory && !list.push(allocator, item)) out_of_memory = true;
  }

  template <class T>
  void release(ArenaList<T>& list) {
    // The size handed back is computed from the capacity, not the count, because the capacity is
    // what was allocated.
    if (list.items) allocator.free(list.items, uint64_t{list.capacity} * sizeof(T), log2_align<T>());
    list = ArenaList<T>{};
  }

  template <class T>
  static constexpr uint8_t log2_align() {
    // The allocator takes alignment as a power-of-two exponent: an alignment of 4 gives 2, and
    // anything from 16 up gives 4.
    return alignof(T) >= 16 ? 4 : alignof(T) >= 8 ? 3 : alignof(T) >= 4 ? 2 : alignof(T) >= 2 ? 1 : 0;
  }

  // Each list must be named here; one added to the struct and left out would not be given back to
  // the allocator.
  void release_all() {
    release(blocks);
    release(brackets);
    release(end_positions);
    release(header_ends);
    release(print_positions);
    release(maybe_positions);
    release(maybe_lines);
    release(else_positions);
    release(else_points);
    release(record_positions);
    release(record_lines);
    release(map_colons);
    release(empty_map_colons);
    release(map_points);
  }

  // Keeps `what` as a view, so callers pass slices of the scanned text. `run` stops at its next
  // loop test and `finish` returns early, so the first refusal is the one reported.
  void refuse(const char* why, std::string_view what, uint32_t at_line) {
    refused = true;
    cause = why;
    written = what;
    refusal_line = at_line;
  }

  // Counts the line feeds in [from, to) and moves the line start past the last.
  void count_lines(uint32_t from, uint32_t to) {
    const char* p = s + from;
    const char* stop = s + to;
    while (p < stop) {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(stop - p));
      if (!lf) break;
      const char* at = static_cast<const char*>(lf);
      ++line;
      line_start = static_cast<uint32_t>(at - s) + 1;
      p = at + 1;
    }
  }

  // The first `byte` at or after `from`, or `n` when there is none.
  uint32_t find_byte(uint32_t from, unsigned char byte) const {
    // Without this test `n - from` would wrap round for a `from` past the end, as when a quote is
    // the last byte and the search starts after it.
    if (from >= n) return n;
    const void* at = std::memchr(s + from, byte, n - from);
    return at ? static_cast<uint32_t>(static_cast<const char*>(at) - s) : n;
  }

  // Whether a line comment ("#" or "//") starts at `p`.
  bool line_comment_at(uint32_t p) const {
    // The caller must make sure that `p` is below `n`, since `s[p]` is read without a test.
    return s[p] == '#' || (s[p] == '/' && p + 1 < n && s[p + 1] == '/');
  }

  void run();
  void word(uint32_t start);
  bool keyword(std::string_view w, uint32_t start);
  void open_definition(std::string_view keyword, uint32_t start);
  void colon();
  void finish();
};

// The position just after the last non-blank byte of the header that starts
// at `from`: the header stops at the line feed, a line comment or the end of
// the text; strings in it are skipped whole, an unterminated one stops it.
uint32_t header_end_from(const Scan& scan, uint32_t from) {
  // For `def f(x)  # note` the scan starts at 3, just after the keyword, and returns 8: the byte
  // after ")", before the blanks and the comment.
  uint32_t last = from;
  uint32_t p = from;
  while (p < scan.n) {
    unsigned char c = static_cast<unsigned char>(scan.s[p]);
    if (c == '\n' || scan.line_comment_at(p)) break;
    if (is_quote(c)) {
      uint32_t close = scan.find_byte(p + 1, c);
      if (close == scan.n) break;
      p = close + 1;
      last = p;
      continue;
    }
    // A carriage return does not count as header text, so with CRLF line ends the brace goes in
    // before it and the line end stays whole.
    if (!is_blank(c) && c != '\r') last = p + 1;
    ++p;
  }
  return last;
}

// Only looks ahead: `pos` stays just after the keyword, so `run` still reads the header's words
// and brackets itself. A header that breaks the layout is refused and no block is pushed;
// otherwise the definition goes on the stack to wait for its `end`.
void Scan::open_definition(std::string_view kw, uint32_t start) {
  uint32_t kw_end = start + static_cast<uint32_t>(kw.size());
  uint32_t header_end = header_end_from(*this, kw_end);
  uint32_t name = kw_end;
  while (name < n && is_blank(static_cast<unsigned char>(s[name]))) ++name;
  uint32_t identifier_end = name;
  while (identifier_end < n && is_identifier_byte(static_cast<unsigned char>(s[identifier_end]))) ++identifier_end;
  // The name is measured twice. The identifier stops at the first byte outside ASCII letters,
  // digits and "_", while the written name also takes bytes from 0x80 up, "$", "@" and "\". The
  // layout checks go by the longer one, or they would stop in the middle of a name.
  uint32_t written_end = name;
  while (written_end < n && is_word_char(static_cast<unsigned char>(s[written_end]))) ++written_end;
  std::string_view identifier(s + name, identifier_end - name);
  std::string_view written_name(s + name, written_end - name);
  bool is_record = kw == "record";

  if (is_record) {
    push(record_positions, start);
    push(record_lines, line);
  }
  if (kw == "func" || kw == "def") {
    // Looks outward for the nearest definition and passes over statement blocks. Only that one
    // decides: a function in a class that itself stands in a record is accepted.
    for (uint32_t i = blocks.count; i-- > 0;) {
      if (!blocks[i].is_definition) continue;
      if (blocks[i].is_record) {
        refuse(kCauseRecordMethod, identifier.empty() ? kw : identifier, line);
        return;
      }
      break;
    }
    // A function without a name skips the layout checks but is still pushed below, so it needs its
    // `end` too.
    if (!written_name.empty()) {
      uint32_t p = written_end;
      while (p < header_end && is_blank(static_cast<unsigned char>(s[p]))) ++p;
      if (p < header_end && s[p] == '(') {
        uint32_t depth = 0;
        bool closed = false;
        // Finds the ")" that matches the first "(". For `(a, (b))` the depth runs 1, 2, 1, 0.
        // Brackets inside strings are stepped over and do not count.
        while (p < header_end) {
          unsigned char c = static_cast<unsigned char>(s[p]);
          if (is_quote(c)) {
            uint32_t close = find_byte(p + 1, c);
            if (close >= header_end) break;
            p = close + 1;
            continue;
          }
          ++p;
          if (c == '(') {
            ++depth;
          } else if (c == ')' && --depth == 0) {
            closed = true;
            break;
          }
        }
        // The header ends at the line feed or a line comment, so a list still open there goes on
        // over more lines.
        if (!closed) {
          refuse(kCauseHeaderLines, written_name, line);
          return;
        }
        while (p < header_end && is_blank(static_cast<unsigned char>(s[p]))) ++p;
      } else if (scan_word_list(std::string_view(s, n), p, header_end) == p) {
        // With `p` at the header's end, both checks below pass without reading the rest of the
        // header.
        p = header_end;
      }
      // `p` is never past `header_end` here, so the unsigned subtraction cannot wrap. The test of
      // the byte after the word keeps a longer one such as `maybe_later` from matching.
      if (header_end - p >= 5 && std::memcmp(s + p, "maybe", 5) == 0 &&
          (p + 5 >= n || !is_identifier_byte(static_cast<unsigned char>(s[p + 5])))) {
        p += 5;
        while (p < header_end && (is_blank(static_cast<unsigned char>(s[p])) || s[p] == '\r')) ++p;
      }
      // Whatever is left on the line is taken for the start of the body. A "{" is let through, but
      // the definition must still be closed by `end`.
      if (p < header_end && s[p] != '{') {
        refuse(kCauseBodyOnHeader, written_name, line);
        return;
      }
    }
  }
  BlockEntry entry;
  // Without an identifier, messages about this definition quote the keyword instead.
  std::string_view word = identifier.empty() ? kw : identifier;
  entry.word = word.data();
  entry.word_length = static_cast<uint32_t>(word.size());
  entry.line = line;
  entry.header_end = header_end;
  entry.is_definition = true;
  entry.is_record = is_record;
  push(blocks, entry);
  after_definition = true;
}

// Handles a word that may be a keyword; false when it is a plain word.
bool Scan::keyword(std::string_view w, uint32_t start) {
  uint32_t end = start + static_cast<uint32_t>(w.size());
  auto pop_block = [&] {
    if (blocks.count) --blocks.count;
  };
  auto open_block = [&] {
    BlockEntry entry;
    entry.word = w.data();
    entry.word_length = static_cast<uint32_t>(w.size());
    entry.line = line;
    push(blocks, entry);
  };

  if (w == "def" || w == "func" || w == "class" || w == "record" || w == "package") {
    // These words open a definition only as the first token of a line; in `x = func (a)` the word
    // is plain and no `end` is expected for it.
    if (prev != kLineEnd) return false;
    uint32_t p = end;
    while (p < n && is_blank(static_cast<unsigned char>(s[p]))) ++p;
    // `func {` is not a definition here, so its closing brace is all it needs.
    if (p < n && s[p] == '{') return false;
    if (w == "record") {
      uint32_t name = p;
      // Lets `record` serve as an ordinary name: `record = 5` and `record(x)` are left as written.
      if (name >= n || !is_identifier_byte(static_cast<unsigned char>(s[name]))) return false;
    }
    open_definition(w, start);
    return true;
  }
  if (w == "if" || w == "for" || w == "while" || w == "foreach" || w == "switch" || w == "try" || w == "do") {
    open_block();
    return true;
  }
  if (w == "within" || w == "using") {
    uint32_t p = end;
    if (p >= n || !is_blank(static_cast<unsigned char>(s[p]))) return false;
    while (p < n && is_blank(static_cast<unsigned char>(s[p]))) ++p;
    if (p < n && (s[p] == '$' || s[p] == '@')) ++p;
    uint32_t name = p;
    while (p < n && is_identifier_byte(static_cast<unsigned char>(s[p]))) ++p;
    if (p == name) return false;
    while (p < n && is_blank(static_cast<unsigned char>(s[p]))) ++p;
    // A single "=" is required. `using f = open(p)` opens a block, while `using f == g` and
    // `using(f)` leave the word plain.
    if (p >= n || s[p] != '=' || (p + 1 < n && s[p + 1] == '=')) return false;
    open_block();
    return true;
  }
  if (w == "endfunc" || w == "endfunction" || w == "endclass" || w == "endpackage") {
    refuse(kCauseOneSpelling, w, line);
    return true;
  }
  if (w == "maybe") {
    uint32_t p = end;
    while (p < n && (is_blank(static_cast<unsigned char>(s[p])) || s[p] == '\r')) ++p;
    // Counts only as the last thing on a line that has something before it, comments aside. In any
    // other place the word is consumed here but stays in the text.
    if ((p == n || s[p] == '\n' || line_comment_at(p)) && prev != kLineEnd) {
      push(maybe_positions, start);
      push(maybe_lines, line);
    }
    after_definition = false;
    return true;
  }
  if (w == "else") {
    // Tells an `else` that belongs to a statement begun on this line from one that gives a
    // fallback value.
    bool block_opened_here = blocks.count && !blocks[blocks.count - 1].is_definition &&
                             blocks[blocks.count - 1].line == line;
    // `x = f() else 0` is recorded and becomes `x = f() or   0`. An `else` that starts its line,
    // or follows an `if` opened on the same line, is left alone.
    if (prev != kLineEnd && !block_opened_here) {
      push(else_positions, start);
      push(else_points, MarkPoint{line, start - line_start});
    }
    return true;
  }
  if (w == "print") {
    if (!after_definition) push(print_positions, start);
    after_definition = false;
    return true;
  }
  if (w == "again") {
    pop_block();
    after_definition = false;
    return true;
  }
  if (w == "ok" || w == "next" || w == "off" || w == "done" || w == "endif" || w == "endwhile" || w == "endfor" ||
      w == "endswitch" || w == "endtry") {
    // A definition on top of the stack stays there, so a stray `ok` or `done` cannot take it away
    // from its own `end`.
    if (blocks.count && !blocks[blocks.count - 1].is_definition) pop_block();
    after_definition = false;
    return true;
  }
  if (w == "end") {
    after_definition = false;
    if (blocks.count == 0) {
      refuse(kCauseEndClosesNothing, w, line);
      return true;
    }
    BlockEntry top = blocks[--blocks.count];
    // The `end` of a statement block is popped but not recorded, so it stays in the new text as
    // written.
    if (!top.is_definition) return true;
    // Catches one-line definitions that `open_definition` lets through, such as `class A end`.
    if (top.line == line) {
      refuse(kCauseBodyOnHeader, std::string_view(top.word, top.word_length), line);
      return true;
    }
    // The two pushes go together: a header gets its " {" only when an `end` was found to become
    // the matching "}".
    push(end_positions, start);
    push(header_ends, top.header_end);
    return true;
  }
  return false;
}

void Scan::word(uint32_t start) {
  uint32_t p = start;
  unsigned char first = static_cast<unsigned char>(s[p]);
  if (first == '$' || first == '@') ++p;
  while (p < n && is_identifier_byte(static_cast<unsigned char>(s[p]))) ++p;
  // Must be set before `keyword` runs, since nothing after this line moves past the word.
  pos = p;
  // A word after "." or ":", or one that starts with "$", "@" or a digit, is never a keyword:
  // `$end` and `obj.end` close nothing.
  bool plain = prev == '.' || prev == ':' || first == '$' || first == '@' || (first >= '0' && first <= '9');
  if (plain || !keyword(std::string_view(s + start, p - start), start)) after_definition = false;
  prev = kWord;
}

void Scan::colon() {
  // The caller has checked that the innermost open bracket is a "[", so the stack is not empty.
  BracketEntry& top = brackets[brackets.count - 1];
  uint32_t p = pos + 1;
  while (p < n && is_blank(static_cast<unsigned char>(s[p]))) ++p;
  // A colon follows a key when a word, a string or a closing ")" or "]" stands before it. `["a":
  // 1]` becomes `["a", 1]`, and `[:]` becomes `[ ]`.
  bool key = prev == kWord || prev == ')' || prev == ']' || (prev >= 0 && is_quote(static_cast<unsigned char>(prev)));
  bool empty_map = !key && prev == '[' && p < n && s[p] == ']';
  if (!key && !empty_map) return;
  push(key ? map_colons : empty_map_colons, pos);
  // One point per bracket, however many pairs it holds: `[a: 1, b: 2]` records two colons but a
  // single map point.
  if (!top.marked) {
    top.marked = true;
    push(map_points, MarkPoint{top.line, top.column});
  }
}

// Every path moves `pos` forward or returns. Cases that `continue` set `prev` themselves or leave
// it on purpose; those that `break` are one-byte tokens and share the two lines at the bottom.
void Scan::run() {
  while (pos < n && !refused && !out_of_memory) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    switch (c) {
      case '\n':
        ++line;
        line_start = ++pos;
        prev = kLineEnd;
        continue;
      case '\t':
      case '\r':
      case ' ':
        ++pos;
        continue;
      case '"':
      case '\'':
      case '`': {
        uint32_t close = find_byte(pos + 1, c);
        // What was collected so far is kept, and `finish` still refuses a definition left open at
        // this point.
        if (close == n) return;  // unterminated: the scan ends here
        count_lines(pos + 1, close);
        prev = c;
        pos = close + 1;
        continue;
      }
      case '#': {
        // Stops on the line feed and not after it, so the case above counts the line and resets
        // `prev`.
        pos = find_byte(pos, '\n');
        continue;
      }
      case '/':
        if (pos + 1 < n && s[pos + 1] == '/') {
          pos = find_byte(pos, '\n');
          continue;
        }
        if (pos + 1 < n && s[pos + 1] == '*') {
          std::string_view all(s, n);
          size_t close = all.find("*/", pos + 2);
          if (close == std::string_view::npos) return;
          count_lines(pos + 2, static_cast<uint32_t>(close));
          pos = static_cast<uint32_t>(close) + 2;
          continue;
        }
        break;
      case '(':
      case '[':
      case '{': {
        if (c == '{' && blocks.count) {
          BlockEntry& top = blocks[blocks.count - 1];
          // The brace must be on the line of the keyword; one on a later line does not mark the
          // block.
          if (!top.is_definition && top.line == line) top.braced = true;
        }
        BracketEntry entry;
        entry.line = line;
        entry.column = pos - line_start;
        entry.byte = c;
        push(brackets, entry);
        break;
      }
      case ')':
      case ']':
      case '}':
        if (brackets.count) --brackets.count;
        if (c == '}' && blocks.count && blocks[blocks.count - 1].braced) --blocks.count;
        break;
      case ':':
        // Only a colon directly inside "[" is looked at; one inside a nested "(" or "{" is left
        // alone.
        if (brackets.count && brackets[brackets.count - 1].byte == '[') colon();
        break;
      default:
        if (is_identifier_byte(c) ||
            ((c == '$' || c == '@') && pos + 1 < n && is_identifier_byte(static_cast<unsigned char>(s[pos + 1])))) {
          word(pos);
          continue;
        }
        break;
    }
    prev = c;
    ++pos;
  }
}

// A definition still open at the end: the bottom-most one is refused.
void Scan::finish() {
  if (refused || out_of_memory) return;
  // Statement blocks left open are ignored. If a class holds one method and the text has a single
  // `end`, that `end` goes to the method and the class is reported.
  for (uint32_t i = 0; i < blocks.count; ++i) {
    if (blocks[i].is_definition) {
      refuse(kCauseNoEnd, std::string_view(blocks[i].word, blocks[i].word_length), blocks[i].line);
      return;
    }
  }
}

// The marks outlive the scan, whose lists are released, so they get copies. These may throw
// std::bad_alloc, which `record_outcome` catches.
std::vector<uint32_t> copy_lines(const ArenaList<uint32_t>& list) { return {list.begin(), list.end()}; }
std::vector<MarkPoint> copy_points(const ArenaList<MarkPoint>& list) { return {list.begin(), list.end()}; }

DialectMarks marks_of(const Scan& scan) {
  DialectMarks marks;
  marks.maybe_lines = copy_lines(scan.maybe_lines);
  marks.else_points = copy_points(scan.else_points);
  marks.record_lines = copy_lines(scan.record_lines);
  marks.map_points = copy_points(scan.map_points);
  return marks;
}

// Keeps the scan's outcome for the compiler: the refusal, or the marks.
// Eval text changes neither record kept by file name; the marks of what it
// rewrote stay with the calling thread instead (none after a refusal).
ErrorCode record_outcome(const Scan& scan, std::string_view path) {
  // Turns a failed allocation in the copies below into an error code, so that `rewrite_blocks` can
  // undo its result.
  try {
    if (path == "eval") {
      set_eval_dialect_marks(scan.refused ? DialectMarks{} : marks_of(scan));
      return ErrorCode::Ok;
    }
    if (scan.refused) {
      put_file_refusal(path, FileRefusal{scan.cause, std::string(scan.written), scan.refusal_line});
      return ErrorCode::Ok;
    }
    // An accepted text clears what an earlier one left under the same path: the refusal here, and
    // old marks below when there are no new ones.
    remove_file_refusal(path);
    if (!scan.maybe_lines.count && !scan.else_points.count && !scan.record_lines.count && !scan.map_points.count) {
      remove_dialect_marks(path);
    } else {
      put_dialect_marks(path, marks_of(scan));
    }
  } catch (const std::bad_alloc&) {
    return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

// Overwrites each position of `list` (input offsets) with `replacement`,
// shifted past the insertions at or before it.
void overwrite(char* text, const ArenaList<uint32_t>& list, const ArenaList<uint32_t>& header_ends,
               std::string_view replacement) {
  for (uint32_t p : list) {
    // Needs `header_ends` sorted. In `class A`, `print 1`, `end` on three lines the header ends at
    // 7 and `print` is at 8, so one insertion lies before it and it is written at 10.
    uint64_t before = std::upper_bound(header_ends.begin(), header_ends.end(), p) - header_ends.begin();
    std::memcpy(text + p + 2 * before, replacement.data(), replacement.size());
  }
}

// Builds the new text and its position table from a scan without refusal.
ErrorCode apply_changes(Scan& scan, BlockRewrite* out) {
  ArenaList<uint32_t>& ends = scan.header_ends;
  // Both the copy loop below, which moves forward only, and the binary search in `overwrite`
  // depend on this order.
  std::sort(ends.begin(), ends.end());
  // Computed in 64 bits, since two more bytes per header can take the length past the 32-bit range
  // of the input.
  uint64_t length = uint64_t{scan.n} + 2 * uint64_t{ends.count};
  char* text = static_cast<char*>(scan.allocator.alloc(length, 0));
  if (!text) return ErrorCode::OutOfMemory;
  PositionEntry* positions = nullptr;
  if (ends.count) {
    positions = static_cast<PositionEntry*>(scan.allocator.alloc(uint64_t{ends.count} * sizeof(PositionEntry), 2));
    if (!positions) {
      scan.allocator.free(text, length, 0);
      return ErrorCode::OutOfMemory;
    }
  }
  uint64_t copied = 0;
  char* to = text;
  for (uint32_t i = 0; i < ends.count; ++i) {
    uint32_t at = ends[i];
    // Copies the input between the last insertion and this one; the tail after the last insertion
    // follows the loop.
    std::memcpy(to, scan.s + copied, at - copied);
    to += at - copied;
    copied = at;
    *to++ = ' ';
    *to++ = '{';
    positions[i] = PositionEntry{at, 2};
  }
  std::memcpy(to, scan.s + copied, scan.n - copied);

  // Runs after the copy because it writes into the new text. Each replacement is exactly as long
  // as the word it covers, or it would damage the bytes that follow.
  overwrite(text, scan.end_positions, ends, "}  ");
  overwrite(text, scan.print_positions, ends, "?    ");
  overwrite(text, scan.maybe_positions, ends, "     ");
  overwrite(text, scan.else_positions, ends, "or  ");
  overwrite(text, scan.map_colons, ends, ",");
  overwrite(text, scan.empty_map_colons, ends, " ");
  overwrite(text, scan.record_positions, ends, "class ");

  // Both blocks now belong to the caller and must go back to the same allocator with these sizes.
  out->text = std::string_view(text, length);
  out->positions = PositionTable{positions, ends.count};
  out->rewritten = true;
  return ErrorCode::Ok;
}

}  // namespace

// Scans, checks for open definitions, builds the new text and then records the outcome. A refused
// text, or one with nothing to change, also returns Ok with `out` in its default state; the
// refusal is found in the records, not in the return value.
ErrorCode rewrite_blocks(AllocatorRef allocator, std::string_view text, std::string_view path, BlockRewrite* out) {
  *out = BlockRewrite{};
  // Positions are 32-bit: a text of 4 GiB or more stays as written.
  if (text.size() > UINT32_MAX) return ErrorCode::Ok;

  Scan scan;
  scan.allocator = allocator;
  scan.s = text.data();
  scan.n = static_cast<uint32_t>(text.size());
  scan.run();
  scan.finish();

  ErrorCode error = ErrorCode::Ok;
  if (scan.out_of_memory) {
    error = ErrorCode::OutOfMemory;
  } else {
    bool nothing_to_change = !scan.header_ends.count && !scan.print_positions.count &&
                             !scan.maybe_positions.count && !scan.else_positions.count &&
                             !scan.map_colons.count && !scan.empty_map_colons.count;
    if (!scan.refused && !nothing_to_change) error = apply_changes(scan, out);
    // The records change only once the whole rewrite has succeeded.
    if (error == ErrorCode::Ok) error = record_outcome(scan, path);
    // The new text was built but its outcome could not be kept, so it is given back and `out` is
    // reset: a caller that gets an error has nothing to free.
    if (error != ErrorCode::Ok && out->rewritten) {
      allocator.free(const_cast<char*>(out->text.data()), out->text.size(), 0);
      if (out->positions.count) {
        allocator.free(const_cast<PositionEntry*>(out->positions.items), out->positions.count * sizeof(PositionEntry),
                       2);
      }
      *out = BlockRewrite{};
    }
  }
  // Reached after success, refusal and failure alike. The new text and its position table are
  // separate allocations and are not touched.
  scan.release_all();
  return error;
}

}  // namespace vesk
