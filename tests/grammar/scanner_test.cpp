// What the corpus' S-expressions cannot show: hidden tokens, the spelling of
// anonymous children, and the scanner's state across parses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/front.h"

namespace vesk {
namespace {

// Owns a text, its parser and the resulting tree for one test. The nodes it hands out borrow both
// the tree and the text, so a Parsed must outlive each of them. Every instance makes its own
// parser, so no scanner state passes from one text to the next.
class Parsed {
 public:
  explicit Parsed(std::string text) : text_(std::move(text)) {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
    // Parses the member, since the parameter has been moved from by now. The text goes straight to
    // the parser, with no keyword lowering first.
    tree_ = ts_parser_parse_string(parser_, nullptr, text_.data(), static_cast<uint32_t>(text_.size()));
  }
  ~Parsed() {
    ts_tree_delete(tree_);
    ts_parser_delete(parser_);
  }
  // A copy would delete the same tree and parser twice.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  SourceNode root() const { return {ts_tree_root_node(tree_), text_}; }
  bool has_error() const { return ts_node_has_error(ts_tree_root_node(tree_)); }

  // The first node of the given type, in pre-order.
  SourceNode find(std::string_view type) const { return find_in(root(), type); }

 private:
  // Depth-first search that tests a node before its children, so an outer match wins over a nested
  // one. Anonymous tokens are visited too, so a token's spelling also works as a type.
  static SourceNode find_in(SourceNode node, std::string_view type) {
    if (node_type_name(node) == type) return node;
    uint32_t count = ts_node_child_count(node.node);
    for (uint32_t i = 0; i < count; ++i) {
      SourceNode found = find_in(source_node_child(node, i), type);
      if (!ts_node_is_null(found.node)) return found;
    }
    // A zeroed node counts as null, which tells the calling loop to go on with the next sibling.
    return {TSNode{}, node.source};
  }

  std::string text_;
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
};

// Type names of all children, anonymous tokens included.
std::vector<std::string> child_types(SourceNode node) {
  std::vector<std::string> types;
  uint32_t count = ts_node_child_count(node.node);
  for (uint32_t i = 0; i < count; ++i) types.emplace_back(node_type_name(source_node_child(node, i)));
  return types;
}

using Types = std::vector<std::string>;

TEST(HiddenTokens, ParameterListOpenerIsNotAChild) {
  Parsed p("func f (a)");
  ASSERT_FALSE(p.has_error());
  // The "(" is consumed between the name and param_list but appears nowhere, while the ")" does.
  EXPECT_EQ(child_types(p.find("function_definition")), (Types{"func", "identifier", "param_list", ")"}));
}

TEST(HiddenTokens, SubscriptOpenerIsNotAChild) {
  Parsed p("x[1]");
  ASSERT_FALSE(p.has_error());
  EXPECT_EQ(child_types(p.find("subscript_expression")), (Types{"identifier", "number", "]"}));
}

TEST(HiddenTokens, CallOpenerShowsAsParenthesis) {
  Parsed p("f (x)");
  ASSERT_FALSE(p.has_error());
  EXPECT_EQ(child_types(p.find("call_expression")), (Types{"identifier", "(", "arguments", ")"}));
}

TEST(HiddenTokens, StringShowsOnlyItsQuotes) {
  for (const char* text : {"see \"a#{x}b\"", "see 'a # b'", "see `x`"}) {
    Parsed p(text);
    ASSERT_FALSE(p.has_error()) << text;
    Types types = child_types(p.find("string"));
    // Must stop the test on a wrong count, because the next line indexes both entries. Even the
    // string with #{x} has just its two quotes as children.
    ASSERT_EQ(types.size(), 2u) << text;
    EXPECT_EQ(types[0], types[1]) << text;
  }
}

TEST(HiddenTokens, ScannerCommandWordsAreHidden) {
  Parsed p("changezuzekeyword see print");
  ASSERT_FALSE(p.has_error());
  EXPECT_EQ(child_types(p.find("scanner_command")), (Types{"changezuzekeyword"}));
}

TEST(AnonymousTokens, KeywordSpellingIsKept) {
  struct Row {
    const char* text;
    const char* type;
    const char* first_token;
  } rows[] = {
      {"foreach x in y next", "for_statement", "foreach"},
      {"put 1", "see_statement", "put"},
      {"? 1", "see_statement", "?"},
      {"see a and b", "binary_expression", "and"},
      {"see a + b", "binary_expression", "+"},
      {"for i = 1 to 3 step 1 next", "for_statement", "for"},
  };
  for (const Row& row : rows) {
    Parsed p(row.text);
    ASSERT_FALSE(p.has_error()) << row.text;
    // The operand "a" comes before "and" in the tree, yet "and" is expected: named children are
    // passed over.
    EXPECT_EQ(first_token_child_type(p.find(row.type)), row.first_token) << row.text;
  }
}

TEST(AnonymousTokens, ContextualWordsAreTokensOnlyInForHeaders) {
  Parsed p("for i = 1 TO 10 STEP 2 end");
  ASSERT_FALSE(p.has_error());
  // The source says TO and STEP, but the types are lower case: a type is the grammar's spelling,
  // not the text's.
  EXPECT_EQ(child_types(p.find("for_statement")),
            (Types{"for", "identifier", "=", "number", "to", "number", "step", "number", "end"}));
}

TEST(BlockEnds, EndAndBraceCountAsEnd) {
  struct Row {
    const char* text;
    bool ends_with_end;
  } rows[] = {
      {"while x see 1 end", true},
      {"while x see 1 }", true},
      {"while x { see 1 }", true},
      {"while x see 1 endwhile", false},
      {"if x see 1 ok", false},
      {"if x see 1 endif", false},
  };
  for (const Row& row : rows) {
    Parsed p(row.text);
    ASSERT_FALSE(p.has_error()) << row.text;
    // The root's first named child is the whole while or if statement, whose closing word is under
    // test.
    SourceNode statement = source_node_named_child(p.root(), 0);
    EXPECT_EQ(block_ends_with_end(statement), row.ends_with_end) << row.text;
  }
}

TEST(TreeHelpers, IdentifierHasNoTokenChild) {
  Parsed p("x");
  EXPECT_EQ(first_token_child_type(p.find("identifier")), "");
}

TEST(TreeHelpers, NodeBeyondTheSourceHasEmptyText) {
  Parsed p("see 123456");
  SourceNode number = p.find("number");
  ASSERT_EQ(node_text(number), "123456");
  // The number covers bytes 4 to 10 and this source has 6 bytes. The result must be empty, not the
  // "12" that still fits.
  SourceNode cut{number.node, std::string_view("see 12")};
  EXPECT_EQ(node_text(cut), "");
}

TEST(TreeHelpers, ChildrenAndParentsCarryTheSource) {
  Parsed p("see 1 + 2");
  SourceNode binary = p.find("binary_expression");
  SourceNode left = source_node_named_child(binary, 0);
  // Compares addresses, not contents: the child must view the same buffer.
  EXPECT_EQ(left.source.data(), p.root().source.data());
  EXPECT_EQ(node_text(left), "1");
  SourceNode parent = node_parent_with_source(left);
  EXPECT_EQ(node_type_name(parent), "binary_expression");
  EXPECT_TRUE(ts_node_is_null(node_parent_with_source(p.root()).node));
  // The expression has two named children and three in all, so indices 5 and 9 are both past the
  // end and must give null nodes.
  EXPECT_TRUE(ts_node_is_null(source_node_named_child(binary, 5).node));
  EXPECT_TRUE(ts_node_is_null(source_node_child(binary, 9).node));
}

}  // namespace
}  // namespace vesk
