// The class and accessor tables the machine reads: which method a class
// answers to a name, each method's call data, each class's attribute slots,
// its name as a text constant and its parent; and, per name, the names of
// its getter and setter.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "compiler/run_tables.h"

namespace vesk {

// The call data of one method and one attribute slot, in the machine's
// layouts (see run_tables.h).
using MethodEntry = RunMethodEntry;
using AttributeSlot = RunAttributeSlot;

struct ClassTables {
  uint32_t* dispatch = nullptr;  // class_count x stride cells: 1 + method entry, 0 none
  uint64_t stride = 0;
  List<MethodEntry> method_ent;
  uint32_t* class_slots = nullptr;
  uint32_t* attr_from = nullptr;  // class_count + 1
  List<AttributeSlot> attr_ent;
  uint32_t* class_konst = nullptr;
  uint16_t* class_parent = nullptr;
  uint32_t* class_init = nullptr;  // the class's "@@attrs", kNoIndex none
  uint64_t class_count = 0;
};

struct AccessorTables {
  uint32_t* getter = nullptr;  // per name id: the id of "get" + name, 0xFFFFFFFF none
  uint32_t* setter = nullptr;
  uint64_t count = 0;
};

// Builds the class tables with `columns` name columns per class row. Interns
// attribute names and class-name constants. Fails with OutOfMemory or the
// error of an intern.
Err build_class_tables(ProgramBuilder& b, AllocatorRef a, uint64_t columns, ClassTables* out);
// Appends class `class_index`'s slots to `slots`; `start` is where this
// class's slots begin (the duplicate search covers only them).
Err class_attribute_slots(ProgramBuilder& b, AllocatorRef a, uint32_t class_index, List<AttributeSlot>& slots,
                          uint64_t start);

Err build_accessor_tables(ProgramBuilder& b, AllocatorRef a, AccessorTables* out);
// Records `name` (id `id`) in the tables when it names a getter or setter of
// an interned name.
void match_accessor_name(const ProgramBuilder& b, Text name, uint32_t id, uint32_t* getter, uint64_t n,
                         uint32_t* setter);

}  // namespace vesk
