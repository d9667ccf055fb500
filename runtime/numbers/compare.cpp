// Equality, ordering, their refusals, and the sort.
#include "runtime/numbers/compare.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"
#include "runtime/numbers/ziri_arith.h"

namespace vesk {

namespace {

// Spares the callers a boolean branch: after this a boolean takes the integer paths by its
// payload.
Value boolean_as_integer(const Value& v) {
  return v.tag == ValueTag::Boolean ? make_integer(int64_t(v.payload)) : v;
}

bool is_exact(const Value& v) { return v.tag == ValueTag::Integer || v.tag == ValueTag::Decimal; }

// Integers and decimals brought to one scale and compared: -1, 0, 1.
int32_t exact_order(const Value& a, const Value& b) {
  // Example: 1.5 (digits 15, scale 1) against 1.50 (digits 150, scale 2) gives m = 2; 15 * 10
  // equals 150 * 1, so the order is 0.
  uint32_t sa = a.tag == ValueTag::Decimal ? a.scale : 0;
  uint32_t sb = b.tag == ValueTag::Decimal ? b.scale : 0;
  // The clamp keeps the indexes within the 39 entries of `POWERS_OF_TEN`.
  if (sa > 38) sa = 38;
  if (sb > 38) sb = 38;
  uint32_t m = sa > sb ? sa : sb;
  // Scales are at most 18, so the products fit 128 bits.
  int128 x = int128(int64_t(a.payload)) * int128(POWERS_OF_TEN[m - sa]);
  int128 y = int128(int64_t(b.payload)) * int128(POWERS_OF_TEN[m - sb]);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A NaN on either side fails both tests and so gives 0, the same answer as for equal numbers.
int32_t double_order(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

// A text read as a number for ordering: empty, blank and non-numeric texts are 0.0.
double text_as_number(std::string_view text) {
  double x = 0.0;
  if (text.empty()) return 0.0;
  if (read_numeric_text(text, &x) != NumericText::Numeric) return 0.0;
  return x;
}

// Empty when no hook is installed or the hook refuses the handle, which keeps a failed lookup
// apart from a handle that resolves to pointer 0.
std::optional<uint64_t> resolve(const Value& handle) {
  uint64_t pointer = 0;
  std::string_view name;
  auto hook = runtime_hooks().resolve_pointer;
  if (hook == nullptr || !hook(handle.payload, &pointer, &name)) return std::nullopt;
  return pointer;
}

bool is_sort_number(const Value& v) { return is_number(v); }

}  // namespace

// Bytes compare as unsigned values, and when one text is a prefix of the other the shorter is
// smaller: "ab" against "abc" agrees on two bytes, then gives 1. With n = 0 memcmp is skipped, as
// an empty view may hold a null pointer.
uint8_t compare_text_bytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c == 0) {
    if (a.size() == b.size()) return 2;
    return a.size() < b.size() ? 1 : 0;
  }
  return c < 0 ? 1 : 0;
}

// Unlike `text_as_number`, which turns unreadable text into 0.0, this keeps it unequal: "abc"
// orders like 0 but does not equal 0.
bool text_equals_number(std::string_view text, double x) {
  if (text.empty()) return x == 0.0;
  double y;
  if (read_numeric_text(text, &y) != NumericText::Numeric) return false;
  return y == x;
}

bool values_equal(const Value& a0, const Value& b0) {
  Value a = boolean_as_integer(a0), b = boolean_as_integer(b0);
  if (is_number(a) && is_number(b)) {
    // Integers are compared as integers because doubles would merge large neighbours such as 2^53
    // and 2^53 + 1.
    if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer) return a.payload == b.payload;
    if (is_exact(a) && is_exact(b)) return exact_order(a, b) == 0;
    // At least one side is a float here, so both are compared as doubles.
    return number_as_double(a) == number_as_double(b);
  }
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) {
    const TextHeader* x = as_text(a);
    const TextHeader* y = as_text(b);
    if (x->length != y->length) return false;
    // A shared buffer or a zero length settles equality without reading any bytes.
    return x->bytes == y->bytes || x->length == 0 || std::memcmp(x->bytes, y->bytes, x->length) == 0;
  }
  if (a.tag == ValueTag::Text && is_number(b)) return text_equals_number(text_view(as_text(a)), number_as_double(b));
  if (b.tag == ValueTag::Text && is_number(a)) return text_equals_number(text_view(as_text(b)), number_as_double(a));
  if (a.tag == ValueTag::List && b.tag == ValueTag::List) {
    const ListHeader* x = as_list(a);
    const ListHeader* y = as_list(b);
    if (x == y) return true;
    // Two distinct function values are equal when their first items are; the items after the first
    // take no part.
    if (x->is_function && y->is_function && x->count >= 1 && y->count >= 1) {
      return values_equal(x->items[0], y->items[0]);
    }
    return false;
  }
  if (a.tag == ValueTag::Object && b.tag == ValueTag::Object) return a.payload == b.payload;
  // The resolved pointers decide, not the handles, so two different handles to one pointer are
  // equal. Two handles that both fail to resolve also compare equal, as two empty optionals do.
  if (a.tag == ValueTag::Pointer && b.tag == ValueTag::Pointer) return resolve(a) == resolve(b);
  return false;
}

