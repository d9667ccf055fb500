// The parser's work on a text stays in proportion to the text's length.
//
// Work is counted in bytes the parser asks for (`parser_bytes_requested`),
// which come out the same on every run, so no clock is read. The parser's
// error recovery took work growing with the square of the length of a run of
// broken lines in one block (20,000 function headers in a loop: two minutes),
// and a file of bare definition words did so without any error. The first is
// bounded (the parse gives up), the second is gone from the grammar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "front/front.h"
#include "platform/first_blocks.h"

namespace vesk {
namespace {

// The parser must allocate through vesk's functions, which count, before any
// parser exists.
const bool kCounting = (use_mimalloc_for_trees(), true);

const AllocatorHooks kHeapHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* { return std::malloc(length ? length : 1); },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); },
};

// What a parse came to and the bytes the parser asked for meanwhile.
struct Measured {
  bool parsed = false;
  bool gave_up = false;
  bool has_error = false;
  uint64_t work = 0;
  std::string note;  // the loader's note when there is no tree
};

class ParseWork : public ::testing::Test {
 protected:
  ParseWork() {
    EXPECT_TRUE(kCounting);
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
  }
  ~ParseWork() override { ts_parser_delete(parser_); }

  Measured measure(const std::string& text, bool verbatim = false) {
    AllocatorRef heap{nullptr, &kHeapHooks};
    Measured m;
    uint64_t before = parser_bytes_requested();
    ParsedSource parsed = parse_zuze_source(heap, parser_, text, verbatim);
    m.work = parser_bytes_requested() - before;
    m.parsed = parsed.parsed;
    m.gave_up = parsed.gave_up;
    if (parsed.parsed) {
      m.has_error = ts_node_has_error(ts_tree_root_node(parsed.tree));
    } else {
      m.note = unparsed_file_note("t.zuze", parsed, text);
    }
    release_parsed_source(heap, parsed, text);
    return m;
  }

  TSParser* parser_ = nullptr;
};

// `count` copies of `line`, "{k}" in it replaced by the copy's number,
// between `head` and `tail`.
std::string lines(const std::string& head, const std::string& line, size_t count, const std::string& tail) {
  std::string out = head;
  for (size_t k = 0; k < count; ++k) {
    std::string copy = line;
    for (size_t at = copy.find("{k}"); at != std::string::npos; at = copy.find("{k}")) {
      copy.replace(at, 3, std::to_string(k));
    }
    out += copy;
  }
  return out + tail;
}

// The most work a parse of `size` bytes may do: the bound, and what the
// parser does in the hundred steps before it looks at the bound again.
uint64_t allowed(size_t size) { return kParseBytesBase + kParseBytesPerTextByte * size + (uint64_t(64) << 20); }

