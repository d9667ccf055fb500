// The VM's value layer until runtime/ offers its API: heap headers, release
// (iterative), constructors, deep copy; and plain stand-ins for the value
// rules that runtime/ owns (equality, ordering, truth, printing, the slow
// arithmetic), kept to what the VM's own tests need.
#include <cmath>
#include <cstdio>
#include <vector>

#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align) {
  void* block = vm.allocator.alloc(length ? length : 1, log2_align);
  if (block == nullptr) panic_hook("oom");
  return block;
}

void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align) {
  if (block) vm.allocator.free(block, length ? length : 1, log2_align);
}

TextHeader* new_text(VmState& vm, const char* bytes, uint64_t length) {
  TextHeader* t = static_cast<TextHeader*>(vm_alloc(vm, sizeof(TextHeader), 3));
  char* buffer = nullptr;
  if (length) {
    buffer = static_cast<char*>(vm_alloc(vm, length, 0));
    std::memcpy(buffer, bytes, length);
  }
  *t = TextHeader{buffer, static_cast<uint32_t>(length), 0, 0, 0};
  return t;
}

ListHeader* new_list_object(VmState& vm, uint32_t room) {
  if (room == 0) room = 8;
  ListHeader* l = static_cast<ListHeader*>(vm_alloc(vm, sizeof(ListHeader), 3));
  Value* items = static_cast<Value*>(vm_alloc(vm, uint64_t{room} * sizeof(Value), 3));
  *l = ListHeader{items, nullptr, 0, room, 0, 0, 0, 0};
  return l;
}

void list_append(VmState& vm, ListHeader* list, const Value& v, bool retain) {
  if (list->count == list->capacity) {
    uint32_t room = list->capacity * 2;
    Value* items = static_cast<Value*>(vm_alloc(vm, uint64_t{room} * sizeof(Value), 3));
    std::memcpy(items, list->items, uint64_t{list->count} * sizeof(Value));
    vm_free(vm, list->items, uint64_t{list->capacity} * sizeof(Value), 3);
    list->items = items;
    list->capacity = room;
  }
  if (retain) retain_value(v);
  list->items[list->count++] = v;
}

void drop_key_index(VmState&, ListHeader* list) { list->key_index = nullptr; }

ObjectHeader* new_object(VmState& vm, uint32_t slots, uint16_t class_index, uint16_t record_flag) {
  ObjectHeader* o = static_cast<ObjectHeader*>(vm_alloc(vm, sizeof(ObjectHeader), 3));
  uint32_t room = slots ? slots : 1;
  Value* attributes = static_cast<Value*>(vm_alloc(vm, uint64_t{room} * sizeof(Value), 3));
  for (uint32_t i = 0; i < room; ++i) attributes[i] = Value{};
  *o = ObjectHeader{attributes, nullptr, slots, 1, class_index, record_flag, 0};
  return o;
}

void release_value(VmState& vm, Value* slot) {
  if (!is_heap(*slot)) return;
  // An explicit work list: freeing a deep structure never recurses.
  std::vector<Value> work;
  work.push_back(*slot);
  while (!work.empty()) {
    Value v = work.back();
    work.pop_back();
    switch (v.tag) {
      case ValueTag::Text: {
        TextHeader* t = as_text(v);
        if (--t->ref_count != 0) break;
        if (t->error_link) free_error_record(vm, t->error_link);
        uint32_t size = t->length > t->capacity ? t->length : t->capacity;
        if (size) vm_free(vm, t->bytes, size, 0);
        vm_free(vm, t, sizeof(TextHeader), 3);
        break;
      }
      case ValueTag::List: {
        ListHeader* l = as_list(v);
        if (l->ref_count == 2 && l->ref_flag == 1) l->ref_flag = 0;
        if (--l->ref_count != 0) break;
        for (uint32_t i = l->count; i-- > 0;)
          if (is_heap(l->items[i])) work.push_back(l->items[i]);
        vm_free(vm, l->items, uint64_t{l->capacity} * sizeof(Value), 3);
        vm_free(vm, l, sizeof(ListHeader), 3);
        break;
      }
      case ValueTag::Object: {
        ObjectHeader* o = as_object(v);
        if (o->ref_count == 2 && o->ref_flag == 1) o->ref_flag = 0;
        if (--o->ref_count != 0) break;
        if (o->added_attributes) work.push_back(list_value(o->added_attributes));
        for (uint32_t i = o->count; i-- > 0;)
          if (is_heap(o->attributes[i])) work.push_back(o->attributes[i]);
        vm_free(vm, o->attributes, uint64_t{o->count ? o->count : 1} * sizeof(Value), 3);
        vm_free(vm, o, sizeof(ObjectHeader), 3);
        break;
      }
      default: break;
    }
  }
}

