// The grammar compiler turns a grammar written in the tree-sitter grammar DSL into the
// `parser.c` the tree-sitter runtime loads (ABI 15). It runs in stages, each in its own file:
//   load.cpp        grammar.json (or grammar.js through the Node.js shim) -> InputGrammar
//   prepare.cpp     symbols interned, tokens extracted, repeats expanded, rules flattened
//                   into productions, inline rules substituted               -> PreparedGrammar
//   nfa.cpp         token rules and regular expressions -> one NFA
//   lex_table.cpp   token conflicts, keyword detection, lexer DFAs
//   parse_table.cpp LR(1) item sets, conflict resolution, state merging
//   render.cpp      the C file
// The trade-off: canonical LR(1) first, then states with the same core are merged wherever
// the merge adds neither a parse conflict nor a lexical conflict. This costs time on big
// grammars but keeps the runtime's behaviour (error recovery included) close to what
// grammar authors expect from the upstream generator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::grammarc {

// Raised for any fault in the grammar; the message is meant for the grammar author.
struct GrammarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class SymbolKind : uint8_t { End, Terminal, External, NonTerminal };

struct Symbol {
  SymbolKind kind = SymbolKind::End;
  uint32_t index = 0;
  static Symbol end() { return {SymbolKind::End, 0}; }
  static Symbol terminal(uint32_t i) { return {SymbolKind::Terminal, i}; }
  static Symbol external(uint32_t i) { return {SymbolKind::External, i}; }
  static Symbol non_terminal(uint32_t i) { return {SymbolKind::NonTerminal, i}; }
  bool is_terminal() const { return kind == SymbolKind::Terminal; }
  bool is_external() const { return kind == SymbolKind::External; }
  bool is_non_terminal() const { return kind == SymbolKind::NonTerminal; }
  bool is_end() const { return kind == SymbolKind::End; }
  auto operator<=>(const Symbol&) const = default;
};

// A precedence: none, an integer, or a name from the grammar's `precedences` lists.
struct Precedence {
  enum Kind : uint8_t { None, Integer, Name } kind = None;
  int value = 0;
  std::string name;
  bool is_none() const { return kind == None; }
  bool operator==(const Precedence&) const = default;
};

enum class Assoc : uint8_t { None, Left, Right };

enum class RuleKind : uint8_t { Blank, String, Pattern, Symbol, Seq, Choice, Repeat1, Metadata, Reserved };

// A grammar rule. `repeat(x)` is represented as choice(repeat1(x), blank). Wrappers
// (prec, token, field, alias) fold into one Metadata node, as the DSL does.
struct Rule {
  RuleKind kind = RuleKind::Blank;
  std::string text;              // String value, Pattern source, Symbol name, Reserved context
  std::string flags;             // Pattern flags
  Symbol symbol;                 // Symbol after interning
  bool interned = false;
  std::vector<Rule> members;     // Seq/Choice members; the content of Repeat1/Metadata/Reserved
  // Metadata
  Precedence prec;
  Assoc assoc = Assoc::None;
  int dynamic_prec = 0;
  bool is_token = false;
  bool is_immediate = false;
  std::string field;
  std::string alias;
  bool alias_named = false;
  bool has_alias = false;

  static Rule blank() { return {}; }
  static Rule string(std::string s);
  static Rule pattern(std::string s, std::string flags);
  static Rule named_symbol(std::string name);
  static Rule sym(Symbol s);
  static Rule seq(std::vector<Rule> members);
  static Rule choice(std::vector<Rule> members);
  static Rule repeat1(Rule content);
  // Adds metadata to `content`, folding into it when it already is an untokenized wrapper.
  static Rule metadata(Rule content);
  const Rule& content() const { return members.at(0); }
  Rule& content() { return members.at(0); }
  bool metadata_is_default() const;
};

// A canonical text for a rule, used to compare rules by content.
std::string rule_key(const Rule& rule);

struct PrecedenceEntry {
  bool is_symbol = false;        // a rule name rather than a precedence name
  std::string name;
};

struct InputGrammar {
  std::string name;
  std::vector<std::pair<std::string, Rule>> rules;   // grammar order
  std::vector<Rule> extras;
  std::vector<std::vector<PrecedenceEntry>> precedences;
  std::vector<std::vector<std::string>> conflicts;
  std::vector<Rule> externals;
  std::vector<std::string> inlines;
  std::vector<std::string> supertypes;
  std::string word;
  std::vector<std::pair<std::string, std::vector<Rule>>> reserved;
};

enum class VariableKind : uint8_t { Named, Anonymous, Hidden, Auxiliary };

struct LexicalVariable {
  std::string name;
  VariableKind kind = VariableKind::Anonymous;
  Rule rule;
  int implicit_precedence = 0;
  bool is_immediate = false;
};

struct ProductionStep {
  Symbol symbol;
  Precedence prec;
  Assoc assoc = Assoc::None;
  std::string alias;
  bool alias_named = false;
  bool has_alias = false;
  std::string field;
  uint32_t reserved_set = 0;   // reserved-word context: 0 = the grammar's default (first) set
  bool operator==(const ProductionStep&) const = default;
};

struct Production {
  std::vector<ProductionStep> steps;
  int dynamic_prec = 0;
  bool operator==(const Production&) const = default;
};

struct SyntaxVariable {
  std::string name;
  VariableKind kind = VariableKind::Named;
  std::vector<Production> productions;
  bool is_auxiliary = false;           // an expanded repeat
  std::set<uint32_t> parents;          // for auxiliaries: the rules they were expanded from
};

struct ExternalToken {
  std::string name;
  VariableKind kind = VariableKind::Named;
  std::optional<Symbol> internal;      // the internal token this external stands for
};

struct PreparedGrammar {
  std::string name;
  std::vector<SyntaxVariable> variables;
  std::vector<LexicalVariable> tokens;
  std::vector<Rule> separators;
  std::vector<Symbol> extra_symbols;
  std::vector<ExternalToken> externals;
  std::vector<std::vector<Symbol>> expected_conflicts;
  std::vector<std::vector<PrecedenceEntry>> precedences;
  std::vector<Symbol> supertypes;
  std::optional<Symbol> word_token;
  // Reserved-word sets in declaration order; context id i + 1 names reserved_sets[i].
  std::vector<std::vector<Symbol>> reserved_sets;
  // Symbols aliased the same way everywhere they appear: renamed in the symbol table itself.
  std::map<Symbol, std::pair<std::string, bool>> default_aliases;   // -> (name, named)
};

// load.cpp
InputGrammar parse_grammar_json(const std::string& text);
// Runs Node.js on grammar.js through the DSL shim in `dsl_dir`; returns the grammar as JSON.
std::string evaluate_grammar_js(const std::string& path, const std::string& dsl_dir);

// prepare.cpp
PreparedGrammar prepare_grammar(const InputGrammar& input);

}  // namespace vesk::grammarc
