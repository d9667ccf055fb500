// Unit tests of the grammar compiler's core algorithms: FIRST sets, closure, conflict
// resolution and lexer tie-breaks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/grammarc/nfa.h"
#include "tools/grammarc/parse_builder.h"
#include "tools/grammarc/render.h"

namespace vesk::grammarc {
namespace {

// Grammar JSON with `rules` given as text; the other fields are optional extras.
InputGrammar grammar(const std::string& rules, const std::string& extra = "") {
  return parse_grammar_json(R"({"name": "t", "rules": {)" + rules + "}" + (extra.empty() ? "" : ", " + extra) + "}");
}

std::string terminal_names(const PreparedGrammar& g, const ParseTable& t, const Bits& bits) {
  std::string out;
  for (uint32_t id : bits.list()) {
    if (!out.empty()) out += " ";
    out += id == t.space.end() ? "end" : g.tokens[id].name;
  }
  return out;
}

TEST(GrammarcFirstSets, FollowNullableRulesAndLeftRecursion) {
  // b may be empty (hidden), so FIRST(a) includes what follows b.
  PreparedGrammar g = prepare_grammar(grammar(R"(
    "s": {"type": "SEQ", "members": [{"type": "SYMBOL", "name": "a"}, {"type": "STRING", "value": "end"}]},
    "a": {"type": "SEQ", "members": [{"type": "SYMBOL", "name": "_b"}, {"type": "STRING", "value": "x"}]},
    "_b": {"type": "CHOICE", "members": [{"type": "STRING", "value": "y"}, {"type": "BLANK"}]},
    "list": {"type": "CHOICE", "members": [
      {"type": "SEQ", "members": [{"type": "SYMBOL", "name": "list"}, {"type": "STRING", "value": ","}]},
      {"type": "STRING", "value": "z"}]})"));
  ParseBuilder b(g);
  struct Case {
    const char* rule;
    const char* first;
    bool nullable;
  } cases[] = {{"s", "x y", false}, {"a", "x y", false}, {"_b", "y", true}, {"list", "z", false}};
  for (const Case& c : cases) {
    uint32_t v = 0;
    while (g.variables[v].name != c.rule) v++;
    EXPECT_EQ(terminal_names(g, b.table, b.first(v)), c.first) << c.rule;
    EXPECT_EQ(b.nullable(v), c.nullable) << c.rule;
  }
}

TEST(GrammarcClosure, AddsRulesWithTheirLookaheads) {
  PreparedGrammar g = prepare_grammar(grammar(R"(
    "s": {"type": "SEQ", "members": [{"type": "SYMBOL", "name": "e"}, {"type": "STRING", "value": ";"}]},
    "e": {"type": "CHOICE", "members": [
      {"type": "SEQ", "members": [{"type": "SYMBOL", "name": "e"}, {"type": "STRING", "value": "+"}, {"type": "SYMBOL", "name": "n"}]},
      {"type": "SYMBOL", "name": "n"}]},
    "n": {"type": "PATTERN", "value": "\\d+"})"));
  ParseBuilder b(g);
  Bits end(b.table.space.size());
  end.set(b.table.space.end());
  ItemSet set = b.closure({{Item{kAugmented, 0, 0}, end}});
  std::map<std::string, std::string> got;
  for (const auto& [item, la] : set)
    if (item.var != kAugmented) got[b.item_text(item)] = terminal_names(g, b.table, la);
  std::map<std::string, std::string> want = {
      {"s -> • e ';'", "end"},
      {"e -> • e '+' n", "; +"},
      {"e -> • n", "; +"},
  };
  EXPECT_EQ(got, want);
}

// Counts the parse table entries holding several actions, and those with a repetition shift.
std::pair<int, int> multi_action_entries(const Tables& t) {
  int multi = 0, repeat = 0;
  for (const ParseState& st : t.parse.states)
    for (const auto& [term, entry] : st.terminals) {
      if (entry.actions.size() > 1) multi++;
      for (const ParseAction& a : entry.actions) repeat += a.kind == ParseAction::Shift && a.repetition;
    }
  return {multi, repeat};
}

const char* kSum = R"({"type": "SEQ", "members": [{"type": "SYMBOL", "name": "e"}, {"type": "STRING", "value": "+"}, {"type": "SYMBOL", "name": "e"}]})";

TEST(GrammarcConflicts, ResolvedByPrecedenceOrAssociativity) {
  for (const char* wrapper : {"PREC_LEFT", "PREC_RIGHT"}) {
    std::string rules = R"("s": {"type": "SYMBOL", "name": "e"},
      "e": {"type": "CHOICE", "members": [{"type": ")" + std::string(wrapper) +
                        R"(", "value": 1, "content": )" + kSum + R"(}, {"type": "PATTERN", "value": "\\d+"}]})";
    Tables t = build_tables(grammar(rules));
    EXPECT_EQ(multi_action_entries(t).first, 0) << wrapper;
  }
}

TEST(GrammarcConflicts, UnresolvedConflictIsReportedWithAHint) {
  std::string rules = R"("s": {"type": "SYMBOL", "name": "e"},
    "e": {"type": "CHOICE", "members": [)" + std::string(kSum) + R"(, {"type": "PATTERN", "value": "\\d+"}]})";
  try {
    build_tables(grammar(rules));
    FAIL() << "expected a conflict";
  } catch (const GrammarError& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("unresolved conflict for lookahead '+'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("e -> e '+' e •"), std::string::npos) << msg;
    EXPECT_NE(msg.find("e -> e • '+' e"), std::string::npos) << msg;
    EXPECT_NE(msg.find("conflicts: $ => [[$.e]]"), std::string::npos) << msg;
  }
  // Declared, the conflict stays in the table for the runtime to explore both ways.
  Tables t = build_tables(grammar(rules, R"("conflicts": [["e"]])"));
  EXPECT_GT(multi_action_entries(t).first, 0);
}

TEST(GrammarcConflicts, RepetitionKeepsBothActionsAndMarksTheShift) {
  Tables t = build_tables(grammar(R"("s": {"type": "REPEAT", "content": {"type": "STRING", "value": "x"}})"));
  auto [multi, repeat] = multi_action_entries(t);
  EXPECT_GT(multi, 0);
  EXPECT_GT(repeat, 0);
}

// Runs a lexer table from `start` on `input`; returns the accepted token's name and the
// length of its text (skipped separators excluded), or "none".
std::string lex(const PreparedGrammar& g, const LexTable& table, uint32_t start, const std::string& input) {
  uint32_t state = start;
  size_t pos = 0, token_start = 0;
  std::string result = "none";
  for (;;) {
    const LexState& st = table.states[state];
    if (st.accept >= 0 && st.accept != int64_t(UINT32_MAX))
      result = g.tokens[size_t(st.accept)].name + ":" + std::to_string(pos - token_start);
    if (pos >= input.size()) return result;
    int32_t c = static_cast<unsigned char>(input[pos]);
    bool moved = false;
    for (const auto& [chars, target] : st.advances) {
      if (!chars.contains(c)) continue;
      state = target.first;
      pos++;
      if (target.second) token_start = pos;
      moved = true;
      break;
    }
    if (!moved) return result;
  }
}

TEST(GrammarcLexer, TieBreaks) {
  // 'if' (string), an identifier pattern, 'ab' with explicit precedence against a pattern,
  // and a number pattern: longest match first, then explicit, then implicit precedence.
  PreparedGrammar g = prepare_grammar(grammar(R"(
    "s": {"type": "REPEAT", "content": {"type": "CHOICE", "members": [
      {"type": "STRING", "value": "if"}, {"type": "SYMBOL", "name": "identifier"},
      {"type": "SYMBOL", "name": "special"}, {"type": "SYMBOL", "name": "loose"}]}},
    "identifier": {"type": "PATTERN", "value": "[a-z]+"},
    "special": {"type": "TOKEN", "content": {"type": "PREC", "value": 5, "content": {"type": "PATTERN", "value": "q[a-z]"}}},
    "loose": {"type": "PATTERN", "value": "[0-9]+[a-z]?"})"));
  Nfa nfa = build_nfa(g);
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < g.tokens.size(); i++) all.push_back(i);
  LexTableBuilder builder(g, nfa, true);
  uint32_t start = builder.add_start_state(all, false);
  LexTable table = builder.finish();
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"if", "if:2"},                // string beats pattern on the same text
      {"iffy", "identifier:4"},      // longest match beats the string
      {"qa", "special:2"},           // explicit precedence beats the string-free tie
      {"qab", "special:2"},          // a completed higher-precedence token stops a weaker continuation
      {"  \n if", "if:2"},           // separators are skipped
      {"12x", "loose:3"},
      {"?", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(g, table, start, c.input), c.want) << c.input;
}

TEST(GrammarcLexer, ImmediateTokenDoesNotFollowSeparators) {
  PreparedGrammar g = prepare_grammar(grammar(R"(
    "s": {"type": "SEQ", "members": [{"type": "STRING", "value": "a"}, {"type": "IMMEDIATE_TOKEN", "content": {"type": "STRING", "value": "."}}]})"));
  Nfa nfa = build_nfa(g);
  uint32_t dot = 1;
  ASSERT_EQ(g.tokens[dot].name, ".");
  LexTableBuilder builder(g, nfa, true);
  uint32_t start = builder.add_start_state({dot}, false);
  LexTable table = builder.finish();
  EXPECT_EQ(lex(g, table, start, "."), ".:1");
  EXPECT_EQ(lex(g, table, start, " ."), "none");
}

TEST(GrammarcRegex, CharacterClassesAndRepetitions) {
  auto accepts = [](const std::string& pattern, const std::string& text) {
    InputGrammar in = grammar(R"("s": {"type": "PATTERN", "value": )" + nlohmann::json(pattern).dump() + "}");
    PreparedGrammar g = prepare_grammar(in);
    Nfa nfa = build_nfa(g);
    LexTableBuilder builder(g, nfa, false);
    uint32_t start = builder.add_start_state({0}, false);
    LexTable table = builder.finish();
    return lex(g, table, start, text) == g.tokens[0].name + ":" + std::to_string(text.size());
  };
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a{2,3}", "aaa", true},   {"a{2,3}", "a", false},      {"[^\\\\\"\\n]+", "ab c", true},
      {"\\d+(\\.\\d+)?", "3.14", true}, {"(?:ab|cd)*e", "abcde", true}, {"[\\s\\S]", "\n", true},
      {"\\x41\\u0042", "AB", true}, {".", "\n", false},           {"[a-c-]+", "a-c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
}

}  // namespace
}  // namespace vesk::grammarc

namespace vesk::grammarc {
namespace {

TEST(GrammarcRender, OutputIsDeterministicAndNamesTheLanguage) {
  InputGrammar in = grammar(R"(
    "doc": {"type": "REPEAT", "content": {"type": "CHOICE", "members": [
      {"type": "SYMBOL", "name": "word"}, {"type": "STRING", "value": "??="}]}},
    "word": {"type": "PATTERN", "value": "[a-z]+"})",
                            R"("word": "word")");
  std::string a = compile_grammar(in, "1.2.3", {});
  std::string b = compile_grammar(in, "1.2.3", {});
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("#define LANGUAGE_VERSION 15"), std::string::npos);
  EXPECT_NE(a.find("const TSLanguage *tree_sitter_t(void)"), std::string::npos);
  EXPECT_NE(a.find(".metadata = {.major_version = 1, .minor_version = 2, .patch_version = 3}"), std::string::npos);
  EXPECT_NE(a.find("\"\\?\\?=\""), std::string::npos);  // no trigraph in names
  EXPECT_NE(a.find(".keyword_lex_fn = ts_lex_keywords"), std::string::npos);
}

TEST(GrammarcPrepare, ReportsGrammarFaults) {
  struct Case {
    const char* rules;
    const char* message;
  } cases[] = {
      {R"("a": {"type": "SYMBOL", "name": "missing"})", "undefined symbol 'missing'"},
      {R"("a": {"type": "SEQ", "members": [{"type": "STRING", "value": "x"}, {"type": "SYMBOL", "name": "b"}]},
          "b": {"type": "CHOICE", "members": [{"type": "STRING", "value": "y"}, {"type": "BLANK"}]})",
       "the rule 'b' matches the empty string"},
      {R"("a": {"type": "PATTERN", "value": "[a-"})", "invalid regular expression"},
      {R"("a": {"type": "TOKEN", "content": {"type": "SYMBOL", "name": "b"}}, "b": {"type": "STRING", "value": "x"})",
       "a token cannot refer to another rule"},
  };
  for (const Case& c : cases) {
    try {
      compile_grammar(grammar(c.rules), "0.0.0", {});
      ADD_FAILURE() << "no error for " << c.rules;
    } catch (const GrammarError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vesk::grammarc

namespace vesk::grammarc {
namespace {

TEST(GrammarcKeywords, OnlyAlphabeticTokensTheWordTokenCoversAndNoneShadowed) {
  // 'if' is a keyword; '+=' is not alphabetical; 'flags' ([a-z]+ after '/') matches only
  // words but every keyword string beats it, so it stays a token of its own.
  Tables t = build_tables(grammar(R"(
    "s": {"type": "REPEAT", "content": {"type": "CHOICE", "members": [
      {"type": "STRING", "value": "if"}, {"type": "STRING", "value": "+="}, {"type": "SYMBOL", "name": "word"},
      {"type": "SEQ", "members": [{"type": "STRING", "value": "/"}, {"type": "SYMBOL", "name": "flags"}]}]}},
    "word": {"type": "PATTERN", "value": "[a-z_]+"},
    "flags": {"type": "IMMEDIATE_TOKEN", "content": {"type": "PATTERN", "value": "[a-z]+"}})",
                                 R"("word": "word")"));
  std::vector<std::string> names;
  for (uint32_t k : t.keywords) names.push_back(t.grammar.tokens[k].name);
  EXPECT_EQ(names, std::vector<std::string>{"if"});
}

}  // namespace
}  // namespace vesk::grammarc
