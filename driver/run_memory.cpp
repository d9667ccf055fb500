// Copies of the run's tables in memory that outlives the compile-time arena.
#include "driver/run_memory.h"

#include <cstring>
#include <string_view>

namespace vesk {

namespace {

// Copies `table` with `to`; an empty table stays empty and costs nothing.
template <typename T>
bool copy_slice(AllocatorRef to, Slice<T>& table) {
  if (table.length == 0) return true;
  // The last argument is the alignment as a power of two, so 3 asks for 8 bytes. The copy is one
  // level deep: a pointer inside an element still leads to the old memory, which is why texts and
  // rows need a second pass.
  auto* copy = static_cast<T*>(to.alloc(table.length * sizeof(T), 3));
  if (copy == nullptr) return false;
  std::memcpy(static_cast<void*>(copy), table.data, table.length * sizeof(T));
  // Switched only once the copy is complete, so a failed allocation leaves the table on its
  // original.
  table.data = copy;
  return true;
}

// Copies a list of texts and every text in it.
bool copy_texts(AllocatorRef to, Slice<std::string_view>& texts) {
  if (!copy_slice(to, texts)) return false;
  // Writing through the const_cast touches only the array copy_slice has just made, not the
  // compiler's own.
  auto* items = const_cast<std::string_view*>(texts.data);
  for (uint64_t i = 0; i < texts.length; ++i) {
    // An empty text can still hold a pointer into the old memory; the reset drops it without
    // asking for zero bytes.
    if (items[i].empty()) {
      items[i] = std::string_view();
      continue;
    }
    auto* bytes = static_cast<char*>(to.alloc(items[i].size(), 0));
    if (bytes == nullptr) return false;
    std::memcpy(bytes, items[i].data(), items[i].size());
    items[i] = std::string_view(bytes, items[i].size());
  }
  return true;
}

bool copy_vm_tables(VmState& vm, AllocatorRef to) {
  // Only code with a capacity of 0 is copied, as make_program_vm leaves it; with any other
  // capacity the array stays where it is.
  if (vm.code_length != 0 && vm.code_capacity == 0) {
    auto* code = static_cast<Instruction*>(to.alloc(vm.code_length * sizeof(Instruction), 3));
    if (code == nullptr) return false;
    std::memcpy(static_cast<void*>(code), vm.code, vm.code_length * sizeof(Instruction));
    vm.code = code;
  }
  // The chain stops at the first failed copy, with the tables before it already replaced.
  return copy_slice(to, vm.line_of) && copy_slice(to, vm.file_of) && copy_slice(to, vm.fn_of) &&
         copy_slice(to, vm.fn_entry) && copy_slice(to, vm.fn_frame) && copy_slice(to, vm.fn_method) &&
         copy_texts(to, vm.names) && copy_texts(to, vm.fn_names) && copy_texts(to, vm.file_names) &&
         copy_texts(to, vm.program_args) && copy_slice(to, vm.fn_local_from) && copy_texts(to, vm.local_names) &&
         copy_slice(to, vm.local_regs) && copy_slice(to, vm.local_boxed) && copy_slice(to, vm.name_up) &&
         copy_slice(to, vm.name_fn) && copy_slice(to, vm.name_cls) && copy_slice(to, vm.fn_nparams) &&
         copy_slice(to, vm.native_cache);
}

bool copy_published_tables(ProgramTables& t, AllocatorRef to) {
  if (!(copy_slice(to, t.dispatch) && copy_slice(to, t.dispatch_entries) && copy_slice(to, t.class_slots) &&
        copy_slice(to, t.attr_from) && copy_slice(to, t.attr_ent) && copy_slice(to, t.class_konst) &&
        copy_slice(to, t.class_parent) && copy_slice(to, t.class_init) && copy_slice(to, t.fn_owner) &&
        copy_slice(to, t.getter_names) && copy_slice(to, t.setter_names) && copy_texts(to, t.global_names))) {
    return false;
  }
  // The starting values of each class's slots: the outer table, then each row.
  if (!copy_slice(to, t.class_defaults)) return false;
  // The copied outer table still points at the old rows, so each row is replaced in place; with 3
  // classes that makes up to 4 allocations, as empty rows take none.
  auto* rows = const_cast<Slice<Value>*>(t.class_defaults.data);
  for (uint64_t i = 0; i < t.class_defaults.length; ++i) {
    if (!copy_slice(to, rows[i])) return false;
  }
  return true;
}

}  // namespace

ErrorCode move_run_tables(VmState& vm, AllocatorRef to) {
  // Nothing is undone or freed here on failure; exec_command drops the machine and the whole
  // target arena.
  if (!copy_vm_tables(vm, to) || !copy_published_tables(program_tables(), to)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

}  // namespace vesk
