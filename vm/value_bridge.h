// The virtual machine's view of run-time values.
//

#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/numbers/compare.h"
#include "runtime/numbers/truth.h"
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

// The value rules of runtime/, in the interpreter's spelling.
inline bool vm_values_equal(VmState&, const Value& a, const Value& b) { return values_equal(a, b); }
inline int vm_order_values(VmState&, const Value& a, const Value& b) { return order_values(a, b); }
inline bool vm_truth(VmState&, const Value& v) { return value_truth(v); }

// The VM's own memory (register file, frames, records) through the
// VmState's allocator; "oom" stops the process.
void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align = 3);
void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align = 3);

// Appends; a list already holding 2^32 - 1 items stops the process.
void vm_list_append(ListHeader* list, const Value& v, bool retain);

// Copies `message` into the VmState (error_text, or the error builder for a
// long one) and points error_message at the copy.
void set_error_message(VmState& vm, std::string_view message);

// The same for a run-time refusal's message.
void take_runtime_error(VmState& vm, const RuntimeError& error);

// The copy an assignment needs; a refusal is left in error_message.
Value vm_deep_copy(VmState& vm, const Value& v);

// A number as a signed 64-bit integer, truncated toward zero (NaN and
// doubles outside the 64-bit range read as -2^63).
int64_t number_as_int(const Value& v);

// Prints a value as `say` does under the rules of the instruction at
// `index` (newline: a line end follows), through the StdoutBuffer.
void vm_say(VmState& vm, uint32_t index, const Value& v, bool newline);

}  // namespace vesk
