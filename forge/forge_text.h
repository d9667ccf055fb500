// Small text helpers the forge, the court and their child runner share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/allocator.h"

namespace vesk {

// A byte of a language's name: an ASCII letter, digit or "_".
inline bool is_word_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without the blanks, carriage returns and line feeds at either end.
inline std::string_view trim_white(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

// A copy of `text` ending in a zero byte, from `allocator`; null when out of memory.
inline char* terminated_copy(AllocatorRef allocator, std::string_view text) {
  char* copy = static_cast<char*>(allocator.alloc(text.size() + 1, 0));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace vesk
