// The LR(1) parse table: item sets with lookaheads, shift/reduce/goto actions, conflict
// resolution by precedence and associativity, declared conflicts kept for the runtime to
// fork on, and repetitions marked so the runtime can balance them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <unordered_map>

#include "tools/grammarc/parse_builder.h"

namespace vesk::grammarc {

// --- Bits -------------------------------------------------------------------------------

bool Bits::set(uint32_t i) {
  // Returns true only when the bit was clear before, so callers can use the result as a "something
  // changed" signal in their fixed-point loops.
  uint64_t m = uint64_t(1) << (i % 64);
  uint64_t& w = words[i / 64];
  if (w & m) return false;
  w |= m;
  return true;
}

// Unites o into this set and tells whether a bit was added. The loop runs over this set's words,
// so o must be at least as wide; sets built with width_ satisfy that.
bool Bits::merge(const Bits& o) {
  bool changed = false;
  for (size_t i = 0; i < words.size(); i++) {
    uint64_t n = words[i] | o.words[i];
    changed |= n != words[i];
    words[i] = n;
  }
  return changed;
}

// Gives the set bits in ascending order: x &= x - 1 clears the lowest set bit on each round. With
// word 0 = 0b1010 and word 1 = 0b1 the result is 1, 3, 64.
std::vector<uint32_t> Bits::list() const {
  std::vector<uint32_t> out;
  for (size_t w = 0; w < words.size(); w++)
    for (uint64_t x = words[w]; x; x &= x - 1) out.push_back(uint32_t(w * 64 + size_t(__builtin_ctzll(x))));
  return out;
}

// --- Grammar analysis -------------------------------------------------------------------

ParseBuilder::ParseBuilder(const PreparedGrammar& g) : g_(g) {
  table.space.tokens = uint32_t(g.tokens.size());
  table.space.externals = uint32_t(g.externals.size());
  // The width can be read only once both token counts are in place, because each bit set is sized
  // by it and indexed through table.space.
  width_ = table.space.size();
  // The augmented production has the single step "variable 0", which makes variable 0 the start
  // rule of the grammar.
  ProductionStep start;
  start.symbol = Symbol::non_terminal(0);
  augmented_.steps.push_back(start);
  uint32_t nv = uint32_t(g.variables.size());
  first_.assign(nv, Bits(width_));
  nullable_.assign(nv, false);
  // Computes FIRST sets and nullability together, repeating until a full pass adds nothing, since
  // rules may refer to each other in any order. A production without steps leaves all_nullable
  // true and so makes its variable nullable.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t v = 0; v < nv; v++) {
      for (const Production& p : g.variables[v].productions) {
        bool all_nullable = true;
        for (const ProductionStep& s : p.steps) {
          if (s.symbol.is_non_terminal()) {
            // The FIRST set of a later step counts only while every step before it is nullable,
            // hence the break at the first step that is not.
            changed |= first_[v].merge(first_[s.symbol.index]);
            if (!nullable_[s.symbol.index]) { all_nullable = false; break; }
          } else {
            changed |= first_[v].set(table.space.of(s.symbol));
            all_nullable = false;
            break;
          }
        }
        if (all_nullable && !nullable_[v]) nullable_[v] = true, changed = true;
      }
    }
  }
  // Closure additions: for each non-terminal, every rule reachable at the left edge with
  // the lookaheads it always gets and whether it also inherits the caller's.
  additions_.resize(nv);
  // For each n, a worklist finds the variables that can stand at its left edge. With A -> B x and
  // B -> C, the entry of A gives B the lookahead x, and C gets x too because nothing follows it in
  // B. With A -> B instead, B inherits the lookaheads of whoever called A.
  for (uint32_t n = 0; n < nv; n++) {
    std::map<uint32_t, std::pair<Bits, bool>> res;
    // n itself starts with no lookaheads of its own and only passes on the caller's.
    res.emplace(n, std::make_pair(Bits(width_), true));
    std::vector<uint32_t> work{n};
    while (!work.empty()) {
      uint32_t m = work.back();
      work.pop_back();
      for (const Production& p : g.variables[m].productions) {
        if (p.steps.empty() || !p.steps[0].symbol.is_non_terminal()) continue;
        uint32_t k = p.steps[0].symbol.index;
        Bits la(width_);
        bool rest_nullable = first_of(p, 1, la);
        auto [it, inserted] = res.emplace(k, std::make_pair(Bits(width_), false));
        bool changed = inserted;
        // This reference survives the emplace above and later ones, because inserting into a
        // std::map does not move its elements.
        auto& mine = res.at(m);
        // If everything after k can be empty, whatever may follow m may also follow k, both the
        // fixed lookaheads and the inheritance from the caller.
        if (rest_nullable) {
          la.merge(mine.first);
          if (mine.second && !it->second.second) it->second.second = true, changed = true;
        }
        // A variable goes back on the worklist whenever its entry grew, so that its own left edge
        // sees the new lookaheads. Entries only ever grow, so left recursion such as n -> n x also
        // comes to an end.
        changed |= it->second.first.merge(la);
        if (changed) work.push_back(k);
      }
    }
    for (auto& [m, v] : res) additions_[n].push_back({m, std::move(v.first), v.second});
  }
}

