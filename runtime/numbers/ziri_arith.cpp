// Ziri's arithmetic on any operands: numeric texts, booleans, concatenation
// and list appends.
#include "runtime/numbers/ziri_arith.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/env_settings.h"
#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Applies operators to operands that may be texts, booleans or lists as well as numbers.
// arith_add_mixed and arith_nonnumeric look first: they refuse conversions under the strict rules,
// turn booleans into integers and pass the work to add_values or zuze_arith, or answer NotHandled.
// add_values chooses by the left operand: a number adds, a text concatenates and a list appends.
// Operands are checked before the destination is written, so a refusal leaves the register as it
// was.
constexpr double kTwoTo53 = 9007199254740992.0;
// Number texts inside additions are made within this many bytes.
constexpr size_t kNumberTextCapacity = 128;

RuntimeError uninitialized() { return RuntimeError::fixed(RuntimeErrorCode::R24, kMsgUninitialized); }
RuntimeError incorrect_type() { return RuntimeError::fixed(RuntimeErrorCode::R21, kMsgIncorrectType); }
RuntimeError invalid_numeric() { return RuntimeError::fixed(RuntimeErrorCode::R41, kMsgInvalidNumericString); }

bool is_container(const Value& v) { return v.tag == ValueTag::List || v.tag == ValueTag::Object; }

Value boolean_as_integer(const Value& v) {
  return v.tag == ValueTag::Boolean ? make_integer(int64_t(v.payload)) : v;
}

// A number (integer, float, decimal or boolean) as a double.
double as_double(const Value& v) {
  if (v.tag == ValueTag::Boolean) return double(v.payload);
  return number_as_double(v);
}

int64_t to_int64(double x) {
  if (std::isnan(x)) return 0;
  // Clamping keeps the cast defined for the bitwise operators; other values lose their fraction,
  // so 3.9 becomes 3.
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return int64_t(x);
}

// Stores a number into the destination, releasing what it held.
void store_number(const ArithTarget& target, const Value& number) { store_value(target.destination, number, false); }

void trace_concatenation(const ArithTarget& target, const TextHeader* left, std::string_view right, bool in_place) {
  char line[256];
  char* at = line;
  char* end = line + sizeof line;
  // Each piece is cut to the room left, and std::to_chars returns the end pointer when a number
  // does not fit, so `at` cannot pass `end`.
  auto put = [&](std::string_view s) {
    size_t n = s.size() < size_t(end - at) ? s.size() : size_t(end - at);
    std::memcpy(at, s.data(), n);
    at += n;
  };
  auto number = [&](uint64_t n, int base = 10) { at = std::to_chars(at, end, n, base).ptr; };
  put("ADD dst=");
  number(target.destination_index);
  put(" l=");
  number(left->length);
  put(" rc=");
  number(left->ref_count);
  put(" cap=");
  number(left->capacity);
  put(" +");
  number(right.size());
  put(in_place ? " inplace=true" : " inplace=false");
  put(" ptr=");
  number(reinterpret_cast<uintptr_t>(left->bytes), 16);
  put(" [");
  put(text_view(left).substr(0, 24));
  put("] rhs=[");
  put(right.substr(0, 24));
  put("]\n");
  auto write = runtime_hooks().write_trace;
  if (write != nullptr) write(std::string_view(line, at - line));
}

