// Internal to the grammar compiler: everything the C writer needs.
#pragma once

#include <string>
#include <vector>

#include "tools/grammarc/tables.h"

namespace vesk::grammarc {

struct Tables {
  PreparedGrammar grammar;
  Nfa nfa;
  ParseTable parse;
  TokenConflicts conflicts;
  std::vector<uint32_t> keywords;
  LexTable lex;
  LexTable keyword_lex;
  std::vector<std::vector<bool>> external_states;   // [0] = none valid
  std::vector<std::vector<uint32_t>> reserved_sets;  // by reserved word set id; [0] = empty
};

// Runs every stage on a grammar.
Tables build_tables(const InputGrammar& input);
// Writes the C file; `version` is "major.minor.patch".
std::string render_c(const Tables& tables, const std::string& version);

}  // namespace vesk::grammarc
