// The type letters a name begins with: an optional "$" or "@" sigil, an
// optional parameter mark "p", then a lower-case type letter followed by an
// upper-case letter ("v" may carry an element letter before it): nCount,
// pnWidth, vnItems, $oShape.
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

constexpr std::string_view kTypeLetters = "bidfntxkvmroehsw";

bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool is_type_letter(uint8_t c) { return c != 0 && kTypeLetters.find(char(c)) != std::string_view::npos; }

// The byte at `i`, or 0 past the end.
uint8_t at(std::string_view s, size_t i) { return i < s.size() ? uint8_t(s[i]) : 0; }

// The vector rule from the "v" at position k.
NameLetters vector_letters(std::string_view s, size_t k, uint8_t p) {
  uint8_t next = at(s, k + 1);
  if (is_lower(next) && is_upper(at(s, k + 2))) {
    if (!is_type_letter(next) && next != 'a') return NameLetters{};
    return NameLetters{p, 'v', next, 1};
  }
  if (is_upper(next)) return NameLetters{p, 'v', 0, 1};
  return NameLetters{};
}

}  // namespace

NameLetters parse_name_letters(std::string_view name) {
  if (!name.empty() && (name[0] == '$' || name[0] == '@')) name.remove_prefix(1);
  std::string_view s = name;
  size_t n = s.size();
  if (n < 2) return NameLetters{};
  uint8_t c0 = at(s, 0), c1 = at(s, 1), c2 = at(s, 2);
  if (n == 2) return is_lower(c0) && is_upper(c1) ? NameLetters{0, c0, 0, 1} : NameLetters{};
  if (c0 == 'p') {
    if (is_upper(c1)) return NameLetters{0, 'p', 0, 1};
    if ((is_type_letter(c1) || c1 == 'a' || c1 == 'c') && is_upper(c2)) return NameLetters{1, c1, 0, 1};
    if (c1 == 'v' && is_lower(c2) && n >= 4 && is_upper(at(s, 3))) return vector_letters(s, 1, 1);
    return NameLetters{};
  }
  if (c0 == 'v') return vector_letters(s, 0, 0);
  if (is_lower(c0) && is_upper(c1)) return NameLetters{0, c0, 0, 1};
  return NameLetters{};
}

}  // namespace vesk
