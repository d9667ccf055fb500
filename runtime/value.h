// The 16-byte run-time value held in registers, globals, constants, list
// items and object attributes, and the three reference-counted heap headers
// behind the kinds that live on the heap (texts, lists, objects).
//
// A Value has no constructor that allocates; code fills the three fields in
// place and copying a Value is a 16-byte move. Whether a copy takes a
// reference is the caller's decision: the store rule is "retain the new
// value, write it, release the old one" (see `store_value`).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk {

// The ten kinds, in tag order: member, number, the word messages use for a
// value of the kind (`kind_name`; lists and objects refine it by their flags),
// and the word of the strict refusal messages (`kind_word`).
#define VESK_VALUE_TAGS(X)                        \
  X(None, 0, "none", "none")                      \
  X(Integer, 1, "an integer", "integer")          \
  X(Float, 2, "a float", "float")                 \
  X(Text, 3, "a text", "text")                    \
  X(List, 4, "a vector", "vector")                \
  X(Object, 5, "an object", "object")             \
  X(Library, 6, "a handle", "handle")             \
  X(Pointer, 7, "a handle", "handle")             \
  X(Boolean, 8, "a boolean", "boolean")           \
  X(Decimal, 9, "a decimal", "decimal")

// The kind of a Value.
//   None     a slot never set, or the none value
//   Integer  64-bit signed integer in `payload`
//   Float    64-bit float, its bits in `payload`
//   Text     `payload` points to a TextHeader
//   List     `payload` points to a ListHeader (also a map or a function value, by flags)
//   Object   `payload` points to an ObjectHeader (also a record, by a flag)
//   Library  library handle (number of libraries loaded so far)
//   Pointer  pointer handle (index into the C pointer table)
//   Boolean  0 or 1 in `payload`
//   Decimal  fixed-point decimal: integer digits in `payload`, `scale` digits after the point
enum class ValueTag : uint32_t {
#define VESK_TAG_MEMBER(name, number, user_word, strict_word) name = number,
  VESK_VALUE_TAGS(VESK_TAG_MEMBER)
#undef VESK_TAG_MEMBER
};
inline constexpr uint32_t kValueTagCount = 10;

struct Value {
  uint64_t payload = 0;
  ValueTag tag = ValueTag::None;
  uint32_t scale = 0;  // places of a decimal (0..18); 0 in every other kind
};
static_assert(sizeof(Value) == 16, "a Value is 16 bytes");

// A register that borrows a text, list or object (a view into a container
// or a global, taken without a reference) carries this in `scale`, which
// only decimals use. Any store overwrites the whole Value and so ends the
// borrow; a raise that abandons a frame drops marked registers instead of
// releasing them.
inline constexpr uint32_t kBorrowedView = 0xB0220000;
inline Value borrowed_view(Value v) {
  if (v.tag == ValueTag::Text || v.tag == ValueTag::List || v.tag == ValueTag::Object) v.scale = kBorrowedView;
  return v;
}

struct KeyIndex;  // hash index of a list's text keys (values/maps.h)

// Heap header of a text: any bytes, no terminator, no encoding imposed.
struct TextHeader {
  uint8_t* bytes;       // the bytes; an empty text points at a shared placeholder, no buffer
  uint32_t length;      // number of bytes
  uint32_t ref_count;   // owning slots (constant texts start at kStaticTextCount)
  uint32_t capacity;    // buffer size when larger than `length`; 0 = exactly `length`
  uint32_t error_link;  // 0, or 1-based ErrorRecord number marking an error text
};

// Heap header of a list, a function value (is_function) and a map (is_map).
struct ListHeader {
  Value* items;          // `capacity` Values, the first `count` are the items
  KeyIndex* key_index;   // keyed-lookup index, or null; dropped when items change
  uint32_t count;        // number of items
  uint32_t capacity;     // room in `items`, never 0
  uint32_t ref_count;    // owning slots
  uint8_t is_function;   // 1: a function value (item 1 = 0x40000000 + function index)
  uint8_t ref_flag;      // 0 plain, 1 reference (ref()), 2 reference met inside a container
  uint8_t is_map;        // 1: a map of [key, value] pair lists
};

// Heap header of an object and of a record of the strict dialect.
struct ObjectHeader {
  Value* attributes;              // room for max(count, 1) Values, class attribute order
  ListHeader* added_attributes;   // null, or [name, value, name, value, ...] owned by the object
  uint32_t count;                 // number of attributes
  uint32_t ref_count;             // owning slots
  uint16_t class_index;           // the object's class
  uint16_t record_flag;           // non-zero for a declared record
  uint8_t ref_flag;               // as ListHeader::ref_flag
};