// Adds to out the terminals that can begin the steps from `from` on, without clearing it first.
// True means the whole rest can be empty, which includes `from` being past the last step; the
// caller must then add what follows the production.
bool ParseBuilder::first_of(const Production& p, size_t from, Bits& out) const {
  for (size_t i = from; i < p.steps.size(); i++) {
    Symbol s = p.steps[i].symbol;
    if (!s.is_non_terminal()) {
      out.set(table.space.of(s));
      return false;
    }
    out.merge(first_[s.index]);
    if (!nullable_[s.index]) return false;
  }
  return true;
}

// Looks only at FIRST, so a nullable non-terminal does not count as starting with a terminal that
// merely follows it.
bool ParseBuilder::symbol_can_start(Symbol s, uint32_t terminal) const {
  if (s.is_non_terminal()) return first_[s.index].test(terminal);
  return table.space.of(s) == terminal;
}

const Production& ParseBuilder::production(const Item& it) const {
  // kAugmented is no index into g_.variables and has to be caught before the lookup.
  if (it.var == kAugmented) return augmented_;
  return g_.variables[it.var].productions[it.prod];
}

// --- Item sets --------------------------------------------------------------------------

ItemSet ParseBuilder::closure(const ItemSet& kernel) const {
  // The map unites items reached by several routes and yields them in item order, which ItemSet
  // requires.
  std::map<Item, Bits> items;
  // emplace keeps the first lookahead set for an item, so the kernel must not list an item twice.
  // add_state merges duplicates before it calls this.
  for (const auto& [item, la] : kernel) items.emplace(item, la);
  // One pass over the kernel is enough, because additions_ already holds everything reachable at
  // the left edge of each non-terminal.
  for (const auto& [item, la] : kernel) {
    const Production& p = production(item);
    if (item.step >= p.steps.size() || !p.steps[item.step].symbol.is_non_terminal()) continue;
    uint32_t n = p.steps[item.step].symbol.index;
    Bits follow(width_);
    // For A -> a • B c with lookahead d, the rules of B get c. For A -> a • B they get d, as
    // nothing stands between B and the end of A.
    if (first_of(p, item.step + 1, follow)) follow.merge(la);
    for (const Addition& a : additions_[n]) {
      Bits l = a.spontaneous;
      if (a.propagates) l.merge(follow);
      for (uint32_t pi = 0; pi < g_.variables[a.var].productions.size(); pi++) {
        auto [it, inserted] = items.emplace(Item{a.var, pi, 0}, l);
        if (!inserted) it->second.merge(l);
      }
    }
  }
  return ItemSet(items.begin(), items.end());
}