Value deep_copy_value(VmState& vm, const Value& v, uint32_t depth) {
  if (depth > 5000) {
    vm.error_message = "Error (R4) : Stack Overflow";
    return Value{};
  }
  if (v.tag == ValueTag::List) {
    ListHeader* l = as_list(v);
    if (l->ref_flag) {
      if (depth > 0 && vm.copy_marks_shared) l->ref_flag = 2;
      return v;
    }
    ListHeader* copy = new_list_object(vm, l->count);
    copy->is_function = l->is_function;
    copy->is_map = l->is_map;
    for (uint32_t i = 0; i < l->count; ++i) list_append(vm, copy, deep_copy_value(vm, l->items[i], depth + 1), true);
    return list_value(copy);
  }
  if (v.tag == ValueTag::Object) {
    ObjectHeader* o = as_object(v);
    if (o->ref_flag) {
      if (depth > 0 && vm.copy_marks_shared) o->ref_flag = 2;
      return v;
    }
    ObjectHeader* copy = new_object(vm, o->count, o->class_index, o->record_flag);
    copy->ref_count = 0;
    for (uint32_t i = 0; i < o->count; ++i) {
      Value item = deep_copy_value(vm, o->attributes[i], depth + 1);
      retain_value(item);
      copy->attributes[i] = item;
    }
    if (o->added_attributes) {
      Value added = deep_copy_value(vm, list_value(o->added_attributes), depth + 1);
      retain_value(added);
      copy->added_attributes = added.tag == ValueTag::List ? as_list(added) : nullptr;
    }
    return object_value(copy);
  }
  return v;
}

void mark_nested_references(const Value& v, uint32_t depth) {
  if (depth > 5000) return;
  if (v.tag == ValueTag::List) {
    ListHeader* l = as_list(v);
    if (depth > 0 && l->ref_flag) {
      l->ref_flag = 2;
      return;
    }
    for (uint32_t i = 0; i < l->count; ++i) mark_nested_references(l->items[i], depth + 1);
  } else if (v.tag == ValueTag::Object) {
    ObjectHeader* o = as_object(v);
    if (depth > 0 && o->ref_flag) {
      o->ref_flag = 2;
      return;
    }
    for (uint32_t i = 0; i < o->count; ++i) mark_nested_references(o->attributes[i], depth + 1);
  }
}

double number_as_double(const Value& v) {
  switch (v.tag) {
    case ValueTag::Integer: return static_cast<double>(static_cast<int64_t>(v.payload));
    case ValueTag::Float: return float_of(v);
    case ValueTag::Decimal: return static_cast<double>(static_cast<int64_t>(v.payload)) / std::pow(10.0, v.scale);
    case ValueTag::Boolean: return static_cast<double>(v.payload);
    default: return 0.0;
  }
}

int64_t number_as_int(const Value& v) {
  if (v.tag == ValueTag::Integer || v.tag == ValueTag::Boolean) return static_cast<int64_t>(v.payload);
  double f = number_as_double(v);
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}

Value whole_number_value(double f) {
  if (std::trunc(f) == f && std::fabs(f) < 9007199254740992.0) return int_value(static_cast<int64_t>(f));
  return float_value(f);
}

int64_t find_pair_ignoring_case(VmState&, ListHeader* list, std::string_view key) {
  for (uint32_t i = 0; i < list->count; ++i) {
    const Value& pair = list->items[i];
    if (pair.tag != ValueTag::List || as_list(pair)->count < 1) continue;
    const Value& k = as_list(pair)->items[0];
    if (k.tag == ValueTag::Text && equal_ignoring_case(text_view(k), key)) return i;
  }
  return -1;
}

// ---- stand-ins for the value rules of runtime/ ----

bool vm_truth(VmState&, const Value& v) {
  switch (v.tag) {
    case ValueTag::None: return false;
    case ValueTag::Integer:
    case ValueTag::Boolean:
    case ValueTag::Decimal: return v.payload != 0;
    case ValueTag::Float: return float_of(v) != 0.0;
    case ValueTag::Text: return as_text(v)->length != 0;
    case ValueTag::List: return as_list(v)->count != 0;
    case ValueTag::Pointer: return cpointer_is_live(v.payload);
    default: return true;
  }
}