// Reference count of constant texts: ordinary retains and releases never
// bring it down to the freeing point.
inline constexpr uint32_t kStaticTextCount = 0x40000000;
// Function values carry this plus the function index as their first item.
inline constexpr int64_t kFunctionValueBase = 0x40000000;

// ---- making values -------------------------------------------------------

inline Value none_value() { return Value{}; }
inline Value make_integer(int64_t i) { return Value{static_cast<uint64_t>(i), ValueTag::Integer, 0}; }
inline Value make_float(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return Value{bits, ValueTag::Float, 0};
}
inline Value make_boolean(bool b) { return Value{b ? 1u : 0u, ValueTag::Boolean, 0}; }
inline Value make_decimal(int64_t digits, uint32_t scale) {
  return Value{static_cast<uint64_t>(digits), ValueTag::Decimal, scale};
}
inline Value make_text(TextHeader* t) { return Value{reinterpret_cast<uint64_t>(t), ValueTag::Text, 0}; }
inline Value make_list(ListHeader* l) { return Value{reinterpret_cast<uint64_t>(l), ValueTag::List, 0}; }
inline Value make_object(ObjectHeader* o) { return Value{reinterpret_cast<uint64_t>(o), ValueTag::Object, 0}; }

// ---- reading values ------------------------------------------------------

inline int64_t as_integer(const Value& v) { return static_cast<int64_t>(v.payload); }
inline double as_float(const Value& v) {
  double x;
  std::memcpy(&x, &v.payload, 8);
  return x;
}
inline int64_t decimal_digits(const Value& v) { return static_cast<int64_t>(v.payload); }
inline TextHeader* as_text(const Value& v) { return reinterpret_cast<TextHeader*>(v.payload); }
inline ListHeader* as_list(const Value& v) { return reinterpret_cast<ListHeader*>(v.payload); }
inline ObjectHeader* as_object(const Value& v) { return reinterpret_cast<ObjectHeader*>(v.payload); }
inline std::string_view text_view(const TextHeader* t) {
  return std::string_view(reinterpret_cast<const char*>(t->bytes), t->length);
}

inline bool is_heap(const Value& v) {
  return v.tag == ValueTag::Text || v.tag == ValueTag::List || v.tag == ValueTag::Object;
}
// Integer, float or decimal.
inline bool is_number(const Value& v) {
  return v.tag == ValueTag::Integer || v.tag == ValueTag::Float || v.tag == ValueTag::Decimal;
}

// The phrase messages use for a value of v's kind ("an integer", "a map", "a record", ...).
const char* kind_name(const Value& v);
// The word of the strict refusal messages ("integer", "function", "vector", ...).
const char* kind_word(const Value& v);

// ---- reference counting ----------------------------------------------------

// Raises the count of a heap value by one; other kinds are left alone.
inline void retain_value(const Value& v) {
  switch (v.tag) {
    case ValueTag::Text: as_text(v)->ref_count++; break;
    case ValueTag::List: as_list(v)->ref_count++; break;
    case ValueTag::Object: as_object(v)->ref_count++; break;
    default: break;
  }
}

// The slow half of release_value: the count reaches the freeing point, or a
// reference flag reverts (values/heap.cpp).
void release_heap_value(const Value& v);

// Drops the reference the slot held, freeing what reaches 0. Iterative:
// dropping a million-deep nested list does not grow the C stack. Does not
// clear the slot; callers overwrite it. Inline for the usual case, a count
// that stays above 1.
inline void release_value(const Value* slot) {
  switch (slot->tag) {
    case ValueTag::Text: {
      TextHeader* t = as_text(*slot);
      if (t->ref_count > 1) {
        t->ref_count--;
        return;
      }
      break;
    }
    case ValueTag::List: {
      ListHeader* l = as_list(*slot);
      if (l->ref_count > 2 || (l->ref_count == 2 && l->ref_flag != 1)) {
        l->ref_count--;
        return;
      }
      break;
    }
    case ValueTag::Object: {
      ObjectHeader* o = as_object(*slot);
      if (o->ref_count > 2 || (o->ref_count == 2 && o->ref_flag != 1)) {
        o->ref_count--;
        return;
      }
      break;
    }
    default: return;
  }
  release_heap_value(*slot);
}
// The interpreter's entry for dropping a register's old Value; same as release_value.
inline void release_register(const Value* slot) { release_value(slot); }

// The store rule: retain v (when `take_reference`), write it, release the old value.
// Storing a value into the slot that already holds it never frees it.
inline void store_value(Value* slot, const Value& v, bool take_reference = true) {
  Value old = *slot;
  *slot = v;
  if (take_reference) {
    retain_value(v);
    if (slot->scale == kBorrowedView) slot->scale = 0;  // the slot owns what it took
  }
  release_value(&old);
}

}  // namespace vesk