// Items that differ only in the symbols already matched behave alike (same reduction,
// same production id, same precedence), so they are one item: `_value -> number •` and
// `_value -> object •` lead to one state. Matched symbols still count where a hidden child
// passes fields up, since the production id then depends on them.
Item ParseBuilder::canonical(const Item& item) {
  if (item.var == kAugmented) return item;
  // The answer for an item is remembered, so it keeps the same representative for the whole build.
  auto it = canonical_.find(item);
  if (it != canonical_.end()) return it->second;
  const Production& p = production(item);
  // Serialises the attributes of a step that matter to the table. If steps gain another attribute
  // that affects actions, it has to go in here, or items differing only in it would be merged.
  auto step_key = [](const ProductionStep& s, bool with_symbol) {
    std::string k = with_symbol ? std::to_string(int(s.symbol.kind)) + "." + std::to_string(s.symbol.index) : "";
    k += "|" + std::to_string(int(s.prec.kind)) + "," + std::to_string(s.prec.value) + "," + s.prec.name + "," +
         std::to_string(int(s.assoc)) + "|" + (s.has_alias ? (s.alias_named ? "n" : "a") + s.alias : "") + "|" + s.field +
         "|" + std::to_string(s.reserved_set);
    return k + ";";
  };
  // Set when a matched step is an unaliased hidden or auxiliary child with fields. The symbols of
  // all matched steps then enter the key. This reads variable_fields_, so compute_variable_fields
  // must have run.
  bool inherited = false;
  for (uint32_t i = 0; i < item.step; i++) {
    Symbol s = p.steps[i].symbol;
    if (s.is_non_terminal() && !p.steps[i].has_alias && !variable_fields_[s.index].empty()) {
      VariableKind k = g_.variables[s.index].kind;
      if (k == VariableKind::Hidden || k == VariableKind::Auxiliary) inherited = true;
    }
  }
  std::string key = std::to_string(item.var) + ":" + std::to_string(item.step) + ":" + std::to_string(p.dynamic_prec) +
                    ":" + std::to_string(p.steps.size()) + ":";
  // Of the matched steps only the last one contributes precedence and associativity, because
  // conflicts are judged by the step just before the dot.
  if (item.step > 0) key += step_key(p.steps[item.step - 1], false);
  key += "/";
  // Aliases and fields of matched steps count by position, since production_id records them that
  // way.
  for (uint32_t i = 0; i < item.step; i++) {
    const ProductionStep& s = p.steps[i];
    key += (s.has_alias ? (s.alias_named ? "n" : "a") + s.alias : "") + "|" + s.field + "|";
    if (inherited) key += std::to_string(int(s.symbol.kind)) + "." + std::to_string(s.symbol.index);
    key += ";";
  }
  key += "/";
  // The steps still to come are keyed with their symbols, because these decide which successor
  // states exist.
  for (uint32_t i = item.step; i < p.steps.size(); i++) key += step_key(p.steps[i], true);
  // The first item seen with a given key stands for all later ones with that key.
  auto [kit, inserted] = canonical_by_key_.emplace(key, item);
  canonical_.emplace(item, kit->second);
  return kit->second;
}

