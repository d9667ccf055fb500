// vesk-grammarc: compiles a tree-sitter grammar (grammar.js or grammar.json) into the
// parser.c the tree-sitter runtime loads.
//   vesk-grammarc [-o parser.c] [--dsl DIR] [--stats] path/to/grammar.js|grammar.json
// The metadata version comes from a tree-sitter.json beside the grammar (or one folder up),
// else 0.0.0. With GRAMMARC_DEBUG set in the environment the LR states and the merge groups
// are printed to stderr.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/grammarc/render.h"

namespace fs = std::filesystem;
using namespace vesk::grammarc;

namespace {

const char* kUsage = "usage: vesk-grammarc [-o OUTPUT.c] [--dsl DIR] [--stats] GRAMMAR.js|GRAMMAR.json\n";

bool read_file(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The version recorded in a tree-sitter.json beside the grammar (or one level up, where
// the grammar sits in src/), else 0.0.0.
std::string grammar_version(const fs::path& grammar) {
  fs::path dir = grammar.parent_path();
  for (const fs::path& candidate : {dir / "tree-sitter.json", dir.parent_path() / "tree-sitter.json"}) {
    std::string text;
    if (!read_file(candidate, &text)) continue;
    try {
      auto j = nlohmann::json::parse(text);
      if (j.contains("metadata") && j["metadata"].contains("version")) return j["metadata"]["version"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    return "0.0.0";
  }
  return "0.0.0";
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, input, dsl_dir = VESK_GRAMMARC_DSL_DIR;
  bool stats = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "-o" || a == "--output") && i + 1 < argc) output = argv[++i];
    else if (a == "--dsl" && i + 1 < argc) dsl_dir = argv[++i];
    else if (a == "--stats") stats = true;
    else if (a == "-h" || a == "--help") { std::cout << kUsage; return 0; }
    else if (!a.empty() && a[0] == '-') { std::cerr << kUsage; return 2; }
    else if (input.empty()) input = a;
    else { std::cerr << kUsage; return 2; }
  }
  if (input.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  auto started = std::chrono::steady_clock::now();
  try {
    std::string text;
    if (input.size() > 3 && input.substr(input.size() - 3) == ".js") {
      text = evaluate_grammar_js(input, dsl_dir);
    } else if (!read_file(input, &text)) {
      std::cerr << "vesk-grammarc: cannot read " << input << "\n";
      return 1;
    }
    InputGrammar grammar = parse_grammar_json(text);
    Tables tables = build_tables(grammar);
    std::string c = render_c(tables, grammar_version(input));
    if (output.empty()) {
      std::cout << c;
    } else {
      // Write beside the target and rename, so a failed run never leaves half a file.
      std::string tmp = output + ".tmp";
      {
        std::ofstream out(tmp, std::ios::binary);
        out << c;
        if (!out.good()) {
          std::cerr << "vesk-grammarc: cannot write " << output << "\n";
          return 1;
        }
      }
      fs::rename(tmp, output);
    }
    if (stats) {
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::cerr << grammar.name << ": " << tables.parse.states.size() << " states, " << tables.lex.states.size()
                << " lexer states, " << tables.grammar.tokens.size() << " tokens, " << c.size() << " bytes, "
                << secs << " s\n";
    }
  } catch (const GrammarError& e) {
    std::cerr << "vesk-grammarc: " << input << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vesk-grammarc: " << input << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
