// The value questions of the strict dialect: the kind of a literal, the one
// spelling of builtins, and whether a call's value comes from Ziri code.
#include <gtest/gtest.h>

#include <string>

#include "compiler/node_util.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"
#include "test_front_end.h"

namespace vesk {
namespace {

// The value of the assignment that statement `i` of the file holds.
SourceNode assigned_value(const test::FrontEndRun& run, uint32_t i) {
  SourceNode root{ts_tree_root_node(run.parsed.tree), run.parsed.text};
  // Counts the file's statements from 0.
  SourceNode statement = named(root, i);
  // The assignment is the statement's first named child; of its own named children, 0 is the
  // target and 1 the value.
  return named(named(statement, 0), 1);
}

// The kind is a character code, and 0 means the value is no literal, as for a call or a name. Null
// and the empty string share '0', but a string with one blank is text. A whole number above the
// signed 64-bit maximum becomes 'd', and so does its negation, although -9223372036854775808 would
// fit.
TEST(ValueRules, LiteralKinds) {
  struct Row {
    const char* value;
    uint8_t kind;
  } rows[] = {
      {"null", '0'}, {"''", '0'},  {"\"\"", '0'}, {"' '", 't'}, {"'a'", 't'}, {"true", 'b'},
      {"1_000", 'i'}, {"1.5", 'd'}, {"2f", 'f'},  {"0x1f", 'f'}, {"0x10", 'f'}, {"-0x1A", 'f'}, {"-7", 'i'}, {"9223372036854775807", 'i'},
      {"9223372036854775808", 'd'}, {"-9223372036854775808", 'd'}, {"[1]", 'v'}, {"new Box", 'o'}, {"f()", 0},
      {"a", 0},
  };
  for (const Row& r : rows) {
    test::FrontEndRun run(std::string("x = ") + r.value + "\n");
    ASSERT_EQ(run.result, Err::Ok) << r.value;
    EXPECT_EQ(literal_kind(assigned_value(run, 0)), r.kind) << r.value;
  }
}

// Letter case and underscores are ignored in the lookup. The empty answer covers both a name
// already spelled right and an unknown one.
TEST(ValueRules, CanonicalSpellings) {
  EXPECT_EQ(canonical_builtin_spelling("len"), "Len");
  EXPECT_EQ(canonical_builtin_spelling("tui_init"), "TUIInit");
  EXPECT_EQ(canonical_builtin_spelling("systemcmd"), "SystemCmd");
  EXPECT_EQ(canonical_builtin_spelling("Len"), "");
  EXPECT_EQ(canonical_builtin_spelling("nosuchbuiltin"), "");
}

const char* const kCalls =
    "x = ((zf()))\n"
    "x = this.m()\n"
    "x = other.m()\n"
    "x = len(x)\n"
    "x = Len(x)\n"
    "x = nothingknown(1)\n"
    "x = TUIInit()\n"
    "x = (zf()) + 1\n"
    "func zf\n"
    "  return 1\n";

TEST(ValueRules, ZiriValuedCalls) {
  struct Row {
    const char* file;
    bool zf;
  } files[] = {{"lib.zuze", true}, {"lib.vesk", false}};
  for (const auto& file : files) {
    test::FrontEndRun run(kCalls);
    ASSERT_EQ(run.result, Err::Ok);
    UnitFile units[] = {{run.parsed.text, file.file}};
    // The global table points at the local `units`, so it is reset before they go out of scope at
    // the end of each round.
    unit_file_table() = UnitFileTable{units, 1};
    // Only the answer for zf depends on the file's extension. Parentheses around the call are
    // looked through, but zf() + 1 is no call.
    bool expected[] = {file.zf, false, true, false, false, true, false, false};
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(is_zuze_valued_call(run.b, assigned_value(run, i)), expected[i]) << file.file << " statement " << i;
    }
    unit_file_table() = UnitFileTable{};
  }
}

}  // namespace
}  // namespace vesk
