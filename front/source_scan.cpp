/*
 * Answers two questions about a text from its bytes alone: whether a string or block comment stays
 * open, and whether the first statement is a declaration. Each function moves one offset forward
 * and returns at the first thing that decides the answer. Nothing is allocated or kept between
 * calls.
 */
#include "front/source_scan.h"

#include <cstring>

namespace vesk {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Counts the line feeds in text[from, to).
uint32_t count_lines(std::string_view text, size_t from, size_t to) {
  uint32_t lines = 0;
  const char* at = text.data() + from;
  const char* end = text.data() + to;
  while (at < end) {
    const void* hit = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (!hit) break;
    ++lines;
    at = static_cast<const char*>(hit) + 1;
  }
  return lines;
}

}  // namespace

UnclosedLiteral find_unclosed_literal(std::string_view text) {
  size_t at = 0;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    at = 3;
  }
  uint32_t line = 1;
  const size_t size = text.size();
  while (at < size) {
    char c = text[at];
    if (c == '\n') {
      ++line;
      ++at;
    } else if (c == '"' || c == '\'' || c == '`') {
      // A backslash does not escape a quote here: the next same character closes the string.
      size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return UnclosedLiteral{line, 1, 1};
      line += count_lines(text, at + 1, close);
      at = close + 1;
    } else if (c == '#' || (c == '/' && at + 1 < size && text[at + 1] == '/')) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) break;
      at = end;  // the line feed itself is counted above
    } else if (c == '/' && at + 1 < size && text[at + 1] == '*') {
      size_t close = text.find("*/", at + 2);
      if (close == std::string_view::npos) return UnclosedLiteral{line, 0, 1};
      line += count_lines(text, at + 2, close);
      at = close + 2;
    } else {
      ++at;
    }
  }
  return UnclosedLiteral{};
}

bool starts_with_declaration(std::string_view text) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::string_view rest = text.substr(at);
    if (rest.starts_with("#") || rest.starts_with("--")) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) return false;
      at = end + 1;
      continue;
    }
    return rest.size() >= 7 && (rest.starts_with("DEFINE ") || rest.starts_with("DEFINE\t"));
  }
}

}  // namespace vesk