bool vm_values_equal(VmState& vm, const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer) return a.payload == b.payload;
    return number_as_double(a) == number_as_double(b);
  }
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) return text_view(a) == text_view(b);
  if (a.tag != b.tag) return false;
  if (a.tag == ValueTag::List) {
    ListHeader *x = as_list(a), *y = as_list(b);
    if (x == y) return true;
    if (x->count != y->count) return false;
    for (uint32_t i = 0; i < x->count; ++i)
      if (!vm_values_equal(vm, x->items[i], y->items[i])) return false;
    return true;
  }
  return a.payload == b.payload;
}

int vm_order_values(VmState&, const Value& a, const Value& b) {
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) {
    int c = text_view(a).compare(text_view(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  double x = number_as_double(a), y = number_as_double(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::string_view vm_comparison_refusal(VmState&, uint32_t, const Value& a, const Value& b, std::string_view,
                                       bool ordering, bool) {
  if (!ordering) return {};
  if (a.tag == ValueTag::None || b.tag == ValueTag::None) return "Error (R24) : Using uninitialized variable";
  bool a_ok = is_number(a) || a.tag == ValueTag::Text || a.tag == ValueTag::Boolean;
  bool b_ok = is_number(b) || b.tag == ValueTag::Text || b.tag == ValueTag::Boolean;
  if (!a_ok || !b_ok) return "Error (R21) : Using operator with values of incorrect type";
  return {};
}

std::string_view vm_arith_slow(VmState& vm, uint32_t, int op, Value* dest, const Value& l, const Value& r, int32_t) {
  if (op == '+' && l.tag == ValueTag::Text && r.tag == ValueTag::Text) {
    std::string joined(text_view(l));
    joined += text_view(r);
    store_value(vm, dest, text_value(vm, joined), true);
    return {};
  }
  if (op == '+' && l.tag == ValueTag::List) {
    ListHeader* list = as_list(l);
    list_append(vm, list, r, true);
    if (dest->payload != l.payload || dest->tag != l.tag) store_value(vm, dest, l, true);
    return {};
  }
  if (l.tag == ValueTag::None || r.tag == ValueTag::None) return "Error (R24) : Using uninitialized variable";
  if (l.tag == ValueTag::List || r.tag == ValueTag::List) return "Error (R21) : Using operator with values of incorrect type";
  return "Bad parameter type!";
}

std::string_view vm_coerce_to_number(VmState&, Value* reg, std::string_view refusal) {
  if (is_number(*reg)) return {};
  return refusal;
}

std::string_view vm_condition_refusal(VmState&, const Value&) {
  return "Error (BOOLEAN_EXPECTED) : a condition is a boolean";
}

bool vm_float_to_decimal(const Value&, Value*) { return false; }

std::string_view vm_map_get(VmState&, ListHeader*, const Value&, Value*) { return "Bad parameter type!"; }
std::string_view vm_map_set(VmState&, ListHeader*, const Value&, const Value&) { return "Bad parameter type!"; }
std::string_view vm_map_remove(VmState&, ListHeader*, const Value&) { return "Bad parameter type!"; }

void vm_number_text(const Value& v, char* buffer, size_t size) {
  if (v.tag == ValueTag::Float) {
    std::snprintf(buffer, size, "%.17g", float_of(v));
  } else {
    std::snprintf(buffer, size, "%g", number_as_double(v));
  }
}

namespace {

void append_say_text(VmState& vm, const Value& v, std::string& out) {
  char buffer[64];
  switch (v.tag) {
    case ValueTag::None: break;
    case ValueTag::Integer:
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.payload));
      out += buffer;
      break;
    case ValueTag::Float:
      std::snprintf(buffer, sizeof buffer, "%.2f", float_of(v));
      out += buffer;
      break;
    case ValueTag::Text: out += text_view(v); break;
    case ValueTag::Boolean: out += v.payload ? "1" : "0"; break;
    case ValueTag::List:
      for (uint32_t i = 0; i < as_list(v)->count; ++i) {
        append_say_text(vm, as_list(v)->items[i], out);
        out += "\n";
      }
      break;
    default: out += "?"; break;
  }
}

}  // namespace

void vm_say(VmState& vm, uint32_t, const Value& v, bool newline) {
  std::string out;
  append_say_text(vm, v, out);
  if (newline) out += "\n";
  write_stdout(out);
}

void vm_debug_text(VmState& vm, const Value& v, char* buffer, size_t size) {
  std::string out;
  append_say_text(vm, v, out);
  std::snprintf(buffer, size, "%s", out.c_str());
}

}  // namespace vesk
