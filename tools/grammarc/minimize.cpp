// After the canonical LR(1) construction: the error-recovery state, removal of unit
// reductions of hidden rules, merging of states with the same core, removal of unreachable
// states, ordering by size and reusability marks.
//
// Two states with the same core merge only when, for every lookahead both have, the actions
// agree (shift targets compared by their own merge groups) and no lookahead one of them
// lacks would change how the other's tokens are lexed. The partition is refined until no
// group holds an incompatible pair.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "tools/grammarc/parse_builder.h"

namespace vesk::grammarc {
namespace {

bool is_internal_of_external(const PreparedGrammar& g, uint32_t t) {
  for (const ExternalToken& e : g.externals)
    if (e.internal && e.internal->index == t) return true;
  return false;
}

// Tells whether a reduce action only wraps one child in an invisible node: a
// hidden rule reduced from a single child, with no fields, alias, supertype,
// extra or dynamic precedence that would make the node matter.
class UnitReductions {
 public:
  explicit UnitReductions(const PreparedGrammar& g) : g_(g) {
    for (const SyntaxVariable& v : g.variables)
      for (const Production& p : v.productions)
        for (const ProductionStep& s : p.steps)
          if (s.has_alias && s.symbol.is_non_terminal()) aliased_.insert(s.symbol.index);
  }

  bool is_unit(const ParseAction& a) const {
    return a.kind == ParseAction::Reduce && a.child_count == 1 && a.production_id == 0 && a.dynamic_prec == 0 &&
           g_.variables[a.symbol].kind != VariableKind::Named && !aliased_.count(a.symbol) &&
           !g_.default_aliases.count(Symbol::non_terminal(a.symbol)) && !listed(g_.supertypes, a.symbol) &&
           !listed(g_.extra_symbols, a.symbol);
  }

 private:
  static bool listed(const std::vector<Symbol>& list, uint32_t v) {
    return std::find(list.begin(), list.end(), Symbol::non_terminal(v)) != list.end();
  }

  const PreparedGrammar& g_;
  std::set<uint32_t> aliased_;
};

struct Merger {
  ParseTable& table;
  const MinimizeInput& in;
  std::vector<bool> is_keyword;

  // Would adding lookahead `t` to `state` change how its tokens are lexed?
  bool token_conflicts(const ParseState& state, uint32_t t) const {
    const TerminalSpace& sp = table.space;
    if (t == sp.end()) return false;
    if (t >= sp.tokens) return true;
    if (is_internal_of_external(in.grammar, t)) return true;
    std::optional<uint32_t> word;
    if (in.grammar.word_token) word = in.grammar.word_token->index;
    for (const auto& [e, entry] : state.terminals) {
      if (e >= sp.tokens) continue;
      if (word && ((e == *word && is_keyword[t]) || (t == *word && is_keyword[e]))) continue;
      if (word && is_keyword[t] && is_keyword[e]) continue;
      const uint8_t steals = TokenConflicts::ValidContinuation | TokenConflicts::Separators | TokenConflicts::SameString;
      if ((in.conflicts.get(t, e) & steals) || (in.conflicts.get(e, t) & TokenConflicts::SameString)) return true;
    }
    return false;
  }

  bool entries_differ(const ParseEntry& a, const ParseEntry& b, const std::vector<uint32_t>& group) const {
    if (a.actions.size() != b.actions.size()) return true;
    for (size_t i = 0; i < a.actions.size(); i++) {
      ParseAction x = a.actions[i], y = b.actions[i];
      if (x.kind == ParseAction::Shift && y.kind == ParseAction::Shift) {
        if (group[x.state] != group[y.state] || x.repetition != y.repetition) return true;
      } else if (!(x == y)) {
        return true;
      }
    }
    return false;
  }

  bool states_conflict(uint32_t l, uint32_t r, const std::vector<uint32_t>& group) const {
    const ParseState& a = table.states[l];
    const ParseState& b = table.states[r];
    if (a.reserved_words != b.reserved_words) return true;
    for (const auto& [t, entry] : a.terminals) {
      auto it = b.terminals.find(t);
      if (it != b.terminals.end()) {
        if (entries_differ(entry, it->second, group)) return true;
      } else if (token_conflicts(b, t)) {
        return true;
      }
    }
    for (const auto& [t, entry] : b.terminals)
      if (!a.terminals.count(t) && token_conflicts(a, t)) return true;
    for (const auto& [v, target] : a.non_terminals) {
      auto it = b.non_terminals.find(v);
      if (it != b.non_terminals.end() && group[target] != group[it->second]) return true;
    }
    return false;
  }

