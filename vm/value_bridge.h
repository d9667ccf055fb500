// The virtual machine's view of run-time values.
//
// The value model (headers, reference counts, arithmetic, equality,
// printing) belongs to runtime/. Until its API is in place this header holds
// the thin layer the interpreter calls: the three heap headers with the field
// layout the whole system shares, the store rule, release, and the few
// constructors the instructions need. Everything value-specific beyond that
// goes through the `vm_*` entry points below, which forward to runtime/ once
// it offers them; nothing here decides a value rule of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

struct VmState;

// The heap header of a text (bytes need no terminator).
struct TextHeader {
  char* bytes;         // the bytes; no buffer for an empty text
  uint32_t length;     // byte count
  uint32_t ref_count;  // reference count
  uint32_t capacity;   // buffer size when larger than `length`, else 0
  uint32_t error_link; // 0, or ErrorRecord slot + 1
};

// The heap header of a list, a function value and a map.
struct ListHeader {
  Value* items;        // `capacity` Values, the first `count` in use
  void* key_index;     // keyed-lookup index, or null
  uint32_t count;
  uint32_t capacity;   // never 0
  uint32_t ref_count;
  uint8_t is_function;
  uint8_t ref_flag;
  uint8_t is_map;
};

// The heap header of an object and of a record.
struct ObjectHeader {
  Value* attributes;             // room for max(count, 1) Values
  ListHeader* added_attributes;  // [name, value, ...] added at run time, or null
  uint32_t count;
  uint32_t ref_count;
  uint16_t class_index;
  uint16_t record_flag;
  uint8_t ref_flag;
};

inline bool is_heap(const Value& v) {
  return v.tag == ValueTag::Text || v.tag == ValueTag::List || v.tag == ValueTag::Object;
}
inline TextHeader* as_text(const Value& v) { return reinterpret_cast<TextHeader*>(v.payload); }
inline ListHeader* as_list(const Value& v) { return reinterpret_cast<ListHeader*>(v.payload); }
inline ObjectHeader* as_object(const Value& v) { return reinterpret_cast<ObjectHeader*>(v.payload); }
inline std::string_view text_view(const Value& v) {
  TextHeader* t = as_text(v);
  return std::string_view(t->length ? t->bytes : "", t->length);
}

// The reference count field of a heap Value (texts, lists, objects share
// its position relative to nothing, so it is chosen by tag).
inline uint32_t& ref_count_of(const Value& v) {
  switch (v.tag) {
    case ValueTag::Text: return as_text(v)->ref_count;
    case ValueTag::List: return as_list(v)->ref_count;
    default: return as_object(v)->ref_count;
  }
}

// Takes one reference of a heap Value; other kinds are unaffected.
inline void retain_value(const Value& v) {
  if (is_heap(v)) ++ref_count_of(v);
}

// Drops the reference the slot held (does not clear the slot). Frees what
// loses its last reference, iteratively, so deep nesting cannot overflow the
// C stack.
void release_value(VmState& vm, Value* slot);

// The store rule: takes a reference of `v` when `retain`, writes it, then
// releases the old Value of the slot.
inline void store_value(VmState& vm, Value* slot, Value v, bool retain = true) {
  if (retain) retain_value(v);
  Value old = *slot;
  *slot = v;
  release_value(vm, &old);
}

inline Value int_value(int64_t i) { return Value{static_cast<uint64_t>(i), ValueTag::Integer, 0}; }
inline Value bool_value(bool b) { return Value{b ? 1u : 0u, ValueTag::Boolean, 0}; }
inline Value float_value(double f) {
  Value v{0, ValueTag::Float, 0};
  std::memcpy(&v.payload, &f, sizeof f);
  return v;
}
inline double float_of(const Value& v) {
  double f;
  std::memcpy(&f, &v.payload, sizeof f);
  return f;
}
inline Value none_value() { return Value{}; }

// Allocation through the VmState's allocator; "oom" stops the process.
void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align = 3);
void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align = 3);

// A new text holding a copy of the bytes: count 0, capacity 0, no link.
TextHeader* new_text(VmState& vm, const char* bytes, uint64_t length);
inline Value text_value(TextHeader* t) { return Value{reinterpret_cast<uint64_t>(t), ValueTag::Text, 0}; }
inline Value text_value(VmState& vm, std::string_view s) { return text_value(new_text(vm, s.data(), s.size())); }

