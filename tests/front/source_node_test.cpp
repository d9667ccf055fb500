// Tree helpers that need no grammar: word bytes, keyword list, null nodes.
#include <gtest/gtest.h>

#include "front/front.h"

namespace vesk {
namespace {

// These are 32 different bytes. The signs $, @, _ and the backslash are left out because they
// count as word bytes.
TEST(IsWordChar, PunctuationAndBlanksEndWords) {
  for (unsigned char c : std::string_view("\t\n\r !\"#%&'()*+,-./:;<=>?[]^`{|}~")) {
    EXPECT_FALSE(is_word_char(c)) << int(c);
  }
}

TEST(IsWordChar, EverythingElseIsAWordByte) {
  int word_bytes = 0;
  for (int b = 0; b < 256; ++b) word_bytes += is_word_char(static_cast<unsigned char>(b)) ? 1 : 0;
  // Together with the 32 bytes refused in the test above, a count of 224 proves that every other
  // byte value is a word byte, including NUL, vertical tab and form feed.
  EXPECT_EQ(word_bytes, 256 - 32);
  for (int c : {0xC3, 0x80, 0xFF, 0x0B, 0x0C, 0x00, 0x01, int('$'), int('_'), int('@'), int('\\'), int('a'), int('Z'), int('0')}) {
    EXPECT_TRUE(is_word_char(static_cast<unsigned char>(c))) << c;
  }
}

TEST(Keywords, SixtyFiveLowerCaseWords) {
  for (std::string_view word : {"again", "changezuzeoperator", "endfunction", "from", "while", "this", "null"}) {
    EXPECT_TRUE(is_zuze_keyword(word)) << word;
  }
  // "If" shows that case matters, and "ends" and "whilex" that a keyword at the start of a longer
  // word is no match.
  for (std::string_view word : {"If", "to", "in", "step", "main", "ends", "", "whilex"}) {
    EXPECT_FALSE(is_zuze_keyword(word)) << word;
  }
}

TEST(SourceNode, NullNodeIsHandledWithoutFailing) {
  SourceNode null_node{TSNode{}, "text"};
  EXPECT_EQ(node_type_name(null_node), "");
  EXPECT_EQ(node_text(null_node), "");
  EXPECT_EQ(first_token_child_type(null_node), "");
  EXPECT_FALSE(block_ends_with_end(null_node));
  SourceNode child = source_node_child(null_node, 0);
  EXPECT_TRUE(ts_node_is_null(child.node));
  // Compares addresses, not contents: the child of a null node must still carry its parent's
  // source view.
  EXPECT_EQ(child.source.data(), null_node.source.data());
}

}  // namespace
}  // namespace vesk
