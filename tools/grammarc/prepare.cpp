// Preparing a grammar for table construction: rule names become symbols, every token
// (strings, patterns, token(...)) moves into the lexical grammar, repeats become auxiliary
// left-recursive rules, rules are flattened into productions and inline rules substituted.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "tools/grammarc/grammar.h"

namespace vesk::grammarc {
namespace {

// Runs a grammar through a fixed chain of passes, driven by `prepare_grammar`, each rewriting the
// rule trees left by the one before. Up to flattening, a rule is a `Variable`, and its position in
// the vector is its non-terminal index, so a pass that drops or appends variables must keep
// symbols and positions in step. `TokenExtractor` and `RepeatExpander` are the stateful passes:
// they remember the rules they have seen by `rule_key`, so equal tokens and equal repeats are
// shared across the grammar. `extract_choices` and `Flattener` then turn each tree into linear
// productions, on which inlining and alias defaults work. Bad input ends in a `GrammarError`.
struct Variable {
  std::string name;
  VariableKind kind;
  Rule rule;
};

// --- Interning --------------------------------------------------------------------------

void intern_rule(Rule& rule, const std::unordered_map<std::string, Symbol>& names) {
  if (rule.kind == RuleKind::Symbol && !rule.interned) {
    auto it = names.find(rule.text);
    if (it == names.end()) throw GrammarError("undefined symbol '" + rule.text + "'");
    rule.symbol = it->second;
    rule.interned = true;
  }
  for (Rule& m : rule.members) intern_rule(m, names);
}

// --- Token extraction -------------------------------------------------------------------

struct TokenExtractor {
  // `tokens`, `keys` and `usage` run in parallel: entry i describes terminal i. Entries are
  // appended and never removed or reordered, because symbols already handed out hold these
  // positions.
  std::vector<LexicalVariable> tokens;
  std::vector<std::string> keys;
  // How many places refer to each token; a count of 1 is what later lets a rule take the token
  // over.
  std::vector<int> usage;
  std::string current_name;
  int current_count = 0;

  // Ranks literal strings above patterns, and immediate tokens above plain ones of the same sort:
  // a pattern gives 0, an immediate pattern 1, a string 2, an immediate string 2 + 1 = 3. Metadata
  // that is not immediate passes its content's value through.
  static int implicit_precedence(const Rule& r) {
    if (r.kind == RuleKind::String) return 2;
    if (r.kind == RuleKind::Metadata) return implicit_precedence(r.content()) + (r.is_immediate ? 1 : 0);
    return 0;
  }

  // Returns the terminal for a rule, creating it on first sight. A repeat sighting only raises the
  // usage count, so name and kind come from the first occurrence. `string_value` is null for
  // anything but a string or a token directly around one.
  Symbol extract(const Rule& rule, const std::string* string_value) {
    std::string key = rule_key(rule);
    for (size_t i = 0; i < keys.size(); i++) {
      if (keys[i] == key) {
        usage[i]++;
        return Symbol::terminal(uint32_t(i));
      }
    }
    LexicalVariable v;
    if (string_value) {
      v.name = *string_value;
      v.kind = VariableKind::Anonymous;
    } else {
      // The counter moves only when a token is created: two new patterns in rule `number` become
      // `number_token1` and `number_token2`, while a pattern already known from another rule uses
      // up no number.
      v.name = current_name + "_token" + std::to_string(++current_count);
      v.kind = VariableKind::Auxiliary;
    }
    v.rule = rule;
    v.implicit_precedence = implicit_precedence(rule);
    v.is_immediate = rule.kind == RuleKind::Metadata && rule.is_immediate;
    tokens.push_back(std::move(v));
    keys.push_back(key);
    usage.push_back(1);
    return Symbol::terminal(uint32_t(tokens.size() - 1));
  }