int32_t order_values(const Value& a0, const Value& b0) {
  Value a = boolean_as_integer(a0), b = boolean_as_integer(b0);
  if (is_number(a) && is_number(b)) {
    if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer) {
      return as_integer(a) < as_integer(b) ? -1 : as_integer(a) > as_integer(b) ? 1 : 0;
    }
    if (is_exact(a) && is_exact(b)) return exact_order(a, b);
    return double_order(number_as_double(a), number_as_double(b));
  }
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) {
    // Translates the codes 1 (smaller), 0 (greater) and 2 (equal) into -1, 1 and 0.
    switch (compare_text_bytes(text_view(as_text(a)), text_view(as_text(b)))) {
      case 1: return -1;
      case 0: return 1;
      default: return 0;
    }
  }
  if (a.tag == ValueTag::Text && is_number(b)) {
    return double_order(text_as_number(text_view(as_text(a))), number_as_double(b));
  }
  if (b.tag == ValueTag::Text && is_number(a)) {
    return double_order(number_as_double(a), text_as_number(text_view(as_text(b))));
  }
  return 0;
}

RuntimeError type_mismatch_error(std::string_view op, const Value& a, const Value& b) {
  // Two booleans are already of one type, so the general message, which asks for one type, would
  // not explain the refusal.
  if (a.tag == ValueTag::Boolean && b.tag == ValueTag::Boolean) {
    return RuntimeError::built(RuntimeErrorCode::TypeMismatch, {"Error (TYPE_MISMATCH) : boolean ", op, " boolean -- ", op,
                                                         " orders numbers and texts"});
  }
  return RuntimeError::built(RuntimeErrorCode::TypeMismatch, {"Error (TYPE_MISMATCH) : ", kind_word(a), " ", op, " ",
                                                       kind_word(b), " -- ", op, " compares two values of one type"});
}

RuntimeError check_float_equality(bool strict, const Value& a, const Value& b, std::string_view op) {
  if (!strict) return {};
  // Must come before the equal-tag test below, which would let two floats through.
  if (a.tag == ValueTag::Float && b.tag == ValueTag::Float) {
    return RuntimeError::built(RuntimeErrorCode::FloatEquality,
                               {"Error (FLOAT_EQUALITY) : float ", op,
                                " float claims a sameness binary floating point does not keep -- say how near: "
                                "Near(fA, fB, fTolerance)"});
  }
  if (a.tag == b.tag) return {};
  if (is_number(a) && is_number(b)) {
    if (a.tag == ValueTag::Float || b.tag == ValueTag::Float) return number_mix_error(op, a, b);
    // An integer beside a decimal is allowed because `values_equal` compares the pair exactly,
    // without going through doubles.
    return {};
  }
  return type_mismatch_error(op, a, b);
}

RuntimeError check_strict_comparison(bool strict, const Value& a, const Value& b, std::string_view op) {
  if (!strict) return {};
  bool numbers = is_number(a) && is_number(b);
  if (a.tag != b.tag && numbers && (a.tag == ValueTag::Float || b.tag == ValueTag::Float)) {
    return number_mix_error(op, a, b);
  }
  // Two floats pass here though `=` refuses them; two booleans do not, and fall through to the
  // type mismatch.
  if (a.tag == b.tag && a.tag != ValueTag::Boolean) return {};
  if (numbers) return {};
  return type_mismatch_error(op, a, b);
}

