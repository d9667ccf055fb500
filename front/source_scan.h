// Quick scans of a source text that need no syntax tree.
//
// Ziri stops before running anything when a file holds a string or block
// comment that is never closed; `find_unclosed_literal` finds the first sign
// of that the way Ziri's scanner does. `starts_with_declaration` tells a
// Vantra file whose first statement declares a language.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// Where a text leaves a string or block comment open.
struct UnclosedLiteral {
  uint32_t line = 0;       // 1-based line where the unclosed thing begins
  uint8_t is_string = 0;   // 1 for a string, 0 for a block comment
  uint8_t found = 0;       // 1 when something is left open
};

// Skips a UTF-8 byte-order mark, then reads the text as code: a double quote,
// single quote or backtick opens a string that ends at the next same
// character; "#" and "//" open a comment to the end of the line; "/*" opens a
// block comment that ends at the next "*/". Lines count every line feed.
UnclosedLiteral find_unclosed_literal(std::string_view text);

// Whether the text's first statement, after blank lines and lines whose first
// non-blank characters are "#" or "--", begins "DEFINE " or "DEFINE\t".
bool starts_with_declaration(std::string_view text);

}  // namespace vesk
