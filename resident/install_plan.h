// The memory an install prepares before it changes the running program:
// every new array and every copied text. When any of it cannot be had the
// plan is discarded and the program is as it was; once all of it is there,
// committing only writes and swaps.
#pragma once

#include "resident/resident_internal.h"
#include "runtime/value.h"
#include "vm/opcodes.h"

namespace vesk {

// A block from the run-time allocator with its size, freed unless taken.
template <typename T>
struct PlannedArray {
  T* data = nullptr;
  uint64_t length = 0;
  uint8_t align = 4;
  // The alignment matches how the machine frees the table it replaces.
  bool make(uint64_t n, uint8_t log2_align = 4) {
    length = n;
    align = log2_align;
    data = static_cast<T*>(runtime_allocator().alloc((n ? n : 1) * sizeof(T), align));
    if (data != nullptr) std::memset(static_cast<void*>(data), 0, (n ? n : 1) * sizeof(T));
    return data != nullptr;
  }
  void discard() {
    if (data != nullptr) runtime_allocator().free(data, (length ? length : 1) * sizeof(T), align);
    data = nullptr;
    length = 0;
  }
  // The block now belongs to whoever took it.
  Slice<T> take() {
    Slice<T> s{data, length};
    data = nullptr;
    length = 0;
    return s;
  }
};

struct InstallPlan {
  // Code and constants.
  Instruction* code = nullptr;  // a larger code array, when the old one has no room
  uint64_t code_capacity = 0;
  Value* pool = nullptr;        // a larger constant pool, when the old one has no room
  uint64_t pool_capacity = 0;
  Value* constants = nullptr;   // the unit's new constants (static texts)
  uint64_t constant_count = 0;
  // Texts copied for the new entries of the name, global, function and
  // local tables (freed one by one when the plan is discarded).
  PlannedArray<std::string_view> names;
  PlannedArray<std::string_view> global_names;
  PlannedArray<std::string_view> fn_names;
  PlannedArray<std::string_view> local_names;
  PlannedArray<std::string_view> file_names;
  PlannedArray<std::string_view> export_texts;  // an app's admitted names
  // The global slots and their defined bytes, one more than the globals.
  PlannedArray<Value> globals;
  PlannedArray<uint8_t> global_defined;
  PlannedArray<const void*> native_cache;
  // The class side, whole.
  PlannedArray<uint32_t> dispatch;
  PlannedArray<DispatchEntry> method_entries;
  PlannedArray<uint32_t> class_slots;
  PlannedArray<uint32_t> attr_from;
  PlannedArray<AttributeRow> attr_ent;
  PlannedArray<uint32_t> class_konst;
  PlannedArray<uint16_t> class_parent;
  PlannedArray<uint32_t> class_attrs_fn;
  PlannedArray<uint16_t> fn_owner;
  PlannedArray<uint32_t> getter;
  PlannedArray<uint32_t> setter;
  // The starting values of the attributes that replaced classes gain: the
  // whole per-class table and a new row per class that gains (null where a
  // class keeps its row).
  PlannedArray<Slice<Value>> class_defaults;
  PlannedArray<Value*> default_rows;
  PlannedArray<Value> start_values;  // one per gained attribute, each holding a reference
  // The r24 sites of the new code, and the code they index.
  PlannedArray<uint32_t> r24_sites;
  const uint64_t* r24_code = nullptr;
  // The record of the admission.
  List<SourceRecord> sources;
  List<std::string_view> folded_paths;
  List<std::string_view> recorded_names;
  std::string_view entry_name;
  uint8_t sources_from_staging = 0;
};

// Frees the table of the unit's new constants (`plan.constants`), and with
// `with_texts` the text copies it holds (when the install did not happen).
void free_konst_copy(InstallPlan& plan, bool with_texts);

}  // namespace vesk
