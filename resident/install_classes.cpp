// Installing an admission, second stretch: the class side (dispatch rows,
// method entries, attribute slots, class names and parents, initialisers),
// the owner of each function, the accessor tables, the file names and the
// top-level function. The unit's link lays the class tables out over every
// class of the program; install takes them whole into run-time memory.
#include <string>
#include <unordered_map>

#include "resident/install_plan.h"
#include "runtime/environment.h"
#include "vm/value_bridge.h"
#include "vm/vm.h"

namespace vesk {

namespace {

template <typename T, typename From>
bool copy_table(PlannedArray<T>& out, const From* from, uint64_t count, uint64_t room = 0) {
  static_assert(sizeof(T) == sizeof(From), "the compiler's tables have the machine's layout");
  if (out.data != nullptr) return true;  // adopted from staging
  if (!out.make(count + room, 3)) return false;
  if (count != 0) std::memcpy(static_cast<void*>(out.data), from, count * sizeof(T));
  return true;
}

// Takes a staged table over as it is (same block size and alignment as a
// table made here).
template <typename T, typename From>
void adopt(PlannedArray<T>& out, StagedTable<From>& from) {
  static_assert(sizeof(T) == sizeof(From), "staged tables have the machine's layout");
  if (from.data == nullptr) return;
  out.data = reinterpret_cast<T*>(from.data);
  out.length = from.length;
  out.align = 3;
  from.data = nullptr;
  from.length = 0;
}

std::string lowered(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = ascii_lower(c);
  return key;
}

// The machine's map of function names (lower-cased name to function): each
// name goes to the latest replacement of the function it first named. The
// machine builds the map itself from every function name on its first
// lookup; what install adds follows the same rule, so that the map does not
// depend on whether the machine built it before or after an admission.
void extend_function_name_map(ResidentState& state, Admission& admission) {
  VmState& vm = *state.vm;
  const ProgramBuilder& unit = *admission.unit_builder;
  const CompiledProgram& linked = admission.linked;
  if (vm.fn_name_map != nullptr && vm.fn_name_map_built) {
    // Staging lower-cased the names of the new functions that are no methods.
    const StagedUnit* staged = admission.staged;
    const bool lowered_staged = staged != nullptr && staged->functions_staged &&
                                staged->functions_from == admission.first_function &&
                                staged->lower_fn_names.data != nullptr &&
                                admission.first_function + staged->lower_fn_names.length == linked.function_count;
    for (uint64_t f = admission.first_function; f < linked.function_count; ++f) {
      std::string_view name = linked.functions[f].name;
      std::string_view lower = lowered_staged ? staged->lower_fn_names.data[f - admission.first_function] : "";
      auto [it, inserted] = vm.fn_name_map->emplace(lower.empty() ? lowered(name) : std::string(lower), uint32_t(f));
      it->second = newest_version(unit, it->second);
      (void)inserted;
    }
    // Names bound earlier whose function this admission replaced.
    if (admission.replace) {
      for (auto& entry : *vm.fn_name_map) entry.second = newest_version(unit, entry.second);
    }
    return;
  }
  if (!state.replaced_any) return;
  if (vm.fn_name_map == nullptr) vm.fn_name_map = new std::unordered_map<std::string, uint32_t>();
  vm.fn_name_map->clear();
  for (uint64_t f = 0; f < linked.function_count; ++f) {
    vm.fn_name_map->emplace(lowered(linked.functions[f].name), newest_version(unit, uint32_t(f)));
  }
  vm.fn_name_map_built = 1;
}

template <typename T>
void free_owned(Slice<T>& table) {
  if (table.data != nullptr) runtime_allocator().free(const_cast<T*>(table.data), (table.length ? table.length : 1) * sizeof(T), 3);
  table = Slice<T>{};
}

void free_default_row(Value* row, uint64_t length) {
  if (row != nullptr) runtime_allocator().free(row, (length ? length : 1) * sizeof(Value), 4);
}

// The value a starting value stands for, holding one reference; lists are
// made here (without stopping the process when memory runs out). Pool
// indices past the program's constants are the unit's, copied in `fresh`.
bool start_value(const ConstantStart& s, uint64_t program_constants, const Value* fresh, uint64_t fresh_count,
                 Value* out) {
  *out = Value{};
  if (s.kind == 0) {
    *out = int_value(int64_t(s.value));
    return true;
  }
  if (s.kind == 1) {
    const uint64_t k = uint32_t(s.value);
    if (k < program_constants && k < konst_pool().count) {
      *out = konst_pool().items[k];
    } else if (k >= program_constants && k - program_constants < fresh_count) {
      *out = fresh[k - program_constants];
    }
    retain_value(*out);
    return true;
  }
  const uint32_t room = s.count == 0 ? 8 : uint32_t(s.count);
  auto* list = static_cast<ListHeader*>(runtime_allocator().alloc(sizeof(ListHeader), kAlignHeader));
  if (list == nullptr) return false;
  list->items = static_cast<Value*>(runtime_allocator().alloc(uint64_t(room) * sizeof(Value), kAlignHeader));
  if (list->items == nullptr) {
    runtime_allocator().free(list, sizeof(ListHeader), kAlignHeader);
    return false;
  }
  list->key_index = nullptr;
  list->count = 0;
  list->capacity = room;
  list->ref_count = 0;
  list->is_function = 0;
  list->ref_flag = 0;
  list->is_map = 0;
  Value made = list_value(list);
  retain_value(made);
  const auto* items = reinterpret_cast<const ConstantStart*>(s.value);
  for (uint64_t i = 0; i < s.count; ++i) {
    Value item;
    if (!start_value(items[i], program_constants, fresh, fresh_count, &item)) {
      release_value(&made);
      return false;
    }
    list->items[list->count++] = item;
  }
  *out = made;
  return true;
}

// The per-class starting values with a new row for each class whose
// replacement gains attributes (the old values copied, the rest none), and
// the values of the gained attributes, made before anything changes.
ErrorCode prepare_class_defaults(ResidentState& state, Admission& admission, InstallPlan& plan) {
  const ProgramBuilder& unit = *admission.unit_builder;
  if (unit.attribute_starts.count == 0) return ErrorCode::Ok;
  const ClassTables& c = admission.linked.class_tables;
  const Slice<Slice<Value>> old = program_tables().class_defaults;
  const uint64_t n = old.length > c.class_count ? old.length : c.class_count;
  if (!plan.class_defaults.make(n, 4) || !plan.default_rows.make(n, 3) ||
      !plan.start_values.make(unit.attribute_starts.count, 4)) {
    return ErrorCode::OutOfMemory;
  }
  for (uint64_t k = 0; k < old.length; ++k) plan.class_defaults.data[k] = old[k];
  for (const AttributeStart& s : unit.attribute_starts) {
    const uint16_t k = s.class_index;
    if (k >= c.class_count || plan.default_rows.data[k] != nullptr) continue;
    const uint64_t slots = c.class_slots[k];
    auto* row = static_cast<Value*>(runtime_allocator().alloc((slots ? slots : 1) * sizeof(Value), 4));
    if (row == nullptr) return ErrorCode::OutOfMemory;
    for (uint64_t i = 0; i < slots; ++i) row[i] = Value{};
    if (k < old.length) {
      for (uint64_t i = 0; i < old[k].length && i < slots; ++i) row[i] = old[k][i];
    }
    plan.default_rows.data[k] = row;
    plan.class_defaults.data[k] = Slice<Value>{row, slots};
  }
  for (uint64_t i = 0; i < unit.attribute_starts.count; ++i) {
    if (!start_value(unit.attribute_starts[i].start, state.constant_count, plan.constants, plan.constant_count,
                     &plan.start_values.data[i])) {
      return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

// Puts the gained attributes' values into their rows and publishes the
// table; the old rows' values move to the new rows.
void commit_class_defaults(const Admission& admission, InstallPlan& plan) {
  if (plan.class_defaults.data == nullptr) return;
  const ProgramBuilder& unit = *admission.unit_builder;
  ProgramTables& t = program_tables();
  for (uint64_t i = 0; i < unit.attribute_starts.count; ++i) {
    const AttributeStart& s = unit.attribute_starts[i];
    Value v = plan.start_values.data[i];
    plan.start_values.data[i] = Value{};
    const uint16_t k = s.class_index;
    if (k >= plan.class_defaults.length || plan.default_rows.data[k] == nullptr ||
        s.slot >= plan.class_defaults.data[k].length) {
      release_value(&v);
      continue;
    }
    Value* cells = const_cast<Value*>(plan.class_defaults.data[k].data);
    release_value(&cells[s.slot]);
    cells[s.slot] = v;
  }
  plan.start_values.discard();
  for (uint64_t k = 0; k < t.class_defaults.length; ++k) {
    if (k < plan.default_rows.length && plan.default_rows.data[k] != nullptr) {
      free_default_row(const_cast<Value*>(t.class_defaults[k].data), t.class_defaults[k].length);
    }
  }
  if (t.class_defaults.data != nullptr) {
    runtime_allocator().free(const_cast<Slice<Value>*>(t.class_defaults.data),
                             (t.class_defaults.length ? t.class_defaults.length : 1) * sizeof(Slice<Value>), 4);
  }
  t.class_defaults = plan.class_defaults.take();
  plan.default_rows.discard();
}

}  // namespace

void free_class_defaults() {
  ProgramTables& t = program_tables();
  for (uint64_t k = 0; k < t.class_defaults.length; ++k) {
    Value* cells = const_cast<Value*>(t.class_defaults[k].data);
    for (uint64_t i = 0; i < t.class_defaults[k].length; ++i) release_value(&cells[i]);
    free_default_row(cells, t.class_defaults[k].length);
  }
  if (t.class_defaults.data != nullptr) {
    runtime_allocator().free(const_cast<Slice<Value>*>(t.class_defaults.data),
                             (t.class_defaults.length ? t.class_defaults.length : 1) * sizeof(Slice<Value>), 4);
  }
  t.class_defaults = Slice<Slice<Value>>{};
}

void discard_default_rows(InstallPlan& plan) {
  if (plan.start_values.data != nullptr) {
    for (uint64_t i = 0; i < plan.start_values.length; ++i) release_value(&plan.start_values.data[i]);
  }
  plan.start_values.discard();
  if (plan.default_rows.data != nullptr) {
    for (uint64_t k = 0; k < plan.default_rows.length; ++k) {
      free_default_row(plan.default_rows.data[k],
                       k < plan.class_defaults.length ? plan.class_defaults.data[k].length : 0);
    }
  }
  plan.default_rows.discard();
  plan.class_defaults.discard();
}

ErrorCode prepare_class_tables(ResidentState& state, Admission& admission, InstallPlan& plan) {
  (void)state;
  const CompiledProgram& linked = admission.linked;
  const ClassTables& c = linked.class_tables;
  // Methods attached at run time keep their entries, after the unit's.
  const uint64_t attached = attached_method_count();
  StagedUnit* staged = admission.staged;
  if (staged != nullptr && staged->first_publish && attached == 0) {
    // The first publish: staging copied the link's tables already.
    adopt(plan.dispatch, staged->first_dispatch);
    adopt(plan.method_entries, staged->first_method_entries);
    adopt(plan.class_slots, staged->first_class_slots);
    adopt(plan.attr_from, staged->first_attr_from);
    adopt(plan.attr_ent, staged->first_attr_ent);
    adopt(plan.class_konst, staged->first_class_konst);
    adopt(plan.class_parent, staged->first_class_parent);
    adopt(plan.fn_owner, staged->first_fn_owner);
  }
  if (staged != nullptr && staged->getter.data != nullptr && staged->setter.data != nullptr &&
      staged->getter.length == linked.accessor_tables.count && staged->setter.length == staged->getter.length &&
      (staged->first_publish || staged->getter_published == resident_tables().getter.data)) {
    // The accessor tables staging made against the tables still published.
    adopt(plan.getter, staged->getter);
    adopt(plan.setter, staged->setter);
  }
  bool ok = copy_table(plan.dispatch, c.dispatch, c.class_count * c.width) &&
            copy_table(plan.method_entries, c.method_ent, c.method_count, attached) &&
            copy_table(plan.class_slots, c.class_slots, c.class_count) &&
            copy_table(plan.attr_from, c.attr_from, c.class_count + 1) &&
            copy_table(plan.attr_ent, c.attr_ent, c.attr_count) &&
            copy_table(plan.class_konst, c.class_konst, c.class_count) &&
            copy_table(plan.class_parent, c.class_parent, c.class_count) &&
            copy_table(plan.class_attrs_fn, linked.class_attrs_functions, linked.class_count) &&
            copy_table(plan.fn_owner, linked.fn_owner, linked.function_count) &&
            copy_table(plan.getter, linked.accessor_tables.getter, linked.accessor_tables.count) &&
            copy_table(plan.setter, linked.accessor_tables.setter, linked.accessor_tables.count);
  if (!ok) return ErrorCode::OutOfMemory;
  const Slice<DispatchEntry> published = program_tables().dispatch_entries;
  for (uint64_t i = 0; i < attached; ++i) {
    uint32_t number = attached_method(i).entry;
    if (number != 0 && number <= published.length) plan.method_entries.data[c.method_count + i] = published[number - 1];
  }

  // The unit's file names after the program's.
  const LoadedProgram& loaded = *admission.loaded;
  if (!plan.file_names.make(loaded.files.count, 3)) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < loaded.files.count; ++i) {
    std::string_view shown = i < loaded.display_names.count ? loaded.display_names[i] : admission.name;
    if (!copy_run_text(shown, &plan.file_names.data[i])) return ErrorCode::OutOfMemory;
  }
  if (!resident_tables().file_names.reserve(resident_tables().file_names.length + loaded.files.count)) {
    return ErrorCode::OutOfMemory;
  }
  return prepare_class_defaults(state, admission, plan);
}

void commit_class_tables(ResidentState& state, Admission& admission, InstallPlan& plan) {
  ResidentTables& t = resident_tables();
  const CompiledProgram& linked = admission.linked;
  free_owned(t.dispatch);
  free_owned(t.method_entries);
  free_owned(t.class_slots);
  free_owned(t.attr_from);
  free_owned(t.attr_ent);
  free_owned(t.class_konst);
  free_owned(t.class_parent);
  free_owned(t.class_attrs_fn);
  free_owned(t.fn_owner);
  free_owned(t.getter);
  free_owned(t.setter);
  t.dispatch = plan.dispatch.take();
  t.method_entries = plan.method_entries.take();
  t.class_slots = plan.class_slots.take();
  t.attr_from = plan.attr_from.take();
  t.attr_ent = plan.attr_ent.take();
  t.class_konst = plan.class_konst.take();
  t.class_parent = plan.class_parent.take();
  t.class_attrs_fn = plan.class_attrs_fn.take();
  t.fn_owner = plan.fn_owner.take();
  t.getter = plan.getter.take();
  t.setter = plan.setter.take();
  t.dispatch_width = uint32_t(linked.class_tables.width);

  // Methods attached at run time come back into the rebuilt rows, in the
  // order they were attached (a later one to the same cell wins).
  const ProgramBuilder& unit = *admission.unit_builder;
  const uint64_t first_attached = linked.class_tables.method_count;
  for (uint64_t i = 0; i < attached_method_count(); ++i) {
    AttachedMethod m = attached_method(i);
    uint32_t number = uint32_t(first_attached + 1 + i);
    set_attached_method_entry(i, number);
    const uint32_t* id = m.name.size() <= 256 ? unit.name_ids.find(m.name) : nullptr;
    if (id == nullptr || *id >= t.dispatch_width) continue;
    uint64_t cell = uint64_t(m.cls) * t.dispatch_width + *id;
    if (cell < t.dispatch.length) const_cast<uint32_t*>(t.dispatch.data)[cell] = number;
  }

  PendingPublication pending;
  pending.class_tables_changed = true;
  pending.dispatch_stride = t.dispatch_width;
  pending.dispatch = t.dispatch;
  pending.dispatch_entries = t.method_entries;
  pending.class_slots = t.class_slots;
  pending.attr_from = t.attr_from;
  pending.attr_ent = t.attr_ent;
  pending.class_konst = t.class_konst;
  pending.class_parent = t.class_parent;
  pending.class_init = t.class_attrs_fn;
  pending.has_fn_owner = true;
  pending.fn_owner = t.fn_owner;
  pending.accessors_changed = true;
  pending.getter_names = t.getter;
  pending.setter_names = t.setter;
  publish_tables(pending);
  commit_class_defaults(admission, plan);

  for (uint64_t i = 0; i < plan.file_names.length; ++i) t.file_names.append(plan.file_names.data[i]);
  plan.file_names.discard();
  state.vm->file_names = t.file_names.view();
  extend_function_name_map(state, admission);
  if (linked.top_level_function != kNoIndex) state.vm->top_fn = linked.top_level_function;
}

}  // namespace vesk