// Returns the state for a kernel, creating and queueing it if it is new. Creation appends to
// table.states and item_sets, so references and iterators into either must not be used after a
// call.
uint32_t ParseBuilder::add_state(ItemSet kernel) {
  // Canonical items may coincide: merge their lookaheads.
  for (auto& e : kernel) e.first = canonical(e.first);
  // Replacing items by their representatives can upset the order, and both the merge below and the
  // lookup in state_ids_ depend on it.
  std::sort(kernel.begin(), kernel.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ItemSet merged;
  for (auto& e : kernel) {
    if (!merged.empty() && merged.back().first == e.first) merged.back().second.merge(e.second);
    else merged.push_back(std::move(e));
  }
  kernel = std::move(merged);
  // The key includes the lookaheads, so two kernels with equal items but different lookaheads
  // become two states.
  auto it = state_ids_.find(kernel);
  if (it != state_ids_.end()) return it->second;
  uint32_t id = uint32_t(table.states.size());
  table.states.emplace_back();
  std::vector<Item> core;
  for (const auto& e : kernel) core.push_back(e.first);
  // The core is the kernel without its lookaheads. States that differ only in lookaheads get the
  // same core number.
  auto [cit, inserted] = core_ids_.emplace(std::move(core), uint32_t(core_ids_.size()));
  table.states[id].core = cit->second;
  state_ids_.emplace(kernel, id);
  // item_sets grows in step with table.states, so one id indexes both.
  item_sets.push_back(closure(kernel));
  queue_.push_back(id);
  return id;
}

// Finds or creates the alias and field record of a production; the id is its index in
// table.productions. Productions with equal records share an id, whatever rule they belong to.
uint32_t ParseBuilder::production_id(const Item& item) {
  const Production& p = production(item);
  ProductionInfo info;
  for (uint32_t i = 0; i < p.steps.size(); i++) {
    const ProductionStep& s = p.steps[i];
    info.aliases.push_back(s.has_alias ? s.alias : "");
    info.alias_named.push_back(s.has_alias && s.alias_named);
    // The triple is field name, child position and whether the field is inherited from inside that
    // child.
    if (!s.field.empty()) info.fields.emplace_back(s.field, i, false);
    if (s.symbol.is_non_terminal() && !s.has_alias) {
      const SyntaxVariable& child = g_.variables[s.symbol.index];
      bool visible = child.kind == VariableKind::Named || child.kind == VariableKind::Anonymous;
      bool supertype = std::find(g_.supertypes.begin(), g_.supertypes.end(), s.symbol) != g_.supertypes.end();
      if (!visible && !supertype)
        for (const std::string& f : variable_fields_[s.symbol.index]) info.fields.emplace_back(f, i, true);
    }
  }
  // Trailing steps without an alias are cut off, so length alone does not separate records: {"",
  // "x", ""} becomes {"", "x"}. A production with neither aliases nor fields ends up empty and
  // matches id 0.
  while (!info.aliases.empty() && info.aliases.back().empty()) {
    info.aliases.pop_back();
    info.alias_named.pop_back();
  }
  // A fixed order by name, then position, makes equal records compare equal.
  std::sort(info.fields.begin(), info.fields.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  for (uint32_t i = 0; i < table.productions.size(); i++)
    if (table.productions[i] == info) return i;
  table.productions.push_back(std::move(info));
  return uint32_t(table.productions.size() - 1);
}

// Collects for each variable the fields set on its own steps plus those of its hidden children,
// repeating until stable because such children can be nested or recursive.
void ParseBuilder::compute_variable_fields() {
  uint32_t nv = uint32_t(g_.variables.size());
  variable_fields_.assign(nv, {});
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t v = 0; v < nv; v++) {
      for (const Production& p : g_.variables[v].productions) {
        for (const ProductionStep& s : p.steps) {
          if (!s.field.empty()) changed |= variable_fields_[v].insert(s.field).second;
          // An aliased child does not pass its fields up. The inner loop walks a copy of the
          // child's set, since in a recursive rule the child may be v itself.
          if (s.symbol.is_non_terminal() && !s.has_alias) {
            const SyntaxVariable& child = g_.variables[s.symbol.index];
            if (child.kind == VariableKind::Hidden || child.kind == VariableKind::Auxiliary)
              for (const std::string& f : std::set<std::string>(variable_fields_[s.symbol.index]))
                changed |= variable_fields_[v].insert(f).second;
          }
        }
      }
    }
  }
}

// --- Precedence ---------------------------------------------------------------------------