// left text + right bytes into the destination.
ArithOutcome concatenate(const ArithTarget& target, const Value& left, std::string_view right, uint32_t d,
                         RuntimeError& error) {
  TextHeader* l = as_text(left);
  // The lengths are added in 64 bits so that a sum past UINT32_MAX is seen and not wrapped.
  uint64_t n = l->length, m = right.size(), total = n + m;
  if (total > UINT32_MAX) {
    error = RuntimeError::fixed(RuntimeErrorCode::SizeLimit, kMsgTextTooLong);
    return ArithOutcome::Failed;
  }
  const EnvSettings& settings = env_settings();
  // A text may change in place only if nobody else would notice: its one reference is this
  // register, or there are two and the instruction is a compound add on a global, which holds the
  // second. The static empty text is never written to.
  bool candidate = target.destination_is_left && !settings.no_inplace &&
                   (l->ref_count == 1 || (l->ref_count == 2 && (d & kAddCompoundMask) == 2)) &&
                   l != static_empty_text();
  bool in_place = candidate && total <= l->capacity;
  if (settings.trace_add && n <= 299 && total >= 50) trace_concatenation(target, l, right, in_place);
  if (in_place) {
    // For s += s the source is bytes 0 to n and the target starts at n, so the two do not overlap.
    // Nothing is copied for an empty right side, whose pointer may be null.
    if (m != 0) std::memcpy(l->bytes + n, right.data(), m);
    l->length = uint32_t(total);
    return ArithOutcome::Done;
  }
  if (candidate && l->error_link == 0) {
    // The text is this register's alone (or the global's it came from): grow
    // its buffer to half as much again plus 32 bytes and append there. This
    // is the new text of room max(t, n + n/2 + 32) that replaces it, made
    // without a second header. (An error text is replaced by a plain text,
    // so that its record goes with it.)
    uint64_t capacity = n + n / 2 + 32 > total ? n + n / 2 + 32 : total;
    // With n = 100 and total = 110 the room is 100 + 50 + 32 = 182; with n = 10 and total = 500 it
    // is 500. The cap still leaves enough, as total was checked above.
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    uint32_t size = text_buffer_size(l);
    // s += s: the right bytes are the left text's own and move with them.
    const uint8_t* r = reinterpret_cast<const uint8_t*>(right.data());
    // This must be worked out before the reallocation, which may move the buffer and leave `r`
    // dangling. The offset finds the same bytes in the new buffer.
    bool aliased = m != 0 && r >= l->bytes && r < l->bytes + size;
    uint64_t offset = aliased ? uint64_t(r - l->bytes) : 0;
    if (size == 0) {
      l->bytes = static_cast<uint8_t*>(runtime_alloc(capacity, kAlignBytes));
    } else {
      l->bytes = static_cast<uint8_t*>(runtime_realloc(l->bytes, size, capacity, kAlignBytes));
    }
    if (m != 0) std::memcpy(l->bytes + n, aliased ? l->bytes + offset : r, m);
    l->length = uint32_t(total);
    l->capacity = uint32_t(capacity);
    return ArithOutcome::Done;
  }
  uint64_t room = total;
  // A text that is shared gets exactly the room it needs; a candidate that carries an error record
  // gets the spare room too.
  if (candidate && n + n / 2 + 32 > room) room = n + n / 2 + 32;
  if (room > UINT32_MAX) room = UINT32_MAX;
  TextHeader* t = new_text_with_room(l->bytes, uint32_t(n), uint32_t(room));
  if (m != 0) std::memcpy(t->bytes + n, right.data(), m);
  t->length = uint32_t(total);
  // With no spare room the capacity is recorded as 0, so the in-place test fails on a later append
  // that adds bytes.
  if (t->capacity <= t->length) t->capacity = 0;
  // Stored only after both copies, since this releases the old value, whose bytes `right` may
  // point into.
  store_value(target.destination, make_text(t));
  return ArithOutcome::Done;
}

// list + value: the value appended (texts and function values shared, other
// lists and objects as deep copies), the list into the destination.
ArithOutcome append_to_list(const ArithTarget& target, const Value& left, const Value& right, uint32_t d,
                            RuntimeError& error) {
  // Compound adds on a list are refused; only the plain form appends.
  if ((d & kAddCompoundMask) != 0) {
    error = incorrect_type();
    return ArithOutcome::Failed;
  }
  ListHeader* list = as_list(left);
  Value item = right;
  bool shared = right.tag == ValueTag::Text || (right.tag == ValueTag::List && as_list(right)->is_function);
  if (!shared && is_container(right)) {
    RuntimeError copy_error;
    item = deep_copy_value(right, 0, (d & kAddListLiteral) != 0, copy_error);
    if (copy_error) {
      // The copy may be partly made when it fails. The retain gives the release a reference to
      // take back, which drops it.
      Value dropped = item;
      retain_value(dropped);
      release_value(&dropped);
      error = std::move(copy_error);
      return ArithOutcome::Failed;
    }
  }
  if (RuntimeError e = list_append(list, item, true)) {
    error = std::move(e);
    return ArithOutcome::Failed;
  }
  // The list has changed, so a key index made before the append no longer matches it.
  drop_key_index(list);
  // The left list itself is stored, not a copy, so other holders of it see the new item too.
  store_value(target.destination, left);
  return ArithOutcome::Done;
}

}  // namespace

