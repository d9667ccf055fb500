// Lexing: the NFA walked as sets of states, the pairwise token conflict relation, keyword
// detection and the construction of lexer DFAs.
//
// Tie-breaks, as the runtime's users expect them: the longest match wins; between tokens
// that complete on the same text, the higher explicit lexical precedence, then the higher
// implicit precedence (a string 2, a pattern 0, +1 for an immediate token), then the token
// declared first. Once a token has completed, a continuation of lower precedence is pruned.
#include <algorithm>
#include <set>

#include "tools/grammarc/tables.h"

namespace vesk::grammarc {

// Turns the tokens' NFA into deterministic lexer tables by walking sets of NFA states. nfa_closure
// yields sorted state sets that serve as map and set keys, transitions splits their outgoing
// characters into disjoint groups, and completion picks the token a set accepts. The conflict
// relation and the keyword search walk two tokens at a time over these helpers, and the keyword
// search needs the finished conflict relation. LexTableBuilder gathers states in one table shared
// by its add_start_state calls, and finish hands that table over. minimize_lex_table then merges
// equivalent states and returns the old-to-new mapping that saved start ids must go through.
std::vector<uint32_t> nfa_closure(const Nfa& nfa, std::vector<uint32_t> work) {
  std::vector<uint32_t> out;
  std::vector<uint32_t> seen;
  std::set<uint32_t> visited;
  while (!work.empty()) {
    uint32_t s = work.back();
    work.pop_back();
    if (!visited.insert(s).second) continue;
    const NfaState& st = nfa.states[s];
    if (st.kind == NfaState::Split) {
      work.push_back(st.next);
      work.push_back(st.alt);
    } else {
      out.push_back(s);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A strict order: comparing a token with itself at equal precedence gives false. The string "if"
// (implicit 2) beats the pattern [a-z]+ (implicit 0) when their explicit precedences are equal,
// whichever was declared first.
bool prefer_token(const PreparedGrammar& g, int prec_a, uint32_t a, int prec_b, uint32_t b) {
  if (prec_a != prec_b) return prec_a > prec_b;
  int ia = g.tokens[a].implicit_precedence, ib = g.tokens[b].implicit_precedence;
  if (ia != ib) return ia > ib;
  return a < b;
}

namespace {

// is_separator starts true because it is ANDed over the contributing states: one state that reads
// the characters as token content makes the whole transition content.
struct Transition {
  CharSet chars;
  std::vector<uint32_t> states;   // closed
  int precedence = 0;
  bool is_separator = true;
  std::vector<uint32_t> advances;  // contributing NFA advance states
};

// Partitions the outgoing characters of a set of NFA states into disjoint transitions.
std::vector<Transition> transitions(const Nfa& nfa, const std::vector<uint32_t>& states) {
  // Each range adds its start and its end plus one, so between two neighbouring bounds the set of
  // matching states cannot change. For [a-z] and 'i' the bounds are a, i, j and '{', giving the
  // segments a-h, i and j-z.
  std::vector<uint32_t> adv;
  std::vector<int32_t> bounds;
  for (uint32_t s : states) {
    const NfaState& st = nfa.states[s];
    if (st.kind != NfaState::Advance) continue;
    adv.push_back(s);
    for (const auto& [lo, hi] : st.chars.ranges()) {
      bounds.push_back(lo);
      bounds.push_back(hi + 1);
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // Keyed by the covering states, so segments with the same states join again: in the example a-h
  // and j-z become one transition, while 'i' leads to both tokens.
  std::map<std::vector<uint32_t>, CharSet> groups;
  std::vector<uint32_t> covering;
  for (size_t i = 0; i + 1 < bounds.size(); i++) {
    covering.clear();
    // Testing the first character of a segment is enough. A segment no state covers is a gap
    // between ranges and yields no transition.
    for (uint32_t s : adv)
      if (nfa.states[s].chars.contains(bounds[i])) covering.push_back(s);
    if (!covering.empty()) groups[covering].add(bounds[i], bounds[i + 1] - 1);
  }
  std::vector<Transition> out;
  for (auto& [advs, chars] : groups) {
    Transition t;
    t.chars = chars;
    t.advances = advs;
    std::vector<uint32_t> next;
    // The start value lies below every precedence, so a group with only negative precedences still
    // gets its true maximum.
    t.precedence = INT32_MIN;
    for (uint32_t s : advs) {
      next.push_back(nfa.states[s].next);
      t.precedence = std::max(t.precedence, nfa.states[s].precedence);
      t.is_separator = t.is_separator && nfa.states[s].is_separator;
    }
    t.states = nfa_closure(nfa, next);
    out.push_back(std::move(t));
  }
  // The map ordered the groups by state numbers; sorting by first character makes the order follow
  // the text instead. The groups are disjoint, so no two share a first character.
  std::sort(out.begin(), out.end(), [](const Transition& a, const Transition& b) {
    return a.chars.ranges().front() < b.chars.ranges().front();
  });
  return out;
}

// The preferred completed token in a set of NFA states, if any.
bool completion(const PreparedGrammar& g, const Nfa& nfa, const std::vector<uint32_t>& states, uint32_t* token,
                int* prec) {
  // The outputs are written only when an accepting state is found, and the test of found comes
  // first so that *prec and *token are not read before they are set.
  bool found = false;
  for (uint32_t s : states) {
    const NfaState& st = nfa.states[s];
    if (st.kind != NfaState::Accept) continue;
    if (!found || prefer_token(g, st.precedence, st.token, *prec, *token)) {
      *token = st.token;
      *prec = st.precedence;
      found = true;
    }
  }
  return found;
}

}  // namespace

// Runs a joint subset construction for each pair i < j and ORs what it finds into an n by n
// matrix. The relation is directed: row a, column b says what a does to b, so both orders are
// stored. following[t] holds the characters that count as a valid follow-up to token t.
TokenConflicts compute_token_conflicts(const PreparedGrammar& g, const Nfa& nfa,
                                       const std::vector<CharSet>& following) {
  TokenConflicts tc;
  tc.n = uint32_t(g.tokens.size());
  tc.bits.assign(size_t(tc.n) * tc.n, 0);
  for (uint32_t i = 0; i < tc.n; i++) {
    for (uint32_t j = i + 1; j < tc.n; j++) {
      std::set<std::vector<uint32_t>> visited;
      std::vector<std::vector<uint32_t>> queue{nfa_closure(nfa, {nfa.start[i], nfa.start[j]})};
      while (!queue.empty()) {
        std::vector<uint32_t> states = std::move(queue.back());
        queue.pop_back();
        bool live_i = false, live_j = false;
        // Once one of the two tokens has no state left, no longer text can make them conflict, so
        // the branch ends.
        for (uint32_t s : states) (nfa.owner[s] == i ? live_i : live_j) = true;
        if (!(live_i && live_j)) continue;
        uint32_t done = 0;
        int done_prec = 0;
        bool has_done = false;
        bool done_i = false, done_j = false;
        for (uint32_t s : states) {
          if (nfa.states[s].kind != NfaState::Accept) continue;
          (nfa.states[s].token == i ? done_i : done_j) = true;
        }
        has_done = completion(g, nfa, states, &done, &done_prec);
        // Both tokens match the same text here; the bit goes in the row of the one completion
        // prefers.
        if (done_i && done_j) {
          uint32_t loser = done == i ? j : i;
          tc.bits[size_t(done) * tc.n + loser] |= TokenConflicts::SameString;
        }
        for (Transition& t : transitions(nfa, states)) {
          // The same characters can be content for one token and a skipped separator for the
          // other. The bit goes in the row of the token that reads them as content.
          bool sep_i = false, sep_j = false, main_i = false, main_j = false;
          for (uint32_t s : t.advances) {
            bool sep = nfa.states[s].is_separator;
            if (nfa.owner[s] == i) (sep ? sep_i : main_i) = true; else (sep ? sep_j : main_j) = true;
          }
          if (main_i && sep_j) tc.bits[size_t(i) * tc.n + j] |= TokenConflicts::Separators;
          if (main_j && sep_i) tc.bits[size_t(j) * tc.n + i] |= TokenConflicts::Separators;
          bool can_advance = true;
          if (has_done) {
            bool has_completed = false, has_other = false;
            for (uint32_t s : t.states) (nfa.owner[s] == done ? has_completed : has_other) = true;
            // The text is complete for one token and these characters carry on only the other.
            // With "=" and "==" at equal precedence, after the first '=' a second one sets
            // Continuation for "==" over "=" and Prefix for "=" over "==". Were the precedence of
            // the move lower, "=" would get Blocks and the walk would stop there.
            if (has_other && !has_completed) {
              uint32_t other = done == i ? j : i;
              if (t.precedence < done_prec) {
                tc.bits[size_t(done) * tc.n + other] |= TokenConflicts::Blocks;
                can_advance = false;
              } else {
                tc.bits[size_t(other) * tc.n + done] |= TokenConflicts::Continuation;
                tc.bits[size_t(done) * tc.n + other] |= TokenConflicts::Prefix;
                if (t.chars.intersects(following[done]))
                  tc.bits[size_t(other) * tc.n + done] |= TokenConflicts::ValidContinuation;
              }
            }
          }
          // Tokens with loops reach the same sets again, so without the visited test the walk
          // would not end.
          if (can_advance && visited.insert(t.states).second) queue.push_back(std::move(t.states));
        }
      }
    }
  }
  return tc;
}

std::vector<uint32_t> find_keywords(const PreparedGrammar& g, const Nfa& nfa, const TokenConflicts& tc) {
  std::vector<uint32_t> out;
  if (!g.word_token) return out;
  uint32_t w = g.word_token->index;
  for (uint32_t k = 0; k < g.tokens.size(); k++) {
    if (k == w) continue;
    // Candidates start with a letter or '_'.
    bool alphabetical = true;
    for (uint32_t s : nfa_closure(nfa, {nfa.content_start[k]})) {
      if (nfa.states[s].kind != NfaState::Advance) continue;
      for (const auto& [lo, hi] : nfa.states[s].chars.ranges()) {
        // The loop stops at the first character above 0x7f, since the rest of the range passes as
        // well; a range reaching the end of Unicode thus costs few steps. A class such as [a-z0-9]
        // fails on '0'.
        for (int32_t c = lo; c <= hi && alphabetical; c++) {
          bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c > 0x7f;
          if (!alpha) alphabetical = false;
          if (c > 0x7f) break;
        }
      }
    }
    if (!alphabetical) continue;
    // A keyword is a token every text of which the word token also matches.
    std::set<std::vector<uint32_t>> visited;
    // The walk begins at content_start, so leading separators play no part in the comparison.
    std::vector<std::vector<uint32_t>> queue{nfa_closure(nfa, {nfa.content_start[k], nfa.content_start[w]})};
    bool ok = true, matched = false;
    while (ok && !queue.empty()) {
      std::vector<uint32_t> states = std::move(queue.back());
      queue.pop_back();
      bool live_k = false, live_w = false, done_k = false, done_w = false;
      for (uint32_t s : states) {
        bool is_k = nfa.owner[s] == k;
        (is_k ? live_k : live_w) = true;
        if (nfa.states[s].kind == NfaState::Accept) (is_k ? done_k : done_w) = true;
      }
      if (!live_k) continue;
      // Either way the candidate has a text the word token does not match. For "if" against
      // [a-z]+, both are live after 'i' and both accept after 'f', so "if" passes; "if-x" fails at
      // '-', where the word token has no move.
      if (!live_w || (done_k && !done_w)) {
        ok = false;
        break;
      }
      if (done_k) matched = true;
      for (Transition& t : transitions(nfa, states)) {
        bool k_moves = false;
        for (uint32_t s : t.advances) k_moves |= nfa.owner[s] == k;
        // Characters that move only the word token cannot lead to a text of the candidate.
        if (!k_moves) continue;
        if (visited.insert(t.states).second) queue.push_back(std::move(t.states));
      }
    }
    if (ok && matched) out.push_back(k);
  }
  // A candidate that another candidate beats on some text (a pattern such as [a-z]+ that
  // every keyword string beats) is no keyword.
  std::vector<uint32_t> keywords;
  for (uint32_t k : out) {
    bool shadowed = false;
    // The comparison runs over the full candidate list, so the result does not depend on the order
    // in which candidates are dropped.
    for (uint32_t o : out)
      if (o != k && (tc.get(o, k) & TokenConflicts::SameString)) shadowed = true;
    if (!shadowed) keywords.push_back(k);
  }
  return keywords;
}

// --- Lexer DFA ----------------------------------------------------------------------------

uint32_t LexTableBuilder::add_start_state(const std::vector<uint32_t>& tokens, bool eof_valid) {
  // States are populated from a work list, which is empty again on return. A start set built
  // earlier keeps its id, and states reached from several starts are shared.
  std::vector<uint32_t> starts;
  for (uint32_t t : tokens) starts.push_back(with_separators_ ? nfa_.start[t] : nfa_.content_start[t]);
  uint32_t id = add_state(nfa_closure(nfa_, starts), eof_valid);
  while (!pending_.empty()) {
    auto [states, eof] = std::move(pending_.back());
    pending_.pop_back();
    populate(ids_.at({states, eof}), states, eof);
  }
  return id;
}

uint32_t LexTableBuilder::add_state(std::vector<uint32_t> states, bool eof_valid) {
  // The end-of-input flag is part of the identity: the same NFA states with and without it need
  // different DFA states. Finding a known key here is also what ends the construction for looping
  // tokens.
  auto key = std::make_pair(states, eof_valid);
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  uint32_t id = uint32_t(table_.states.size());
  table_.states.emplace_back();
  ids_.emplace(key, id);
  pending_.push_back(std::move(key));
  return id;
}

void LexTableBuilder::populate(uint32_t id, const std::vector<uint32_t>& states, bool eof_valid) {
  uint32_t done = 0;
  int done_prec = 0;
  bool has_done = completion(grammar_, nfa_, states, &done, &done_prec);
  std::vector<Transition> ts = transitions(nfa_, states);
  bool has_sep = false;
  for (const Transition& t : ts)
    for (uint32_t s : t.advances) has_sep |= nfa_.states[s].is_separator;
  if (eof_valid) {
    // The empty set without the flag is the one shared state that reports end of input.
    uint32_t target = add_state({}, false);
    table_.states[id].eof_target = target;
  }
  std::vector<std::pair<CharSet, std::pair<uint32_t, bool>>> advances;
  for (Transition& t : ts) {
    if (has_done) {
      // Moves of higher precedence are kept. At equal precedence a completed token is not followed
      // by separators, and in a state that also has separator moves, only moves that can still
      // extend the completed token stay.
      if (t.precedence < done_prec) continue;
      if (t.precedence == done_prec) {
        if (t.is_separator) continue;
        bool continues_done = false;
        for (uint32_t s : t.states) continues_done |= nfa_.owner[s] == done;
        if (has_sep && !continues_done) continue;
      }
    }
    // End of input stays acceptable across skipped separators, so trailing blanks may precede it,
    // but not after the first content character, where a token would be cut short.
    uint32_t next = add_state(t.states, eof_valid && t.is_separator);
    advances.push_back({t.chars, {next, t.is_separator}});
  }
  // Taken only now because add_state appends to table_.states, which could invalidate an earlier
  // reference.
  LexState& st = table_.states[id];
  st.advances = std::move(advances);
  if (has_done) st.accept = done;
  else if (states.empty()) st.accept = int64_t(UINT32_MAX);  // end of input
}

// Moves the table out, so this must be the last call on the builder.
LexTable LexTableBuilder::finish() { return std::move(table_); }

}  // namespace vesk::grammarc

namespace vesk::grammarc {

// Moore's partition refinement: states with the same accepted token and, per character,
// the same (group, skip) successor are one state. Transitions to one successor are joined.
std::vector<uint32_t> minimize_lex_table(LexTable& table, const std::set<uint32_t>& starts) {
  size_t n = table.states.size();
  std::vector<uint32_t> group(n, 0);
  // Start states stay apart: the runtime reuses a token across parse states only when their
  // lexer states are equal.
  for (size_t s = 0; s < n; s++) group[s] = starts.count(uint32_t(s)) ? uint32_t(s) + 1 : 0;
  using Signature = std::pair<std::pair<int64_t, int64_t>, std::vector<std::pair<std::vector<CharSet::Range>, std::pair<uint32_t, bool>>>>;
  // Describes a state by the current groups of its targets, not their ids. Characters leading to
  // the same group are joined, so states whose ranges are cut differently still compare equal.
  auto signature = [&](const LexState& st, bool with_transitions) {
    Signature sig;
    sig.first = {st.accept, st.eof_target < 0 ? -1 : int64_t(group[size_t(st.eof_target)])};
    if (!with_transitions) return sig;
    std::map<std::pair<uint32_t, bool>, CharSet> joined;
    for (const auto& [chars, target] : st.advances) joined[{group[target.first], target.second}].add(chars);
    for (const auto& [target, chars] : joined) sig.second.emplace_back(chars.ranges(), target);
    std::sort(sig.second.begin(), sig.second.end());
    return sig;
  };
  size_t group_count = 0;
  for (bool first = true;; first = false) {
    std::map<std::pair<uint32_t, Signature>, uint32_t> ids;
    std::vector<uint32_t> next(n);
    for (size_t s = 0; s < n; s++) {
      // The old group is part of the key, so groups can split but never merge. An unchanged count
      // therefore means an unchanged partition.
      auto key = std::make_pair(group[s], signature(table.states[s], !first));
      auto [it, inserted] = ids.emplace(std::move(key), uint32_t(ids.size()));
      next[s] = it->second;
    }
    bool stable = ids.size() == group_count;
    group_count = ids.size();
    // Replaced after the full pass, since signatures read group and each round must see one
    // consistent partition.
    group = std::move(next);
    // The first round ignores transitions, so it cannot prove the partition stable.
    if (stable && !first) break;
  }
  // Number groups by their first state, so the order stays that of construction.
  std::vector<int64_t> renumber(group_count, -1);
  uint32_t count = 0;
  for (size_t s = 0; s < n; s++)
    if (renumber[group[s]] < 0) renumber[group[s]] = count++;
  std::vector<uint32_t> mapping(n);
  for (size_t s = 0; s < n; s++) mapping[s] = uint32_t(renumber[group[s]]);
  LexTable out;
  out.states.resize(count);
  std::vector<bool> done(count, false);
  for (size_t s = 0; s < n; s++) {
    uint32_t id = mapping[s];
    if (done[id]) continue;
    // The first state of a group stands for the others, which have the same accept value and
    // equivalent moves.
    done[id] = true;
    const LexState& st = table.states[s];
    LexState& o = out.states[id];
    o.accept = st.accept;
    o.eof_target = st.eof_target < 0 ? -1 : int64_t(mapping[size_t(st.eof_target)]);
    // Targets that were distinct may now be one state: 'a' to 5 and 'b' to 7 become a-b to 3 if
    // both map to 3.
    std::map<std::pair<uint32_t, bool>, CharSet> joined;
    for (const auto& [chars, target] : st.advances) joined[{mapping[target.first], target.second}].add(chars);
    for (auto& [target, chars] : joined) o.advances.emplace_back(std::move(chars), target);
    std::sort(o.advances.begin(), o.advances.end(), [](const auto& a, const auto& b) {
      return a.first.ranges().front() < b.first.ranges().front();
    });
  }
  table = std::move(out);
  return mapping;
}

}  // namespace vesk::grammarc
