// Text builtins: char, case, trim, left/right/copy, the character classes,
// ascii, strcmp, substr, str2list, hex2str, list2str and find in lists.
// Texts are bytes: positions count bytes from 1, classes and case are ASCII.
#include <cmath>
#include <cstring>

#include "runtime/builtins/builtins.h"
#include "runtime/numbers/numbers.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"
#include "runtime/values/text_builder.h"

namespace vesk {

namespace {

// Runs the byte-wise text operations and the list operations that produce or search for texts.
// run_text_builtin picks by call id, does the short ones in place and sends the rest to helpers,
// several of which serve a family of ids and look at call.id again. Arguments are read through
// views into their bytes, and results are built in a new text or a TextBuilder, so inputs stay
// unchanged. Empty results mostly use the shared static empty text. Positions seen by programs
// start at 1 and are shifted to 0 just before indexing.
std::string_view text_of(const Value& v) { return text_view(as_text(v)); }

Value text_value(std::string_view s) { return make_text(s.empty() ? static_empty_text() : new_text(s)); }

// Tests one byte against the class that the call id stands for, using fixed ASCII ranges, so the
// locale has no influence and bytes from 0x80 belong to no class. Id 160 differs from 157 by the
// space, and 158 is 157 without letters and digits.
bool in_class(uint16_t id, unsigned char c) {
  bool digit = c >= '0' && c <= '9';
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  switch (id) {
    case 53: return upper || lower;
    case 54: return lower;
    case 55: return upper;
    case 56: return digit || upper || lower;
    case 57: return digit;
    case 156: return c == ' ' || (c >= 0x09 && c <= 0x0D);
    case 157: return c >= 0x21 && c <= 0x7E;
    case 158: return c >= 0x21 && c <= 0x7E && !digit && !upper && !lower;
    case 159: return c <= 0x1F || c == 0x7F;
    case 160: return c >= 0x20 && c <= 0x7E;
    case 161: return digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    default: return false;
  }
}

bool char_class(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string_view t = text_of(call.args[0]);
  // An empty text belongs to no class and gives 0, although no byte of it fails the test.
  bool all = !t.empty();
  for (char c : t) {
    // The cast matters where char is signed: byte 0x80 would become negative and pass the control
    // test c <= 0x1F.
    if (!in_class(call.id, static_cast<unsigned char>(c))) {
      all = false;
      break;
    }
  }
  return call.give(make_integer(all ? 1 : 0));
}

// Copies the text first and then changes the copy byte by byte. Upper and lower ASCII letters lie
// 32 apart, so 'a' (97) becomes 'A' (65). The empty case leaves early with the shared text.
bool map_case(BuiltinCall& call, bool to_upper) {
  std::string_view t = text_of(call.args[0]);
  if (t.empty()) return call.give(make_text(static_empty_text()));
  TextHeader* out = new_text(t);
  for (uint32_t i = 0; i < out->length; ++i) {
    uint8_t c = out->bytes[i];
    if (to_upper && c >= 'a' && c <= 'z') out->bytes[i] = static_cast<uint8_t>(c - 32);
    if (!to_upper && c >= 'A' && c <= 'Z') out->bytes[i] = static_cast<uint8_t>(c + 32);
  }
  return call.give(make_text(out));
}

// Repeats a text k times. For "ab" and 3 the total is 6: the new text begins with one copy, and
// the loop adds the others at offsets 2 and 4.
bool copy_text(BuiltinCall& call) {
  std::string_view t = text_of(call.args[0]);
  int64_t k = number_to_int(call.args[1]);
  if (k <= 0 || t.empty()) return call.give(make_text(static_empty_text()));
  // The product is formed in 128 bits because the count alone may use 63, and a wrapped total
  // would slip past the limit below.
  unsigned __int128 total = static_cast<unsigned __int128>(t.size()) * static_cast<uint64_t>(k);
  // A text's length is held in 32 bits: a larger request is refused, not a
  // stop of the process.
  if (total > 0xFFFFFFFFu) return call.fail(kMsgTextTooLong);
  uint32_t n = static_cast<uint32_t>(total);
  TextHeader* out = new_text_with_room(t.data(), static_cast<uint32_t>(t.size()), n);
  // n is an exact multiple of the text size, so the offset lands on n and the last copy ends at
  // the end of the room.
  for (uint32_t at = static_cast<uint32_t>(t.size()); at < n; at += static_cast<uint32_t>(t.size())) {
    std::memcpy(out->bytes + at, t.data(), t.size());
  }
  out->length = n;
  out->capacity = 0;
  return call.give(make_text(out));
}

// Loops over the length of a and reads b at the same positions, so b must be at least as long;
// replace_text passes windows of equal length.
bool ascii_lower_equal(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Scans from left to right and copies either the replacement or one byte. Matches do not overlap
// and inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba". The caller
// must have checked that from is a Text.
bool replace_text(BuiltinCall& call, std::string_view t, const Value& from, const Value& to, bool ignore_case) {
  if (to.tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string_view a = text_of(from);
  std::string_view b = text_of(to);
  // An empty search text would match at every position and advance by 0, so the loop would never
  // end.
  if (a.empty()) return call.fail(kMsgBadParameterValue);
  TextBuilder out;
  size_t i = 0;
  while (i < t.size()) {
    // Subtracting from the size is sound because i is below it here, and the test keeps a window
    // near the end from being shorter than the search text.
    if (t.size() - i >= a.size()) {
      std::string_view here = t.substr(i, a.size());
      if (ignore_case ? ascii_lower_equal(here, a) : here == a) {
        out.append(b);
        i += a.size();
        continue;
      }
    }
    out.push(t[i]);
    ++i;
  }
  return call.give(text_value(out.view()));
}

// Covers several forms: id 69 takes the rest from a position, and the others either replace or cut
// out a range, depending on whether the second argument is a Text or a number. Id 71 adds a flag
// as fourth argument.
bool substr(BuiltinCall& call) {
  std::string_view t = text_of(call.args[0]);
  if (call.id == 69) {
    int64_t n = number_to_int(call.args[1]);
    if (n < 1 || n > static_cast<int64_t>(t.size())) return call.give(make_text(static_empty_text()));
    return call.give(text_value(t.substr(static_cast<size_t>(n - 1))));
  }
  const Value& a = call.args[1];
  const Value& b = call.args[2];
  if (call.id == 71) {
    const Value& flag = call.args[3];
    bool flag_zero = is_number(flag) && numeric_float(flag) == 0;
    // A flag of 0 falls through to the plain rules below, where numbers are allowed too. With 1
    // the replacement ignores case, and any other number gives an empty text.
    if (!flag_zero) {
      if (a.tag != ValueTag::Text || b.tag != ValueTag::Text || !is_number(flag)) {
        return call.fail(kMsgBadParameterType);
      }
      if (numeric_float(flag) != 1) return call.give(make_text(static_empty_text()));
      return replace_text(call, t, a, b, true);
    }
  }
  if (a.tag == ValueTag::Text) return replace_text(call, t, a, b, false);
  if (!is_number(a)) return call.fail(kMsgBadParameterType);
  if (!is_number(b)) return call.fail(kMsgBadParameterType);
  int64_t start = number_to_int(a);
  int64_t count = number_to_int(b);
  int64_t length = static_cast<int64_t>(t.size());
  if (start < 1 || start > length || count < 1) return call.give(make_text(static_empty_text()));
  // count is compared with the length before it is added, so a huge count cannot overflow the sum.
  // For "hello", 2 and 3 last is 4 and the result "ell"; with count 99 last is 5 and the result
  // "ello".
  int64_t last = count > length ? length : start + count - 1;
  if (last > length) last = length;
  return call.give(text_value(t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(last - start + 1))));
}

// Splits at newlines and drops one carriage return before each. A closing newline adds no empty
// item, so "a\r\nb\n" gives "a" and "b", but "a\n\nb" keeps its empty middle line. An empty text
// gives an empty list.
bool str2list(BuiltinCall& call) {
  std::string_view t = text_of(call.args[0]);
  ListHeader* list = new_list_object(4);
  size_t from = 0;
  while (from < t.size()) {
    size_t lf = t.find('\n', from);
    if (lf == std::string_view::npos) {
      (void)list_append(list, make_text(new_text(t.substr(from))), true);
      break;
    }
    size_t end = lf;
    // The test against from keeps an empty line from looking at the byte before its start, which
    // for the first line would lie outside the text.
    if (end > from && t[end - 1] == '\r') --end;
    (void)list_append(list, make_text(new_text(t.substr(from, end - from))), true);
    from = lf + 1;
  }
  return call.give(make_list(list));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns each pair of hex digits into one byte, so "4A" becomes 74, the letter J. An odd length is
// refused first, which guarantees that the second character of each pair exists.
bool hex2str(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string_view t = text_of(call.args[0]);
  if (t.size() % 2 != 0) return call.fail(kMsgBadLength);
  TextBuilder out;
  for (size_t i = 0; i < t.size(); i += 2) {
    int high = hex_digit(t[i]);
    // A space counts as 0 in the second place only: "4 " gives byte 64, while " 4" is an error.
    int low = t[i + 1] == ' ' ? 0 : hex_digit(t[i + 1]);
    if (high < 0 || low < 0) return call.fail(kMsgBadParameterValue);
    out.push(static_cast<char>(high * 16 + low));
  }
  return call.give(text_value(out.view()));
}

// Writes one list item in the form the dialect expects. Outside strict mode a Decimal is converted
// to a Float first and printed by the general number routine. Kinds without a text form, such as
// lists, add nothing.
void append_item_text(TextBuilder& out, const Value& v, bool strict) {
  char buffer[kFloatTextCapacity];
  switch (v.tag) {
    case ValueTag::Integer: {
      size_t n = format_integer_text(buffer, sizeof buffer, as_integer(v));
      out.append(std::string_view(buffer, n));
      break;
    }
    case ValueTag::Float:
      out.append(strict ? format_float_text(as_float(v), buffer) : format_number_text(v, buffer, sizeof buffer));
      break;
    case ValueTag::Text: out.append(text_of(v)); break;
    case ValueTag::Decimal:
      if (strict) {
        out.append(format_decimal_text(v, buffer));
      } else {
        out.append(format_number_text(make_float(numeric_float(v)), buffer, sizeof buffer));
      }
      break;
    case ValueTag::Boolean:
      // Strict files write "true" or "false", as string() does there.
      if (strict) {
        out.append(v.payload ? "true" : "false");
      } else {
        out.append(v.payload ? "1" : "0");
      }
      break;
    default: break;
  }
}

// Joins items first to last with newlines between them; items without a text still leave their
// empty line. One handler serves three ids, with call.count deciding which bounds are present.
bool list2str(BuiltinCall& call) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::List) return call.fail(kMsgBadParameterType);
  for (uint32_t i = 1; i < call.count; ++i) {
    if (!is_number(a[i])) return call.fail(kMsgBadParameterType);
  }
  ListHeader* list = as_list(a[0]);
  double length = static_cast<double>(list->count);
  int64_t first = 1;
  int64_t last = list->count;
  if (call.count >= 2) {
    double f = numeric_float(a[1]);
    // The bound is tested as a double before the cast, since casting NaN or a huge value would be
    // undefined. A fraction is cut afterwards, so 2.9 starts at item 2. For an empty list no start
    // is valid, so giving one is an error, while giving none yields an empty text.
    if (std::isnan(f) || f < 1 || f > length) return call.fail(kMsgBadRange);
    first = static_cast<int64_t>(f);
  }
  if (call.count >= 3) {
    double l = numeric_float(a[2]);
    if (std::isnan(l) || l > length || l < static_cast<double>(first)) return call.fail(kMsgBadRange);
    last = static_cast<int64_t>(l);
  }
  if (list->count == 0) return call.give(make_text(static_empty_text()));
  TextBuilder out;
  for (int64_t i = first; i <= last; ++i) {
    if (i != first) out.push('\n');
    append_item_text(out, list->items[i - 1], call.strict);
  }
  return call.give(text_value(out.view()));
}

// Outside strict mode true and 1 count as the same item; in strict mode a Boolean matches only a
// Boolean.
Value ziri_boolean_as_integer(const Value& v, bool strict) {
  if (!strict && v.tag == ValueTag::Boolean) return make_integer(v.payload ? 1 : 0);
  return v;
}

// Numbers match across kinds by their double value, so 1 matches 1.0, and texts match byte for
// byte. Objects and ordinary lists match by identity, so two lists with equal content are
// different. x and v are copies, so converting them leaves the list as it was.
bool item_matches(Value x, Value v, bool strict) {
  x = ziri_boolean_as_integer(x, strict);
  v = ziri_boolean_as_integer(v, strict);
  switch (x.tag) {
    case ValueTag::Integer:
    case ValueTag::Float:
    case ValueTag::Decimal:
      return is_number(v) && numeric_float(x) == numeric_float(v);
    case ValueTag::Text:
      return v.tag == ValueTag::Text && text_of(x) == text_of(v);
    case ValueTag::List: {
      if (v.tag != ValueTag::List) return false;
      ListHeader* lx = as_list(x);
      ListHeader* lv = as_list(v);
      // Function values are lists with a flag; two of them are judged by their first item rather
      // than by identity.
      if (lx->is_function && lv->is_function && lx->count > 0 && lv->count > 0) {
        return item_matches(lx->items[0], lv->items[0], strict);
      }
      return lx == lv;
    }
    case ValueTag::Object: return v.tag == ValueTag::Object && as_object(x) == as_object(v);
    case ValueTag::Boolean: return v.tag == ValueTag::Boolean && v.payload == x.payload;
    default: return false;
  }
}

// Gives the position of the first match counted from 1, or 0 for none. Id 47 looks at one column
// of each row instead of at the item itself.
bool find_in_list(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::List) return call.fail(kMsgBadParameterType);
  ListHeader* list = as_list(call.args[0]);
  const Value& v = call.args[1];
  bool by_column = call.id == 47;
  int64_t column = 0;
  // A column that is not a number stays 0, which the loop skips for every row, so the search ends
  // with 0 instead of an error.
  if (by_column && is_number(call.args[2])) column = number_to_int(call.args[2]);
  for (uint32_t i = 0; i < list->count; ++i) {
    const Value* x = &list->items[i];
    if (by_column) {
      // Items that are not lists and rows too short for the column are passed over, which also
      // keeps the index below in range.
      if (column < 1 || x->tag != ValueTag::List || as_list(*x)->count < column) continue;
      x = &as_list(*x)->items[column - 1];
    }
    if (item_matches(*x, v, call.strict)) return call.give(make_integer(i + 1));
  }
  return call.give(make_integer(0));
}

}  // namespace