  // A state whose every action reduces one hidden rule from a single child (no fields, no
  // alias, no dynamic precedence) only wraps that child in an invisible node. Every state
  // that leads into it goes straight to where the reduction would have gone instead, so
  // the parser makes neither the reduction nor the node; the visible tree is the same.
  void remove_unit_reductions() {
    const UnitReductions units(in.grammar);
    uint32_t n = uint32_t(table.states.size());
    std::vector<int64_t> unit_symbol(n, -1);
    for (uint32_t s = 1; s < n; s++) {
      int64_t symbol = -1;
      bool only_units = true;
      for (const auto& [t, entry] : table.states[s].terminals) {
        for (const ParseAction& a : entry.actions) {
          if (a.kind == ParseAction::ShiftExtra) continue;
          bool unit = units.is_unit(a) && (symbol < 0 || symbol == int64_t(a.symbol));
          if (!unit) {
            only_units = false;
            break;
          }
          symbol = a.symbol;
        }
        if (!only_units) break;
      }
      if (only_units && symbol >= 0) unit_symbol[s] = symbol;
    }
    for (ParseState& st : table.states) {
      auto target = [&](uint32_t to) {
        // Chains of unit states collapse one after the other.
        for (int guard = 0; guard < 64 && unit_symbol[to] >= 0; guard++) {
          auto it = st.non_terminals.find(uint32_t(unit_symbol[to]));
          if (it == st.non_terminals.end()) break;
          to = it->second;
        }
        return to;
      };
      for (auto& [t, entry] : st.terminals)
        for (ParseAction& a : entry.actions)
          if (a.kind == ParseAction::Shift) a.state = target(a.state);
      for (auto& [v, to] : st.non_terminals) to = target(to);
    }
  }

  // A state entered by shifting a token that makes such a reduction on some lookaheads but
  // shifts on others (a name that may still be called, subscripted or followed by a member)
  // gets, for each state that shifts into it, a copy whose reducing lookaheads take the
  // actions of the state the reduction would have led to: the token then stands on the
  // stack without the invisible node around it. Copies that agree merge again later; the
  // state is kept where a lookahead or a goto of the two disagrees. (Doing the same for
  // states entered by a goto saves a little more but makes the table much larger.)
  void fold_partial_unit_reductions() {
    const UnitReductions units(in.grammar);
    auto is_unit = [&](const ParseAction& a) { return units.is_unit(a); };
    uint32_t n = uint32_t(table.states.size());
    std::vector<int64_t> unit_symbol(n, -1);
    uint32_t next_core = 0;
    for (const ParseState& st : table.states) next_core = std::max(next_core, st.core + 1);
    for (uint32_t s = 1; s < n; s++) {
      int64_t symbol = -1;
      bool ok = true, other = false;
      for (const auto& [t, entry] : table.states[s].terminals) {
        bool has_unit = false, has_other = false;
        for (const ParseAction& a : entry.actions) {
          if (a.kind == ParseAction::ShiftExtra) continue;
          if (is_unit(a) && (symbol < 0 || symbol == int64_t(a.symbol))) {
            has_unit = true;
            symbol = a.symbol;
          } else {
            has_other = true;
          }
        }
        if (has_unit && has_other) ok = false;
        other |= has_other;
      }
      if (ok && other && symbol >= 0) unit_symbol[s] = symbol;
    }
    std::map<std::pair<uint32_t, uint32_t>, int64_t> copies;  // (state, state after the reduction) -> copy or -1
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> cores;
    std::vector<ParseState> added;
    auto copy_of = [&](uint32_t from, uint32_t to) -> uint32_t {
      if (to >= n || unit_symbol[to] < 0) return to;
      auto it = table.states[from].non_terminals.find(uint32_t(unit_symbol[to]));
      if (it == table.states[from].non_terminals.end()) return to;
      uint32_t after = it->second;
      auto [found, fresh] = copies.emplace(std::make_pair(to, after), -1);
      if (!fresh) return found->second < 0 ? to : uint32_t(found->second);
      const ParseState& reduced = after < n ? table.states[after] : added[after - n];
      ParseState c = table.states[to];
      for (auto& [t, entry] : c.terminals) {
        bool unit = false;
        for (const ParseAction& a : entry.actions) unit |= a.kind == ParseAction::Reduce;
        if (!unit) continue;
        auto r = reduced.terminals.find(t);
        if (r == reduced.terminals.end()) return to;
        entry = r->second;
      }
      for (const auto& [v, target] : reduced.non_terminals) {
        auto [g_it, inserted] = c.non_terminals.emplace(v, target);
        if (!inserted && g_it->second != target) return to;
      }
      auto [core_it, new_core] = cores.emplace(std::make_pair(table.states[to].core, reduced.core), next_core);
      if (new_core) next_core++;
      c.core = core_it->second;
      found->second = int64_t(n + added.size());
      added.push_back(std::move(c));
      return uint32_t(found->second);
    };
    for (uint32_t p = 1; p < n; p++) {
      for (auto& [t, entry] : table.states[p].terminals)
        for (ParseAction& a : entry.actions)
          if (a.kind == ParseAction::Shift) a.state = copy_of(p, a.state);
    }
    for (ParseState& st : added) table.states.push_back(std::move(st));
  }