std::string_view ziri_op_text(ZiriOp op) {
  // The texts and the enum come from one operator list, which keeps each code equal to its index
  // here.
  static constexpr std::string_view texts[] = {
#define VESK_ZIRI_OP_TEXT(name, text) text,
      VESK_ZIRI_OPERATORS(VESK_ZIRI_OP_TEXT)
#undef VESK_ZIRI_OP_TEXT
  };
  return texts[size_t(op)];
}

Value whole_number_value(double x) {
  // 6.0 becomes the integer 6 and 2.5 stays a float. NaN fails the first test, infinities and 2^53
  // the second.
  if (std::trunc(x) == x && std::fabs(x) < kTwoTo53) return make_integer(int64_t(x));
  return make_float(x);
}

RuntimeError coerce_to_number(Value* slot, RuntimeErrorCode code, const char* message) {
  const Value v = *slot;
  if (is_number(v)) return {};
  if (v.tag != ValueTag::Text) return RuntimeError::fixed(code, message);
  const TextHeader* t = as_text(v);
  Value number = make_integer(0);
  // The empty text skips the reader, which would call it blank, and counts as 0. Otherwise "12"
  // gives the integer 12 and "2.50" the float 2.5.
  if (t->length != 0) {
    double x;
    if (read_numeric_text(text_view(t), &x) != NumericText::Numeric) return invalid_numeric();
    number = whole_number_value(x);
  }
  // This releases the text, so `t` must not be used after it.
  store_value(slot, number, false);
  return {};
}

RuntimeError zuze_arith(const ArithTarget& target, ZiriOp op, const Value& left, const Value& right) {
  // The order settles which error wins: a missing value comes before a list or object, and both
  // before an unreadable text.
  if (left.tag == ValueTag::None || right.tag == ValueTag::None) return uninitialized();
  if (is_container(left) || is_container(right)) return incorrect_type();
  double l, r;
  if (!zuze_number_value(left, &l)) return invalid_numeric();
  if (!zuze_number_value(right, &r)) return invalid_numeric();
  Value result;
  switch (op) {
    case ZiriOp::Sub: result = whole_number_value(l - r); break;
    case ZiriOp::Mul: result = whole_number_value(l * r); break;
    case ZiriOp::Div:
      if (r == 0.0) return RuntimeError::fixed(RuntimeErrorCode::R1, kMsgDivideByZero);
      result = whole_number_value(l / r);
      break;
    case ZiriOp::Mod:
      if (r == 0.0) return RuntimeError::fixed(RuntimeErrorCode::R1, kMsgDivideByZero);
      result = whole_number_value(std::fmod(l, r));
      break;
    default: {
      int64_t a = to_int64(l), b = to_int64(r);
      // Only the low six bits count, which keeps the shift below 64: 65 shifts by 1, and -1 by 63.
      unsigned shift = unsigned(uint64_t(b) & 63);
      switch (op) {
        case ZiriOp::BitAnd: result = make_integer(a & b); break;
        case ZiriOp::BitOr: result = make_integer(a | b); break;
        case ZiriOp::BitXor: result = make_integer(a ^ b); break;
        // Shifting unsigned lets bits move into the sign position without signed overflow. The
        // right shift below keeps the sign: -8 >> 1 is -4.
        case ZiriOp::ShiftLeft: result = make_integer(int64_t(uint64_t(a) << shift)); break;
        default: result = make_integer(a >> shift); break;
      }
    }
  }
  store_number(target, result);
  return {};
}

ArithOutcome arith_nonnumeric(bool strict, const ArithTarget& target, ZiriOp op, const Value& left,
                              const Value& right, RuntimeError& error) {
  auto boolean_or_text = [](const Value& v) { return v.tag == ValueTag::Boolean || v.tag == ValueTag::Text; };
  if (left.tag == ValueTag::List) return ArithOutcome::NotHandled;
  if (!boolean_or_text(left) && !boolean_or_text(right)) return ArithOutcome::NotHandled;
  if (left.tag == ValueTag::Object || is_container(right)) return ArithOutcome::NotHandled;
  // Strict files refuse here even when a text holds a number, as in "2" * 3.
  if (strict) {
    error = no_coercion_error(ziri_op_text(op), left, right);
    return ArithOutcome::Failed;
  }
  // Without a boolean, texts are left to the caller's next rule. With one, "5" - true becomes 5 -
  // 1 = 4.
  if (left.tag != ValueTag::Boolean && right.tag != ValueTag::Boolean) return ArithOutcome::NotHandled;
  error = zuze_arith(target, op, boolean_as_integer(left), boolean_as_integer(right));
  return error ? ArithOutcome::Failed : ArithOutcome::Done;
}