  // Replaces each token in the tree by its terminal symbol. The walk stops at a token, so strings
  // and patterns inside token(...) stay part of that one token.
  void walk(Rule& rule) {
    switch (rule.kind) {
      case RuleKind::String: {
        std::string value = rule.text;
        rule = Rule::sym(extract(rule, &value));
        return;
      }
      case RuleKind::Pattern:
        rule = Rule::sym(extract(rule, nullptr));
        return;
      case RuleKind::Metadata:
        if (rule.is_token) {
          // The copy with `is_token` cleared shows whether the wrapper carries anything else. If
          // it does not, the bare content is extracted, so token("if") and a plain "if" share one
          // terminal; otherwise the wrapper goes along, since its precedence or immediacy matters
          // to the lexer.
          Rule params = rule;
          params.is_token = false;
          const Rule& inner = rule.content();
          std::string value;
          const std::string* sv = nullptr;
          if (inner.kind == RuleKind::String) {
            value = inner.text;
            sv = &value;
          }
          Rule to_extract = params.metadata_is_default() ? inner : rule;
          rule = Rule::sym(extract(to_extract, sv));
          return;
        }
        break;
      default: break;
    }
    for (Rule& m : rule.members) walk(m);
  }
};

void replace_symbols(Rule& rule, const std::function<Symbol(Symbol)>& map) {
  if (rule.kind == RuleKind::Symbol && rule.interned) rule.symbol = map(rule.symbol);
  for (Rule& m : rule.members) replace_symbols(m, map);
}

// --- Repeat expansion -------------------------------------------------------------------

struct RepeatExpander {
  std::vector<Variable>& variables;
  // Entry k belongs to variable `first_aux + k` and holds the rules whose bodies use that repeat.
  std::vector<std::set<uint32_t>>& parents;     // per auxiliary variable
  std::map<std::string, uint32_t> by_key;
  size_t first_aux;
  uint32_t current = 0;
  int count = 0;

  // Works from the inside out: members are expanded first, so the key of an outer repeat already
  // contains the symbols of its inner ones. A repeat1(x) first met in rule `list` becomes
  // `list_repeat1`, defined as list_repeat1 list_repeat1 | x, and the symbol takes its place.
  Rule expand(const Rule& rule) {
    Rule out = rule;
    for (Rule& m : out.members) m = expand(m);
    if (out.kind != RuleKind::Repeat1) return out;
    std::string key = rule_key(out.content());
    auto it = by_key.find(key);
    // Equal content anywhere in the grammar reuses the first auxiliary variable, which keeps the
    // name of the rule that created it; the current rule is just added to its parents.
    if (it != by_key.end()) {
      parents[it->second - first_aux].insert(current);
      return Rule::sym(Symbol::non_terminal(it->second));
    }
    // The index is taken before the push because the new rule refers to itself. Indices also
    // survive the growth of `variables`, which references to its elements may not.
    uint32_t index = uint32_t(variables.size());
    Variable aux;
    aux.name = variables[current].name + "_repeat" + std::to_string(++count);
    aux.kind = VariableKind::Auxiliary;
    Rule self = Rule::sym(Symbol::non_terminal(index));
    aux.rule = Rule::choice({Rule::seq({self, self}), out.content()});
    variables.push_back(std::move(aux));
    parents.push_back({current});
    by_key.emplace(key, index);
    return self;
  }
};

// --- Flattening -------------------------------------------------------------------------

std::vector<Rule> extract_choices(const Rule& rule) {
  switch (rule.kind) {
    case RuleKind::Seq: {
      // The single blank makes the first round run once per option; that round discards it and
      // starts fresh sequences. An empty sequence therefore comes back as one blank.
      std::vector<Rule> result{Rule::blank()};
      bool first = true;
      for (const Rule& m : rule.members) {
        std::vector<Rule> options = extract_choices(m);
        std::vector<Rule> next;
        for (const Rule& prefix : result) {
          for (const Rule& o : options) {
            if (first) {
              next.push_back(Rule::seq({o}));
            } else {
              Rule s = prefix;
              s.members.push_back(o);
              next.push_back(std::move(s));
            }
          }
        }
        first = false;
        result = std::move(next);
      }
      return result;
    }
    case RuleKind::Choice: {
      std::vector<Rule> result;
      for (const Rule& m : rule.members)
        for (Rule& o : extract_choices(m)) result.push_back(std::move(o));
      return result;
    }
    // The wrapper is copied around each option, so prec(1, choice(a, b)) becomes prec(1, a) and
    // prec(1, b).
    case RuleKind::Metadata:
    case RuleKind::Reserved: {
      std::vector<Rule> result;
      for (Rule& o : extract_choices(rule.content())) {
        Rule r = rule;
        r.members[0] = std::move(o);
        result.push_back(std::move(r));
      }
      return result;
    }
    default: return {rule};
  }
}

// Turns one choice-free rule into a production. Each stack holds the settings of the enclosing
// wrappers, and a step takes the innermost value of each. `alias_stack` points into the rule being
// flattened, which must outlive the call.
struct Flattener {
  Production production;
  std::vector<Precedence> prec_stack;
  std::vector<Assoc> assoc_stack;
  std::vector<const Rule*> alias_stack;
  std::vector<std::string> field_stack;
  std::vector<uint32_t> reserved_stack;
  const std::map<std::string, uint32_t>* contexts = nullptr;

