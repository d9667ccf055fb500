// Reading a grammar: grammar.json into an InputGrammar; grammar.js through Node.js.
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tools/grammarc/grammar.h"

namespace vesk::grammarc {

// Builds the Rule trees of an InputGrammar from JSON. evaluate_grammar_js obtains that JSON from a
// node child process, and parse_grammar_json walks it, with read_rule recursing through nested
// rules and creating nodes with the Rule factories. Faults in the JSON's syntax or shape surface
// as GrammarError. rule_key turns a finished tree into text so that rules can be compared by
// content.
Rule Rule::string(std::string s) {
  Rule r;
  r.kind = RuleKind::String;
  r.text = std::move(s);
  return r;
}
Rule Rule::pattern(std::string s, std::string f) {
  Rule r;
  r.kind = RuleKind::Pattern;
  r.text = std::move(s);
  r.flags = std::move(f);
  return r;
}
Rule Rule::named_symbol(std::string name) {
  Rule r;
  r.kind = RuleKind::Symbol;
  r.text = std::move(name);
  return r;
}
// Sets interned, which tells this form from named_symbol: here symbol is valid and text stays
// empty.
Rule Rule::sym(Symbol s) {
  Rule r;
  r.kind = RuleKind::Symbol;
  r.symbol = s;
  r.interned = true;
  return r;
}
Rule Rule::seq(std::vector<Rule> m) {
  Rule r;
  r.kind = RuleKind::Seq;
  r.members = std::move(m);
  return r;
}
Rule Rule::choice(std::vector<Rule> m) {
  Rule r;
  r.kind = RuleKind::Choice;
  r.members = std::move(m);
  return r;
}
Rule Rule::repeat1(Rule content) {
  Rule r;
  r.kind = RuleKind::Repeat1;
  r.members.push_back(std::move(content));
  return r;
}
Rule Rule::metadata(Rule content) {
  // Returning the existing wrapper lets the caller set further attributes on the same node, so
  // PREC_LEFT 1 around a FIELD gives one node with both. An attribute set again by the outer
  // wrapper replaces the inner one. A token wrapper is kept whole, so attributes outside the token
  // stay apart from those inside it.
  if (content.kind == RuleKind::Metadata && !content.is_token) return content;
  Rule r;
  r.kind = RuleKind::Metadata;
  r.members.push_back(std::move(content));
  return r;
}

// Tests has_alias rather than the alias text, so an alias counts even when its text is empty.
bool Rule::metadata_is_default() const {
  return prec.is_none() && assoc == Assoc::None && dynamic_prec == 0 && !is_token && !is_immediate &&
         field.empty() && !has_alias;
}

// Texts of strings, patterns and names carry their length, so punctuation inside them cannot pass
// for structure. A repeat of the string "a" gives C(R(S1:a;);B;). Member order counts: choice(a,
// b) and choice(b, a) have different keys.
std::string rule_key(const Rule& rule) {
  std::string out;
  switch (rule.kind) {
    case RuleKind::Blank: return "B";
    case RuleKind::String: return "S" + std::to_string(rule.text.size()) + ":" + rule.text;
    case RuleKind::Pattern:
      return "P" + std::to_string(rule.text.size()) + ":" + rule.text + "/" + rule.flags;
    case RuleKind::Symbol:
      // A symbol has another key once interned (terminal 3 is Y1.3), so compare rules from the
      // same stage.
      if (rule.interned)
        return "Y" + std::to_string(int(rule.symbol.kind)) + "." + std::to_string(rule.symbol.index);
      return "N" + std::to_string(rule.text.size()) + ":" + rule.text;
    case RuleKind::Seq: out = "Q("; break;
    case RuleKind::Choice: out = "C("; break;
    case RuleKind::Repeat1: out = "R("; break;
    case RuleKind::Reserved: out = "V" + rule.text + "("; break;
    case RuleKind::Metadata:
      out = "M" + std::to_string(int(rule.prec.kind)) + "," + std::to_string(rule.prec.value) + "," +
            rule.prec.name + "," + std::to_string(int(rule.assoc)) + "," + std::to_string(rule.dynamic_prec) +
            "," + (rule.is_token ? "t" : "") + (rule.is_immediate ? "i" : "") + ",f" + rule.field + ",a" +
            (rule.has_alias ? (rule.alias_named ? "n" : "s") : "") + rule.alias + "(";
      break;
  }
  for (const Rule& m : rule.members) out += rule_key(m) + ";";
  return out + ")";
}

namespace {

using json = nlohmann::ordered_json;

// A value that is neither an integer nor a string leaves the precedence at None.
Precedence read_precedence(const json& v) {
  Precedence p;
  if (v.is_number_integer()) {
    p.kind = Precedence::Integer;
    p.value = v.get<int>();
  } else if (v.is_string()) {
    p.kind = Precedence::Name;
    p.name = v.get<std::string>();
  }
  return p;
}

Rule read_rule(const json& j) {
  if (!j.is_object() || !j.contains("type")) throw GrammarError("grammar rule without a type: " + j.dump());
  const std::string type = j.at("type").get<std::string>();
  // A lambda, so that "members" is looked up only for the types that have it; at() throws when the
  // key is absent.
  auto members = [&] {
    std::vector<Rule> out;
    for (const json& m : j.at("members")) out.push_back(read_rule(m));
    return out;
  };
  if (type == "BLANK") return Rule::blank();
  if (type == "STRING") return Rule::string(j.at("value").get<std::string>());
  if (type == "PATTERN") return Rule::pattern(j.at("value").get<std::string>(), j.value("flags", ""));
  if (type == "SYMBOL") return Rule::named_symbol(j.at("name").get<std::string>());
  if (type == "SEQ") return Rule::seq(members());
  if (type == "CHOICE") return Rule::choice(members());
  if (type == "REPEAT1") return Rule::repeat1(read_rule(j.at("content")));
  if (type == "REPEAT") return Rule::choice({Rule::repeat1(read_rule(j.at("content"))), Rule::blank()});
  if (type == "RESERVED") {
    Rule r;
    r.kind = RuleKind::Reserved;
    r.text = j.at("context_name").get<std::string>();
    r.members.push_back(read_rule(j.at("content")));
    return r;
  }
  // The remaining types wrap a single content rule. The content is read first, so when wrappers
  // fold into one node, the outer attributes are written last.
  Rule r = Rule::metadata(read_rule(j.at("content")));
  if (type == "PREC" || type == "PREC_LEFT" || type == "PREC_RIGHT") {
    r.prec = read_precedence(j.at("value"));
    if (type == "PREC_LEFT") r.assoc = Assoc::Left;
    if (type == "PREC_RIGHT") r.assoc = Assoc::Right;
  } else if (type == "PREC_DYNAMIC") {
    r.dynamic_prec = j.at("value").get<int>();
  } else if (type == "TOKEN") {
    r.is_token = true;
  } else if (type == "IMMEDIATE_TOKEN") {
    // An immediate token is also a token, so code that tests is_token covers both.
    r.is_token = true;
    r.is_immediate = true;
  } else if (type == "FIELD") {
    r.field = j.at("name").get<std::string>();
  } else if (type == "ALIAS") {
    r.has_alias = true;
    r.alias = j.at("value").get<std::string>();
    r.alias_named = j.at("named").get<bool>();
  } else {
    throw GrammarError("unknown grammar rule type '" + type + "'");
  }
  return r;
}

// Accepts a plain string as well as a SYMBOL object, since name lists may hold either.
std::string rule_name(const json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object() && j.value("type", "") == "SYMBOL") return j.at("name").get<std::string>();
  throw GrammarError("expected a rule name, got " + j.dump());
}

}  // namespace

