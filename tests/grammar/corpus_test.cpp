// Runs the grammar corpus: each case in tests/grammar/corpus/*.txt is a name,
// a source text and the expected tree as an S-expression of named nodes with
// their fields (the library's node-string form). One test per case.
//
// Case layout:
//   ======  (a line of three or more "=")
//   name [:vantra]      ":vantra" parses the text verbatim, as for .vesk files
//   ======
//   source text (the line break before the "---" line is not part of it)
//   ------  (a line of three or more "-")
//   expected tree
//
// With VESK_CORPUS_UPDATE=1 the expected trees are rewritten from the
// parser's output (for pinning error trees); review the diff before keeping it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front/front.h"

namespace vesk {
namespace {

struct CorpusCase {
  std::string file;      // corpus file name
  std::string name;      // case name
  std::string source;    // text to parse
  std::string expected;  // expected tree as written
  bool vantra = false;   // parse verbatim
};

bool is_rule_line(const std::string& line, char c) {
  std::string trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.pop_back();
  return trimmed.size() >= 3 && std::all_of(trimmed.begin(), trimmed.end(), [c](char x) { return x == c; });
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits one corpus file into its cases.
std::vector<CorpusCase> parse_corpus_file(const std::filesystem::path& path) {
  std::vector<CorpusCase> cases;
  std::vector<std::string> lines = split_lines(read_file(path));
  size_t i = 0;
  while (i < lines.size()) {
    if (!is_rule_line(lines[i], '=')) {
      ++i;
      continue;
    }
    if (i + 2 >= lines.size() || !is_rule_line(lines[i + 2], '=')) {
      ADD_FAILURE() << path << ": malformed case header at line " << i + 1;
      return cases;
    }
    CorpusCase c;
    c.file = path.filename().string();
    c.name = lines[i + 1];
    const std::string vantra_mark = " :vantra";
    if (c.name.size() > vantra_mark.size() && c.name.ends_with(vantra_mark)) {
      c.vantra = true;
      c.name.resize(c.name.size() - vantra_mark.size());
    }
    i += 3;
    std::string source;
    bool first = true;
    while (i < lines.size() && !is_rule_line(lines[i], '-')) {
      if (!first) source += '\n';
      source += lines[i];
      first = false;
      ++i;
    }
    c.source = source;
    ++i;  // the "---" line
    std::string expected;
    while (i < lines.size() && !is_rule_line(lines[i], '=')) {
      expected += lines[i];
      expected += '\n';
      ++i;
    }
    c.expected = expected;
    cases.push_back(std::move(c));
  }
  return cases;
}

// Whitespace-insensitive form of an S-expression.
std::string normalize_tree(const std::string& tree) {
  std::string out;
  bool pending_space = false;
  for (char c : tree) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space && c != ')' && out.back() != '(') out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// Indented form of a normalized S-expression, for writing expected trees:
// one node or field per line, two spaces per level.
std::string pretty_tree(const std::string& tree) {
  std::string out;
  int depth = 0;
  size_t i = 0;
  auto new_line = [&] {
    out += '\n';
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
  };
  while (i < tree.size()) {
    char c = tree[i];
    if (c == ' ') {
      ++i;
    } else if (c == '(') {
      if (!out.empty() && out.back() != ':') new_line();
      if (!out.empty() && out.back() == ':') out += ' ';
      out += '(';
      ++depth;
      ++i;
    } else if (c == ')') {
      --depth;
      out += ')';
      ++i;
    } else {
      size_t end = i;
      if (c == '"') {
        end = tree.find('"', i + 1);
        end = end == std::string::npos ? tree.size() : end + 1;
      } else {
        while (end < tree.size() && tree[end] != ' ' && tree[end] != '(' && tree[end] != ')') ++end;
      }
      std::string word = tree.substr(i, end - i);
      if (word.back() == ':') {
        new_line();
      } else if (!out.empty() && out.back() != '(') {
        out += ' ';
      }
      out += word;
      i = end;
    }
  }
  return out;
}

std::vector<CorpusCase> load_corpus() {
  std::vector<CorpusCase> all;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VESK_CORPUS_DIR)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    for (auto& c : parse_corpus_file(file)) all.push_back(std::move(c));
  }
  return all;
}

const AllocatorHooks kHeapHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* { return std::malloc(length ? length : 1); },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); },
};

// The tree of a text as the library's node string, normalized.
std::string parse_to_tree(const CorpusCase& c) {
  AllocatorRef heap{nullptr, &kHeapHooks};
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  ParsedSource parsed = parse_zuze_source(heap, parser, c.source, c.vantra);
  std::string result = "(no tree)";
  if (parsed.parsed) {
    char* text = ts_node_string(ts_tree_root_node(parsed.tree));
    result = text;
    std::free(text);
  }
  release_parsed_source(heap, parsed, c.source);
  ts_parser_delete(parser);
  return normalize_tree(result);
}

std::string test_name_of(const CorpusCase& c) {
  std::string name = c.file.substr(0, c.file.size() - 4) + "_" + c.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// gtest prints a case by its place, not its bytes.
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.file << ": " << c.name; }

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, ParsesToExpectedTree) {
  const CorpusCase& c = GetParam();
  EXPECT_EQ(normalize_tree(c.expected), parse_to_tree(c)) << "corpus file " << c.file << ", case \"" << c.name
                                                          << "\"\nsource:\n" << c.source;
}

INSTANTIATE_TEST_SUITE_P(Grammar, Corpus, ::testing::ValuesIn(load_corpus()),
                         [](const ::testing::TestParamInfo<CorpusCase>& param) {
                           return test_name_of(param.param) + "_" + std::to_string(param.index);
                         });

// Rewrites the expected trees from the parser (VESK_CORPUS_UPDATE=1).
TEST(CorpusUpdate, RewritesExpectedTreesWhenAsked) {
  const char* update = std::getenv("VESK_CORPUS_UPDATE");
  if (!update || std::string(update) != "1") GTEST_SKIP() << "set VESK_CORPUS_UPDATE=1 to rewrite";
  for (const auto& entry : std::filesystem::directory_iterator(VESK_CORPUS_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::string out;
    for (const auto& c : parse_corpus_file(entry.path())) {
      std::string rule(80, '=');
      out += rule + "\n" + c.name + (c.vantra ? " :vantra" : "") + "\n" + rule + "\n";
      out += c.source + "\n" + std::string(80, '-') + "\n\n";
      out += pretty_tree(parse_to_tree(c)) + "\n\n";
    }
    std::ofstream(entry.path(), std::ios::binary) << out;
  }
}

}  // namespace
}  // namespace vesk
