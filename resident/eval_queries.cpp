// What eval code may ask of the running program while it compiles: answered
// from the machine's published tables.
#include "resident/eval_internal.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// Classes of a parent chain examined for an attribute.
constexpr uint32_t kMaxClassChain = 64;

// Resolves the name to its id once, then compares ids along the parent chain. An unknown name or a
// class outside the table answers false.
bool class_has_attribute(void* context, uint16_t class_index, std::string_view name) {
  VmState& vm = *static_cast<VmState*>(context);
  uint32_t id = 0;
  if (!lookup_runtime_function(vm, name, &id)) return false;
  const ProgramTables& t = program_tables();
  uint32_t c = class_index;
  // The step limit ends the walk even if the parent links form a loop; 0xFFFF marks a class
  // without a parent.
  for (uint32_t step = 0; step < kMaxClassChain && c != 0xFFFF; ++step) {
    if (!t.attr_from.contains(c + 1)) return false;
    // Class c owns the entries from attr_from[c] up to, but not including, attr_from[c + 1]:
    // starts of 20 and 23 mean entries 20, 21 and 22.
    for (uint32_t i = t.attr_from[c]; i < t.attr_from[c + 1] && t.attr_ent.contains(i); ++i) {
      if (t.attr_ent[i].name_id == id) return true;
    }
    c = t.class_parent.contains(c) ? t.class_parent[c] : 0xFFFF;
  }
  return false;
}

bool class_has_method(void* context, uint16_t class_index, std::string_view name) {
  VmState& vm = *static_cast<VmState*>(context);
  uint32_t id = 0;
  if (!lookup_runtime_function(vm, name, &id)) return false;
  const ProgramTables& t = program_tables();
  // An id past the stride would fall into the next class's row. With stride 100, class 3 and id 12
  // use cell 312.
  if (id >= t.dispatch_stride) return false;
  uint64_t cell = uint64_t(class_index) * t.dispatch_stride + id;
  return t.dispatch.contains(cell) && t.dispatch[cell] != 0;
}

bool has_function(void* context, std::string_view name) {
  uint32_t function = 0;
  return find_function_ignoring_case(*static_cast<VmState*>(context), name, &function);
}

// The three results are written only when the answer is true.
bool class_initialiser(void* context, uint16_t class_index, uint32_t* entry, uint8_t* frame, uint32_t* function) {
  VmState& vm = *static_cast<VmState*>(context);
  const ProgramTables& t = program_tables();
  if (!t.class_init.contains(class_index)) return false;
  uint32_t f = t.class_init[class_index];
  if (f == 0xFFFFFFFF || !vm.fn_entry.contains(f) || !vm.fn_frame.contains(f)) return false;
  *entry = vm.fn_entry[f];
  *frame = vm.fn_frame[f];
  *function = f;
  return true;
}

}  // namespace

void fill_program_queries(EvalContext& context, VmState& vm) {
  // The context keeps a plain pointer, so the machine must outlive each query.
  context.program = &vm;
  context.class_has_attribute = class_has_attribute;
  context.class_has_method = class_has_method;
  context.has_function = has_function;
  context.class_initialiser = class_initialiser;
}

}  // namespace vesk
