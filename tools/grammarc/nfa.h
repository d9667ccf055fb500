// Character sets and the NFA every token of a grammar is compiled into. Each token owns a
// contiguous block of NFA states: an accept state, its content, then (unless the token is
// immediate) a prefix that skips separators, so that one NFA walk both skips whitespace
// and lexes the token. Character 0 is never in a set: at end of input the runtime's
// lookahead is 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/grammarc/grammar.h"

namespace vesk::grammarc {

constexpr int32_t kMaxChar = 0x10FFFF;

// A set of code points as sorted, disjoint, non-adjacent inclusive ranges.
class CharSet {
 public:
  using Range = std::pair<int32_t, int32_t>;
  CharSet() = default;
  static CharSet range(int32_t lo, int32_t hi) {
    CharSet s;
    s.add(lo, hi);
    return s;
  }
  void add(int32_t lo, int32_t hi);
  void add(int32_t c) { add(c, c); }
  void add(const CharSet& other);
  CharSet negated() const;              // within 1..kMaxChar
  CharSet intersect(const CharSet& other) const;
  bool intersects(const CharSet& other) const { return !intersect(other).empty(); }
  bool contains(int32_t c) const;
  bool empty() const { return ranges_.empty(); }
  const std::vector<std::pair<int32_t, int32_t>>& ranges() const { return ranges_; }
  bool operator==(const CharSet&) const = default;

 private:
  std::vector<std::pair<int32_t, int32_t>> ranges_;
};

struct NfaState {
  enum Kind : uint8_t { Advance, Split, Accept } kind = Split;
  CharSet chars;          // Advance
  uint32_t next = 0;      // Advance: target; Split: first branch
  uint32_t alt = 0;       // Split: second branch
  bool is_separator = false;
  int precedence = 0;     // Advance: lexical precedence in force; Accept: completion precedence
  uint32_t token = 0;     // Accept: the token
};

struct Nfa {
  std::vector<NfaState> states;
  std::vector<uint32_t> owner;        // token owning each state
  std::vector<uint32_t> start;        // per token: start including separators
  std::vector<uint32_t> content_start;  // per token: start of the token itself
};

// Builds the NFA of all tokens. Throws GrammarError on a malformed pattern.
Nfa build_nfa(const PreparedGrammar& grammar);

// Parses one regular expression (JavaScript syntax) into a rule of Seq/Choice/Repeat1/
// Blank whose leaves are single-character-class Patterns (text empty, `chars` filled).
struct RegexNode {
  enum Kind : uint8_t { Chars, Seq, Alt, Repeat1, Blank } kind = Blank;
  CharSet chars;
  std::vector<RegexNode> members;
};
RegexNode parse_regex(const std::string& pattern, const std::string& flags);

// Decodes UTF-8 into code points.
std::vector<int32_t> utf8_decode(const std::string& text);

}  // namespace vesk::grammarc
