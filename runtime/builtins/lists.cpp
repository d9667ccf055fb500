// List builtins that need no interpreter state: sort, reverse, list and
// newlist, ref/reference, assert and nothing. (Reflection, refcount,
// catchlast and the object pointers live in vm/builtins_reflect.cpp.)
#include <cmath>

#include "runtime/builtins/builtins.h"
#include "runtime/builtins/cpointers.h"
#include "runtime/numbers/compare.h"
#include "runtime/numbers/numbers.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Copies, builds, marks and tests list values, and turns objects into pointer Values and back.
// run_list_builtin sends each call.id to a handler, which ends in call.give or call.fail.
// sort_list and reverse work on a deep copy from copied_items, so a list argument keeps its order,
// while make_reference sets a flag on the value it was handed. Object pointers use the same C
// pointer table as file streams and are told apart by their type name.
constexpr double kMaxListSize = 1000000000.0;
// The most items list()/newlist() make in one call: 2^28 items are 4 GiB of
// Values. Larger requests are refused (catchable) instead of ending the
// process for want of memory.
constexpr double kMaxItemsAtOnce = 268435456.0;
constexpr const char* kMsgListTooLarge = "Error (SIZE_LIMIT) : a list of this many items does not fit in memory";

uint32_t room_for(uint32_t count) { return count > 8 ? count : 8; }

// A copy of every item, each as an assignment would copy it; the new list
// holds one reference per item. A copy too deep to make is refused.
bool copied_items(BuiltinCall& call, const ListHeader* from, bool reversed, ListHeader** out) {
  ListHeader* list = new_list_object(room_for(from->count));
  for (uint32_t k = 0; k < from->count; ++k) {
    const Value& item = from->items[reversed ? from->count - 1 - k : k];
    RuntimeError error;
    Value copy = deep_copy_value(item, 0, false, error);
    (void)list_append(list, copy, true);
    // The failed copy is already in the list, so dropping the list frees it along with the earlier
    // ones. Taking one reference and giving it back runs the ordinary release.
    if (error) {
      Value held = make_list(list);
      retain_value(held);
      release_value(&held);
      return call.fail(kMsgStackOverflow);
    }
  }
  *out = list;
  return true;
}

bool sort_list(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::List) return call.fail(kMsgBadParameterType);
  int64_t column = 0;
  // Only id 49 reads a column. Other calls, and a second argument that is not a number, sort by
  // column 0.
  if (call.id == 49 && is_number(call.args[1])) column = number_to_int(call.args[1]);
  ListHeader* list;
  if (!copied_items(call, as_list(call.args[0]), false, &list)) return false;
  SortContext context{list->items, column, !call.strict};
  sort_values(list->items, list->count, context);
  return call.give(make_list(list));
}

bool reverse(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (v.tag == ValueTag::Text) {
    TextHeader* t = as_text(v);
    if (t->length == 0) return call.give(make_text(static_empty_text()));
    TextHeader* out = new_text(t->bytes, t->length);
    // Turns the order of bytes round, not of characters: for length 3, byte 0 comes from byte 2.
    for (uint32_t i = 0; i < t->length; ++i) out->bytes[i] = t->bytes[t->length - 1 - i];
    return call.give(make_text(out));
  }
  if (v.tag != ValueTag::List) return call.fail(kMsgBadParameterType);
  ListHeader* list;
  if (!copied_items(call, as_list(v), true, &list)) return false;
  return call.give(make_list(list));
}

bool size_argument(BuiltinCall& call, const Value& v, double* out) {
  if (!is_number(v)) return call.fail(kMsgBadParameterType);
  double x = numeric_float(v);
  // Sizes run from 1 to 1000000000 and lose their fraction, so 2.9 gives 2. The result stays a
  // double so that rows * cols cannot wrap round: two of the largest make 1e18.
  if (std::isnan(x) || x < 1 || x > kMaxListSize) return call.fail(kMsgBadRange);
  *out = std::trunc(x);
  return true;
}

ListHeader* zeros(uint32_t n) {
  ListHeader* list = new_list_object(n);
  for (uint32_t i = 0; i < n; ++i) list->items[i] = make_integer(0);
  // The slots are filled directly, not through list_append, so the count has to be set by hand or
  // the list would look empty.
  list->count = n;
  return list;
}

