/*
 * Keeps C pointers with their type names in one process-wide table; registering an entry also
 * installs the runtime hook that looks entries up by index.
 */
#include "runtime/builtins/cpointers.h"

#include <vector>

#include "runtime/environment.h"

namespace vesk {

namespace {

std::vector<CPointerEntry>& table() {
  static std::vector<CPointerEntry> entries;
  return entries;
}

bool resolve(uint64_t index, uint64_t* pointer, std::string_view* type_name) {
  CPointerEntry* e = c_pointer_entry(index);
  if (e == nullptr) return false;
  *pointer = e->pointer;
  *type_name = e->type_name;
  return true;
}

}  // namespace

uint64_t register_c_pointer(uint64_t pointer, std::string_view type_name) {
  install_c_pointer_hook();
  table().push_back(CPointerEntry{pointer, type_name});
  return table().size() - 1;
}

// The address holds only until the next registration, since push_back may move the entries.
CPointerEntry* c_pointer_entry(uint64_t index) { return index < table().size() ? &table()[index] : nullptr; }

void install_c_pointer_hook() { runtime_hooks().resolve_pointer = resolve; }

}  // namespace vesk
