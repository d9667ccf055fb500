// Texts, lists and objects on the run-time heap: making them, growing them,
// copying them for an assignment, and freeing them when their count drops.
//
// Every heap object is made with reference count 0; the first store into a
// slot raises it to 1 (store_value). Texts are shared by every store and never
// copied; lists and objects are shared too, and an assignment copies them
// only where it finds them shared (`deep_copy_value`, the copy rule).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// Deep copies and markings stop at this nesting depth.
inline constexpr uint32_t kMaxCopyDepth = 5000;
// Longest text and longest list: lengths and counts are 32-bit fields.
inline constexpr uint64_t kMaxTextLength = UINT32_MAX;
inline constexpr uint64_t kMaxListCount = UINT32_MAX;
// Room of a list made without a size hint.
inline constexpr uint32_t kDefaultListRoom = 8;

// ---- texts ---------------------------------------------------------------

// SIZE_LIMIT refusal for a text that would hold more than kMaxTextLength
// bytes; ok otherwise. Code that builds texts of computed length asks first.
RuntimeError text_length_error(uint64_t length);
// A new text holding a copy of the bytes; count 0, capacity 0, no error link.
// An empty text gets no buffer. The length must be at most kMaxTextLength.
TextHeader* new_text(const void* bytes, uint64_t length);
inline TextHeader* new_text(std::string_view s) { return new_text(s.data(), s.size()); }
// A new text with room for `capacity` bytes, holding `length` bytes copied
// from `bytes` (length <= capacity). Capacity 0 means exactly `length`.
TextHeader* new_text_with_room(const void* bytes, uint32_t length, uint32_t capacity);
// The one process-wide empty text. Stored and released like any text (its
// count starts at 2), never freed.
TextHeader* static_empty_text();
// A constant text (constant pool, images): a copy of the bytes with count
// kStaticTextCount, never freed by ordinary releases.
TextHeader* new_constant_text(const void* bytes, uint64_t length);
// Size of a text's byte buffer: the larger of its length and capacity.
inline uint32_t text_buffer_size(const TextHeader* t) { return t->capacity > t->length ? t->capacity : t->length; }
// The bytes of a text Value. Any other kind is a defect of the caller and
// stops the process ("builtin: expected a string").
std::string_view expect_text(const Value& v);

// ---- lists ---------------------------------------------------------------

// A new list with room for `room` items (kDefaultListRoom when 0); count 0,
// reference count 0, all flags 0, no key index.
ListHeader* new_list_object(uint32_t room);
// Appends a copy of v as the last item, doubling the room when full. With
// `retain`, a heap v's count rises by 1. Leaves the key index alone.
// Refuses (SIZE_LIMIT) only when the list already holds 2^32 - 1 items.
[[nodiscard]] RuntimeError list_append(ListHeader* list, const Value& v, bool retain);
// Frees the list's key index, if any, and clears the field.
void drop_key_index(ListHeader* list);

// ---- objects -------------------------------------------------------------

// A new object with `count` attributes, all none, room for max(count, 1);
// reference count 0, reference flag 0, no added attributes.
ObjectHeader* new_object(uint32_t count, uint16_t class_index, uint16_t record_flag);

// ---- copying --------------------------------------------------------------

// The copy an assignment needs (lists and objects without a reference flag
// are copied item by item; texts, references and other kinds are returned as
// they are, not retained). `marks_shared` is the copy_marks_shared switch:
// references met below depth 0 get reference flag 2. Past kMaxCopyDepth the
// copy holds none in that place and `error` gets "Error (R4) : Stack Overflow";
// the copy itself is still returned (count 0) and the caller raises.
Value deep_copy_value(const Value& v, uint32_t depth, bool marks_shared, RuntimeError& error);
// Sets reference flag 2 on the references nested in a container (stops
// silently past kMaxCopyDepth).
void mark_nested_references(const Value& v, uint32_t depth);

// Counts the holders of a value outside the registers of the running call
// frames (the virtual machine's count_outside_references).
using OutsideHolderCount = uint32_t (*)(void* context, const Value& v);
// The copy rule of an assignment (the copyv instruction) on the value in
// `slot`: a reference (flag 1) held at most once outside the running frames
// becomes plain; with `list_literal` the references nested in it are marked;
// a plain list or object held more than once is replaced by its deep copy
// (count 1) and the slot's reference to the original is released. On a copy
// deeper than kMaxCopyDepth the slot is left as it was and R4 is returned.
[[nodiscard]] RuntimeError copy_on_assignment(Value* slot, bool list_literal, OutsideHolderCount count_outside,
                                              void* context);

}  // namespace vesk
