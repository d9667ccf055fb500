// The tables the compiler builds: the LR parse table, the token conflict relation and the
// lexer DFAs, plus the entry point that renders them as C.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/grammarc/grammar.h"
#include "tools/grammarc/nfa.h"

namespace vesk::grammarc {

// Terminal ids in the parse table: lexical tokens 0..T-1, externals T..T+E-1, end T+E.
struct TerminalSpace {
  uint32_t tokens = 0, externals = 0;
  uint32_t size() const { return tokens + externals + 1; }
  uint32_t end() const { return tokens + externals; }
  uint32_t of(Symbol s) const {
    return s.is_terminal() ? s.index : s.is_external() ? tokens + s.index : end();
  }
  Symbol symbol(uint32_t id) const {
    return id < tokens ? Symbol::terminal(id) : id < end() ? Symbol::external(id - tokens) : Symbol::end();
  }
};

struct ParseAction {
  enum Kind : uint8_t { Shift, ShiftExtra, Reduce, Accept, Recover } kind = Shift;
  uint32_t state = 0;          // Shift
  bool repetition = false;     // Shift
  uint32_t symbol = 0;         // Reduce: non-terminal
  uint32_t child_count = 0;
  int dynamic_prec = 0;
  uint32_t production_id = 0;
  auto operator<=>(const ParseAction&) const = default;
};

struct ParseEntry {
  std::vector<ParseAction> actions;
  bool reusable = true;
  auto operator<=>(const ParseEntry&) const = default;
};

struct ParseState {
  std::map<uint32_t, ParseEntry> terminals;     // by terminal id
  std::map<uint32_t, uint32_t> non_terminals;   // goto, by variable index
  uint32_t core = 0;
  std::vector<uint32_t> reserved_words;         // keywords reserved where the word token is valid
  uint32_t reserved_set_id = 0;
  uint32_t lex_state = 0;
  uint32_t external_lex_state = 0;
};

struct ProductionInfo {
  std::vector<const ProductionStep*> steps;     // for alias sequences
  std::vector<std::string> aliases;             // per child; empty = none
  std::vector<bool> alias_named;
  std::vector<std::tuple<std::string, uint32_t, bool>> fields;  // field, child index, inherited
  bool operator==(const ProductionInfo& o) const { return aliases == o.aliases && alias_named == o.alias_named && fields == o.fields; }
};

struct ParseTable {
  TerminalSpace space;
  std::vector<ParseState> states;
  std::vector<ProductionInfo> productions;      // index = production id; 0 = no aliases, no fields
  uint32_t max_production_length = 0;
};

// Pairwise relations between tokens, from running their NFAs side by side.
struct TokenConflicts {
  uint32_t n = 0;
  std::vector<uint8_t> bits;      // n*n flags, see below
  enum : uint8_t {
    SameString = 1,         // [a][b]: a and b match one string and a wins
    Continuation = 2,       // [a][b]: a matches a longer string where b completes, and wins
    ValidContinuation = 4,  // Continuation on a character that can follow b
    Blocks = 8,             // [a][b]: a completes and its precedence stops b going on
    Separators = 16,        // [a][b]: a consumes characters that b's separators would skip
    Prefix = 32,            // [a][b]: b goes on past where a completes, and wins
  };
  uint8_t get(uint32_t a, uint32_t b) const { return bits[size_t(a) * n + b]; }
  // Adding `a` where `b` is valid may change how input meant as `b` is lexed.
  bool conflicts(uint32_t a, uint32_t b) const {
    return get(a, b) & (SameString | Continuation | Blocks | Separators);
  }
  bool overlaps(uint32_t a, uint32_t b) const { return get(a, b) != 0 || get(b, a) != 0; }
};

struct LexState {
  std::vector<std::pair<CharSet, std::pair<uint32_t, bool>>> advances;  // chars -> (state, skip)
  int64_t accept = -1;          // terminal id (space) or -1
  int64_t eof_target = -1;
};

struct LexTable {
  std::vector<LexState> states;
};

struct BuildOptions {
  bool verbose = false;
};

// parse_table.cpp: builds the parse table. Conflicts that are neither resolved by
// precedence nor declared raise GrammarError with a report for the grammar author.
ParseTable build_parse_table(const PreparedGrammar& grammar);

// lex_table.cpp
TokenConflicts compute_token_conflicts(const PreparedGrammar& grammar, const Nfa& nfa,
                                       const std::vector<CharSet>& following_chars);
std::vector<uint32_t> find_keywords(const PreparedGrammar& grammar, const Nfa& nfa, const TokenConflicts& conflicts);
// Lexes `tokens` (terminal ids) starting with separators; `eof_valid` adds the end check.
class LexTableBuilder {
 public:
  LexTableBuilder(const PreparedGrammar& grammar, const Nfa& nfa, bool with_separators)
      : grammar_(grammar), nfa_(nfa), with_separators_(with_separators) {}
  uint32_t add_start_state(const std::vector<uint32_t>& tokens, bool eof_valid);
  LexTable finish();

 private:
  uint32_t add_state(std::vector<uint32_t> nfa_states, bool eof_valid);
  void populate(uint32_t id, const std::vector<uint32_t>& states, bool eof_valid);
  const PreparedGrammar& grammar_;
  const Nfa& nfa_;
  bool with_separators_;
  LexTable table_;
  std::map<std::pair<std::vector<uint32_t>, bool>, uint32_t> ids_;
  std::vector<std::pair<std::vector<uint32_t>, bool>> pending_;
};
// Merges equivalent lexer states; returns the new id of every old state.
std::vector<uint32_t> minimize_lex_table(LexTable& table, const std::set<uint32_t>& start_states);
std::vector<uint32_t> nfa_closure(const Nfa& nfa, std::vector<uint32_t> states);
// True when token (prec, a) is preferred to (prec, b) when both match the same text.
bool prefer_token(const PreparedGrammar& grammar, int prec_a, uint32_t a, int prec_b, uint32_t b);

// render.cpp: writes the whole C file.
std::string compile_grammar(const InputGrammar& input, const std::string& version, const BuildOptions& options);

}  // namespace vesk::grammarc