  void merge() {
    uint32_t n = uint32_t(table.states.size());
    std::vector<uint32_t> group(n);
    std::vector<std::vector<uint32_t>> groups;
    std::map<uint32_t, uint32_t> group_of_core;
    for (uint32_t s = 0; s < n; s++) {
      uint32_t core = s == 0 ? UINT32_MAX : table.states[s].core;
      auto [it, inserted] = group_of_core.emplace(core, uint32_t(groups.size()));
      if (inserted) groups.emplace_back();
      groups[it->second].push_back(s);
      group[s] = it->second;
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t gi = 0; gi < groups.size(); gi++) {
        std::vector<uint32_t>& members = groups[gi];
        if (members.size() < 2) continue;
        std::vector<bool> split(members.size(), false);
        bool any = false;
        for (size_t i = 0; i < members.size(); i++) {
          if (split[i]) continue;
          for (size_t j = i + 1; j < members.size(); j++) {
            if (split[j]) continue;
            if (states_conflict(members[i], members[j], group)) split[j] = true, any = true;
          }
        }
        if (!any) continue;
        changed = true;
        std::vector<uint32_t> keep, moved;
        for (size_t i = 0; i < members.size(); i++) (split[i] ? moved : keep).push_back(members[i]);
        uint32_t new_group = uint32_t(groups.size());
        for (uint32_t s : moved) group[s] = new_group;
        groups[gi] = std::move(keep);
        groups.push_back(std::move(moved));
      }
    }
    if (getenv("GRAMMARC_DEBUG")) {
      std::map<uint32_t, int> per_core;
      for (auto& grp : groups) per_core[table.states[grp[0]].core]++;
      for (auto& grp : groups) {
        if (per_core[table.states[grp[0]].core] < 2) continue;
        fprintf(stderr, "core %u group:", table.states[grp[0]].core);
        for (uint32_t s : grp) fprintf(stderr, " %u", s);
        fprintf(stderr, "\n");
      }
    }
    // Number groups by their smallest member so that states 0 and 1 keep their ids.
    std::vector<uint32_t> order(groups.size());
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return groups[a][0] < groups[b][0]; });
    std::vector<uint32_t> new_id(groups.size());
    for (uint32_t i = 0; i < order.size(); i++) new_id[order[i]] = i;
    std::vector<ParseState> merged(groups.size());
    for (uint32_t gi = 0; gi < groups.size(); gi++) {
      ParseState& out = merged[new_id[gi]];
      out.core = table.states[groups[gi][0]].core;
      out.reserved_words = table.states[groups[gi][0]].reserved_words;
      for (uint32_t s : groups[gi]) {
        for (const auto& [t, entry] : table.states[s].terminals) {
          if (out.terminals.count(t)) continue;
          ParseEntry e = entry;
          for (ParseAction& a : e.actions)
            if (a.kind == ParseAction::Shift) a.state = new_id[group[a.state]];
          out.terminals.emplace(t, std::move(e));
        }
        for (const auto& [v, target] : table.states[s].non_terminals) out.non_terminals[v] = new_id[group[target]];
      }
    }
    table.states = std::move(merged);
  }

  void remove_unreachable_and_sort() {
    uint32_t n = uint32_t(table.states.size());
    std::vector<bool> seen(n, false);
    std::deque<uint32_t> work{0, 1};
    seen[0] = seen[1] = true;
    while (!work.empty()) {
      uint32_t s = work.front();
      work.pop_front();
      auto visit = [&](uint32_t t) {
        if (!seen[t]) seen[t] = true, work.push_back(t);
      };
      for (const auto& [t, entry] : table.states[s].terminals)
        for (const ParseAction& a : entry.actions)
          if (a.kind == ParseAction::Shift) visit(a.state);
      for (const auto& [v, target] : table.states[s].non_terminals) visit(target);
    }
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < n; s++)
      if (seen[s]) order.push_back(s);
    std::stable_sort(order.begin() + 2, order.end(), [&](uint32_t a, uint32_t b) {
      return table.states[a].terminals.size() + table.states[a].non_terminals.size() >
             table.states[b].terminals.size() + table.states[b].non_terminals.size();
    });
    std::vector<uint32_t> new_id(n, 0);
    for (uint32_t i = 0; i < order.size(); i++) new_id[order[i]] = i;
    std::vector<ParseState> out;
    for (uint32_t s : order) {
      ParseState st = std::move(table.states[s]);
      for (auto& [t, entry] : st.terminals)
        for (ParseAction& a : entry.actions)
          if (a.kind == ParseAction::Shift) a.state = new_id[a.state];
      for (auto& [v, target] : st.non_terminals) target = new_id[target];
      out.push_back(std::move(st));
    }
    table.states = std::move(out);
  }

  void mark_reusable() {
    const TerminalSpace& sp = table.space;
    for (ParseState& st : table.states) {
      for (auto& [t, entry] : st.terminals) {
        if (t >= sp.tokens) continue;
        for (const auto& [o, other] : st.terminals) {
          if (o >= sp.tokens || o == t) continue;
          if (in.conflicts.overlaps(o, t)) {
            entry.reusable = false;
            break;
          }
        }
      }
    }
  }
};

}  // namespace

