// Name lookup in the resident program: functions by name through the
// builder's incremental index, replacement chains, and the method part of a
// qualified name.
#include "compiler/function_tables.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// The first plain record of that name in table order (the index could not
// be brought up to date).
uint32_t linear_lookup(const ProgramBuilder& b, std::string_view name) {
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (!f.is_method() && names_equal(f.name, name)) return uint32_t(i);
  }
  return kNoIndex;
}

}  // namespace

uint32_t lookup_program_function(ProgramBuilder& b, std::string_view name) {
  // Bring the index up to date: records offered in table order, the first
  // of a name keeps the entry, methods never enter.
  for (; b.functions_indexed < b.functions.count; ++b.functions_indexed) {
    const FunctionRecord& f = b.functions[b.functions_indexed];
    if (f.is_method()) continue;
    std::string_view key;
    if (!f.name.empty()) {
      auto* bytes = static_cast<char*>(b.allocator.alloc(f.name.size(), 0));
      if (bytes == nullptr) return linear_lookup(b, name);
      key = lower_into(bytes, f.name);
    }
    if (b.function_name_index.find(key) != nullptr) continue;
    if (!b.function_name_index.put(b.allocator, key, uint32_t(b.functions_indexed))) return linear_lookup(b, name);
  }
  char small[256];
  char* lowered = small;
  if (name.size() > sizeof small) {
    lowered = static_cast<char*>(b.allocator.alloc(name.size(), 0));
    if (lowered == nullptr) return linear_lookup(b, name);
  }
  const uint32_t* found = b.function_name_index.find(lower_into(lowered, name));
  return found == nullptr ? kNoIndex : *found;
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