int ParseBuilder::compare_precedence(const Precedence& left, const std::vector<uint32_t>& left_vars,
                                     const Precedence& right, const std::vector<uint32_t>& right_vars) const {
  // A missing precedence counts as the integer 0.
  auto as_int = [](const Precedence& p) { return p.kind == Precedence::Integer ? p.value : 0; };
  bool left_int = left.kind != Precedence::Name, right_int = right.kind != Precedence::Name;
  // Numbers decide as soon as one of them is non-zero: none against 1 gives -1. Two equal non-zero
  // numbers return 0 here without a look at the lists. Only two zeros, or a name on either side,
  // go on to the declared orders.
  if (left_int && right_int && (as_int(left) != 0 || as_int(right) != 0))
    return as_int(left) < as_int(right) ? -1 : as_int(left) > as_int(right) ? 1 : 0;
  // A symbol entry matches through the rules involved, any other entry through the precedence's
  // own name.
  auto matches = [&](const PrecedenceEntry& e, const Precedence& p, const std::vector<uint32_t>& vars) {
    if (!e.is_symbol) return p.kind == Precedence::Name && p.name == e.name;
    for (uint32_t v : vars)
      if (v != kAugmented && g_.variables[v].name == e.name) return true;
    return false;
  };
  // Lists run from highest to lowest. With [mul, add], left add and right mul, the right side is
  // seen first and the result is -1. The flags restart for each list, so entries of different
  // lists are not ranked against each other.
  for (const auto& list : g_.precedences) {
    bool saw_left = false, saw_right = false;
    for (const PrecedenceEntry& e : list) {
      bool ml = matches(e, left, left_vars), mr = matches(e, right, right_vars);
      if (ml) {
        saw_left = true;
        if (saw_right) return -1;
      } else if (mr) {
        saw_right = true;
        if (saw_left) return 1;
      }
    }
  }
  return 0;
}

// --- Building -----------------------------------------------------------------------------

std::string ParseBuilder::symbol_name(Symbol s) const {
  switch (s.kind) {
    case SymbolKind::End: return "end";
    case SymbolKind::Terminal: {
      const LexicalVariable& t = g_.tokens[s.index];
      return t.kind == VariableKind::Anonymous ? "'" + t.name + "'" : t.name;
    }
    case SymbolKind::External: return g_.externals[s.index].name;
    case SymbolKind::NonTerminal: return g_.variables[s.index].name;
  }
  return "?";
}

// Renders an item for messages and debug output, with the dot before the next step or at the end,
// as in sum -> sum • '+' sum.
std::string ParseBuilder::item_text(const Item& item) const {
  const Production& p = production(item);
  std::string out = item.var == kAugmented ? "(start)" : g_.variables[item.var].name;
  out += " ->";
  for (size_t i = 0; i < p.steps.size(); i++) {
    if (i == item.step) out += " •";
    out += " " + symbol_name(p.steps[i].symbol);
  }
  if (item.step == p.steps.size()) out += " •";
  return out;
}

void ParseBuilder::build() {
  // Must come first: canonical and production_id both read the fields, and add_state below already
  // calls canonical.
  compute_variable_fields();
  table.productions.emplace_back();  // id 0: no aliases, no fields
  table.states.emplace_back();       // state 0: error recovery, filled in later
  // Keeps item_sets aligned with table.states. The empty core takes number 0 for the same state.
  item_sets.emplace_back();
  core_ids_.emplace(std::vector<Item>{}, 0);
  Bits end(width_);
  end.set(table.space.end());
  // The start state becomes id 1, with end of input as its only lookahead.
  add_state(ItemSet{{Item{kAugmented, 0, 0}, end}});
  // add_actions queues the states it discovers. The loop ends because there are finitely many
  // kernels and add_state queues each only once.
  while (!queue_.empty()) {
    uint32_t id = queue_.front();
    queue_.pop_front();
    add_actions(id);
  }
  if (getenv("GRAMMARC_DEBUG")) {
    for (const auto& [kernel, id] : state_ids_) {
      fprintf(stderr, "state %u core %u:", id, table.states[id].core);
      for (const auto& [item, la] : kernel) fprintf(stderr, "  [%s]", item_text(item).c_str());
      fprintf(stderr, "\n");
    }
  }
}

