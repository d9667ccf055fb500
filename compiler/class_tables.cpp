// The class tables (method dispatch by class and name id, attribute slots,
// class names, parents) and the accessor tables (getter and setter names).
#include "compiler/class_tables.h"

#include <cstring>

#include "compiler/core.h"

namespace vesk {

namespace {

// Returns uncleared storage, so callers fill it themselves. The limit on n keeps the byte count
// from wrapping for elements of up to 64 bytes, and an empty array still asks for one element, so
// callers can treat null as failure.
template <typename T>
T* alloc_array(AllocatorRef a, uint64_t n) {
  if (n >= (uint64_t(1) << 58)) return nullptr;
  return static_cast<T*>(a.alloc((n == 0 ? 1 : n) * sizeof(T), alignof(T) >= 8 ? 3 : 2));
}

// A leading "this" is not counted, so the parameters this, a, b give 2. Counts above 254 are
// stored as 255 to fit the byte.
MethodEntry method_entry_of(const FunctionRecord& f) {
  MethodEntry m;
  m.entry = f.entry;
  m.frame = f.frame_size;
  m.mask_id = f.mask_id <= 63 ? uint8_t(f.mask_id) : 0xFF;
  uint64_t params = f.param_names.count;
  if (params > 0 && f.param_names[0] == "this") --params;
  m.param_count = params > 254 ? 255 : uint8_t(params);
  return m;
}

// Appends one class record's attributes, interning each name even when its slot is then skipped.
// With skip_present, a name already listed from `start` on keeps its earlier slot.
Err append_slots_of(ProgramBuilder& b, AllocatorRef a, const ClassRecord& k, List<AttributeSlot>& slots,
                    uint64_t start, bool skip_present) {
  for (const AttributeEntry& e : k.attributes) {
    uint16_t id = 0;
    VESK_TRY(intern_name(b, e.name, &id));
    if (skip_present) {
      bool present = false;
      for (uint64_t i = start; i < slots.count && !present; ++i) present = slots[i].name_id == id;
      if (present) continue;
    }
    if (!slots.push(a, AttributeSlot{e.slot, id, 0})) return Err::OutOfMemory;
  }
  return Err::Ok;
}

}  // namespace

// The class's own attributes go in first and unchecked; an ancestor then adds only names not
// listed yet, so the nearest declaration supplies the slot number.
Err class_attribute_slots(ProgramBuilder& b, AllocatorRef a, uint32_t class_index, List<AttributeSlot>& slots,
                          uint64_t start) {
  VESK_TRY(append_slots_of(b, a, b.classes[class_index], slots, start, false));
  // Ancestors, nearest first; the bound keeps a broken chain finite.
  const ClassRecord* k = &b.classes[class_index];
  for (uint64_t steps = 0; k->parent.present && steps < b.classes.count; ++steps) {
    k = &b.classes[k->parent.value];
    VESK_TRY(append_slots_of(b, a, *k, slots, start, true));
  }
  return Err::Ok;
}

// Works on a local copy and stores it in `out` only at the end, so a failure leaves `out` empty.
// Own methods must all be entered before the inheritance pass, which reads the rows of other
// classes.
Err build_class_tables(ProgramBuilder& b, AllocatorRef a, uint64_t columns, ClassTables* out) {
  *out = ClassTables{};
  uint64_t count = b.classes.count;
  // Checked by division, because count * columns could itself wrap; the test for zero columns
  // protects the division.
  if (columns != 0 && count > (uint64_t(1) << 58) / columns) return Err::OutOfMemory;
  ClassTables t;
  t.class_count = count;
  t.stride = columns;
  t.dispatch = alloc_array<uint32_t>(a, count * columns);
  t.class_slots = alloc_array<uint32_t>(a, count);
  t.attr_from = alloc_array<uint32_t>(a, count + 1);
  t.class_konst = alloc_array<uint32_t>(a, count);
  t.class_parent = alloc_array<uint16_t>(a, count);
  t.class_init = alloc_array<uint32_t>(a, count);
  if (t.dispatch == nullptr || t.class_slots == nullptr || t.attr_from == nullptr || t.class_konst == nullptr ||
      t.class_parent == nullptr || t.class_init == nullptr) {
    return Err::OutOfMemory;
  }
  std::memset(t.dispatch, 0, (count * columns == 0 ? 1 : count * columns) * sizeof(uint32_t));

  // Each class's own methods; a later method of the same name wins.
  for (uint64_t c = 0; c < count; ++c) {
    const ClassRecord& k = b.classes[c];
    for (uint32_t f : k.methods) {
      const FunctionRecord& m = b.functions[f];
      if (!t.method_ent.push(a, method_entry_of(m))) return Err::OutOfMemory;
      // Taken after the push, the count is the new entry's index plus one, so the first method
      // gives 1 and 0 still means none. A method whose name id lies beyond the columns keeps its
      // entry but gets no cell.
      if (m.name_id < columns) t.dispatch[c * columns + m.name_id] = uint32_t(t.method_ent.count);
    }
  }
  // Inherited methods fill the cells a class leaves empty, nearest ancestor
  // first.
  for (uint64_t c = 0; c < count; ++c) {
    const ClassRecord* k = &b.classes[c];
    uint32_t* row = t.dispatch + c * columns;
    // A parent's row may or may not have its own inherited cells yet. Both give the same result,
    // since only empty cells are filled and the walk continues upwards. The step limit ends a
    // chain that loops.
    for (uint64_t steps = 0; k->parent.present && steps < count; ++steps) {
      uint16_t p = k->parent.value;
      const uint32_t* from = t.dispatch + uint64_t(p) * columns;
      for (uint64_t i = 0; i < columns; ++i) {
        // Copies the cell and not the method entry, so a class and its ancestor share one entry.
        if (row[i] == 0 && from[i] != 0) row[i] = from[i];
      }
      k = &b.classes[p];
    }
  }
  // Counts the class record's own list, which can be shorter than its range in attr_ent once
  // ancestors have added names.
  for (uint64_t c = 0; c < count; ++c) t.class_slots[c] = uint32_t(b.classes[c].attributes.count);
  for (uint64_t c = 0; c < count; ++c) {
    // Class c owns the entries from attr_from[c] up to attr_from[c + 1]. Two classes with 2 and 3
    // slots give 0, 2, 5, and the last value closes the final range.
    t.attr_from[c] = uint32_t(t.attr_ent.count);
    VESK_TRY(class_attribute_slots(b, a, uint32_t(c), t.attr_ent, t.attr_ent.count));
  }
  t.attr_from[count] = uint32_t(t.attr_ent.count);
  for (uint64_t c = 0; c < count; ++c) {
    const ClassRecord& k = b.classes[c];
    uint32_t konst = 0;
    VESK_TRY(intern_lowered_text_constant(b, k.name, &konst));
    t.class_konst[c] = konst;
    t.class_parent[c] = b.classes[c].parent.present ? b.classes[c].parent.value : 0xFFFF;
    t.class_init[c] = k.attrs_function.present ? k.attrs_function.value : kNoIndex;
  }
  *out = t;
  return Err::Ok;
}

void match_accessor_name(const ProgramBuilder& b, Text name, uint32_t id, uint32_t* getter, uint64_t n,
                         uint32_t* setter) {
  // At least one character must follow the prefix, and the upper limit keeps the rest within the
  // 256-byte buffer.
  if (name.size() < 4 || name.size() > 256) return;
  bool get = names_equal(name.substr(0, 3), "get");
  bool set = names_equal(name.substr(0, 3), "set");
  if (!get && !set) return;
  char lowered[256];
  Text rest = name.substr(3);
  for (size_t i = 0; i < rest.size(); ++i) lowered[i] = char(ascii_lower(static_cast<unsigned char>(rest[i])));
  // With "getName" as id 7 and "name" interned as id 3, getter[3] becomes 7. Nothing is interned
  // here, so an accessor without a matching name is ignored.
  const uint32_t* found = b.name_ids.find(Text(lowered, rest.size()));
  if (found == nullptr || *found >= n) return;
  (get ? getter : setter)[*found] = id;
}

// Covers the names interned at the time of the call. build_class_tables can intern more, so names
// it adds later would have no cells here.
Err build_accessor_tables(ProgramBuilder& b, AllocatorRef a, AccessorTables* out) {
  *out = AccessorTables{};
  uint64_t n = b.names.count;
  AccessorTables t;
  t.count = n;
  t.getter = alloc_array<uint32_t>(a, n);
  t.setter = alloc_array<uint32_t>(a, n);
  if (t.getter == nullptr || t.setter == nullptr) return Err::OutOfMemory;
  // Filling every byte with 0xFF makes each 32-bit cell 0xFFFFFFFF, the mark for no accessor.
  std::memset(t.getter, 0xFF, (n == 0 ? 1 : n) * sizeof(uint32_t));
  std::memset(t.setter, 0xFF, (n == 0 ? 1 : n) * sizeof(uint32_t));
  for (uint64_t i = 0; i < n; ++i) match_accessor_name(b, b.names[i], uint32_t(i), t.getter, n, t.setter);
  *out = t;
  return Err::Ok;
}

}  // namespace vesk