ArithOutcome arith_add_mixed(bool strict, const ArithTarget& target, const Value& left, const Value& right,
                             uint32_t d, RuntimeError& error) {
  if (left.tag == ValueTag::List) return ArithOutcome::NotHandled;
  bool mixed = (is_number(left) && right.tag == ValueTag::Text) || (left.tag == ValueTag::Text && is_number(right));
  bool boolean = left.tag == ValueTag::Boolean || right.tag == ValueTag::Boolean;
  // Two texts, or two numbers, are not this function's case.
  if (!mixed && !boolean) return ArithOutcome::NotHandled;
  if (strict) {
    error = no_coercion_error("+", left, right);
    return ArithOutcome::Failed;
  }
  if (mixed) {
    // A decimal joins a text as a float, so a decimal 1.50 is written by the float rules.
    auto as_float_if_decimal = [](const Value& v) {
      return v.tag == ValueTag::Decimal ? make_float(number_as_double(v)) : v;
    };
    return add_values(target, as_float_if_decimal(left), as_float_if_decimal(right), d, error);
  }
  Value l = boolean_as_integer(left), r = boolean_as_integer(right);
  // true + 2 is 1 + 2 = 3. A boolean beside a text goes on as an integer: "n=" + true gives "n=1",
  // while true + "4" gives 5.
  if (is_number(l) && is_number(r)) {
    store_number(target, whole_number_value(as_double(l) + as_double(r)));
    return ArithOutcome::Done;
  }
  return add_values(target, l, r, d, error);
}

ArithOutcome add_values(const ArithTarget& target, const Value& left, const Value& right, uint32_t d,
                        RuntimeError& error) {
  if (left.tag == ValueTag::None || right.tag == ValueTag::None) {
    error = uninitialized();
    return ArithOutcome::Failed;
  }
  char number_text[kNumberTextCapacity];
  switch (left.tag) {
    case ValueTag::Integer:
    case ValueTag::Float:
    case ValueTag::Boolean:
    case ValueTag::Decimal: {
      // Two numbers are refused here, so a caller must have added them before.
      if (right.tag != ValueTag::Text) {
        error = incorrect_type();
        return ArithOutcome::Failed;
      }
      std::string_view r = text_view(as_text(right));
      // A number plus a lone newline makes a text, 5 + "\n" giving "5\n", in a plain add only; a
      // compound add reads the right side as a number.
      if ((d & kAddCompoundMask) == 0 && r == "\n") {
        // One byte is held back for the newline, which is written into number_text through the
        // returned view.
        std::string_view digits = format_number_text(left, number_text, sizeof number_text - 1);
        char* end = const_cast<char*>(digits.data()) + digits.size();
        *end = '\n';
        store_value(target.destination, make_text(new_text(digits.data(), digits.size() + 1)));
        return ArithOutcome::Done;
      }
      double x;
      // With a number on the left the text must be numeric: 5 + "3" is 8 and 5 + "abc" fails. With
      // the text on the left, "5" + 3 is "53".
      if (!zuze_number_value(right, &x)) {
        error = invalid_numeric();
        return ArithOutcome::Failed;
      }
      store_number(target, whole_number_value(as_double(left) + x));
      return ArithOutcome::Done;
    }
    case ValueTag::Text: {
      std::string_view r;
      if (right.tag == ValueTag::Text) {
        r = text_view(as_text(right));
      } else if (is_number(right)) {
        r = format_number_text(right, number_text, sizeof number_text);
      } else {
        error = incorrect_type();
        return ArithOutcome::Failed;
      }
      return concatenate(target, left, r, d, error);
    }
    case ValueTag::List: return append_to_list(target, left, right, d, error);
    default: error = incorrect_type(); return ArithOutcome::Failed;
  }
}

}  // namespace vesk
