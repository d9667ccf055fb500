// Name lookup in the resident program: functions by name through the
// builder's incremental index, replacement chains, and the method part of a
// qualified name.
#include "compiler/function_tables.h"
#include "resident/resident_internal.h"

namespace vesk {

// Returns the entry the name index holds, which may already be replaced. Callers that want the
// running version pass the result through newest_version.
uint32_t lookup_program_function(ProgramBuilder& b, std::string_view name) {
  Optional<uint32_t> found = first_non_method_named(b, name);
  return found.present ? found.value : kNoIndex;
}

// Follows replaced_by links to the end: if 3 is replaced by 9 and 9 by 14, both 3 and 9 give 14.
// An index outside the table comes back unchanged.
uint32_t newest_version(const ProgramBuilder& b, uint32_t index) {
  // Chains are short; the bound keeps a broken chain finite.
  for (uint32_t steps = 0; steps < (1u << 20) && index < b.functions.count && b.functions[index].replaced_by.present;
       ++steps) {
    index = b.functions[index].replaced_by.value;
  }
  return index;
}

const ClassRecord* find_class_named(const ProgramBuilder& b, std::string_view name) {
  for (const ClassRecord& k : b.classes) {
    if (names_equal(k.name, name)) return &k;
  }
  return nullptr;
}

void resolve_admitted_names(const AdmittedName* names, uint64_t count, ProgramBuilder& b, int32_t* name_fn,
                            uint64_t fn_length, int32_t* name_cls, uint64_t cls_length) {
  for (uint64_t i = 0; i < count; ++i) {
    const AdmittedName& n = names[i];
    if (n.is_class & 1) {
      const ClassRecord* k = find_class_named(b, n.text);
      // An id past the end of the table is skipped, and a name that resolves to nothing leaves its
      // slot as the caller set it.
      if (k != nullptr && n.name_id < cls_length) name_cls[n.name_id] = int32_t(k->index);
      continue;
    }
    uint32_t f = lookup_program_function(b, n.text);
    if (f == kNoIndex) continue;
    f = newest_version(b, f);
    if (n.name_id < fn_length) name_fn[n.name_id] = int32_t(f);
  }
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
  // The method part must have a smaller id than the qualified name: for id 20, "Point::Move"
  // yields the id of "move" only if that is below 20.
  if (found == nullptr || *found >= id) return 0xFFFFFFFF;
  return *found;
}

}  // namespace vesk