struct Shape {
  const char* id;    // the test's name
  const char* name;
  const char* head;
  const char* line;
  const char* tail;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// Runs of lines that cannot stand where they are, each of which the
// parser's recovery takes up again at the same place.
const std::vector<Shape> kBrokenShapes = {
    {"HeadersInAFor", "function headers in a for block", "for i = 1 to 3\n", "func f{k}\n", "next\n"},
    {"HeadersWithParenthesesInAWhile", "headers with parentheses in a while block", "while x\n", "func f{k}()\n",
     "end\n"},
    {"HeadersWithAParameterInABracedIf", "headers with a parameter in a braced if", "if x {\n", "def f{k} x\n", "}\n"},
    {"LoopsWithoutARangeInAFunction", "loops without a range in a function", "func main\n", "for x\n", ""},
    {"SwitchesWithoutACaseInAFunction", "switches without a case in a function", "func main\n", "switch x\n", ""},
    {"UnclosedParameterLists", "unclosed parameter lists", "", "func f{k}(x,\n", ""},
};

// One parse each: under the sanitizers a run up to the bound takes a while.
class LongBrokenRun : public ParseWork, public ::testing::WithParamInterface<Shape> {};

TEST_P(LongBrokenRun, StaysInProportion) {
  const Shape& shape = GetParam();
  std::string text = lines(shape.head, shape.line, 16000, shape.tail);
  Measured m = measure(text);
  EXPECT_LE(m.work, allowed(text.size()));
  if (m.parsed) {
    EXPECT_TRUE(m.has_error);
  } else {
    ASSERT_TRUE(m.gave_up);
    EXPECT_EQ(m.note.rfind("note: could not parse t.zuze: the parser gave up at line ", 0), 0u) << m.note;
    EXPECT_EQ(m.note.back(), '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongBrokenRun, ::testing::ValuesIn(kBrokenShapes),
                         [](const ::testing::TestParamInfo<Shape>& each) { return std::string(each.param.id); });

TEST_F(ParseWork, VantraTextIsBoundedAlike) {
  std::string text = lines("for i = 1 to 3\n", "\tfunc F{k}\n", 16000, "end\n");
  Measured m = measure(text, true);
  EXPECT_LE(m.work, allowed(text.size()));
  EXPECT_TRUE(m.gave_up || m.has_error);
}

TEST_F(ParseWork, ShortRunsOfBrokenLinesStillParse) {
  for (const Shape& shape : kBrokenShapes) {
    SCOPED_TRACE(shape.name);
    Measured m = measure(lines(shape.head, shape.line, 300, shape.tail));
    EXPECT_TRUE(m.parsed);
    EXPECT_FALSE(m.gave_up);
    EXPECT_TRUE(m.has_error);
  }
}

// Long broken files whose recovery costs the most per byte of all those
// tried (about 1,850 and 800 bytes asked for per byte of text), and a loop
// left open before many whole functions: they parse, well inside the bound.
struct CostlyFile {
  Shape shape;
  size_t count;
};

void PrintTo(const CostlyFile& file, std::ostream* out) { *out << file.count << " times: " << file.shape.name; }

class CostlyBrokenFile : public ParseWork, public ::testing::WithParamInterface<CostlyFile> {};

TEST_P(CostlyBrokenFile, ParsesWellInsideTheBound) {
  const CostlyFile& file = GetParam();
  std::string text = lines(file.shape.head, file.shape.line, file.count, file.shape.tail);
  Measured m = measure(text);
  EXPECT_TRUE(m.parsed);
  EXPECT_FALSE(m.gave_up);
  EXPECT_TRUE(m.has_error);
  // At most half the bound, and past the base, where the bound is the text's.
  EXPECT_LE(m.work, (kParseBytesBase + kParseBytesPerTextByte * text.size()) / 2);
  EXPECT_GT(m.work, kParseBytesBase / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CostlyBrokenFile,
    ::testing::Values(CostlyFile{{"CallsOpenedBeforeBraceBlocks", "calls opened before brace blocks", "",
                                  "x(\n{\n", ""},
                                 20000},
                      CostlyFile{{"HeadersEachFollowedByALoneBrace", "headers each followed by a lone brace", "",
                                  "func f{k} x\n{\n", ""},
                                 16000},
                      CostlyFile{{"ALoopLeftOpenBeforeFunctions", "a loop left open before functions",
                                  "for i = 1 to 3\n  see i\n",
                                  "func f{k} x\n  see x\n  return x + 1\n", ""},
                                 12000}),
    [](const ::testing::TestParamInfo<CostlyFile>& each) { return std::string(each.param.shape.id); });

TEST_F(ParseWork, DefinitionWordsAloneTakeLinearWork) {
  // "func" on every line: pairs of a definition word and a name, no error.
  Measured half = measure(lines("", "func\n", 4000, ""));
  Measured whole = measure(lines("", "func\n", 8000, ""));
  ASSERT_TRUE(half.parsed && whole.parsed);
  EXPECT_FALSE(half.has_error);
  EXPECT_FALSE(whole.has_error);
  // Twice the text, about twice the work (it was four times).
  EXPECT_LT(whole.work, half.work * 5 / 2);
}

TEST_F(ParseWork, AParserThatGaveUpParsesTheNextText) {
  Measured m = measure(lines("for i = 1 to 3\n", "func f{k}()\n", 16000, "next\n"));
  ASSERT_TRUE(m.gave_up);
  AllocatorRef heap{nullptr, &kHeapHooks};
  std::string text = "see 1\n";
  ParsedSource parsed = parse_zuze_source(heap, parser_, text, false);
  ASSERT_TRUE(parsed.parsed);
  char* tree = ts_node_string(ts_tree_root_node(parsed.tree));
  EXPECT_STREQ(tree, "(source_file (see_statement (number)))");
  std::free(tree);
  release_parsed_source(heap, parsed, text);
}

}  // namespace
}  // namespace vesk