bool run_text_builtin(BuiltinCall& call) {
  const Value* a = call.args;
  switch (call.id) {
    case 0: {
      // The low eight bits are kept, so 321 gives byte 65 and -1 gives 255. The explicit length
      // lets the zero byte be a text of one byte.
      char c = static_cast<char>(static_cast<uint64_t>(number_to_int(a[0])) & 0xFF);
      return call.give(make_text(new_text(&c, 1)));
    }
    case 1: return map_case(call, false);
    case 2: return map_case(call, true);
    case 3: {
      std::string_view t = text_of(a[0]);
      // Only spaces are trimmed; tabs and line ends stay. Finding one byte that is no space also
      // ensures that the second search succeeds.
      size_t from = t.find_first_not_of(' ');
      if (from == std::string_view::npos) return call.give(make_text(static_empty_text()));
      size_t to = t.find_last_not_of(' ');
      return call.give(text_value(t.substr(from, to - from + 1)));
    }
    case 4:
    case 5: {
      std::string_view t = text_of(a[0]);
      int64_t k = number_to_int(a[1]);
      // Clamping to 0 and the text size means a negative count gives an empty text and a large one
      // the whole text. It also keeps the subtraction for the right end from wrapping: "hello"
      // with 2 starts at offset 3 and gives "lo".
      if (k < 0) k = 0;
      if (k > static_cast<int64_t>(t.size())) k = static_cast<int64_t>(t.size());
      size_t n = static_cast<size_t>(k);
      return call.give(text_value(call.id == 4 ? t.substr(0, n) : t.substr(t.size() - n)));
    }
    case 6: return copy_text(call);
    case 53: case 54: case 55: case 56: case 57:
    case 156: case 157: case 158: case 159: case 160: case 161:
      return char_class(call);
    case 64: {
      if (a[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string_view t = text_of(a[0]);
      return call.give(make_integer(t.empty() ? 0 : static_cast<unsigned char>(t[0])));
    }
    case 68: {
      if (a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      int c = text_of(a[0]).compare(text_of(a[1]));
      // compare may return any positive or negative number, so it is reduced to -1, 0 or 1. A text
      // that is a prefix of the other sorts first.
      return call.give(make_integer(c < 0 ? -1 : (c > 0 ? 1 : 0)));
    }
    case 69: case 70: case 71: return substr(call);
    case 99: return str2list(call);
    case 162: return hex2str(call);
    case 163: case 164: case 165: return list2str(call);
    case 46: case 47: return find_in_list(call);
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