void ParseBuilder::add_actions(uint32_t state_id) {
  // A copy is needed, because add_state appends to item_sets while these items are still in use.
  const ItemSet items = item_sets[state_id];
  std::map<uint32_t, ItemSet> terminal_successors;
  std::map<uint32_t, ItemSet> nt_successors;
  // Describes the reductions that currently share the best precedence for one lookahead: their
  // rules and the associativities seen among them.
  struct ReductionInfo {
    Precedence prec;
    std::vector<uint32_t> vars;
    bool left = false, right = false, none = false;
  };
  std::map<uint32_t, ReductionInfo> reductions;
  ParseState& state = table.states[state_id];
  std::set<uint32_t> reserved;
  bool first_reserved = true;
  for (const auto& [item, la] : items) {
    const Production& p = production(item);
    if (item.step < p.steps.size()) {
      Symbol s = p.steps[item.step].symbol;
      // Where the word token may come, the words of the position's context are reserved.
      // A word reserved in one position but not another stays usable: the sets intersect.
      if (g_.word_token && s == *g_.word_token && !g_.reserved_sets.empty()) {
        // Set numbers start at 1. A step with 0 names no set and falls back to set 1, which is
        // reserved_sets[0].
        uint32_t ctx = p.steps[item.step].reserved_set ? p.steps[item.step].reserved_set : 1;
        std::set<uint32_t> words;
        for (Symbol w : g_.reserved_sets[ctx - 1]) words.insert(w.index);
        if (first_reserved) {
          reserved = std::move(words);
          first_reserved = false;
        } else {
          std::erase_if(reserved, [&](uint32_t w) { return !words.count(w); });
        }
      }
      Item next{item.var, item.prod, item.step + 1};
      auto& succ = s.is_non_terminal() ? nt_successors[s.index] : terminal_successors[table.space.of(s)];
      succ.emplace_back(next, la);
      continue;
    }
    ParseAction action;
    if (item.var == kAugmented) {
      action.kind = ParseAction::Accept;
    } else {
      action.kind = ParseAction::Reduce;
      action.symbol = item.var;
      action.child_count = uint32_t(p.steps.size());
      action.dynamic_prec = p.dynamic_prec;
      action.production_id = production_id(item);
    }
    // A reduction takes precedence and associativity from its last step; an empty production has
    // neither.
    Precedence prec = p.steps.empty() ? Precedence{} : p.steps.back().prec;
    Assoc assoc = p.steps.empty() ? Assoc::None : p.steps.back().assoc;
    for (uint32_t t : la.list()) {
      ParseEntry& entry = state.terminals[t];
      ReductionInfo& info = reductions[t];
      if (entry.actions.empty()) {
        entry.actions.push_back(action);
      } else {
        // Reductions competing for a lookahead are settled here, before any shift is considered. A
        // higher one replaces those kept so far, an equal one joins them, a lower one is skipped.
        int cmp = compare_precedence(prec, {item.var}, info.prec, info.vars);
        if (cmp > 0) {
          entry.actions = {action};
          // Forgets the rules and associativities of the beaten reductions, so that they no longer
          // weigh in against a shift.
          info = ReductionInfo{};
        } else if (cmp == 0) {
          // Different items can lead to an identical action, which must be listed only once or it
          // would look like a conflict.
          if (std::find(entry.actions.begin(), entry.actions.end(), action) == entry.actions.end())
            entry.actions.push_back(action);
        } else {
          continue;
        }
      }
      info.prec = prec;
      if (std::find(info.vars.begin(), info.vars.end(), item.var) == info.vars.end()) info.vars.push_back(item.var);
      (assoc == Assoc::Left ? info.left : assoc == Assoc::Right ? info.right : info.none) = true;
    }
  }
  std::vector<uint32_t> conflicted;
  state.reserved_words.assign(reserved.begin(), reserved.end());
  for (auto& [t, kernel] : terminal_successors) {
    std::sort(kernel.begin(), kernel.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    uint32_t next = add_state(kernel);
    // Looked up afresh because add_state may have moved the states; `state` from above must not be
    // used from here on.
    ParseEntry& entry = table.states[state_id].terminals[t];
    ParseAction shift;
    shift.kind = ParseAction::Shift;
    shift.state = next;
    // The shift goes after all reductions. handle_conflict relies on this when it tests and
    // removes the last action.
    entry.actions.push_back(shift);
    following_[t].push_back(next);
  }
  for (auto& [v, kernel] : nt_successors) {
    std::sort(kernel.begin(), kernel.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    uint32_t next = add_state(kernel);
    table.states[state_id].non_terminals[v] = next;
  }
  ParseState& st = table.states[state_id];
  // An extra is shifted only where its token has no other action, so extras never cause a
  // conflict.
  for (Symbol extra : g_.extra_symbols) {
    uint32_t t = table.space.of(extra);
    if (!st.terminals.count(t)) st.terminals[t].actions.push_back(ParseAction{ParseAction::ShiftExtra});
  }
  for (auto& [t, entry] : st.terminals)
    if (entry.actions.size() > 1) conflicted.push_back(t);
  for (uint32_t t : conflicted) {
    const ReductionInfo& info = reductions[t];
    handle_conflict(state_id, items, t, info.prec, info.vars, info.left, info.right, info.none);
  }
}

void ParseBuilder::handle_conflict(uint32_t state_id, const ItemSet& items, uint32_t lookahead,
                                   const Precedence& reduce_prec, const std::vector<uint32_t>& reduce_vars,
                                   bool has_left, bool has_right, bool has_none) {
  ParseEntry& entry = table.states[state_id].terminals[lookahead];
  std::vector<std::pair<Precedence, uint32_t>> shift_precs;
  std::vector<Item> conflicting;
  // Gathers the items that want to shift or reduce on this lookahead. Shift items at step 0 are
  // left out, as they have no matched step to take a precedence from; the kernel item that brought
  // them in is found through the FIRST set of its next symbol.
  for (const auto& [item, la] : items) {
    const Production& p = production(item);
    if (item.step < p.steps.size()) {
      if (item.step > 0 && symbol_can_start(p.steps[item.step].symbol, lookahead)) {
        if (item.var != kAugmented) conflicting.push_back(item);
        shift_precs.emplace_back(p.steps[item.step - 1].prec, item.var);
      }
    } else if (la.test(lookahead)) {
      if (item.var != kAugmented) conflicting.push_back(item);
    }
  }
  if (entry.actions.back().kind == ParseAction::Shift) {
    // Repetition: all items belong to one auxiliary rule. Keep both, mark the shift.
    if (!conflicting.empty()) {
      // Typical is a repetition v -> v v, where v -> v v • can reduce while v -> v • v can go on.
      // This needs no declared conflict.
      uint32_t v = conflicting[0].var;
      bool all_same = std::all_of(conflicting.begin(), conflicting.end(), [&](const Item& i) { return i.var == v; });
      if (all_same && g_.variables[v].is_auxiliary) {
        entry.actions.back().repetition = true;
        return;
      }
    }
    // Compares each shift item with the winning reductions. If some rank higher and others lower,
    // neither side is dropped and the conflict has to be a declared one.
    bool shift_more = false, shift_less = false;
    for (const auto& [prec, var] : shift_precs) {
      int cmp = compare_precedence(prec, {var}, reduce_prec, reduce_vars);
      if (cmp > 0) shift_more = true;
      if (cmp < 0) shift_less = true;
    }
    auto drop_shift_items = [&] {
      std::erase_if(conflicting, [&](const Item& i) { return i.step < production(i).steps.size(); });
    };
    if (shift_more && !shift_less) {
      // The shift wins, so everything before the last action goes.
      entry.actions.erase(entry.actions.begin(), entry.actions.end() - 1);
    } else if (shift_less && !shift_more) {
      // The reductions win. Several may remain, and the shift items are dropped so that the check
      // below concerns only the rules still competing.
      entry.actions.pop_back();
      drop_shift_items();
    } else if (!shift_less && !shift_more) {
      // On a tie associativity decides, but only if all the tied reductions agree. For a - b • -
      // c, left reduces a - b first and right shifts the second minus. A mix, or a reduction
      // without associativity, leaves the conflict open.
      if (has_left && !has_none && !has_right) {
        entry.actions.pop_back();
        drop_shift_items();
      } else if (has_right && !has_none && !has_left) {
        entry.actions.erase(entry.actions.begin(), entry.actions.end() - 1);
      }
    }
  }
  if (entry.actions.size() <= 1) return;

  // The rules involved; an auxiliary rule counts as any of the rules it came from.
  std::set<uint32_t> plain;
  std::vector<const std::set<uint32_t>*> aux;
  for (const Item& i : conflicting) {
    const SyntaxVariable& v = g_.variables[i.var];
    if (v.is_auxiliary && !v.parents.empty()) aux.push_back(&v.parents);
    else plain.insert(i.var);
  }
  // A declaration must fit exactly. With rule A and an auxiliary rule from B or C, [A, B] is
  // accepted because the covered set is {A, B}. [A, B, D] is not, since D takes no part. On a
  // match every action stays in the entry.
  for (const auto& expected : g_.expected_conflicts) {
    std::set<uint32_t> allowed;
    for (Symbol s : expected)
      if (s.is_non_terminal()) allowed.insert(s.index);
    bool ok = std::all_of(plain.begin(), plain.end(), [&](uint32_t v) { return allowed.count(v); });
    std::set<uint32_t> covered = plain;
    for (const auto* parents : aux) {
      bool any = false;
      for (uint32_t p : *parents)
        if (allowed.count(p)) any = true, covered.insert(p);
      ok = ok && any;
    }
    if (ok && covered == allowed) return;
  }

  std::ostringstream msg;
  msg << "unresolved conflict for lookahead " << symbol_name(table.space.symbol(lookahead)) << "\n";
  msg << "  competing items:\n";
  // Sorted and without repeats, so the message lists each item once in a stable order.
  std::sort(conflicting.begin(), conflicting.end());
  conflicting.erase(std::unique(conflicting.begin(), conflicting.end()), conflicting.end());
  for (const Item& i : conflicting) {
    const Production& p = production(i);
    msg << "    " << item_text(i);
    if (i.step == p.steps.size()) {
      msg << "   (reduce " << g_.variables[i.var].name;
      if (!p.steps.empty() && !p.steps.back().prec.is_none()) {
        const Precedence& pr = p.steps.back().prec;
        msg << ", precedence " << (pr.kind == Precedence::Integer ? std::to_string(pr.value) : pr.name);
      }
      msg << ")";
    } else {
      msg << "   (shift)";
    }
    msg << "\n";
  }
  // Auxiliary rules are replaced by their parents, as in the check above, so the suggested
  // declaration names rules that the check would accept.
  std::set<std::string> names;
  for (const Item& i : conflicting) {
    const SyntaxVariable& v = g_.variables[i.var];
    if (v.is_auxiliary && !v.parents.empty()) {
      for (uint32_t p : v.parents) names.insert(g_.variables[p].name);
    } else {
      names.insert(v.name);
    }
  }
  msg << "  possible resolutions:\n"
      << "    - give the competing rules a precedence (prec, prec.left, prec.right) so one wins\n"
      << "    - or declare the conflict so the parser explores both: conflicts: $ => [[";
  bool first = true;
  for (const std::string& n : names) msg << (first ? "" : ", ") << "$." << n, first = false;
  msg << "]]";
  // The first conflict that cannot be resolved ends the build, leaving the table incomplete.
  throw GrammarError(msg.str());
}

}  // namespace vesk::grammarc
