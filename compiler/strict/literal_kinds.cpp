// The kinds of literals in strict files.
#include "compiler/strict/literal_kinds.h"

#include "compiler/node_util.h"

namespace vesk {

namespace {

// A hexadecimal literal is a float: a strict file makes one of it (0x1F is
// 31.0), whatever its last digit.
uint8_t number_literal_kind(std::string_view text) {
  std::string_view t = trim_blank_bytes(text);
  // The size test keeps a bare "0x" out of the float kind: it ends in no f, fails as an integer at
  // the x and comes out as 'd'.
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  if (hex || (t.size() >= 2 && (t.back() == 'f' || t.back() == 'F'))) return 'f';
  int64_t value = 0;
  // The value itself is dropped here; what counts is whether it fits. 1.5 stops at its point and
  // 9223372036854775808 is one too large, so both are 'd'.
  return decimal_integer_value(t, &value) ? 'i' : 'd';
}

}  // namespace

std::string_view trim_blank_bytes(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

bool decimal_integer_value(std::string_view t, int64_t* out) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.front() == '_' || t.back() == '_') return false;
  constexpr uint64_t kLimit = uint64_t(1) << 63;  // the magnitude of the least value
  uint64_t value = 0;
  for (uint64_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      // Reading t[i - 1] stays in bounds because a leading "_" was refused above. 1_000 is 1000,
      // while 1__000 fails here.
      if (t[i - 1] == '_') return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    // Tests value * 10 + digit against the limit before computing it, so nothing wraps. With value
    // 922337203685477580, a digit of 8 passes and 9 fails.
    if (value > (kLimit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // The magnitude 2^63 has a signed value under a minus sign alone.
  if (!negative && value == kLimit) return false;
  *out = negative ? int64_t(0 - value) : int64_t(value);
  return true;
}

uint8_t literal_kind(const SourceNode& node) {
  std::string_view type = node_type_name(node);
  if (type == "null") return '0';
  if (type == "boolean") return 'b';
  if (type == "number") return number_literal_kind(node_text(node));
  // The two quotes count in the size, so "" has two bytes and is '0', while "a" has three and is
  // 't'.
  if (type == "string") return trim_blank_bytes(node_text(node)).size() < 3 ? '0' : 't';
  if (type == "list_literal") return 'v';
  if (type == "new_expression" || type == "new_with_parens") return 'o';
  if (type == "unary_expression" && named_count(node) == 1 && is_kind(named(node, 0), NodeKind::Number)) {
    std::string_view t = node_text(node);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    // Other unary operators fall through to 0. The kind is read from the number without its sign,
    // so -5 is 'i' and -1.5 is 'd'.
    if (!t.empty() && t.front() == '-') return number_literal_kind(node_text(named(node, 0)));
  }
  return 0;
}

}  // namespace vesk
