// Finding a word in a text with ASCII letter case ignored: the gates of the
// lift passes and the checker's rules look for keywords this way.
#include "front/vantra/vantra.h"
#include "platform/ascii.h"

namespace vesk {

std::optional<size_t> find_keyword_ignoring_case(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return std::nullopt;
  const size_t last = text.size() - word.size();
  for (size_t i = 0; i <= last; ++i) {
    size_t k = 0;
    while (k < word.size() && ascii_lower(uint8_t(text[i + k])) == ascii_lower(uint8_t(word[k]))) ++k;
    if (k == word.size()) return i;
  }
  return std::nullopt;
}

}  // namespace vesk