InputGrammar parse_grammar_json(const std::string& text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw GrammarError(std::string("grammar is not valid JSON: ") + e.what());
  }
  // Missing keys and wrong value types throw json exceptions, even deep inside read_rule, and
  // become GrammarError here. A GrammarError thrown inside passes through unchanged.
  try {
    InputGrammar g;
    g.name = j.at("name").get<std::string>();
    // ordered_json iterates keys as written; a sorting map would lose the grammar order that rules
    // must keep.
    for (auto it = j.at("rules").begin(); it != j.at("rules").end(); ++it)
      g.rules.emplace_back(it.key(), read_rule(it.value()));
    // Only a missing key brings the whitespace default. An empty list means no extras.
    if (j.contains("extras")) {
      for (const json& e : j.at("extras")) g.extras.push_back(read_rule(e));
    } else {
      g.extras.push_back(Rule::pattern("\\s", ""));
    }
    // A missing optional list reads as an empty array, so the loop does nothing.
    for (const json& list : j.value("precedences", json::array())) {
      std::vector<PrecedenceEntry> entries;
      for (const json& e : list) {
        if (e.is_object() && e.value("type", "") == "SYMBOL") {
          entries.push_back({true, e.at("name").get<std::string>()});
        } else if (e.is_object() && e.value("type", "") == "STRING") {
          entries.push_back({false, e.at("value").get<std::string>()});
        } else if (e.is_string()) {
          entries.push_back({false, e.get<std::string>()});
        } else {
          throw GrammarError("invalid entry in precedences: " + e.dump());
        }
      }
      g.precedences.push_back(std::move(entries));
    }
    for (const json& list : j.value("conflicts", json::array())) {
      std::vector<std::string> names;
      for (const json& e : list) names.push_back(rule_name(e));
      g.conflicts.push_back(std::move(names));
    }
    for (const json& e : j.value("externals", json::array())) g.externals.push_back(read_rule(e));
    for (const json& e : j.value("inline", json::array())) g.inlines.push_back(rule_name(e));
    for (const json& e : j.value("supertypes", json::array())) g.supertypes.push_back(rule_name(e));
    // A word that is absent or not a string, such as null, leaves g.word empty.
    if (j.contains("word") && j.at("word").is_string()) g.word = j.at("word").get<std::string>();
    if (j.contains("reserved") && j.at("reserved").is_object()) {
      // Key order matters here too: the first set is the grammar's default one.
      for (auto it = j.at("reserved").begin(); it != j.at("reserved").end(); ++it) {
        std::vector<Rule> words;
        for (const json& w : it.value()) words.push_back(read_rule(w));
        g.reserved.emplace_back(it.key(), std::move(words));
      }
    }
    return g;
  } catch (const json::exception& e) {
    throw GrammarError(std::string("malformed grammar: ") + e.what());
  }
}

std::string evaluate_grammar_js(const std::string& path, const std::string& dsl_dir) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw GrammarError("cannot create a pipe for node");
  pid_t pid = fork();
  if (pid < 0) throw GrammarError("cannot start node");
  if (pid == 0) {
    // The child's standard output becomes the pipe, while standard error is still inherited, so
    // messages from node reach the user.
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    std::string script = dsl_dir + "/evaluate.js";
    // Searches PATH for node and returns only on failure.
    execlp("node", "node", script.c_str(), path.c_str(), static_cast<char*>(nullptr));
    std::perror("node");
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // copied from the parent. The nonzero status makes the parent report a failure.
    _exit(127);
  }
  // While the parent held a write end open, read would never see the end of the output and would
  // block forever.
  close(out_pipe[1]);
  std::string output;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) output.append(buf, size_t(n));
  close(out_pipe[0]);
  int status = 0;
  // Waits only after the output is drained: a child with more output than the pipe holds would
  // otherwise block on writing while the parent waited for it.
  waitpid(pid, &status, 0);
  // A child killed by a signal fails the first test. Output collected before a failure is
  // discarded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw GrammarError("evaluating " + path + " with node failed");
  return output;
}

}  // namespace vesk::grammarc
