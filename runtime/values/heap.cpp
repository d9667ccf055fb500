// Making, growing and freeing texts, lists and objects.
#include "runtime/values/heap.h"

#include <cstring>

#include "runtime/environment.h"
#include "runtime/values/maps.h"

namespace vesk {

namespace {

// Bytes an empty text points at; never written, never freed.
uint8_t empty_text_placeholder[1] = {0};

TextHeader* alloc_text_header() {
  return static_cast<TextHeader*>(runtime_alloc(sizeof(TextHeader), kAlignHeader));
}

// The size handed to runtime_free is worked out again from the header, so `length` and `capacity`
// must still describe the buffer as it was allocated: length 3 with capacity 0 gives 3 bytes,
// length 3 with capacity 10 gives 10.
void free_text(TextHeader* t) {
  uint32_t size = text_buffer_size(t);
  if (size != 0 && t->bytes != empty_text_placeholder) runtime_free(t->bytes, size, kAlignBytes);
  runtime_free(t, sizeof(TextHeader), kAlignHeader);
}

// The explicit work list of a release: Values whose reference is being
// dropped. Starts on the C stack and grows on the run-time heap.
class ReleaseStack {
 public:
  ReleaseStack() = default;
  // Not copyable: `items_` points into the object's own `inline_` or at a heap block the
  // destructor frees, and a member-by-member copy would share either.
  ReleaseStack(const ReleaseStack&) = delete;
  ReleaseStack& operator=(const ReleaseStack&) = delete;
  ~ReleaseStack() {
    if (items_ != inline_values()) runtime_free(items_, uint64_t(capacity_) * sizeof(Value), kAlignHeader);
  }
  bool empty() const { return count_ == 0; }
  Value pop() { return items_[--count_]; }
  void push(const Value& v) {
    if (count_ == capacity_) grow(1);
    items_[count_++] = v;
  }
  // Pushes the heap Values of an array in reverse, so they are popped first to last.
  void push_reversed(const Value* values, uint64_t n) {
    for (uint64_t i = n; i-- > 0;) {
      if (is_heap(values[i])) push(values[i]);
    }
  }

