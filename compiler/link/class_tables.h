// The class and accessor tables that the machine reads: method dispatch by
// class and name, each class's attribute slots, its name as a text constant
// and its parent, and the getter and setter names of every attribute name.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Builds the class tables with `width` name columns. Fails with OutOfMemory
// or an error of interning a name or a constant.
Err build_class_tables(ProgramBuilder& b, AllocatorRef a, uint64_t width, ClassTables* out);

// Appends class `class_index`'s attribute slots to `slots`: its own list in
// order, then every ancestor's names it lacks (nearest first); `start` is
// where this class's slots began in `slots`.
Err class_attribute_slots(ProgramBuilder& b, AllocatorRef a, uint32_t class_index, List<AttributeSlot>& slots,
                          uint64_t start);

// Builds the getter and setter tables over every interned name.
Err build_accessor_tables(ProgramBuilder& b, AllocatorRef a, AccessorTables* out);

// Records `name` (id `id`) when it names the getter or setter of another
// interned name whose id is below `n`.
void match_accessor_name(const ProgramBuilder& b, Text name, uint32_t id, uint32_t* getter, uint64_t n,
                         uint32_t* setter);

}  // namespace vesk