RuntimeError zuze_comparison_error(const Value& a0, const Value& b0) {
  Value a = boolean_as_integer(a0), b = boolean_as_integer(b0);
  // Tested first, so none against a list is R24 and not R21.
  if (a.tag == ValueTag::None || b.tag == ValueTag::None) return RuntimeError::fixed(RuntimeErrorCode::R24, kMsgUninitialized);
  auto unordered = [](const Value& v) {
    return v.tag == ValueTag::List || v.tag == ValueTag::Object || v.tag == ValueTag::Library ||
           v.tag == ValueTag::Pointer;
  };
  if (unordered(a) || unordered(b)) return RuntimeError::fixed(RuntimeErrorCode::R21, kMsgIncorrectType);
  if ((is_number(a) && is_number(b)) || (a.tag == ValueTag::Text && b.tag == ValueTag::Text)) return {};
  // From here on one operand is taken to be a text and the other a number; `as_text` relies on the
  // earlier returns for that.
  const Value& text = a.tag == ValueTag::Text ? a : b;
  std::string_view bytes = text_view(as_text(text));
  // An empty text is accepted and later orders as 0.0, while a text of blanks only is not Numeric
  // and gets R41.
  if (bytes.empty()) return {};
  double x;
  if (read_numeric_text(bytes, &x) != NumericText::Numeric) {
    return RuntimeError::fixed(RuntimeErrorCode::R41, kMsgInvalidNumericString);
  }
  return {};
}

// ---- the sort ---------------------------------------------------------------------------

bool sort_item_before(const SortContext& context, const Value& a0, const Value& b0) {
  auto stand_in = [&](const Value& v) {
    Value x = v;
    // With column 2, the list [7, "b"] is represented by "b". A list too short for the column
    // stands for itself, and a list is never before anything.
    if (context.column >= 1 && x.tag == ValueTag::List && as_list(x)->count >= uint64_t(context.column)) {
      x = as_list(x)->items[context.column - 1];
    }
    if (context.ziri) x = boolean_as_integer(x);
    return x;
  };
  Value a = stand_in(a0), b = stand_in(b0);
  // Numbers compare as doubles, so two large integers that round to the same double tie, and the
  // stable sort leaves them in their input order.
  if (is_sort_number(a) && is_sort_number(b)) return number_as_double(a) < number_as_double(b);
  // The reverse pair, a text against a number, reaches the final `return false`, which puts
  // numbers ahead of texts.
  if (is_sort_number(a) && b.tag == ValueTag::Text) return true;
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) {
    return compare_text_bytes(text_view(as_text(a)), text_view(as_text(b))) == 1;
  }
  return false;
}

bool compare_sort_items(const SortContext& context, uint64_t i, uint64_t j) {
  return sort_item_before(context, context.items[i], context.items[j]);
}

void merge_sort_values(Value* items, uint64_t count, SortLess less, void* context) {
  if (count < 2) return;
  Value* scratch = static_cast<Value*>(runtime_alloc(count * sizeof(Value), kAlignHeader));
  Value* from = items;
  Value* to = scratch;
  // Bottom-up: runs of `width` merged pairwise, alternating between the two arrays.
  for (uint64_t width = 1; width < count; width *= 2) {
    // Example with 5 items: width 1 merges from starts 0, 2 and 4, width 2 from 0 and 4, width 4
    // from 0 only. Clamping `middle` and `end` to `count` makes a last run without a partner an
    // empty merge that is simply copied.
    for (uint64_t start = 0; start < count; start += 2 * width) {
      uint64_t middle = start + width < count ? start + width : count;
      uint64_t end = start + 2 * width < count ? start + 2 * width : count;
      uint64_t i = start, j = middle, k = start;
      while (i < middle && j < end) {
        // Stable: the right item goes first only when strictly before.
        if (less(context, from[j], from[i])) {
          to[k++] = from[j++];
        } else {
          to[k++] = from[i++];
        }
      }
      while (i < middle) to[k++] = from[i++];
      while (j < end) to[k++] = from[j++];
    }
    // The merged output becomes the next pass's input. After an odd number of passes, such as the
    // three for 5 items, the result lies in `scratch`.
    Value* t = from;
    from = to;
    to = t;
  }
  // Needed before the free whenever the last pass wrote to `scratch`.
  if (from != items) std::memcpy(items, from, count * sizeof(Value));
  runtime_free(scratch, count * sizeof(Value), kAlignHeader);
}

void sort_values(Value* items, uint64_t count, const SortContext& context) {
  // The callback takes a non-const `void*`, so it is given a local copy, which outlives the sort
  // call.
  SortContext c = context;
  merge_sort_values(
      items, count,
      [](void* ctx, const Value& a, const Value& b) { return sort_item_before(*static_cast<SortContext*>(ctx), a, b); },
      &c);
}

}  // namespace vesk