 private:
  // Doubles the room until `extra` more entries fit: a push onto 64 full entries gives 128. The
  // entries are copied before the old block is freed, and the inline room must not reach
  // runtime_free.
  void grow(uint64_t extra) {
    uint64_t wanted = count_ + extra;
    uint64_t capacity = capacity_ * 2;
    while (capacity < wanted) capacity *= 2;
    Value* fresh = static_cast<Value*>(runtime_alloc(capacity * sizeof(Value), kAlignHeader));
    std::memcpy(fresh, items_, count_ * sizeof(Value));
    if (items_ != inline_values()) runtime_free(items_, capacity_ * sizeof(Value), kAlignHeader);
    items_ = fresh;
    capacity_ = capacity;
  }
  Value* inline_values() { return reinterpret_cast<Value*>(inline_); }
  // Raw room for the first 64 entries: left uninitialised, filled by push.
  alignas(Value) unsigned char inline_[64 * sizeof(Value)];
  Value* items_ = inline_values();
  uint64_t count_ = 0;
  uint64_t capacity_ = 64;
};

// Drops one reference of a heap value; when it was the last, frees the
// object and queues what it held.
void drop_one(const Value& v, ReleaseStack& pending) {
  // The cases test the count as it was before the decrement, so 1 means this was the last
  // reference. Held values are pushed, not released by recursion, which keeps the C stack flat.
  switch (v.tag) {
    case ValueTag::Text: {
      TextHeader* t = as_text(v);
      if (t->ref_count-- != 1) return;
      if (t == static_empty_text()) {  // never freed; keep it alive whatever the accounting
        t->ref_count = 2;
        return;
      }
      if (t->error_link != 0 && runtime_hooks().take_error_record != nullptr) {
        // The record hands back a Value whose reference now has to be dropped too, so it joins the
        // queue.
        Value cause = runtime_hooks().take_error_record(runtime_hooks().error_record_context, t->error_link);
        if (is_heap(cause)) pending.push(cause);
      }
      free_text(t);
      return;
    }
    case ValueTag::List: {
      ListHeader* l = as_list(v);
      uint32_t was = l->ref_count--;
      // With one holder left, a flag of 1 goes back to plain, while flag 2 stays. release_value
      // sends a count of 2 with flag 1 down this slow path so that this line runs.
      if (was == 2 && l->ref_flag == 1) l->ref_flag = 0;
      if (was != 1) return;
      // The items are copied to the work list first, since the array they sit in is freed just
      // below.
      pending.push_reversed(l->items, l->count);
      drop_key_index(l);
      runtime_free(l->items, uint64_t(l->capacity) * sizeof(Value), kAlignHeader);
      runtime_free(l, sizeof(ListHeader), kAlignHeader);
      return;
    }
    case ValueTag::Object: {
      ObjectHeader* o = as_object(v);
      uint32_t was = o->ref_count--;
      if (was == 2 && o->ref_flag == 1) o->ref_flag = 0;
      if (was != 1) return;
      // Attributes first to last, then the added-attribute list.
      if (o->added_attributes != nullptr) pending.push(make_list(o->added_attributes));
      pending.push_reversed(o->attributes, o->count);
      // The same max(count, 1) that new_object allocated, so the freed size matches.
      uint32_t room = o->count > 1 ? o->count : 1;
      runtime_free(o->attributes, uint64_t(room) * sizeof(Value), kAlignHeader);
      runtime_free(o, sizeof(ObjectHeader), kAlignHeader);
      return;
    }
    default: return;
  }
}

}  // namespace

// The table is generated from VESK_VALUE_TAGS, so indexing it by tag works only while that list
// stays in tag order from 0. For a list the function flag is tested before the map flag, and a tag
// of 10 or more reads as "a handle".
const char* kind_name(const Value& v) {
  static constexpr const char* names[] = {
#define VESK_TAG_NAME(name, number, user_word, strict_word) user_word,
      VESK_VALUE_TAGS(VESK_TAG_NAME)
#undef VESK_TAG_NAME
  };
  if (v.tag == ValueTag::List) {
    const ListHeader* l = as_list(v);
    if (l->is_function) return "a function";
    return l->is_map ? "a map" : "a vector";
  }
  if (v.tag == ValueTag::Object) return as_object(v)->record_flag != 0 ? "a record" : "an object";
  uint32_t tag = static_cast<uint32_t>(v.tag);
  return tag < kValueTagCount ? names[tag] : "a handle";
}

const char* kind_word(const Value& v) {
  static constexpr const char* words[] = {
#define VESK_TAG_WORD(name, number, user_word, strict_word) strict_word,
      VESK_VALUE_TAGS(VESK_TAG_WORD)
#undef VESK_TAG_WORD
  };
  if (v.tag == ValueTag::List) return as_list(v)->is_function ? "function" : "vector";
  uint32_t tag = static_cast<uint32_t>(v.tag);
  return tag < kValueTagCount ? words[tag] : "handle";
}

// drop_one frees one object and queues its heap contents; the loop runs until nothing is queued. A
// list of 100 texts losing its last reference pushes 100 entries, so the work list grows once,
// from 64 to 128.
void release_heap_value(const Value& v) {
  ReleaseStack pending;
  drop_one(v, pending);
  while (!pending.empty()) drop_one(pending.pop(), pending);
}

// ---- texts ---------------------------------------------------------------

TextHeader* static_empty_text() {
  // A function-local static has the same address on each call, which is how drop_one recognises
  // this text.
  static TextHeader empty = {empty_text_placeholder, 0, 2, 0, 0};
  return &empty;
}

TextHeader* new_text_with_room(const void* bytes, uint32_t length, uint32_t capacity) {
  TextHeader* t = alloc_text_header();
  // Length 5 with capacity 0 or 5 allocates 5 bytes and stores capacity 0; length 5 with capacity
  // 12 allocates 12 and stores 12. The placeholder is used only when both are 0.
  uint32_t size = capacity > length ? capacity : length;
  t->bytes = size == 0 ? empty_text_placeholder : static_cast<uint8_t*>(runtime_alloc(size, kAlignBytes));
  if (length != 0) std::memcpy(t->bytes, bytes, length);
  t->length = length;
  t->ref_count = 0;
  t->capacity = capacity > length ? capacity : 0;
  t->error_link = 0;
  return t;
}

TextHeader* new_text(const void* bytes, uint64_t length) {
  // Callers refuse longer texts first (text_length_error); a length past the
  // 32-bit field here is a defect, not an error of the program.
  if (length > kMaxTextLength) runtime_panic("text length past 32 bits");
  return new_text_with_room(bytes, static_cast<uint32_t>(length), 0);
}

TextHeader* new_constant_text(const void* bytes, uint64_t length) {
  TextHeader* t = new_text(bytes, length);
  t->ref_count = kStaticTextCount;
  return t;
}

RuntimeError text_length_error(uint64_t length) {
  if (length <= kMaxTextLength) return {};
  return RuntimeError::fixed(RuntimeErrorCode::SizeLimit, kMsgTextTooLong);
}

std::string_view expect_text(const Value& v) {
  if (v.tag != ValueTag::Text) runtime_panic("builtin: expected a string");
  return text_view(as_text(v));
}

// ---- lists ---------------------------------------------------------------

ListHeader* new_list_object(uint32_t room) {
  // The room must not be 0: list_append grows by doubling, and twice 0 is still 0.
  if (room == 0) room = kDefaultListRoom;
  auto* l = static_cast<ListHeader*>(runtime_alloc(sizeof(ListHeader), kAlignHeader));
  l->items = static_cast<Value*>(runtime_alloc(uint64_t(room) * sizeof(Value), kAlignHeader));
  l->key_index = nullptr;
  l->count = 0;
  l->capacity = room;
  l->ref_count = 0;
  l->is_function = 0;
  l->ref_flag = 0;
  l->is_map = 0;
  return l;
}

RuntimeError list_append(ListHeader* list, const Value& v, bool retain) {
  if (list->count == list->capacity) {
    // Refusing here, before v is retained or the list changed, leaves the caller nothing to undo.
    if (list->count == UINT32_MAX) return RuntimeError::fixed(RuntimeErrorCode::SizeLimit, kMsgListTooLong);
    // Doubled in 64 bits because 2^31 * 2 does not fit in 32; the room is then capped at 2^32 - 1.
    uint64_t doubled = uint64_t(list->capacity) * 2;
    uint32_t room = doubled > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(doubled);
    list->items = static_cast<Value*>(runtime_realloc(list->items, uint64_t(list->capacity) * sizeof(Value),
                                                      uint64_t(room) * sizeof(Value), kAlignHeader));
    list->capacity = room;
  }
  if (retain) retain_value(v);
  list->items[list->count++] = v;
  return {};
}

void drop_key_index(ListHeader* list) {
  if (list->key_index == nullptr) return;
  free_key_index(list->key_index);
  list->key_index = nullptr;
}

// ---- objects -------------------------------------------------------------

ObjectHeader* new_object(uint32_t count, uint16_t class_index, uint16_t record_flag) {
  auto* o = static_cast<ObjectHeader*>(runtime_alloc(sizeof(ObjectHeader), kAlignHeader));
  uint32_t room = count > 1 ? count : 1;
  o->attributes = static_cast<Value*>(runtime_alloc(uint64_t(room) * sizeof(Value), kAlignHeader));
  // Each slot must start as a valid none: a release walks the attributes, and store_value releases
  // the old value of the slot it writes.
  for (uint32_t i = 0; i < room; i++) o->attributes[i] = Value{};
  o->added_attributes = nullptr;
  o->count = count;
  o->ref_count = 0;
  o->class_index = class_index;
  o->record_flag = record_flag;
  o->ref_flag = 0;
  return o;
}

// ---- copying --------------------------------------------------------------

Value deep_copy_value(const Value& v, uint32_t depth, bool marks_shared, RuntimeError& error) {
  // Depth 5000 is still copied and 5001 is not. The first error is kept, and copying goes on with
  // the remaining siblings.
  if (depth > kMaxCopyDepth) {
    if (!error) error = RuntimeError::fixed(RuntimeErrorCode::R4, kMsgStackOverflow);
    return Value{};
  }
  if (v.tag == ValueTag::List) {
    ListHeader* l = as_list(v);
    // A reference is shared by the copy instead of being copied, whether its flag is 1 or 2.
    if (l->ref_flag != 0) {
      if (depth > 0 && marks_shared) l->ref_flag = 2;
      return v;
    }
    ListHeader* copy = new_list_object(l->count);
    copy->is_function = l->is_function;
    copy->is_map = l->is_map;
    for (uint32_t i = 0; i < l->count; i++) {
      Value item = deep_copy_value(l->items[i], depth + 1, marks_shared, error);
      // Takes the copy's own reference: a freshly made nested list goes from 0 to 1, a shared text
      // or reference goes up by one.
      retain_value(item);
      copy->items[copy->count++] = item;
    }
    return make_list(copy);
  }
  if (v.tag == ValueTag::Object) {
    ObjectHeader* o = as_object(v);
    if (o->ref_flag != 0) {
      if (depth > 0 && marks_shared) o->ref_flag = 2;
      return v;
    }
    ObjectHeader* copy = new_object(o->count, o->class_index, o->record_flag);
    for (uint32_t i = 0; i < o->count; i++) {
      Value item = deep_copy_value(o->attributes[i], depth + 1, marks_shared, error);
      retain_value(item);
      copy->attributes[i] = item;
    }
    if (o->added_attributes != nullptr) {
      Value added = deep_copy_value(make_list(o->added_attributes), depth + 1, marks_shared, error);
      if (added.tag == ValueTag::List) {
        retain_value(added);
        copy->added_attributes = as_list(added);
      }
    }
    return make_object(copy);
  }
  return v;
}

RuntimeError copy_on_assignment(Value* slot, bool list_literal, OutsideHolderCount count_outside, void* context) {
  Value v = *slot;
  if (v.tag != ValueTag::List && v.tag != ValueTag::Object) return {};
  uint8_t* flag = v.tag == ValueTag::List ? &as_list(v)->ref_flag : &as_object(v)->ref_flag;
  uint32_t count = v.tag == ValueTag::List ? as_list(v)->ref_count : as_object(v)->ref_count;
  // Done before the sharing test below, so a reference that turns plain here can be copied in this
  // same call: count 2, flag 1 and one outside holder clear the flag, and the copy follows.
  // Without a callback the flag is left alone.
  if (*flag == 1 && count_outside != nullptr && count_outside(context, v) <= 1) *flag = 0;
  // Comes before the early return so that nested references are marked even when no copy is
  // needed.
  if (list_literal) mark_nested_references(v, 0);
  if (count < 2 || *flag != 0) return {};
  RuntimeError error;
  Value copy = deep_copy_value(v, 0, false, error);
  if (error) {
    // The partial copy has count 0; raising it to 1 lets release_value free it and what it holds.
    // The slot has not been touched.
    retain_value(copy);
    release_value(&copy);
    return error;
  }
  // Raises the copy from 0 to 1 and drops the slot's hold on the original, which was counted at
  // least twice.
  store_value(slot, copy);
  return {};
}

void mark_nested_references(const Value& v, uint32_t depth) {
  if (depth > kMaxCopyDepth) return;
  if (v.tag == ValueTag::List) {
    ListHeader* l = as_list(v);
    // A nested reference is marked and not entered; a reference at depth 0 is entered without
    // being marked itself.
    if (depth > 0 && l->ref_flag != 0) {
      l->ref_flag = 2;
      return;
    }
    for (uint32_t i = 0; i < l->count; i++) mark_nested_references(l->items[i], depth + 1);
  } else if (v.tag == ValueTag::Object) {
    ObjectHeader* o = as_object(v);
    if (depth > 0 && o->ref_flag != 0) {
      o->ref_flag = 2;
      return;
    }
    for (uint32_t i = 0; i < o->count; i++) mark_nested_references(o->attributes[i], depth + 1);
  }
}

}  // namespace vesk
