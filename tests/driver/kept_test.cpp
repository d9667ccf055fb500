// Kept libraries in the driver: the load target the lookup takes from a
// program's first statement, the arguments of `check` that allow a kept
// library, and the summary of `prefix`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/kept_library.h"
#include "driver/kept_notes.h"
#include "front/front.h"
#include "grammar/language.h"
#include "platform/writer.h"

namespace vesk {
namespace {

// The target is copied into a std::string before the tree is deleted, so the result outlives both
// the tree and the parser.
std::string first_target_of(const std::string& text) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
  std::string target(first_load_target(SourceNode{ts_tree_root_node(tree), text}));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return target;
}

// Leading comments are skipped, and the three quote styles give the same target. If any other
// statement comes first, a later load is ignored; an empty result therefore covers no load, a load
// further down, and a load of an empty name.
TEST(KeptLibrary, FirstLoadTargetOfTheProgramsFirstStatement) {
  struct Row {
    const char* text;
    const char* target;
  } rows[] = {
      {"load \"lib.zuze\"\nsee 1\n", "lib.zuze"},
      {"load 'lib.zuze'\n", "lib.zuze"},
      {"load `lib.zuze`\n", "lib.zuze"},
      {"# comments first\n/* and a block */\nload \"sub/lib.vesk\"\n", "sub/lib.vesk"},
      {"see 1\nload \"lib.zuze\"\n", ""},
      {"x = 1\nload \"lib.zuze\"\n", ""},
      {"func f\n  see 1\n", ""},
      {"", ""},
      {"load \"\"\n", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(first_target_of(row.text), row.target) << row.text;
}

// The file has to follow check directly: --closed is accepted after it but not before it. The
// other options in the table rule the kept library out, even next to --closed.
TEST(KeptLibrary, CheckUsesAKeptLibraryUnlessItsOptionsSayOtherwise) {
  struct Row {
    std::vector<const char*> args;
    bool allowed;
  } rows[] = {
      {{"vesk", "check", "main.vesk"}, true},
      {{"vesk", "check", "main.vesk", "--closed"}, true},
      {{"vesk", "check", "main.vesk", "--facts"}, false},
      {{"vesk", "check", "main.vesk", "--all"}, false},
      {{"vesk", "check", "main.vesk", "--closed", "--subst=a.vesk=b.vesk"}, false},
      {{"vesk", "check", "--closed", "main.vesk"}, false},
      {{"vesk", "check"}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(check_may_use_kept_library(row.args.data(), uint32_t(row.args.size())), row.allowed)
        << row.args.size() << " arguments, last " << row.args.back();
  }
}

// A megabyte is 1000000 bytes, and halves round up: 49999 bytes print 0.0, 50000 print 0.1, and
// 12350000 print 12.4. The UINT64_MAX row catches rounding that adds 50000 before dividing, as
// that sum would wrap.
TEST(KeptLibrary, SummaryGivesTheSizeInDecimalMegabytesWithOneDigit) {
  struct Row {
    uint64_t bytes;
    const char* size;
  } rows[] = {
      {0, "0.0"},          {49999, "0.0"},        {50000, "0.1"},          {123456, "0.1"},
      {999999, "1.0"},     {1000000, "1.0"},      {12345678, "12.3"},      {12350000, "12.4"},
      {UINT64_MAX, "18446744073709.6"},
  };
  for (const Row& row : rows) {
    char buffer[256];
    std::string out;
    // No real descriptor is needed, because the summary line is far shorter than 256 bytes and is
    // read straight from the buffer.
    Writer writer = make_fd_writer(-1, buffer, sizeof buffer);
    ASSERT_EQ(print_prefix_summary(writer, PrefixSummary{3, 12, 2, row.bytes}), ErrorCode::Ok);
    out.assign(buffer, writer.end);
    EXPECT_EQ(out, std::string("prefix: 3 file(s), 12 function(s), 2 class(es), ") + row.size + " MB\n");
  }
}

}  // namespace
}  // namespace vesk