// A new empty list with room for n items (8 when n is 0), count 0.
ListHeader* new_list_object(VmState& vm, uint32_t room);
inline Value list_value(ListHeader* l) { return Value{reinterpret_cast<uint64_t>(l), ValueTag::List, 0}; }

// Appends a copy of `v`; `retain` takes a reference of it.
void list_append(VmState& vm, ListHeader* list, const Value& v, bool retain);

// Drops a list's keyed-lookup index.
void drop_key_index(VmState& vm, ListHeader* list);

// A new object of `slots` attributes (all none), count 1 taken by the caller.
ObjectHeader* new_object(VmState& vm, uint32_t slots, uint16_t class_index, uint16_t record_flag);
inline Value object_value(ObjectHeader* o) { return Value{reinterpret_cast<uint64_t>(o), ValueTag::Object, 0}; }

// The copy an assignment needs (lists and objects; others returned as they
// are). Leaves "Error (R4) : Stack Overflow" in error_message past 5,000 levels.
Value deep_copy_value(VmState& vm, const Value& v, uint32_t depth);

// Sets reference flag 2 on references nested in a container.
void mark_nested_references(const Value& v, uint32_t depth);

// ---- Entry points of the value rules (forwarded to runtime/) ----

// Equality of two values (values_equal).
bool vm_values_equal(VmState& vm, const Value& a, const Value& b);
// Ordering -1, 0, 1 (order_values); only called after the refusals ran.
int vm_order_values(VmState& vm, const Value& a, const Value& b);
// Ziri truth of a value.
bool vm_truth(VmState& vm, const Value& v);
// Whether `v` is a numeric kind (integer, float, decimal).
inline bool is_number(const Value& v) {
  return v.tag == ValueTag::Integer || v.tag == ValueTag::Float || v.tag == ValueTag::Decimal;
}
// A number read as a double (a decimal as digits / 10^scale).
double number_as_double(const Value& v);
// A number read as a signed 64-bit integer, truncated toward zero (NaN and
// out-of-range doubles read as -2^63).
int64_t number_as_int(const Value& v);
// Stores a double by the whole-number rule (integer when whole and below 2^53).
Value whole_number_value(double f);

// The slow arithmetic of a binary operator on operands the fast paths did
// not handle. `op` is '+', '-', '*', '/', '%' or a bitwise code 4..8; the
// result goes into *dest by the store rule. Returns an error text to raise, or
// an empty view when done.
std::string_view vm_arith_slow(VmState& vm, uint32_t index, int op, Value* dest, const Value& left,
                               const Value& right, int32_t hints);

// Refusals of a comparison under the file's rules (ordering operators:
// check_strict_comparison then zuze_comparison_error; equality:
// check_float_equality). Empty when the comparison may go on.
std::string_view vm_comparison_refusal(VmState& vm, uint32_t index, const Value& a, const Value& b,
                                       std::string_view op, bool ordering, bool strict_checks);

// The decimal of a float's shortest round-trip text (a Ziri float handed to
// strict code); false when it has none.
bool vm_float_to_decimal(const Value& f, Value* out);

// The BOOLEAN_EXPECTED refusal of a non-boolean condition in strict code.
std::string_view vm_condition_refusal(VmState& vm, const Value& v);

// The strict maps (map_get, map_set, map_remove): a refusal text, or empty.
// map_get leaves none in *out for a missing key (no reference taken).
std::string_view vm_map_get(VmState& vm, ListHeader* map, const Value& key, Value* out);
std::string_view vm_map_set(VmState& vm, ListHeader* map, const Value& key, const Value& value);
std::string_view vm_map_remove(VmState& vm, ListHeader* map, const Value& key);

// Ziri's keyed search of [key, value] pairs ignoring ASCII case: the
// 0-based index of the pair, or -1.
int64_t find_pair_ignoring_case(VmState& vm, ListHeader* list, std::string_view key);

// The text of a number as the refusal messages show it (format_number_text).
void vm_number_text(const Value& v, char* buffer, size_t size);

// Prints a value as `say` does (c = 0 adds a line end).
void vm_say(VmState& vm, uint32_t index, const Value& v, bool newline);

// The debug text of a value, for the return trace.
void vm_debug_text(VmState& vm, const Value& v, char* buffer, size_t size);

// Reads a numeric text in place (coerce_to_number): empty when R is now a
// number, the R41 text for a non-numeric text, `refusal` for any other kind.
std::string_view vm_coerce_to_number(VmState& vm, Value* reg, std::string_view refusal);

}  // namespace vesk