bool make_list_of_zeros(BuiltinCall& call) {
  double rows;
  if (!size_argument(call, call.args[0], &rows)) return false;
  if (call.id == 175 || call.id == 197) {
    if (rows > kMaxItemsAtOnce) return call.fail(kMsgListTooLarge);
    return call.give(make_list(zeros(static_cast<uint32_t>(rows))));
  }
  double cols;
  if (!size_argument(call, call.args[1], &cols)) return false;
  // The two limits give different messages: 40000 by 40000 is 1.6e9 and out of range, while 20000
  // by 20000 is 4e8, within range but above 268435456, and too large for memory.
  if (rows * cols > kMaxListSize) return call.fail(kMsgBadRange);
  if (rows * cols > kMaxItemsAtOnce) return call.fail(kMsgListTooLarge);
  ListHeader* list = new_list_object(static_cast<uint32_t>(rows));
  for (uint32_t r = 0; r < static_cast<uint32_t>(rows); ++r) {
    (void)list_append(list, make_list(zeros(static_cast<uint32_t>(cols))), true);
  }
  return call.give(make_list(list));
}

bool make_reference(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (v.tag == ValueTag::List && !as_list(v)->is_function) {
    if (as_list(v)->ref_flag == 0) as_list(v)->ref_flag = 1;
    return call.give(v);
  }
  if (v.tag == ValueTag::Object) {
    if (as_object(v)->ref_flag == 0) as_object(v)->ref_flag = 1;
    return call.give(v);
  }
  return call.fail(kMsgBadParameterType);
}

bool assert_value(BuiltinCall& call) {
  const Value& v = call.args[0];
  bool pass;
  switch (v.tag) {
    case ValueTag::Integer: pass = as_integer(v) != 0; break;
    case ValueTag::Float: pass = as_float(v) != 0; break;
    case ValueTag::Text: pass = as_text(v)->length != 0; break;
    case ValueTag::List: pass = as_list(v)->count != 0; break;
    case ValueTag::Library: pass = true; break;
    // A pointer passes only while its entry holds an address, so asserting the result of a failed
    // fopen, or a closed stream, fails.
    case ValueTag::Pointer: {
      CPointerEntry* e = c_pointer_entry(v.payload);
      pass = e != nullptr && e->pointer != 0;
      break;
    }
    default: return call.fail(kMsgBadParameterType);
  }
  if (!pass) return call.fail("Error (R48) : Assertion Failed!");
  return call.give(make_text(static_empty_text()));
}

constexpr std::string_view kObjectPointer = "OBJECTPOINTER";

bool object_to_pointer(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (v.tag != ValueTag::Object) return call.fail(kMsgBadParameterType);
  retain_value(v);  // the table's reference
  // The index alone does not keep the object alive; the reference taken above does, even after the
  // program has let go of its own.
  uint64_t index = register_c_pointer(v.payload, kObjectPointer);
  return call.give(Value{index, ValueTag::Pointer, 0});
}

bool pointer_to_object(BuiltinCall& call) {
  const Value& v = call.args[0];
  CPointerEntry* e = v.tag == ValueTag::Pointer ? c_pointer_entry(v.payload) : nullptr;
  // The type name test keeps a FILE or a file position from being read as an object.
  if (e == nullptr || e->type_name != kObjectPointer || e->pointer == 0) return call.fail(kMsgBadParameterType);
  Value object = make_object(reinterpret_cast<ObjectHeader*>(e->pointer));
  if (as_object(object)->ref_flag == 0) as_object(object)->ref_flag = 1;
  return call.give(object);
}

bool pointer_compare(BuiltinCall& call) {
  const Value& p = call.args[0];
  const Value& q = call.args[1];
  if (p.tag != ValueTag::Pointer || q.tag != ValueTag::Pointer) return call.fail(kMsgBadParameterType);
  CPointerEntry* a = c_pointer_entry(p.payload);
  CPointerEntry* b = c_pointer_entry(q.payload);
  // Compares addresses, not indexes: one object registered twice gives 1. An entry that is closed
  // or outside the table counts as 0, so two closed streams are equal as well.
  uint64_t x = a ? a->pointer : 0;
  uint64_t y = b ? b->pointer : 0;
  return call.give(make_integer(x == y ? 1 : 0));
}

}  // namespace

bool run_list_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 48: case 49: return sort_list(call);
    case 50: return reverse(call);
    case 175: case 176: case 197: case 198: return make_list_of_zeros(call);
    case 192: case 199: return make_reference(call);
    case 166: return assert_value(call);
    case 98: return call.give(make_integer(0));
    case 200: case 202: return object_to_pointer(call);
    case 201: case 203: return pointer_to_object(call);
    case 204: case 205: return pointer_compare(call);
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
