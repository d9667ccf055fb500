// ASCII case folding: names and keys that compare with letter case ignored
// (only A-Z fold; other bytes compare as they are).
#pragma once

#include <cstddef>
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

}  // namespace vesk
