#include "compiler/unit_files.h"

namespace vesk {

UnitFileTable& unit_file_table() {
  thread_local UnitFileTable table;
  return table;
}

int32_t unit_file_index(const char* source) {
  const UnitFileTable& t = unit_file_table();
  for (uint32_t i = 0; i < t.count; ++i) {
    if (t.files[i].source.data() == source) return int32_t(i);
  }
  return -1;
}

bool is_strict_file_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".vesk"); }

}  // namespace vesk
