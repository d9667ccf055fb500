// Word lists: the parameters of a definition header written without
// parentheses ("func Name a, b").
#include "front/source_node.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

// Decides whether a stretch of text is wholly a comma-separated list of words, in one
// left-to-right pass that never backs up; the answer is the start position for yes and the
// (clamped) end for no.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Whether `word`, with ASCII case ignored, is a Ziri keyword.
bool is_keyword_ignoring_case(const char* word, uint32_t length) {
  // A word over 24 bytes is answered as no keyword, without a lookup.
  char lowered[24];
  if (length > sizeof lowered) return false;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    lowered[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return is_zuze_keyword(std::string_view(lowered, length));
}

}  // namespace

uint32_t scan_word_list(std::string_view text, uint32_t start, uint32_t end) {
  if (end > text.size()) end = static_cast<uint32_t>(text.size());
  if (start >= end) return end;
  const char* s = text.data();
  auto word_from = [&](uint32_t p) {
    while (p < end && is_word_char(static_cast<unsigned char>(s[p]))) ++p;
    return p;
  };
  auto blanks_from = [&](uint32_t p) {
    while (p < end && is_blank(static_cast<unsigned char>(s[p]))) ++p;
    return p;
  };
  uint32_t p = word_from(start);
  if (p == start) return end;
  std::string_view first(s + start, p - start);
  // Only the first word is tested; later ones may be keywords.
  if (first == "print" || first == "maybe" || is_keyword_ignoring_case(first.data(), p - start)) return end;
  for (;;) {
    uint32_t q = blanks_from(p);
    if (q >= end || s[q] != ',') break;
    uint32_t w = blanks_from(q + 1);
    uint32_t after = word_from(w);
    if (after == w) return end;
    p = after;
  }
  // With "a, b" the loop stops at 4, the end, so start is returned; with "a b" it stops at 1 and
  // the b is left over, so end is returned.
  return blanks_from(p) == end ? start : end;
}

}  // namespace vesk
