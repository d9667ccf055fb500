// The compiler's driver: runs every stage and assigns lexer modes, then hands the tables to
// the C writer.
#include <algorithm>

#include "tools/grammarc/parse_builder.h"
#include "tools/grammarc/render.h"

namespace vesk::grammarc {
namespace {

// Gathers the character sets of the Advance states in the closure of start; other state kinds add
// nothing. The result is what a token can begin with.
CharSet starting_chars(const Nfa& nfa, uint32_t start) {
  CharSet out;
  for (uint32_t s : nfa_closure(nfa, {start}))
    if (nfa.states[s].kind == NfaState::Advance) out.add(nfa.states[s].chars);
  return out;
}

// Groups parse states into lexer modes: two token sets share a lexer when no token of one
// set can change how a token of the other is lexed.
void assign_lex_modes(Tables& t) {
  const PreparedGrammar& g = t.grammar;
  const TerminalSpace& sp = t.parse.space;
  std::vector<bool> keyword(sp.tokens, false);
  for (uint32_t k : t.keywords) keyword[k] = true;
  struct Mode {
    std::set<uint32_t> tokens;
    bool eof = false;
    std::vector<uint32_t> states;
  };
  std::vector<Mode> modes;
  for (uint32_t s = 0; s < t.parse.states.size(); s++) {
    std::set<uint32_t> tokens;
    bool eof = false;
    // Keywords collapse into the word token here, so a state accepting several keywords asks the
    // main lexer for one token. Terminals from sp.tokens up, other than the end, are left out and
    // handled by the external scanner step below.
    for (const auto& [term, entry] : t.parse.states[s].terminals) {
      if (term == sp.end()) eof = true;
      else if (term < sp.tokens) tokens.insert(keyword[term] ? g.word_token->index : term);
    }
    if (!t.parse.states[s].reserved_words.empty()) tokens.insert(g.word_token->index);
    bool merged = false;
    // First fit: a state joins the earliest mode that accepts it, so the grouping depends on state
    // order. Tokens found in both sets are exempt. With a state of {1, 2} and a mode of {2, 3},
    // this pass checks 1 against 2 and 3, and the next checks 3 against 1 and 2.
    for (Mode& m : modes) {
      bool ok = true;
      for (uint32_t a : tokens) {
        if (m.tokens.count(a)) continue;
        for (uint32_t b : m.tokens)
          if (t.conflicts.conflicts(a, b) || t.conflicts.conflicts(b, a)) ok = false;
        if (!ok) break;
      }
      if (ok) {
        for (uint32_t b : m.tokens) {
          if (tokens.count(b)) continue;
          for (uint32_t a : tokens)
            if (t.conflicts.conflicts(a, b) || t.conflicts.conflicts(b, a)) ok = false;
          if (!ok) break;
        }
      }
      if (ok) {
        // The mode grows to the union, so later states are tested against everything merged so
        // far. Accepting the end of input never blocks a merge; it is simply carried along.
        m.tokens.insert(tokens.begin(), tokens.end());
        m.eof = m.eof || eof;
        m.states.push_back(s);
        merged = true;
        break;
      }
    }
    if (!merged) modes.push_back(Mode{tokens, eof, {s}});
  }
  LexTableBuilder builder(g, t.nfa, true);
  for (const Mode& m : modes) {
    uint32_t id = builder.add_start_state(std::vector<uint32_t>(m.tokens.begin(), m.tokens.end()), m.eof);
    for (uint32_t s : m.states) t.parse.states[s].lex_state = id;
  }
  t.lex = builder.finish();
  std::set<uint32_t> starts;
  for (const ParseState& st : t.parse.states) starts.insert(st.lex_state);
  std::vector<uint32_t> mapping = minimize_lex_table(t.lex, starts);
  // Until this point lex_state holds ids from before minimization, which index the mapping.
  for (ParseState& st : t.parse.states) st.lex_state = mapping[st.lex_state];
  if (g.word_token) {
    LexTableBuilder kw(g, t.nfa, false);
    kw.add_start_state(t.keywords, false);
    t.keyword_lex = kw.finish();
    minimize_lex_table(t.keyword_lex, {0});
  }
  // Reserved-word sets by content; set 0 is empty.
  std::map<std::vector<uint32_t>, uint32_t> reserved_ids{{{}, 0}};
  // Pushed to match the seeded map entry, so that an id equals its position; the first non-empty
  // set gets id 1.
  t.reserved_sets.push_back({});
  for (ParseState& st : t.parse.states) {
    auto [it, inserted] = reserved_ids.emplace(st.reserved_words, uint32_t(t.reserved_sets.size()));
    if (inserted) t.reserved_sets.push_back(st.reserved_words);
    st.reserved_set_id = it->second;
  }
  // External scanner modes: which externals each state lets the scanner produce.
  std::map<std::vector<bool>, uint32_t> ext_ids;
  t.external_states.push_back(std::vector<bool>(g.externals.size(), false));
  for (ParseState& st : t.parse.states) {
    std::vector<bool> valid(g.externals.size(), false);
    bool any = false;
    for (uint32_t e = 0; e < g.externals.size(); e++) {
      // An external with an internal counterpart is looked up under that token's index. Others are
      // numbered after the tokens: with 40 tokens, external 2 is terminal 42.
      uint32_t term = g.externals[e].internal ? g.externals[e].internal->index : sp.tokens + e;
      if (st.terminals.count(term)) valid[e] = any = true;
    }
    // Entry 0 is the all-false row pushed above. It is not in ext_ids, so states without externals
    // must be sent to it here.
    if (!any) {
      st.external_lex_state = 0;
      continue;
    }
    auto [it, inserted] = ext_ids.emplace(valid, uint32_t(t.external_states.size()));
    if (inserted) t.external_states.push_back(valid);
    st.external_lex_state = it->second;
  }
}

}  // namespace

Tables build_tables(const InputGrammar& input) {
  Tables t;
  t.grammar = prepare_grammar(input);
  const PreparedGrammar& g = t.grammar;
  t.nfa = build_nfa(g);
  ParseBuilder builder(g);
  builder.build();
  t.parse = std::move(builder.table);

  // The characters that can follow each token, for judging which continuations matter.
  uint32_t n = uint32_t(g.tokens.size());
  std::vector<CharSet> starting(n);
  for (uint32_t i = 0; i < n; i++) starting[i] = starting_chars(t.nfa, t.nfa.start[i]);
  std::vector<CharSet> following(n);
  // For each token, looks at the parse states it can lead to and merges the starting characters of
  // every token accepted there. Terminals outside the grammar's own tokens have no entry in
  // starting and are skipped.
  for (const auto& [term, targets] : builder.following()) {
    if (term >= n) continue;
    std::set<uint32_t> next;
    for (uint32_t s : targets)
      for (const auto& [k, e] : t.parse.states[s].terminals)
        if (k < n) next.insert(k);
    for (uint32_t k : next) following[term].add(starting[k]);
  }
  t.conflicts = compute_token_conflicts(g, t.nfa, following);
  t.keywords = find_keywords(g, t.nfa, t.conflicts);
  MinimizeInput in{g, t.conflicts, t.keywords};
  populate_error_state(t.parse, in);
  minimize_parse_table(t.parse, in);
  // Runs after minimization because it stores lexer, reserved-word and external ids in the final
  // parse states.
  assign_lex_modes(t);
  return t;
}

std::string compile_grammar(const InputGrammar& input, const std::string& version, const BuildOptions&) {
  Tables t = build_tables(input);
  return render_c(t, version);
}

}  // namespace vesk::grammarc
