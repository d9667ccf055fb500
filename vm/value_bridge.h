// The virtual machine's view of run-time values.
//
// Values, heap headers, reference counting, arithmetic and maps are the run
// time's (runtime/). This header is the thin layer through which the
// interpreter calls them: short names for making values, the store rule,
// copying a RuntimeError's message into the VmState before the error record
// goes away, and the entry points of the value rules that runtime/ does not
// offer yet (equality, ordering, truth, printing: marked below), which stay
// plain stand-ins until it does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/numbers/numbers.h"
#include "runtime/numbers/ziri_arith.h"
#include "runtime/value.h"
#include "runtime/values/heap.h"
#include "runtime/values/maps.h"

namespace vesk {

struct VmState;

inline std::string_view text_view(const Value& v) { return text_view(as_text(v)); }

// The reference count of a heap Value.
inline uint32_t& ref_count_of(const Value& v) {
  switch (v.tag) {
    case ValueTag::Text: return as_text(v)->ref_count;
    case ValueTag::List: return as_list(v)->ref_count;
    default: return as_object(v)->ref_count;
  }
}

// The store rule (runtime/value.h), in the interpreter's spelling.
inline void store_value(VmState&, Value* slot, Value v, bool retain = true) { store_value(slot, v, retain); }
inline void release_value(VmState&, Value* slot) { release_value(static_cast<const Value*>(slot)); }

inline Value int_value(int64_t i) { return make_integer(i); }
inline Value bool_value(bool b) { return make_boolean(b); }
inline Value float_value(double f) { return make_float(f); }
inline double float_of(const Value& v) { return as_float(v); }
inline Value text_value(TextHeader* t) { return make_text(t); }
inline Value text_value(VmState&, std::string_view s) { return make_text(new_text(s.data(), s.size())); }
inline Value list_value(ListHeader* l) { return make_list(l); }
inline Value object_value(ObjectHeader* o) { return make_object(o); }

// The VM's own memory (register file, frames, records) through the
// VmState's allocator; "oom" stops the process.
void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align = 3);
void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align = 3);

// Appends; a list already holding 2^32 - 1 items stops the process.
void vm_list_append(ListHeader* list, const Value& v, bool retain);

// Copies a run-time refusal's message into the VmState (error_text, or the
// error builder for a long one) and points error_message at the copy.
void take_runtime_error(VmState& vm, const RuntimeError& error);

// The copy an assignment needs; a refusal is left in error_message.
Value vm_deep_copy(VmState& vm, const Value& v);

// A number as a signed 64-bit integer, truncated toward zero (NaN and
// doubles outside the 64-bit range read as -2^63).
int64_t number_as_int(const Value& v);

// ---- value rules not in runtime/ yet (stand-ins) ----

// Equality of two values (values_equal).
bool vm_values_equal(VmState& vm, const Value& a, const Value& b);
// Ordering -1, 0, 1 (order_values); only called after the refusals ran.
int vm_order_values(VmState& vm, const Value& a, const Value& b);
// Truth of a value (Ziri's table).
bool vm_truth(VmState& vm, const Value& v);
// Refusals of a comparison: ordering operators (check_strict_comparison in
// strict code, then zuze_comparison_error); equality (check_float_equality
// in strict code). Empty when the comparison may go on.
std::string_view vm_comparison_refusal(VmState& vm, uint32_t index, const Value& a, const Value& b,
                                       std::string_view op, bool ordering, bool strict);
// The BOOLEAN_EXPECTED refusal of a non-boolean condition in strict code.
std::string_view vm_condition_refusal(VmState& vm, const Value& v);
// Prints a value as `say` does (newline: a line end follows).
void vm_say(VmState& vm, uint32_t index, const Value& v, bool newline);
// The debug text of a value, for the return trace.
void vm_debug_text(VmState& vm, const Value& v, char* buffer, size_t size);

}  // namespace vesk
