// The interpreter's layer over runtime/: its own memory, copying refusal
// messages, and plain stand-ins for the value rules runtime/ does not offer
// yet (equality, ordering, truth, comparison refusals, printing).
#include <cmath>
#include <cstdio>
#include <string>

#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align) {
  void* block = vm.allocator.alloc(length ? length : 1, log2_align);
  if (block == nullptr) vm_panic("oom");
  return block;
}

void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align) {
  if (block) vm.allocator.free(block, length ? length : 1, log2_align);
}

void vm_list_append(ListHeader* list, const Value& v, bool retain) {
  RuntimeError e = list_append(list, v, retain);
  if (e) vm_panic("oom");
}

void take_runtime_error(VmState& vm, const RuntimeError& error) {
  std::string_view m = error.message();
  if (m.size() < kErrorTextCapacity) {
    std::memcpy(vm.error_text, m.data(), m.size());
    vm.error_text[m.size()] = 0;
    vm.error_message = std::string_view(vm.error_text, m.size());
    return;
  }
  vm.error_builder.length = 0;
  for (char c : m) grow_push(vm, vm.error_builder, c);
  vm.error_message = std::string_view(vm.error_builder.data, vm.error_builder.length);
}

Value vm_deep_copy(VmState& vm, const Value& v) {
  RuntimeError error;
  Value copy = deep_copy_value(v, 0, vm.copy_marks_shared != 0, error);
  if (error) take_runtime_error(vm, error);
  return copy;
}

int64_t number_as_int(const Value& v) {
  if (v.tag == ValueTag::Integer || v.tag == ValueTag::Boolean) return static_cast<int64_t>(v.payload);
  double f = number_as_double(v);
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}

// ---- stand-ins for value rules of runtime/ ----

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
  if (a.tag == ValueTag::None || b.tag == ValueTag::None) return kMsgUninitialized;
  bool a_ok = is_number(a) || a.tag == ValueTag::Text || a.tag == ValueTag::Boolean;
  bool b_ok = is_number(b) || b.tag == ValueTag::Text || b.tag == ValueTag::Boolean;
  if (!a_ok || !b_ok) return kMsgIncorrectType;
  return {};
}

std::string_view vm_condition_refusal(VmState&, const Value&) {
  return "Error (BOOLEAN_EXPECTED) : a condition is a boolean";
}

namespace {

void append_say_text(const Value& v, std::string& out) {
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
        append_say_text(as_list(v)->items[i], out);
        out += "\n";
      }
      break;
    default: out += "?"; break;
  }
}

}  // namespace

void vm_say(VmState&, uint32_t, const Value& v, bool newline) {
  std::string out;
  append_say_text(v, out);
  if (newline) out += "\n";
  vm_write_stdout(out);
}

void vm_debug_text(VmState&, const Value& v, char* buffer, size_t size) {
  std::string out;
  append_say_text(v, out);
  std::snprintf(buffer, size, "%s", out.c_str());
}

}  // namespace vesk
