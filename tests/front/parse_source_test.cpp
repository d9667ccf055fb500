// Parsing a text: capitalised keywords are lowered in a same-length copy
// (Ziri), texts are parsed as written otherwise (Vantra, or nothing to lower).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "front/front.h"

namespace vesk {
namespace {

// Resizing and remapping always refuse, so a block that must grow has to be allocated anew, copied
// and freed. A request for 0 bytes becomes 1, because malloc(0) may return null and null here
// means failure.
const AllocatorHooks kHeapHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* { return std::malloc(length ? length : 1); },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); },
};

// Refuses every request. Its free does nothing, as no block was ever handed out.
const AllocatorHooks kFailingHooks = {
    [](void*, uint64_t, uint8_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void*, uint64_t, uint8_t, uintptr_t) {},
};

// googletest builds a new fixture for each test, so each test has a parser of its own and none
// carries state over from another.
class ParseSource : public ::testing::Test {
 protected:
  ParseSource() {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
  }
  ~ParseSource() override { ts_parser_delete(parser_); }

  // The text the tree was parsed from, and the root's node string.
  struct Outcome {
    bool parsed = false;
    // True when the parsed text lies at another address than the input, whatever its contents.
    bool copied = false;
    std::string text;
    std::string tree;
  };

  // Parses with a heap allocator and copies what the tests compare into strings of its own,
  // because the parsed text and the tree are gone after the release at the end. The release also
  // runs when parsing failed.
  Outcome parse(const std::string& text, bool verbatim = false) {
    AllocatorRef heap{nullptr, &kHeapHooks};
    ParsedSource parsed = parse_zuze_source(heap, parser_, text, verbatim);
    Outcome outcome;
    outcome.parsed = parsed.parsed;
    if (parsed.parsed) {
      outcome.copied = parsed.text.data() != text.data();
      outcome.text = std::string(parsed.text);
      // The tree library allocates this string with malloc and leaves it to the caller, hence the
      // plain free two lines below.
      char* tree = ts_node_string(ts_tree_root_node(parsed.tree));
      outcome.tree = tree;
      std::free(tree);
      // Lowering keeps every byte at its offset, so there are no shifted positions to record.
      EXPECT_EQ(parsed.position_count, 0u);
    }
    release_parsed_source(heap, parsed, text);
    return outcome;
  }

  TSParser* parser_ = nullptr;
};

TEST_F(ParseSource, LowersExactlyTheCapitalisedKeywords) {
  // A null second column means that the text must be parsed at its own address. Quoted text,
  // comments and longer words such as IFX stay untouched, while a keyword after a dot is lowered
  // like any other: obj.SEE becomes obj.see.
  struct Row {
    const char* text;
    const char* parsed_text;  // nullptr: parsed in place, no copy
  } rows[] = {
      {"IF x see 1 OK", "if x see 1 ok"},
      {"If x see 1 Ok", "if x see 1 ok"},
      {"iF x\nsee 1\nENDIF", "if x\nsee 1\nendif"},
      {"see 'IF'", nullptr},
      {"see \"WHILE\" + `End`", nullptr},
      {"# IF x", nullptr},
      {"// IF x", nullptr},
      {"/* IF */ x", nullptr},
      {"IFX ENDS x1IF", nullptr},
      {"see obj.SEE", "see obj.see"},
      {"Load 'lib.zuze'", "load 'lib.zuze'"},
      {"if x see 1 ok", nullptr},
      {"see \"abc\nIF x", "see \"abc\nif x"},           // unclosed quote: scanning goes on after it
      {"x = 1 /* IF", "x = 1 /* if"},                  // unclosed comment: scanning goes on after "/*"
      {"# IF\nWHILE x END", "# IF\nwhile x end"},      // a comment ends at the line feed
      {"SEE 'It''s' + NULL", "see 'It''s' + null"},
      {"x = Ä + IF", "x = Ä + if"},                    // non-ASCII bytes are word bytes, never lowered
  };
  for (const Row& row : rows) {
    Outcome outcome = parse(row.text);
    ASSERT_TRUE(outcome.parsed) << row.text;
    if (row.parsed_text) {
      EXPECT_TRUE(outcome.copied) << row.text;
      EXPECT_EQ(outcome.text, row.parsed_text);
    } else {
      EXPECT_FALSE(outcome.copied) << row.text;
      EXPECT_EQ(outcome.text, row.text);
    }
  }
}

TEST_F(ParseSource, CapitalisedKeywordsParseAsKeywords) {
  // The node string holds node types and no source text, so equal strings mean equal structure.
  EXPECT_EQ(parse("IF x see 1 OK").tree, parse("if x see 1 ok").tree);
  EXPECT_EQ(parse("Load 'lib.zuze'").tree, "(source_file (load_statement (string)))");
}

// With verbatim set, the capitalised If is not lowered, and the grammar reads "If x" as two
// identifiers, each an expression statement of its own.
TEST_F(ParseSource, VerbatimTextKeepsCapitalisedKeywordsAsNames) {
  Outcome outcome = parse("If x", /*verbatim=*/true);
  ASSERT_TRUE(outcome.parsed);
  EXPECT_FALSE(outcome.copied);
  EXPECT_EQ(outcome.tree, "(source_file (expression_statement (identifier)) (expression_statement (identifier)))");
}

TEST_F(ParseSource, WordsLongerThanTwentyFourBytesAreNeverCompared) {
  // 2 + 23 = 25 bytes, one more than the longest word that is compared.
  std::string word = "IF" + std::string(23, 'X');  // 25 bytes, no keyword anyway
  Outcome outcome = parse(word);
  EXPECT_FALSE(outcome.copied);
}

TEST_F(ParseSource, NoMemoryForTheCopyGivesNoTree) {
  // The first text needs a lowered copy and so must fail without leaving a tree. The second has
  // only lower-case keywords and must parse with the same failing allocator.
  AllocatorRef failing{nullptr, &kFailingHooks};
  std::string text = "IF x see 1 OK";
  ParsedSource parsed = parse_zuze_source(failing, parser_, text, false);
  EXPECT_FALSE(parsed.parsed);
  EXPECT_EQ(parsed.tree, nullptr);
  // Nothing to lower: no memory is needed.
  parsed = parse_zuze_source(failing, parser_, "if x see 1 ok", false);
  EXPECT_TRUE(parsed.parsed);
  // Only the tree has to be deleted, since the failing hooks never gave out a block for a copy.
  ts_tree_delete(parsed.tree);
}

TEST_F(ParseSource, EmptyTextGivesAnEmptySourceFile) {
  Outcome outcome = parse("");
  ASSERT_TRUE(outcome.parsed);
  EXPECT_EQ(outcome.tree, "(source_file)");
}

}  // namespace
}  // namespace vesk