  // Returns whether a step was added, so that a wrapper around a blank does not alter the step
  // before it. `at_end` is true while the rule is the last thing in the production.
  bool apply(const Rule& rule, bool at_end) {
    switch (rule.kind) {
      case RuleKind::Seq: {
        bool result = false;
        for (size_t i = 0; i < rule.members.size(); i++)
          result |= apply(rule.members[i], at_end && i + 1 == rule.members.size());
        return result;
      }
      case RuleKind::Reserved: {
        auto it = contexts->find(rule.text);
        if (it == contexts->end()) throw GrammarError("unknown reserved-word context '" + rule.text + "'");
        reserved_stack.push_back(it->second);
        bool pushed = apply(rule.content(), at_end);
        reserved_stack.pop_back();
        return pushed;
      }
      case RuleKind::Metadata: {
        bool has_prec = !rule.prec.is_none(), has_assoc = rule.assoc != Assoc::None;
        if (has_prec) prec_stack.push_back(rule.prec);
        if (has_assoc) assoc_stack.push_back(rule.assoc);
        if (rule.has_alias) alias_stack.push_back(&rule);
        if (!rule.field.empty()) field_stack.push_back(rule.field);
        // The production keeps the dynamic precedence of greatest magnitude, so -3 wins over 2; on
        // a tie the one met first stays.
        if (std::abs(rule.dynamic_prec) > std::abs(production.dynamic_prec))
          production.dynamic_prec = rule.dynamic_prec;
        bool pushed = apply(rule.content(), at_end);
        if (has_prec) {
          prec_stack.pop_back();
          // A precedence covers the positions between its steps, so the last step inside falls
          // back to the enclosing value unless the production ends there. In seq(prec(1, seq(a,
          // b)), c), a keeps 1 while b returns to none; in prec(1, seq(a, b)) alone, both keep 1.
          // Associativity follows the same rule.
          if (pushed && !at_end) production.steps.back().prec = prec_stack.empty() ? Precedence{} : prec_stack.back();
        }
        if (has_assoc) {
          assoc_stack.pop_back();
          if (pushed && !at_end) production.steps.back().assoc = assoc_stack.empty() ? Assoc::None : assoc_stack.back();
        }
        if (rule.has_alias) alias_stack.pop_back();
        if (!rule.field.empty()) field_stack.pop_back();
        return pushed;
      }
      case RuleKind::Symbol: {
        ProductionStep step;
        step.symbol = rule.symbol;
        if (!prec_stack.empty()) step.prec = prec_stack.back();
        if (!assoc_stack.empty()) step.assoc = assoc_stack.back();
        if (!alias_stack.empty()) {
          step.has_alias = true;
          step.alias = alias_stack.back()->alias;
          step.alias_named = alias_stack.back()->alias_named;
        }
        if (!field_stack.empty()) step.field = field_stack.back();
        if (!reserved_stack.empty()) step.reserved_set = reserved_stack.back();
        production.steps.push_back(std::move(step));
        return true;
      }
      case RuleKind::Blank: return false;
      default: throw GrammarError("unexpected rule in a syntax rule: " + rule_key(rule));
    }
  }
};

std::vector<Production> flatten_rule(const Rule& rule, const std::map<std::string, uint32_t>& contexts) {
  std::vector<Production> result;
  for (const Rule& option : extract_choices(rule)) {
    Flattener f;
    f.contexts = &contexts;
    f.apply(option, true);
    // Different alternatives can flatten to the same steps; one copy is kept, in order of first
    // appearance.
    if (std::find(result.begin(), result.end(), f.production) == result.end())
      result.push_back(std::move(f.production));
  }
  return result;
}

// Substitutes the productions of inline rule `v` wherever it appears.
std::vector<Production> inline_production(const Production& p, const std::vector<SyntaxVariable>& vars,
                                          const std::vector<bool>& is_inline, int depth) {
  // `depth` counts the substitutions along one expansion, nested or side by side: 32 are accepted
  // and the next one throws. This is what stops an inline rule that reaches itself.
  if (depth > 32) throw GrammarError("inline rules refer to each other without end");
  for (size_t i = 0; i < p.steps.size(); i++) {
    const ProductionStep& removed = p.steps[i];
    if (!removed.symbol.is_non_terminal() || !is_inline[removed.symbol.index]) continue;
    std::vector<Production> result;
    // Replaces the first inline step by each production of its rule and recurses for the rest.
    // With _x defined as c | d e, the production a _x b becomes a c b and a d e b; an empty
    // production simply removes the step.
    for (const Production& q : vars[removed.symbol.index].productions) {
      Production n;
      n.dynamic_prec = p.dynamic_prec;
      n.steps.assign(p.steps.begin(), p.steps.begin() + long(i));
      std::vector<ProductionStep> inserted = q.steps;
      for (ProductionStep& s : inserted) {
        // The alias on the replaced step overrides those of the inserted steps, whereas its field
        // fills in only where an inserted step has none.
        if (removed.has_alias) {
          s.has_alias = true;
          s.alias = removed.alias;
          s.alias_named = removed.alias_named;
        }
        if (!removed.field.empty() && s.field.empty()) s.field = removed.field;
      }
      if (!inserted.empty()) {
        // The replaced step's precedence and associativity describe the position after it, so they
        // pass to the last inserted step, and only if that step has none of its own.
        if (inserted.back().prec.is_none()) inserted.back().prec = removed.prec;
        if (inserted.back().assoc == Assoc::None) inserted.back().assoc = removed.assoc;
      }
      n.steps.insert(n.steps.end(), inserted.begin(), inserted.end());
      n.steps.insert(n.steps.end(), p.steps.begin() + long(i) + 1, p.steps.end());
      if (std::abs(q.dynamic_prec) > std::abs(n.dynamic_prec)) n.dynamic_prec = q.dynamic_prec;
      for (Production& e : inline_production(n, vars, is_inline, depth + 1))
        if (std::find(result.begin(), result.end(), e) == result.end()) result.push_back(std::move(e));
    }
    return result;
  }
  return {p};
}

// A symbol that always appears under an alias (never bare, never as an extra or the start
// rule) takes its most frequent alias as its own name; that alias is then dropped from steps.
void extract_default_aliases(PreparedGrammar& g) {
  struct Status {
    bool unaliased = false;
    std::vector<std::pair<std::pair<std::string, bool>, int>> aliases;
  };
  std::map<Symbol, Status> status;
  for (const SyntaxVariable& v : g.variables) {
    for (const Production& p : v.productions) {
      for (const ProductionStep& s : p.steps) {
        Status& st = status[s.symbol];
        if (!s.has_alias) {
          st.unaliased = true;
          continue;
        }
        auto key = std::make_pair(s.alias, s.alias_named);
        auto it = std::find_if(st.aliases.begin(), st.aliases.end(), [&](const auto& e) { return e.first == key; });
        if (it == st.aliases.end()) st.aliases.emplace_back(key, 1); else it->second++;
      }
    }
  }
  for (Symbol s : g.extra_symbols) status[s].unaliased = true;
  status[Symbol::non_terminal(0)].unaliased = true;
  for (Symbol s : g.supertypes) status[s].unaliased = true;
  for (auto& [sym, st] : status) {
    if (st.unaliased || st.aliases.empty()) continue;
    const auto* best = &st.aliases[0];
    // The strict comparison lets the alias met first win a tie, which keeps the result
    // deterministic.
    for (const auto& e : st.aliases)
      if (e.second > best->second) best = &e;
    g.default_aliases[sym] = best->first;
  }
  for (SyntaxVariable& v : g.variables) {
    for (Production& p : v.productions) {
      for (ProductionStep& s : p.steps) {
        auto it = g.default_aliases.find(s.symbol);
        // Only steps using the chosen alias lose it. A symbol aliased twice as x and once as y
        // gets x as its default, and the y step keeps its alias.
        if (s.has_alias && it != g.default_aliases.end() && it->second == std::make_pair(s.alias, s.alias_named)) {
          s.has_alias = false;
          s.alias.clear();
          s.alias_named = false;
        }
      }
    }
  }
}

}  // namespace

PreparedGrammar prepare_grammar(const InputGrammar& input) {
  PreparedGrammar out;
  out.name = input.name;
  if (input.rules.empty()) throw GrammarError("the grammar has no rules");

  // Interning: rules first, then externals that are not rules.
  std::unordered_map<std::string, Symbol> names;
  std::vector<Variable> variables;
  std::set<std::string> supertype_names(input.supertypes.begin(), input.supertypes.end());
  for (const auto& [name, rule] : input.rules) {
    if (names.count(name)) throw GrammarError("rule '" + name + "' is defined twice");
    // Rules are numbered in input order, so the first one is non-terminal 0, the start rule that
    // later passes treat specially.
    names.emplace(name, Symbol::non_terminal(uint32_t(variables.size())));
    VariableKind kind = (name[0] == '_' || supertype_names.count(name)) ? VariableKind::Hidden : VariableKind::Named;
    variables.push_back({name, kind, rule});
  }
  std::vector<Variable> externals;
  for (const Rule& e : input.externals) {
    Variable v;
    if (e.kind == RuleKind::Symbol) {
      v.name = e.text;
      v.kind = e.text[0] == '_' ? VariableKind::Hidden : VariableKind::Named;
      auto it = names.find(e.text);
      // An external that names a rule points at that rule; whether this is allowed shows only
      // after token extraction, when the rule has either become a token or kept its structure.
      if (it != names.end()) {
        v.rule = Rule::sym(it->second);
      } else {
        // The index is the position in the whole externals list, strings and rule names included:
        // for _newline, "}", _indent the last one is external 2.
        Symbol s = Symbol::external(uint32_t(externals.size()));
        names.emplace(e.text, s);
        v.rule = Rule::sym(s);
      }
    } else if (e.kind == RuleKind::String) {
      v.name = e.text;
      v.kind = VariableKind::Anonymous;
      v.rule = e;
    } else {
      throw GrammarError("an external token must be a name or a string");
    }
    externals.push_back(std::move(v));
  }
  // Interning waits until both name lists are complete, so rules may refer to later rules and to
  // externals.
  for (Variable& v : variables) intern_rule(v.rule, names);
  for (Variable& v : externals) intern_rule(v.rule, names);
  std::vector<Rule> extras = input.extras;
  for (Rule& r : extras) intern_rule(r, names);
  auto lookup = [&](const std::string& name) {
    auto it = names.find(name);
    if (it == names.end()) throw GrammarError("undefined symbol '" + name + "'");
    return it->second;
  };

  // Token extraction.
  TokenExtractor ex;
  for (Variable& v : variables) {
    ex.current_name = v.name;
    ex.current_count = 0;
    ex.walk(v.rule);
  }
  // A string external shares the terminal of the same string in a rule and raises its usage, so a
  // rule consisting of just that string no longer qualifies to take the token over below.
  for (Variable& v : externals) {
    ex.current_name = v.name;
    ex.current_count = 0;
    ex.walk(v.rule);
  }
  // A rule that is exactly one token used nowhere else becomes that token, except the
  // start rule and a hidden rule around a string (the string keeps its visible name).
  std::vector<Symbol> replacement(variables.size());
  std::vector<Variable> syntax;
  for (size_t i = 0; i < variables.size(); i++) {
    const Rule& r = variables[i].rule;
    if (i > 0 && r.kind == RuleKind::Symbol && r.symbol.is_terminal() && ex.usage[r.symbol.index] == 1 &&
        (ex.tokens[r.symbol.index].kind == VariableKind::Auxiliary || variables[i].kind != VariableKind::Hidden)) {
      LexicalVariable& t = ex.tokens[r.symbol.index];
      t.name = variables[i].name;
      t.kind = variables[i].kind;
      replacement[i] = r.symbol;
    } else {
      replacement[i] = Symbol::non_terminal(uint32_t(syntax.size()));
      syntax.push_back(variables[i]);
    }
  }
  // Expects a symbol in the old numbering and must be applied once per symbol; a second pass would
  // read a new index as an old one. `names` keeps the old numbers, so every later lookup goes
  // through this.
  auto replace = [&](Symbol s) { return s.is_non_terminal() ? replacement[s.index] : s; };
  for (Variable& v : syntax) replace_symbols(v.rule, replace);
  // Copied only now because the loop above renames tokens taken over by rules.
  out.tokens = ex.tokens;

  for (Rule& r : extras) {
    replace_symbols(r, replace);
    if (r.kind == RuleKind::Symbol) {
      if (r.symbol.is_non_terminal()) throw GrammarError("extras that are rules with structure are not supported");
      out.extra_symbols.push_back(r.symbol);
      continue;
    }
    // An extra that is not a symbol becomes a terminal if the rules or externals already use the
    // same token; otherwise it is left to the lexer as a separator.
    std::string key = rule_key(r);
    auto it = std::find(ex.keys.begin(), ex.keys.end(), key);
    if (it != ex.keys.end()) {
      out.extra_symbols.push_back(Symbol::terminal(uint32_t(it - ex.keys.begin())));
    } else {
      out.separators.push_back(r);
    }
  }
  for (Variable& v : externals) {
    replace_symbols(v.rule, replace);
    if (v.rule.kind != RuleKind::Symbol) throw GrammarError("external token '" + v.name + "' is not a symbol");
    Symbol s = v.rule.symbol;
    if (s.is_non_terminal())
      throw GrammarError("rule '" + v.name + "' cannot be both an external token and a rule with structure");
    ExternalToken t;
    // The external is also an ordinary token of the grammar, so it takes that token's name and
    // kind and records the link in `internal`.
    if (s.is_terminal()) {
      t.name = out.tokens[s.index].name;
      t.kind = out.tokens[s.index].kind;
      t.internal = s;
    } else {
      t.name = v.name;
      t.kind = v.kind;
    }
    out.externals.push_back(std::move(t));
  }
  if (!input.word.empty()) {
    // The lookup gives a rule or an external, so the result is a terminal only if the rule was
    // turned into a token above. A word rule whose pattern is also used elsewhere keeps its
    // structure and is rejected here.
    Symbol w = replace(lookup(input.word));
    if (!w.is_terminal()) throw GrammarError("the word rule '" + input.word + "' must be a token");
    out.word_token = w;
  }

  // Repeat expansion.
  std::vector<std::set<uint32_t>> aux_parents;
  RepeatExpander rx{syntax, aux_parents, {}, syntax.size()};
  std::vector<bool> top_level_repeat(syntax.size(), false);
  // Fixed before expansion starts: variables from this index on are the new auxiliaries, whose
  // bodies are already expanded when they are added.
  size_t named_count = syntax.size();
  for (size_t i = 0; i < named_count; i++) {
    rx.current = uint32_t(i);
    rx.count = 0;
    Rule rule = syntax[i].rule;
    // A hidden rule that is nothing but a repeat becomes the recursive rule itself: _items as
    // repeat1(item) turns into _items _items | item, with no extra variable in between.
    if (syntax[i].kind == VariableKind::Hidden && rule.kind == RuleKind::Repeat1) {
      Rule inner = rx.expand(rule.content());
      Rule self = Rule::sym(Symbol::non_terminal(uint32_t(i)));
      syntax[i].rule = Rule::choice({Rule::seq({self, self}), inner});
      syntax[i].kind = VariableKind::Auxiliary;
      top_level_repeat[i] = true;
    } else {
      syntax[i].rule = rx.expand(rule);
    }
  }

  // Reserved-word sets: their words are tokens of the grammar.
  std::map<std::string, uint32_t> contexts;
  for (const auto& [name, words] : input.reserved) {
    // Context numbers start at 1, so with distinct names the words of context k are found in
    // `reserved_sets[k - 1]`.
    contexts.emplace(name, uint32_t(contexts.size() + 1));
    std::vector<Symbol> set;
    for (Rule w : words) {
      intern_rule(w, names);
      if (w.kind == RuleKind::Symbol) {
        Symbol s = replace(w.symbol);
        // Reserved words that are not tokens of the grammar are dropped without an error, here and
        // in the key search below; an unknown name still throws during interning.
        if (s.is_terminal()) set.push_back(s);
        continue;
      }
      auto it = std::find(ex.keys.begin(), ex.keys.end(), rule_key(w));
      if (it != ex.keys.end()) set.push_back(Symbol::terminal(uint32_t(it - ex.keys.begin())));
    }
    std::sort(set.begin(), set.end());
    out.reserved_sets.push_back(std::move(set));
  }

  // Flattening.
  for (size_t i = 0; i < syntax.size(); i++) {
    SyntaxVariable v;
    v.name = syntax[i].name;
    v.kind = syntax[i].kind;
    v.productions = flatten_rule(syntax[i].rule, contexts);
    v.is_auxiliary = i >= named_count || top_level_repeat[i];
    if (i >= named_count) v.parents = aux_parents[i - named_count];
    if (i > 0) {
      // Hidden and auxiliary rules may be empty here; a visible rule other than the start rule may
      // not.
      for (const Production& p : v.productions)
        if (p.steps.empty() && !v.is_auxiliary && v.kind != VariableKind::Hidden)
          throw GrammarError("the rule '" + v.name + "' matches the empty string; only the start rule may");
    }
    out.variables.push_back(std::move(v));
  }

  // Inline rules.
  std::vector<bool> is_inline(out.variables.size(), false);
  for (const std::string& name : input.inlines) {
    Symbol s = replace(lookup(name));
    // An inline rule that has become a token is ignored, since it has no productions to
    // substitute.
    if (s.is_non_terminal()) is_inline[s.index] = true;
  }
  if (std::find(is_inline.begin(), is_inline.end(), true) != is_inline.end()) {
    // Inline rules stay in the list, so symbol indices remain valid. Each result is gathered
    // separately and stored afterwards because `inline_production` reads the same variables; it
    // does not matter whether a rule it reads was already expanded.
    for (size_t i = 0; i < out.variables.size(); i++) {
      std::vector<Production> result;
      for (const Production& p : out.variables[i].productions)
        for (Production& e : inline_production(p, out.variables, is_inline, 0))
          if (std::find(result.begin(), result.end(), e) == result.end()) result.push_back(std::move(e));
      out.variables[i].productions = std::move(result);
    }
  }

  for (const auto& list : input.conflicts) {
    std::vector<Symbol> set;
    for (const std::string& n : list) set.push_back(replace(lookup(n)));
    std::sort(set.begin(), set.end());
    // Sorted and without duplicates, so a conflict set does not depend on the order in which its
    // rules were listed.
    set.erase(std::unique(set.begin(), set.end()), set.end());
    out.expected_conflicts.push_back(std::move(set));
  }
  out.precedences = input.precedences;
  // Runs after inlining, which copies aliases onto inserted steps and so changes which symbols
  // appear bare.
  extract_default_aliases(out);
  for (const std::string& n : input.supertypes) out.supertypes.push_back(replace(lookup(n)));
  return out;
}

}  // namespace vesk::grammarc
