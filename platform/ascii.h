// ASCII case folding: names and keys that compare with letter case ignored
// (only A-Z fold; other bytes compare as they are).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

// The byte with A-Z folded to a-z.
inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline char ascii_lower(char c) { return static_cast<char>(ascii_lower(static_cast<unsigned char>(c))); }

// Whether two texts are equal with ASCII case ignored (same length, bytes
// equal after folding A-Z to a-z).
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The edit distance of two names (insertions, deletions and substitutions
// of single bytes, ASCII case ignored), for "did you mean" suggestions. Both
// names must be at most kEditDistanceLimit bytes long.
inline constexpr size_t kEditDistanceLimit = 64;
inline uint32_t edit_distance(std::string_view x, std::string_view y) {
  uint32_t row[kEditDistanceLimit + 1];
  for (uint32_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (uint32_t i = 1; i <= x.size(); ++i) {
    uint32_t diagonal = row[0];
    row[0] = i;
    for (uint32_t j = 1; j <= y.size(); ++j) {
      uint32_t up = row[j];
      uint32_t cost = ascii_lower(x[i - 1]) == ascii_lower(y[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = up;
    }
  }
  return row[y.size()];
}

}  // namespace vesk
