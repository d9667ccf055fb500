// Broken input with long lines parses in time proportional to its length.
// A thousand unmatched braces make the parser recover a thousand times; each
// recovery must not read the long line after them again. The bound is a
// generous one that only a quadratic blow-up exceeds (a megabyte read a
// thousand times took 10-15 s); bench/parse/hostile.sh measures precisely.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "front/front.h"

namespace vesk {
namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr double kBoundSeconds = 20.0;  // the sanitizers slow the parse several times
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kBoundSeconds = 20.0;
#else
constexpr double kBoundSeconds = 5.0;
#endif
#else
constexpr double kBoundSeconds = 5.0;
#endif

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string words(const std::vector<std::string>& cycle, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += cycle[i % cycle.size()];
  }
  return out;
}

struct HostileLine {
  const char* name;
  std::string text;
};

std::vector<HostileLine> hostile_lines() {
  const size_t mb = 1000000;
  return {
      {"hash comment", "# " + std::string(mb, 'x')},
      {"slash comment", "// " + repeat("abc ", mb / 4)},
      {"block comment", "/* " + repeat("abc ", mb / 4) + "*/"},
      {"double-quoted string", "see \"" + std::string(mb, 'x') + "\""},
      {"single-quoted string", "see '" + repeat("ab ", mb / 3) + "'"},
      {"backtick string", "see `" + std::string(mb, 'x') + "`"},
      {"unclosed string", "see \"" + std::string(mb, 'x')},
      {"one long word", std::string(mb, 'x')},
      {"long word after a blank", " " + std::string(mb, 'x')},
      {"200000 short words", words({"ab"}, 200000)},
      {"200000 contextual words", words({"from", "to", "in", "step", "FROM", "tox"}, 200000)},
      {"200000 calls and subscripts", words({"f(", "a[", "1]", ")"}, 200000)},
  };
}

TEST(HostileInput, ThousandBracesBeforeALongLineParseQuickly) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  const std::string braces(1000, '{');
  for (const HostileLine& line : hostile_lines()) {
    for (const char* between : {"\n", " "}) {
      std::string text = braces + between + line.text + "\n";
      double start = cpu_seconds();
      TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      double seconds = cpu_seconds() - start;
      ASSERT_NE(tree, nullptr) << line.name;
      TSNode root = ts_tree_root_node(tree);
      EXPECT_TRUE(ts_node_has_error(root)) << line.name;
      EXPECT_EQ(ts_node_end_byte(root), text.size()) << line.name;
      EXPECT_LT(seconds, kBoundSeconds) << line.name << (between[0] == '\n' ? " on its own line" : " on the same line");
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
}

}  // namespace
}  // namespace vesk