void populate_error_state(ParseTable& table, const MinimizeInput& in) {
  const PreparedGrammar& g = in.grammar;
  const TokenConflicts& tc = in.conflicts;
  uint32_t n = table.space.tokens;
  std::vector<bool> coincident(size_t(n) * n, false);
  for (const ParseState& st : table.states) {
    std::vector<uint32_t> ts;
    for (const auto& [t, e] : st.terminals)
      if (t < n) ts.push_back(t);
    for (uint32_t a : ts)
      for (uint32_t b : ts) coincident[size_t(a) * n + b] = true;
  }
  std::vector<bool> keyword(n, false);
  for (uint32_t k : in.keywords) keyword[k] = true;
  const uint8_t longer = TokenConflicts::Continuation | TokenConflicts::Separators;
  std::vector<uint32_t> conflict_free;
  for (uint32_t i = 0; i < n; i++) {
    bool free = true;
    for (uint32_t j = 0; j < n && free; j++)
      if (j != i && !coincident[size_t(i) * n + j] && ((tc.get(i, j) & longer) || (tc.get(j, i) & longer)))
        free = false;
    if (free) conflict_free.push_back(i);
  }
  ParseState& st = table.states[0];
  ParseEntry recover;
  recover.actions.push_back(ParseAction{ParseAction::Recover});
  recover.reusable = false;
  const uint8_t steals = TokenConflicts::ValidContinuation | TokenConflicts::Separators | TokenConflicts::SameString;
  for (uint32_t i = 0; i < n; i++) {
    bool is_free = std::find(conflict_free.begin(), conflict_free.end(), i) != conflict_free.end();
    bool is_word = g.word_token && g.word_token->index == i;
    // An immediate token only continues the token before it (the text of a
    // string after its quote). Recovery resumes after skipped input, where it
    // means nothing; and a broad one (text up to the next quote) would make
    // every recovery swallow the rest of the input, and recovery at each of n
    // places read it n times over.
    if (g.tokens[i].is_immediate) continue;
    if (!is_free && !keyword[i] && !is_word) {
      bool excluded = false;
      for (uint32_t t : conflict_free)
        if (t != i && !coincident[size_t(i) * n + t] && (tc.get(i, t) & steals)) excluded = true;
      if (excluded) continue;
    }
    st.terminals[i] = recover;
  }
  for (uint32_t e = 0; e < g.externals.size(); e++)
    if (!g.externals[e].internal) st.terminals[table.space.tokens + e] = recover;
  st.terminals[table.space.end()] = recover;
  for (Symbol extra : g.extra_symbols) {
    ParseEntry e;
    e.actions.push_back(ParseAction{ParseAction::ShiftExtra});
    st.terminals[table.space.of(extra)] = e;
  }
}

void minimize_parse_table(ParseTable& table, const MinimizeInput& in) {
  Merger m{table, in, std::vector<bool>(table.space.tokens, false)};
  for (uint32_t k : in.keywords) m.is_keyword[k] = true;
  m.remove_unit_reductions();
  m.fold_partial_unit_reductions();
  m.merge();
  m.remove_unreachable_and_sort();
  m.mark_reusable();
}

}  // namespace vesk::grammarc
