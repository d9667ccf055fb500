// The C pointer table: the process-wide list behind pointer Values (FILE
// streams of fopen and the standard streams, objects kept by
// object2pointer). A pointer Value holds an index into it; entries are
// never removed, and a closed stream's entry keeps a null pointer.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

struct CPointerEntry {
  uint64_t pointer = 0;          // the C pointer, 0 when closed
  std::string_view type_name;    // static text: "file", "OBJECTPOINTER"
};

// Appends an entry; returns its index.
uint64_t register_c_pointer(uint64_t pointer, std::string_view type_name);
// The entry at `index`, or null outside the table.
CPointerEntry* c_pointer_entry(uint64_t index);
// Installs the run time's resolve_pointer hook (idempotent).
void install_c_pointer_hook();

}  // namespace vesk
