// The interpreter's layer over runtime/: its own memory, copying refusal
// messages, and plain stand-ins for the value rules runtime/ does not offer
// yet (equality, ordering, truth, comparison refusals, printing).
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/print/print.h"
#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

// Connects the interpreter to the run-time library and turns that library's failures into the VM's
// own. Failed allocations and appends end in vm_panic, while a refused copy passes through
// take_runtime_error to set_error_message, which leaves the text in the VmState. Printing runs the
// other way: vm_say hands see_value a sink and hooks that call back for output, attribute names
// and widening.
void* vm_alloc(VmState& vm, uint64_t length, uint8_t log2_align) {
  void* block = vm.allocator.alloc(length ? length : 1, log2_align);
  if (block == nullptr) vm_panic("oom");
  return block;
}

void vm_free(VmState& vm, void* block, uint64_t length, uint8_t log2_align) {
  // Length 0 counts as 1 here as in vm_alloc, so passing the same length to both gives the
  // allocator matching sizes.
  if (block) vm.allocator.free(block, length ? length : 1, log2_align);
}

void vm_list_append(ListHeader* list, const Value& v, bool retain) {
  RuntimeError e = list_append(list, v, retain);
  if (e) vm_panic("oom");
}

void set_error_message(VmState& vm, std::string_view m) {
  // The strict comparison leaves room for the terminating zero. memmove is needed because m may
  // already lie in error_text.
  if (m.size() < kErrorTextCapacity) {
    std::memmove(vm.error_text, m.data(), m.size());
    vm.error_text[m.size()] = 0;
    vm.error_message = std::string_view(vm.error_text, m.size());
    return;
  }
  vm.error_builder.length = 0;
  for (char c : m) grow_push(vm, vm.error_builder, c);
  vm.error_message = std::string_view(vm.error_builder.data, vm.error_builder.length);
}

void take_runtime_error(VmState& vm, const RuntimeError& error) { set_error_message(vm, error.message()); }

// error_message is written only on a refusal and is not cleared on success.
Value vm_deep_copy(VmState& vm, const Value& v) {
  RuntimeError error;
  Value copy = deep_copy_value(v, 0, vm.copy_marks_shared != 0, error);
  if (error) take_runtime_error(vm, error);
  return copy;
}

int64_t number_as_int(const Value& v) {
  if (v.tag == ValueTag::Integer || v.tag == ValueTag::Boolean) return static_cast<int64_t>(v.payload);
  double f = number_as_double(v);
  // Casting NaN or an out-of-range double to int64_t is undefined, so these are caught first. 2^63
  // is exactly representable and already too large, hence >=, while -2^63 still fits.
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}

namespace {

bool stdout_sink(void*, std::string_view bytes) { return vm_write_stdout(bytes); }

void print_widen(void* context, ObjectHeader* object) { widen_object(*static_cast<VmState*>(context), object); }

bool print_attribute_name(void* context, uint16_t class_index, uint32_t slot, std::string_view* name) {
  const VmState& vm = *static_cast<VmState*>(context);
  const ProgramTables& t = program_tables();
  // attr_from has an end mark, so class c needs entry c + 1 as well. With {0, 2, 5}, class 1 scans
  // rows 2 to 4 and class 2 is refused.
  if (uint64_t{class_index} + 1 >= t.attr_from.length) return false;
  for (uint32_t i = t.attr_from[class_index]; i < t.attr_from[class_index + 1] && i < t.attr_ent.length; ++i) {
    if (t.attr_ent[i].slot == slot && t.attr_ent[i].name_id < vm.names.length) {
      *name = vm.names[t.attr_ent[i].name_id];
      return true;
    }
  }
  return false;
}

bool print_is_value_class(void*, uint16_t class_index) {
  const ValueClassIds& ids = value_classes();
  int32_t c = class_index;
  return c == ids.sentence || c == ids.place || c == ids.invocation || c == ids.endpoint;
}

}  // namespace

void vm_say(VmState& vm, uint32_t index, const Value& v, bool newline) {
  ObjectPrintHooks hooks{&vm, print_widen, print_attribute_name, print_is_value_class};
  PrintContext context{OutputSink{nullptr, stdout_sink}, is_strict_at(vm, index), &hooks};
  // Holds the strict setting only while see_value runs, and is 0 again afterwards.
  vm.say_strict = context.strict ? 1 : 0;
  see_value(context, v, newline);
  vm.say_strict = 0;
}

}  // namespace vesk
