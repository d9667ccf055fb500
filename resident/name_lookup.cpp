// Name lookup in the resident program: functions by name through the
// builder's incremental index, replacement chains, and the method part of a
// qualified name.
#include "compiler/function_tables.h"
#include "resident/resident_internal.h"

namespace vesk {

uint32_t lookup_program_function(ProgramBuilder& b, std::string_view name) {
  Optional<uint32_t> found = first_non_method_named(b, name);
  return found.present ? found.value : kNoIndex;
}

uint32_t newest_version(const ProgramBuilder& b, uint32_t index) {
  // Chains are short; the bound keeps a broken chain finite.
  for (uint32_t steps = 0; steps < (1u << 20) && index < b.functions.count && b.functions[index].replaced_by.present;
       ++steps) {
    index = b.functions[index].replaced_by.value;
  }
  return index;
}

uint32_t split_method_name(const ProgramBuilder& b, const std::string_view* names, uint32_t id) {
  std::string_view name = names[id];
  if (is_internal_name(name) || name.size() < 2) return 0xFFFFFFFF;
  size_t at = name.rfind("::");
  if (at == std::string_view::npos) return 0xFFFFFFFF;
  std::string_view part = name.substr(at + 2);
  if (part.empty() || part.size() > 256) return 0xFFFFFFFF;
  char buffer[256];
  const uint32_t* found = b.name_ids.find(lower_into(buffer, part));
  if (found == nullptr || *found >= id) return 0xFFFFFFFF;
  return *found;
}

}  // namespace vesk
