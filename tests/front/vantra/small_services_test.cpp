// The dialect's small services that the compiler and the checker call.
#include <gtest/gtest.h>

#include "front/vantra/vantra.h"

namespace vesk {
namespace {

// The search knows no word boundaries or comments: "using" is found at 8 behind the '#', and "not"
// at 3 inside "cannot". An empty word is found nowhere, not at 0.
TEST(FindKeywordIgnoringCase, FirstPositionOrNone) {
  struct Case {
    std::string_view text, word;
    std::optional<size_t> found;
  };
  const Case cases[] = {
      {"x = 1 # Using a comment", "using", 8},
      {"WITHIN", "within", 0},
      {"cannot", "not", 3},
      {"no", "not", std::nullopt},
      {"", "not", std::nullopt},
      {"catch", "", std::nullopt},
      {"CaTcH e", "catch", 0},
      {"n@t", "not", std::nullopt},  // '@' is no letter
  };
  // EXPECT lets the later rows run after a failure, and the streamed text tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(find_keyword_ignoring_case(c.text, c.word), c.found) << c.text;
}

TEST(ParseNameLetters, PrefixesOfNames) {
  struct Case {
    std::string_view name;
    // A refused name leaves all four at 0: "vqItems" starts with a good 'v', yet its 'q' clears
    // the letter too. In "vItems" the capital follows at once, so element alone stays 0.
    uint8_t p, letter, element, present;
  };
  const Case cases[] = {
      {"nCount", 0, 'n', 0, 1},  {"$oShape", 0, 'o', 0, 1}, {"@tName", 0, 't', 0, 1},
      {"pnWidth", 1, 'n', 0, 1}, {"vnItems", 0, 'v', 'n', 1}, {"vItems", 0, 'v', 0, 1},
      {"pvsNames", 1, 'v', 's', 1}, {"count", 0, 0, 0, 0},
      {"x", 0, 0, 0, 0},         {"vqItems", 0, 0, 0, 0},      {"NCount", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    NameLetters l = parse_name_letters(c.name);
    EXPECT_EQ(l.p, c.p) << c.name;
    EXPECT_EQ(l.letter, c.letter) << c.name;
    EXPECT_EQ(l.element, c.element) << c.name;
    EXPECT_EQ(l.present, c.present) << c.name;
  }
}

}  // namespace
}  // namespace vesk
