// Writing the tables as the C file the runtime loads (TSLanguage, ABI 15). Symbols are
// written as numbers with the symbol name table as the key; the output is deterministic.
#include "tools/grammarc/render.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vesk::grammarc {
namespace {

constexpr int kAbiVersion = 15;

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '?': out += "\\?"; break;  // '??=' would be a trigraph
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string c_char(int32_t c) {
  if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') return std::string("'") + char(c) + "'";
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", unsigned(c));
  return buf;
}

struct SymbolInfo {
  std::string name;
  bool visible = false, named = false, supertype = false;
};

class Writer {
 public:
  Writer(const Tables& t, const std::string& version) : t_(t), g_(t.grammar), version_(version) {}
  std::string run();

 private:
  void assign_symbols();
  void write_header();
  void write_symbols();
  void write_fields_and_aliases();
  void write_lexers();
  void write_lex_function(const std::string& fn, const LexTable& table);
  std::string condition(const CharSet& set);
  void write_parse_tables();
  void write_externals();
  void write_language();
  uint32_t entry_index(const ParseEntry& e);
  std::string action_text(const ParseAction& a);

  const Tables& t_;
  const PreparedGrammar& g_;
  std::string version_;
  std::ostringstream o_;
  std::vector<SymbolInfo> symbols_;      // id order, aliases last
  uint32_t symbol_count_ = 0, token_count_ = 0;
  std::map<uint32_t, uint32_t> terminal_ids_;     // parse-table terminal id -> symbol id
  std::vector<int64_t> variable_ids_;             // variable -> symbol id, -1 unused
  std::map<std::pair<std::string, bool>, uint32_t> alias_ids_;
  std::vector<std::string> field_names_;
  std::map<std::vector<CharSet::Range>, std::string> char_sets_;
  uint32_t char_set_count_ = 0;
  std::ostringstream char_set_decls_;
  std::vector<const ParseEntry*> entries_;
  std::map<ParseEntry, uint32_t> entry_ids_;
  uint32_t next_entry_index_ = 1;
  uint32_t large_state_count_ = 0;
  std::vector<uint32_t> supertype_ids_;
  size_t max_reserved_ = 0;
};

void Writer::assign_symbols() {
  const TerminalSpace& sp = t_.parse.space;
  std::set<uint32_t> used_terminals;
  std::set<uint32_t> used_variables;
  for (const ParseState& st : t_.parse.states) {
    for (const auto& [term, entry] : st.terminals) {
      used_terminals.insert(term);
      for (const ParseAction& a : entry.actions)
        if (a.kind == ParseAction::Reduce) used_variables.insert(a.symbol);
    }
    for (const auto& [v, target] : st.non_terminals) used_variables.insert(v);
  }
  auto alias_of = [&](Symbol s, SymbolInfo& info) {
    auto it = g_.default_aliases.find(s);
    if (it == g_.default_aliases.end()) return;
    info.name = it->second.first;
    info.named = it->second.second;
    info.visible = true;
  };
  auto kind_info = [](const std::string& name, VariableKind kind) {
    SymbolInfo info{name};
    info.visible = kind == VariableKind::Named || kind == VariableKind::Anonymous;
    info.named = kind == VariableKind::Named || kind == VariableKind::Hidden;
    return info;
  };
  symbols_.push_back(SymbolInfo{"end", false, true, false});
  terminal_ids_[sp.end()] = 0;
  // The word token takes id 1, so that a token re-labelled as a keyword never needs a
  // symbol id the runtime cannot store inline; the other tokens follow in grammar order.
  std::vector<uint32_t> token_order;
  if (g_.word_token && used_terminals.count(g_.word_token->index)) token_order.push_back(g_.word_token->index);
  for (uint32_t i = 0; i < sp.tokens; i++)
    if (used_terminals.count(i) && !(g_.word_token && g_.word_token->index == i)) token_order.push_back(i);
  for (uint32_t i : token_order) {
    SymbolInfo info = kind_info(g_.tokens[i].name, g_.tokens[i].kind);
    alias_of(Symbol::terminal(i), info);
    terminal_ids_[i] = uint32_t(symbols_.size());
    symbols_.push_back(info);
  }
  for (uint32_t e = 0; e < sp.externals; e++) {
    const ExternalToken& ext = g_.externals[e];
    if (ext.internal || !used_terminals.count(sp.tokens + e)) continue;
    SymbolInfo info = kind_info(ext.name, ext.kind);
    alias_of(Symbol::external(e), info);
    terminal_ids_[sp.tokens + e] = uint32_t(symbols_.size());
    symbols_.push_back(info);
  }
  token_count_ = uint32_t(symbols_.size());
  variable_ids_.assign(g_.variables.size(), -1);
  for (uint32_t v = 0; v < g_.variables.size(); v++) {
    if (!used_variables.count(v)) continue;
    const SyntaxVariable& var = g_.variables[v];
    SymbolInfo info = kind_info(var.name, var.kind);
    if (std::find(g_.supertypes.begin(), g_.supertypes.end(), Symbol::non_terminal(v)) != g_.supertypes.end()) {
      info.supertype = true;
      info.visible = false;
      info.named = true;
    }
    alias_of(Symbol::non_terminal(v), info);
    variable_ids_[v] = int64_t(symbols_.size());
    symbols_.push_back(info);
  }
  symbol_count_ = uint32_t(symbols_.size());
  // Alias symbols come last, ordered by name.
  std::set<std::pair<std::string, bool>> aliases;
  for (const ProductionInfo& p : t_.parse.productions)
    for (size_t i = 0; i < p.aliases.size(); i++)
      if (!p.aliases[i].empty()) aliases.emplace(p.aliases[i], bool(p.alias_named[i]));
  for (const auto& key : aliases) {
    {
      uint32_t found = UINT32_MAX;
      for (uint32_t s = 0; s < symbol_count_ && found == UINT32_MAX; s++)
        if (symbols_[s].visible && symbols_[s].name == key.first && symbols_[s].named == key.second) found = s;
      if (found == UINT32_MAX) {
        found = uint32_t(symbols_.size());
        symbols_.push_back(SymbolInfo{key.first, true, key.second, false});
      }
      alias_ids_[key] = found;
    }
  }
  std::set<std::string> fields;
  for (const ProductionInfo& p : t_.parse.productions)
    for (const auto& f : p.fields) fields.insert(std::get<0>(f));
  field_names_.assign(fields.begin(), fields.end());
}

void Writer::write_header() {
  const TerminalSpace& sp = t_.parse.space;
  size_t max_len = 1;
  for (const ProductionInfo& p : t_.parse.productions) max_len = std::max(max_len, p.aliases.size());
  for (const SyntaxVariable& v : g_.variables)
    for (const Production& p : v.productions) max_len = std::max(max_len, p.steps.size());
  uint32_t threshold = std::min<uint32_t>(64, symbol_count_ / 2);
  large_state_count_ = 0;
  for (uint32_t s = 0; s < t_.parse.states.size(); s++) {
    const ParseState& st = t_.parse.states[s];
    if (s <= 1 || st.terminals.size() + st.non_terminals.size() > threshold) large_state_count_ = s + 1;
    else break;
  }
  o_ << "// Generated by vesk-grammarc from the " << g_.name << " grammar. Do not edit.\n"
     << "#include \"tree_sitter/parser.h\"\n\n"
     << "#if defined(__GNUC__) || defined(__clang__)\n"
     << "#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"\n"
     << "#endif\n\n"
     << "#define LANGUAGE_VERSION " << kAbiVersion << "\n"
     << "#define STATE_COUNT " << t_.parse.states.size() << "\n"
     << "#define LARGE_STATE_COUNT " << large_state_count_ << "\n"
     << "#define SYMBOL_COUNT " << symbol_count_ << "\n"
     << "#define ALIAS_COUNT " << (symbols_.size() - symbol_count_) << "\n"
     << "#define TOKEN_COUNT " << token_count_ << "\n"
     << "#define EXTERNAL_TOKEN_COUNT " << sp.externals << "\n"
     << "#define FIELD_COUNT " << field_names_.size() << "\n"
     << "#define MAX_ALIAS_SEQUENCE_LENGTH " << max_len << "\n"
     << "#define PRODUCTION_ID_COUNT " << t_.parse.productions.size() << "\n\n";
}

void Writer::write_symbols() {
  o_ << "static const char * const ts_symbol_names[] = {\n";
  for (uint32_t i = 0; i < symbols_.size(); i++) o_ << "  [" << i << "] = " << c_string(symbols_[i].name) << ",\n";
  o_ << "};\n\nstatic const TSSymbol ts_symbol_map[] = {\n";
  for (uint32_t i = 0; i < symbols_.size(); i++) {
    uint32_t pub = i;
    if (i < symbol_count_) {
      for (uint32_t j = 0; j < i; j++) {
        if (symbols_[j].name == symbols_[i].name && symbols_[j].visible == symbols_[i].visible &&
            symbols_[j].named == symbols_[i].named) {
          pub = j;
          break;
        }
      }
    }
    o_ << "  [" << i << "] = " << pub << ",\n";
  }
  o_ << "};\n\nstatic const TSSymbolMetadata ts_symbol_metadata[] = {\n";
  for (uint32_t i = 0; i < symbols_.size(); i++) {
    const SymbolInfo& s = symbols_[i];
    o_ << "  [" << i << "] = {.visible = " << (s.visible ? "true" : "false")
       << ", .named = " << (s.named ? "true" : "false");
    if (s.supertype) o_ << ", .supertype = true";
    o_ << "},\n";
  }
  o_ << "};\n\n";
}

void Writer::write_fields_and_aliases() {
  const auto& prods = t_.parse.productions;
  o_ << "static const char * const ts_field_names[] = {\n  [0] = NULL,\n";
  for (size_t i = 0; i < field_names_.size(); i++) o_ << "  [" << i + 1 << "] = " << c_string(field_names_[i]) << ",\n";
  o_ << "};\n\n";
  auto field_id = [&](const std::string& f) {
    return uint32_t(std::lower_bound(field_names_.begin(), field_names_.end(), f) - field_names_.begin()) + 1;
  };
  o_ << "static const TSMapSlice ts_field_map_slices[PRODUCTION_ID_COUNT] = {\n";
  std::vector<std::vector<std::tuple<uint32_t, uint32_t, bool>>> maps;
  std::vector<uint32_t> map_offsets;
  uint32_t total = 0;
  for (size_t p = 0; p < prods.size(); p++) {
    if (prods[p].fields.empty()) continue;
    std::vector<std::tuple<uint32_t, uint32_t, bool>> m;
    for (const auto& [f, child, inherited] : prods[p].fields) m.emplace_back(field_id(f), child, inherited);
    size_t found = maps.size();
    for (size_t i = 0; i < maps.size(); i++)
      if (maps[i] == m) found = i;
    if (found == maps.size()) {
      maps.push_back(m);
      map_offsets.push_back(total);
      total += uint32_t(m.size());
    }
    o_ << "  [" << p << "] = {.index = " << map_offsets[found] << ", .length = " << m.size() << "},\n";
  }
  o_ << "};\n\nstatic const TSFieldMapEntry ts_field_map_entries[] = {\n";
  for (const auto& m : maps)
    for (const auto& [f, child, inherited] : m)
      o_ << "  {" << f << ", " << child << (inherited ? ", true" : "") << "},\n";
  if (maps.empty()) o_ << "  {0, 0, 0},\n";
  o_ << "};\n\n";

  o_ << "static const TSSymbol ts_alias_sequences[PRODUCTION_ID_COUNT][MAX_ALIAS_SEQUENCE_LENGTH] = {\n";
  for (size_t p = 0; p < prods.size(); p++) {
    if (prods[p].aliases.empty()) continue;
    o_ << "  [" << p << "] = {";
    for (size_t i = 0; i < prods[p].aliases.size(); i++) {
      if (prods[p].aliases[i].empty()) continue;
      o_ << "[" << i << "] = " << alias_ids_.at({prods[p].aliases[i], bool(prods[p].alias_named[i])}) << ", ";
    }
    o_ << "},\n";
  }
  o_ << "};\n\nstatic const uint16_t ts_non_terminal_alias_map[] = {\n";
  std::map<uint32_t, std::set<uint32_t>> by_symbol;
  for (const SyntaxVariable& v : g_.variables)
    for (const Production& p : v.productions)
      for (const ProductionStep& s : p.steps) {
        if (!s.has_alias || !s.symbol.is_non_terminal() || variable_ids_[s.symbol.index] < 0) continue;
        auto it = alias_ids_.find({s.alias, s.alias_named});
        if (it != alias_ids_.end()) by_symbol[uint32_t(variable_ids_[s.symbol.index])].insert(it->second);
      }
  for (const auto& [sym, aliases] : by_symbol) {
    o_ << "  " << sym << ", " << aliases.size() + 1 << ", " << sym;
    for (uint32_t a : aliases) o_ << ", " << a;
    o_ << ",\n";
  }
  o_ << "  0,\n};\n\n";

  // Supertypes and their direct subtypes (through hidden rules).
  std::vector<uint32_t>& supertype_ids = supertype_ids_;
  std::map<uint32_t, std::set<uint32_t>> subtypes;
  for (Symbol s : g_.supertypes) {
    if (!s.is_non_terminal() || variable_ids_[s.index] < 0) continue;
    uint32_t id = uint32_t(variable_ids_[s.index]);
    supertype_ids.push_back(id);
    std::set<uint32_t> seen;
    std::vector<uint32_t> work{s.index};
    while (!work.empty()) {
      uint32_t v = work.back();
      work.pop_back();
      if (!seen.insert(v).second) continue;
      for (const Production& p : g_.variables[v].productions) {
        for (const ProductionStep& step : p.steps) {
          if (step.has_alias) {
            auto it = alias_ids_.find({step.alias, step.alias_named});
            if (it != alias_ids_.end()) subtypes[id].insert(it->second);
            continue;
          }
          if (step.symbol.is_non_terminal()) {
            const SyntaxVariable& c = g_.variables[step.symbol.index];
            bool super = std::find(g_.supertypes.begin(), g_.supertypes.end(), step.symbol) != g_.supertypes.end();
            if (variable_ids_[step.symbol.index] >= 0 && (c.kind == VariableKind::Named || super))
              subtypes[id].insert(uint32_t(variable_ids_[step.symbol.index]));
            else if (!super)
              work.push_back(step.symbol.index);
          } else {
            auto it = terminal_ids_.find(t_.parse.space.of(step.symbol));
            if (it != terminal_ids_.end() && symbols_[it->second].visible) subtypes[id].insert(it->second);
          }
        }
      }
    }
  }
  std::sort(supertype_ids.begin(), supertype_ids.end());
  o_ << "static const TSSymbol ts_supertype_symbols[] = {\n";
  for (uint32_t id : supertype_ids) o_ << "  " << id << ",\n";
  if (supertype_ids.empty()) o_ << "  0,\n";
  o_ << "};\n\nstatic const TSMapSlice ts_supertype_map_slices[] = {\n";
  uint32_t offset = 0;
  for (uint32_t id : supertype_ids) {
    o_ << "  [" << id << "] = {.index = " << offset << ", .length = " << subtypes[id].size() << "},\n";
    offset += uint32_t(subtypes[id].size());
  }
  if (supertype_ids.empty()) o_ << "  {0, 0},\n";
  o_ << "};\n\nstatic const TSSymbol ts_supertype_map_entries[] = {\n";
  for (uint32_t id : supertype_ids)
    for (uint32_t s : subtypes[id]) o_ << "  " << s << ",\n";
  if (offset == 0) o_ << "  0,\n";
  o_ << "};\n\n";
  o_ << "static const TSStateId ts_primary_state_ids[STATE_COUNT] = {\n";
  for (size_t i = 0; i < t_.parse.states.size(); i++) o_ << (i % 16 == 0 ? "  " : "") << i << (i % 16 == 15 ? ",\n" : ", ");
  o_ << "\n};\n\n";
}

// A set reaching the last code point is written as a negation (it then also matches the
// runtime's -1 for undecodable input, as upstream tables do); other sets are written as
// they are. Long range lists become a static table searched with set_contains.
std::string Writer::condition(const CharSet& set) {
  auto ors = [&](const std::vector<CharSet::Range>& ranges) {
    if (ranges.size() > 5) {
      auto it = char_sets_.find(ranges);
      if (it == char_sets_.end()) {
        std::string name = "ts_char_set_" + std::to_string(char_set_count_++);
        char_set_decls_ << "static const TSCharacterRange " << name << "[] = {\n";
        for (size_t i = 0; i < ranges.size(); i++)
          char_set_decls_ << (i % 6 == 0 ? "  " : "") << "{" << c_char(ranges[i].first) << ", "
                          << c_char(ranges[i].second) << "}," << (i % 6 == 5 || i + 1 == ranges.size() ? "\n" : " ");
        char_set_decls_ << "};\n\n";
        it = char_sets_.emplace(ranges, name).first;
      }
      return "set_contains(" + it->second + ", " + std::to_string(ranges.size()) + ", lookahead)";
    }
    std::string out;
    for (const auto& [lo, hi] : ranges) {
      if (!out.empty()) out += " || ";
      if (lo == hi) out += "lookahead == " + c_char(lo);
      else out += "(" + c_char(lo) + " <= lookahead && lookahead <= " + c_char(hi) + ")";
    }
    return out;
  };
  const auto& ranges = set.ranges();
  if (!ranges.empty() && ranges.back().second == kMaxChar) {
    CharSet neg = set.negated();
    if (neg.empty()) return "lookahead != 0";
    return "lookahead != 0 && !(" + ors(neg.ranges()) + ")";
  }
  return ors(ranges);
}

void Writer::write_lex_function(const std::string& fn, const LexTable& table) {
  std::ostringstream body;
  body << "static bool " << fn << "(TSLexer *lexer, TSStateId state) {\n"
       << "  START_LEXER();\n  eof = lexer->eof(lexer);\n  switch (state) {\n";
  for (size_t i = 0; i < table.states.size(); i++) {
    const LexState& st = table.states[i];
    body << "    case " << i << ":\n";
    if (st.accept >= 0) {
      uint32_t sym = st.accept == int64_t(UINT32_MAX) ? 0 : terminal_ids_.count(uint32_t(st.accept)) ? terminal_ids_.at(uint32_t(st.accept)) : 0;
      body << "      ACCEPT_TOKEN(" << sym << ");\n";
    }
    if (st.eof_target >= 0) body << "      if (eof) ADVANCE(" << st.eof_target << ");\n";
    for (const auto& [chars, target] : st.advances)
      body << "      if (" << condition(chars) << ") " << (target.second ? "SKIP(" : "ADVANCE(") << target.first << ");\n";
    body << "      END_STATE();\n";
  }
  body << "    default:\n      return false;\n  }\n}\n\n";
  o_ << char_set_decls_.str() << body.str();
  char_set_decls_.str("");
}

void Writer::write_lexers() {
  write_lex_function("ts_lex", t_.lex);
  if (g_.word_token) write_lex_function("ts_lex_keywords", t_.keyword_lex);
  o_ << "static const TSLexerMode ts_lex_modes[STATE_COUNT] = {\n";
  for (size_t i = 0; i < t_.parse.states.size(); i++) {
    const ParseState& st = t_.parse.states[i];
    o_ << "  [" << i << "] = {.lex_state = " << st.lex_state;
    if (st.external_lex_state) o_ << ", .external_lex_state = " << st.external_lex_state;
    if (st.reserved_set_id) o_ << ", .reserved_word_set_id = " << st.reserved_set_id;
    o_ << "},\n";
  }
  o_ << "};\n\n";
  // Rows of reserved keywords, 0-terminated unless full.
  size_t width = 0;
  for (const auto& set : t_.reserved_sets) width = std::max(width, set.size());
  max_reserved_ = width;
  if (width > 0) {
    o_ << "static const TSSymbol ts_reserved_words[" << t_.reserved_sets.size() << "][" << width << "] = {\n";
    for (size_t i = 1; i < t_.reserved_sets.size(); i++) {
      std::vector<uint32_t> ids;
      for (uint32_t w : t_.reserved_sets[i]) ids.push_back(terminal_ids_.at(w));
      std::sort(ids.begin(), ids.end());
      o_ << "  [" << i << "] = {";
      for (uint32_t id : ids) o_ << id << ", ";
      o_ << "},\n";
    }
    o_ << "};\n\n";
  }
}

std::string Writer::action_text(const ParseAction& a) {
  switch (a.kind) {
    case ParseAction::Shift:
      return (a.repetition ? "SHIFT_REPEAT(" : "SHIFT(") + std::to_string(a.state) + ")";
    case ParseAction::ShiftExtra: return "SHIFT_EXTRA()";
    case ParseAction::Reduce:
      return "REDUCE(" + std::to_string(variable_ids_[a.symbol]) + ", " + std::to_string(a.child_count) + ", " +
             std::to_string(a.dynamic_prec) + ", " + std::to_string(a.production_id) + ")";
    case ParseAction::Accept: return "ACCEPT_INPUT()";
    case ParseAction::Recover: return "RECOVER()";
  }
  return "";
}

uint32_t Writer::entry_index(const ParseEntry& e) {
  auto it = entry_ids_.find(e);
  if (it != entry_ids_.end()) return it->second;
  uint32_t id = next_entry_index_;
  next_entry_index_ += 1 + uint32_t(e.actions.size());
  entry_ids_.emplace(e, id);
  entries_.push_back(&entry_ids_.find(e)->first);
  return id;
}

void Writer::write_parse_tables() {
  const auto& states = t_.parse.states;
  // Values per state: symbol id -> action index (terminals) or state (non-terminals).
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rows(states.size());
  for (size_t s = 0; s < states.size(); s++) {
    for (const auto& [term, entry] : states[s].terminals) rows[s].emplace_back(terminal_ids_.at(term), entry_index(entry));
    for (const auto& [v, target] : states[s].non_terminals)
      rows[s].emplace_back(uint32_t(variable_ids_[v]), target);
    std::sort(rows[s].begin(), rows[s].end());
  }
  o_ << "static const uint16_t ts_parse_table[LARGE_STATE_COUNT][SYMBOL_COUNT] = {\n";
  for (size_t s = 0; s < large_state_count_; s++) {
    o_ << "  [" << s << "] = {";
    for (const auto& [sym, value] : rows[s]) o_ << "[" << sym << "] = " << value << ", ";
    o_ << "},\n";
  }
  o_ << "};\n\nstatic const uint16_t ts_small_parse_table[] = {\n";
  std::vector<uint32_t> offsets;
  uint32_t offset = 0;
  for (size_t s = large_state_count_; s < states.size(); s++) {
    offsets.push_back(offset);
    // Group symbols by value, terminals and non-terminals apart.
    std::map<std::pair<bool, uint32_t>, std::vector<uint32_t>> groups;
    for (const auto& [sym, value] : rows[s]) groups[{sym >= token_count_, value}].push_back(sym);
    o_ << "  " << groups.size() << ",\n";
    offset += 1;
    for (const auto& [key, syms] : groups) {
      o_ << "    " << key.second << ", " << syms.size() << ",";
      for (uint32_t sym : syms) o_ << " " << sym << ",";
      o_ << "\n";
      offset += 2 + uint32_t(syms.size());
    }
  }
  if (offsets.empty()) o_ << "  0,\n";
  o_ << "};\n\nstatic const uint32_t ts_small_parse_table_map[] = {\n";
  for (size_t i = 0; i < offsets.size(); i++) o_ << (i % 16 == 0 ? "  " : "") << offsets[i] << (i % 16 == 15 ? ",\n" : ", ");
  if (offsets.empty()) o_ << "  0,";
  o_ << "\n};\n\nstatic const TSParseActionEntry ts_parse_actions[] = {\n";
  o_ << "  [0] = {.entry = {.count = 0, .reusable = false}},\n";
  uint32_t index = 1;
  for (const ParseEntry* e : entries_) {
    o_ << "  [" << index << "] = {.entry = {.count = " << e->actions.size()
       << ", .reusable = " << (e->reusable ? "true" : "false") << "}},";
    for (const ParseAction& a : e->actions) o_ << " " << action_text(a) << ",";
    o_ << "\n";
    index += 1 + uint32_t(e->actions.size());
  }
  o_ << "};\n\n";
}

void Writer::write_externals() {
  uint32_t n = t_.parse.space.externals;
  if (n == 0) return;
  o_ << "static const bool ts_external_scanner_states[" << t_.external_states.size() << "][EXTERNAL_TOKEN_COUNT] = {\n";
  for (size_t i = 0; i < t_.external_states.size(); i++) {
    o_ << "  [" << i << "] = {";
    for (uint32_t e = 0; e < n; e++)
      if (t_.external_states[i][e]) o_ << "[" << e << "] = true, ";
    o_ << "},\n";
  }
  o_ << "};\n\nstatic const TSSymbol ts_external_scanner_symbol_map[EXTERNAL_TOKEN_COUNT] = {\n";
  for (uint32_t e = 0; e < n; e++) {
    const ExternalToken& ext = g_.externals[e];
    uint32_t term = ext.internal ? ext.internal->index : t_.parse.space.tokens + e;
    auto it = terminal_ids_.find(term);
    o_ << "  [" << e << "] = " << (it == terminal_ids_.end() ? 0 : it->second) << ",\n";
  }
  const std::string p = "tree_sitter_" + g_.name + "_external_scanner_";
  o_ << "};\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
     << "void *" << p << "create(void);\n"
     << "void " << p << "destroy(void *);\n"
     << "bool " << p << "scan(void *, TSLexer *, const bool *);\n"
     << "unsigned " << p << "serialize(void *, char *);\n"
     << "void " << p << "deserialize(void *, const char *, unsigned);\n"
     << "#ifdef __cplusplus\n}\n#endif\n\n";
}

void Writer::write_language() {
  int major = 0, minor = 0, patch = 0;
  std::sscanf(version_.c_str(), "%d.%d.%d", &major, &minor, &patch);
  uint32_t n = t_.parse.space.externals;
  const std::string p = "tree_sitter_" + g_.name + "_external_scanner_";
  o_ << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
     << "#ifdef TREE_SITTER_HIDE_SYMBOLS\n#define TS_PUBLIC\n#else\n"
     << "#define TS_PUBLIC __attribute__((visibility(\"default\")))\n#endif\n\n"
     << "TS_PUBLIC const TSLanguage *tree_sitter_" << g_.name << "(void) {\n"
     << "  static const TSLanguage language = {\n"
     << "    .abi_version = LANGUAGE_VERSION,\n"
     << "    .symbol_count = SYMBOL_COUNT,\n"
     << "    .alias_count = ALIAS_COUNT,\n"
     << "    .token_count = TOKEN_COUNT,\n"
     << "    .external_token_count = EXTERNAL_TOKEN_COUNT,\n"
     << "    .state_count = STATE_COUNT,\n"
     << "    .large_state_count = LARGE_STATE_COUNT,\n"
     << "    .production_id_count = PRODUCTION_ID_COUNT,\n"
     << "    .field_count = FIELD_COUNT,\n"
     << "    .max_alias_sequence_length = MAX_ALIAS_SEQUENCE_LENGTH,\n"
     << "    .parse_table = &ts_parse_table[0][0],\n"
     << "    .small_parse_table = ts_small_parse_table,\n"
     << "    .small_parse_table_map = ts_small_parse_table_map,\n"
     << "    .parse_actions = ts_parse_actions,\n"
     << "    .symbol_names = ts_symbol_names,\n"
     << "    .field_names = ts_field_names,\n"
     << "    .field_map_slices = ts_field_map_slices,\n"
     << "    .field_map_entries = ts_field_map_entries,\n"
     << "    .symbol_metadata = ts_symbol_metadata,\n"
     << "    .public_symbol_map = ts_symbol_map,\n"
     << "    .alias_map = ts_non_terminal_alias_map,\n"
     << "    .alias_sequences = &ts_alias_sequences[0][0],\n"
     << "    .lex_modes = ts_lex_modes,\n"
     << "    .lex_fn = ts_lex,\n";
  if (g_.word_token) {
    o_ << "    .keyword_lex_fn = ts_lex_keywords,\n"
       << "    .keyword_capture_token = " << terminal_ids_.at(g_.word_token->index) << ",\n";
  }
  if (n > 0) {
    o_ << "    .external_scanner = {\n"
       << "      &ts_external_scanner_states[0][0],\n"
       << "      ts_external_scanner_symbol_map,\n"
       << "      " << p << "create,\n      " << p << "destroy,\n      " << p << "scan,\n      " << p
       << "serialize,\n      " << p << "deserialize,\n    },\n";
  }
  o_ << "    .primary_state_ids = ts_primary_state_ids,\n"
     << "    .name = " << c_string(g_.name) << ",\n"
     << (max_reserved_ ? "    .reserved_words = &ts_reserved_words[0][0],\n" : "")
     << "    .max_reserved_word_set_size = " << max_reserved_ << ",\n"
     << "    .supertype_count = " << supertype_ids_.size() << ",\n"
     << "    .supertype_symbols = ts_supertype_symbols,\n"
     << "    .supertype_map_slices = ts_supertype_map_slices,\n"
     << "    .supertype_map_entries = ts_supertype_map_entries,\n"
     << "    .metadata = {.major_version = " << major << ", .minor_version = " << minor
     << ", .patch_version = " << patch << "},\n"
     << "  };\n  return &language;\n}\n"
     << "#ifdef __cplusplus\n}\n#endif\n";
}

std::string Writer::run() {
  assign_symbols();
  write_header();
  write_symbols();
  write_fields_and_aliases();
  write_lexers();
  write_parse_tables();
  write_externals();
  write_language();
  return o_.str();
}

}  // namespace

std::string render_c(const Tables& tables, const std::string& version) {
  return Writer(tables, version).run();
}

}  // namespace vesk::grammarc
