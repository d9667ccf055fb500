// Staging: right after the link, the parts of the unit that the install
// keeps are copied out of the arenas into run-time memory. Best effort: a
// piece that cannot be made is left for the install to make itself.
#include <new>
#include <string>

#include <wyhash/wyhash.h>

#include "compiler/core.h"
#include "compiler/link/link.h"
#include "front/load_targets.h"
#include "resident/install_plan.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// The fixed seed of source fingerprints.
constexpr uint64_t kSourceHashSeed = 0x7665736b;

AllocatorRef run_allocator() { return runtime_allocator(); }

}  // namespace

// Frees the texts before the table that holds them. A table that was never made has null data and
// is passed over, so this also fits a unit whose staging stopped early.
static void free_staged_texts(StagedTable<std::string_view>& texts) {
  for (uint64_t i = 0; texts.data != nullptr && i < texts.length; ++i) free_run_text(texts.data[i]);
  texts.discard();
}

// Releases a staged unit in whatever state staging left it, half filled included, and accepts
// null. The texts go before the lists that point at them.
void free_staged(StagedUnit* staged) {
  if (staged == nullptr) return;
  for (const SourceRecord& r : staged->sources) free_run_text(r.path);
  for (std::string_view t : staged->folded_paths) free_run_text(t);
  for (std::string_view t : staged->display_names) free_run_text(t);
  // free_konst_copy works on an install plan, so a temporary one is filled with just the copy and
  // its count. The count must therefore be the one the copy was made with.
  if (staged->constants != nullptr) {
    InstallPlan plan;
    plan.constants = staged->constants;
    plan.constant_count = staged->constant_count;
    free_konst_copy(plan, true);
    staged->constants = nullptr;
  }
  free_staged_texts(staged->names);
  free_staged_texts(staged->lower_names);
  staged->name_up.discard();
  free_staged_texts(staged->global_names);
  free_staged_texts(staged->fn_names);
  free_staged_texts(staged->lower_fn_names);
  staged->sources.release(run_allocator());
  staged->folded_paths.release(run_allocator());
  staged->display_names.release(run_allocator());
  staged->method_list.discard();
  staged->method_records.discard();
  staged->method_numbers.discard();
  staged->getter.discard();
  staged->setter.discard();
  staged->dispatch.discard();
  staged->dispatch_done.discard();
  staged->first_dispatch.discard();
  staged->first_method_entries.discard();
  staged->first_class_slots.discard();
  staged->first_attr_from.discard();
  staged->first_attr_ent.discard();
  staged->first_class_konst.discard();
  staged->first_class_parent.discard();
  staged->first_fn_owner.discard();
  // The unit was built by placement new in a raw block, so it is destroyed by hand and the block
  // is then returned with the size it was allocated with.
  staged->~StagedUnit();
  runtime_allocator().free(staged, sizeof(StagedUnit), 3);
}

namespace {

template <typename T, typename From>
bool stage_copy(StagedTable<T>& out, const From* from, uint64_t count) {
  // Sizes are what is compared here; the bytes are then copied as they are, so the fields of both
  // types must also lie in the same order.
  static_assert(sizeof(T) == sizeof(From), "the compiler's tables have the machine's layout");
  if (!out.make(count)) return false;
  // With a count of 0 the copy is skipped, as the source may then be null.
  if (count != 0) std::memcpy(static_cast<void*>(out.data), from, count * sizeof(T));
  return true;
}

ErrorCode stage_files(Admission& admission, StagedUnit& staged) {
  const LoadedProgram& loaded = *admission.loaded;
  AllocatorRef a = run_allocator();
  // Room for all files is reserved up front, which is why the pushes below are not checked.
  if (!staged.sources.reserve(a, loaded.files.count) || !staged.folded_paths.reserve(a, loaded.files.count) ||
      !staged.display_names.reserve(a, loaded.files.count)) {
    return ErrorCode::OutOfMemory;
  }
  for (uint32_t i = 0; i < loaded.files.count; ++i) {
    // Each of the loader's lists may be shorter than the list of files. A missing path becomes
    // empty, a missing text is replaced by the source of the parsed file.
    std::string_view path = i < loaded.paths.count ? loaded.paths[i] : std::string_view();
    std::string_view text = i < loaded.read_texts.count ? loaded.read_texts[i] : loaded.files[i].root.source;
    SourceRecord record;
    if (!copy_run_text(path, &record.path)) return ErrorCode::OutOfMemory;
    record.size = text.size();
    // Fixed seed and fixed secret, so the same text gives the same hash in each run. Size and hash
    // describe the text that was loaded, not what the file holds by now.
    record.hash = wyhash(text.data(), text.size(), kSourceHashSeed, _wyp);
    // Each copy is pushed before the next one can fail, so an early return loses none of them and
    // free_staged finds them all.
    staged.sources.push(a, record);
    // The canonical path: the folded real path (the path as given when it
    // cannot be resolved), as the loader compares files.
    std::string identity;
    std::string_view folded = path;
    // The view points into the local string, so it is valid until the end of this round; the copy
    // below is what lasts.
    if (folded_identity(arena_allocator(admission.arenas[0]), path, &identity) == ErrorCode::Ok) folded = identity;
    std::string_view copy;
    if (!copy_run_text(folded, &copy)) return ErrorCode::OutOfMemory;
    staged.folded_paths.push(a, copy);
    std::string_view shown = i < loaded.display_names.count ? loaded.display_names[i] : path;
    if (!copy_run_text(shown, &copy)) return ErrorCode::OutOfMemory;
    staged.display_names.push(a, copy);
  }
  // Set once all files are done; after an early return it stays unset although the lists may hold
  // entries.
  staged.files_staged = 1;
  return ErrorCode::Ok;
}

// Copies of `count` texts; an entry stays empty where `keep` says no, and
// with `lower` the copy is lower-cased (ASCII).
template <typename Keep>
bool stage_texts(StagedTable<std::string_view>& out, const std::string_view* from, uint64_t count, bool lower,
                 Keep keep) {
  if (!out.make(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!keep(i)) continue;
    // On failure the copies made so far stay in the table, for free_staged_texts to release.
    if (!copy_run_text(from[i], &out.data[i])) return false;
    if (lower && !out.data[i].empty()) {
      // Writing through the cast is allowed because the bytes are the copy just made; the text in
      // the arena keeps its case.
      char* bytes = const_cast<char*>(out.data[i].data());
      for (size_t c = 0; c < out.data[i].size(); ++c) bytes[c] = ascii_lower(bytes[c]);
    }
  }
  return true;
}

// The lower-case copies are made for names of 1 to 250 bytes.
constexpr size_t kLowerCopyLimit = 250;

// The unit's constants, names, global names and function names, past the
// lengths the program had when the admission was made.
ErrorCode stage_additions(const Admission& admission, StagedUnit& staged) {
  const CompiledProgram& linked = admission.linked;
  const ProgramBuilder& unit = *admission.unit_builder;
  const ProgramMarks& marks = admission.marks;

  // The mark is cut to the linked count, so the subtraction below cannot wrap. A mark of 40 with
  // 55 constants stages 15 from index 40; a mark past the end stages none.
  const uint64_t konst_from = marks.constants <= linked.constant_count ? marks.constants : linked.constant_count;
  const uint64_t konst_count = linked.constant_count - konst_from;
  VESK_TRY(copy_konst_table(run_allocator(), linked.constants + konst_from, konst_count, &staged.constants));
  // Recorded right after the copy, since free_staged needs the count to free the constants even if
  // a later step fails.
  staged.constant_count = konst_count;
  staged.constant_from = konst_from;

  const uint64_t names_from = marks.names <= linked.name_count ? marks.names : linked.name_count;
  const uint64_t new_names = linked.name_count - names_from;
  const std::string_view* names = linked.names + names_from;
  auto always = [](uint64_t) { return true; };
  if (!stage_texts(staged.names, names, new_names, false, always) ||
      !stage_texts(staged.lower_names, names, new_names, true,
                   [&](uint64_t i) { return !names[i].empty() && names[i].size() <= kLowerCopyLimit; }) ||
      !staged.name_up.make(new_names)) {
    return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = 0; i < new_names; ++i) {
    // The staged table counts from names_from while the split takes the id in the whole program:
    // with names_from at 200, slot 3 is filled for name 203.
    staged.name_up.data[i] = split_method_name(unit, linked.names, uint32_t(names_from + i));
  }
  staged.names_from = names_from;
  // Each group has its own flag, set when the group is complete. If the globals fail after this,
  // the names still count as staged.
  staged.names_staged = 1;

  const uint64_t globals_from = marks.globals <= linked.global_count ? marks.globals : linked.global_count;
  if (!stage_texts(staged.global_names, linked.global_names + globals_from, linked.global_count - globals_from,
                   false, always)) {
    return ErrorCode::OutOfMemory;
  }
  staged.globals_from = globals_from;
  staged.globals_staged = 1;

  const uint64_t fn_from = admission.first_function <= linked.function_count ? admission.first_function
                                                                             : linked.function_count;
  const uint64_t new_functions = linked.function_count - fn_from;
  if (!staged.fn_names.make(new_functions) || !staged.lower_fn_names.make(new_functions)) {
    return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = 0; i < new_functions; ++i) {
    const FunctionRecord& r = linked.functions[fn_from + i];
    if (!copy_run_text(r.name, &staged.fn_names.data[i])) return ErrorCode::OutOfMemory;
    // Methods get the copy of their name but no lower-case one, and neither does an empty or
    // overlong name; their slots in the second table stay unfilled.
    if (r.is_method() || r.name.empty() || r.name.size() > kLowerCopyLimit) continue;
    if (!copy_run_text(r.name, &staged.lower_fn_names.data[i])) return ErrorCode::OutOfMemory;
    char* bytes = const_cast<char*>(staged.lower_fn_names.data[i].data());
    for (size_t c = 0; c < r.name.size(); ++c) bytes[c] = ascii_lower(bytes[c]);
  }
  staged.functions_from = fn_from;
  staged.functions_staged = 1;
  return ErrorCode::Ok;
}

// The record of a method as the dispatch reads it.
DispatchEntry method_record(const FunctionRecord& f) {
  DispatchEntry e;
  e.entry = f.entry;
  e.frame = f.frame_size;
  // A mask id above 63 has no slot and is marked 0xFF.
  e.mask_slot = f.mask_id <= 63 ? uint8_t(f.mask_id) : 0xFF;
  e.flags = 0;
  uint64_t params = f.param_names.count;
  // A leading "this" is not counted as an argument: a method declared with "this" and two more
  // parameters gets 2.
  if (f.is_method() && params > 0 && f.param_names[0] == "this") --params;
  // 255 stands for 255 or more, which keeps the count within a byte: 254 stays 254, and 300
  // becomes 255.
  e.arg_count = params > 254 ? 255 : uint8_t(params);
  return e;
}

ErrorCode stage_methods(const ProgramBuilder& unit, const Admission& admission, StagedUnit& staged) {
  const uint64_t first = admission.first_function;
  // The tables are sized by a first walk and filled by a second. Both must pick the same methods,
  // because add does not check the bounds. Replaced classes give just their new methods, new
  // classes all of theirs.
  uint64_t count = 0;
  for (const ReplacedClassEntry& e : unit.replaced_classes) {
    for (uint32_t m : unit.classes[e.class_index].methods) count += m >= first ? 1 : 0;
  }
  for (uint64_t k = admission.first_class; k < unit.classes.count; ++k) count += unit.classes[k].methods.count;
  if (!staged.method_list.make(count) || !staged.method_records.make(count) ||
      !staged.method_numbers.make(unit.functions.count - first)) {
    return ErrorCode::OutOfMemory;
  }
  uint64_t at = 0;
  auto add = [&](uint32_t m) {
    staged.method_list.data[at] = m;
    staged.method_records.data[at] = method_record(unit.functions[m]);
    // Numbers count from 1, as 0 marks an empty dispatch cell, and follow on from the published
    // entries: with 120 published, the third staged method gets 123. This holds if the records are
    // later placed behind those entries in the order of this list.
    if (m >= first) staged.method_numbers.data[m - first] = uint32_t(resident_tables().method_entries.length + at + 1);
    ++at;
  };
  for (const ReplacedClassEntry& e : unit.replaced_classes) {
    for (uint32_t m : unit.classes[e.class_index].methods) {
      if (m >= first) add(m);
    }
  }
  for (uint64_t k = admission.first_class; k < unit.classes.count; ++k) {
    for (uint32_t m : unit.classes[k].methods) add(m);
  }
  return ErrorCode::Ok;
}

ErrorCode stage_accessors(ProgramBuilder& unit, StagedUnit& staged) {
  const ResidentTables& t = resident_tables();
  // The tables span all names, not just the new ones, since a new accessor may belong to an
  // attribute name that is already published.
  const uint64_t n = unit.names.count;
  if (!staged.getter.make(n) || !staged.setter.make(n)) return ErrorCode::OutOfMemory;
  const uint64_t published = t.getter.length < n ? t.getter.length : n;
  for (uint64_t i = 0; i < n; ++i) {
    // 0xFFFFFFFF marks a name without an accessor. The two published tables are bounded separately
    // because their lengths may differ.
    staged.getter.data[i] = i < published ? t.getter[i] : 0xFFFFFFFF;
    staged.setter.data[i] = i < published && i < t.setter.length ? t.setter[i] : 0xFFFFFFFF;
  }
  staged.getter_published = t.getter.data;
  for (uint64_t i = t.getter.length; i < n; ++i) {
    std::string_view name = unit.names[i];
    // One direction: the new name may itself be an accessor. The lookups below take the other
    // direction and search for the accessors of the new name, so for "Size" they try "getsize" and
    // "setsize".
    match_accessor_name(unit, name, uint32_t(i), staged.getter.data, n, staged.setter.data);
    // The accessor of a name is "get" or "set" and at least one more byte
    // (a method named plain get or set is no accessor of the empty name).
    if (name.empty() || name.size() >= 254) continue;
    // Either the attribute or its accessor may be the newer name.
    char key[256];
    key[0] = 'g';
    key[1] = 'e';
    key[2] = 't';
    for (size_t c = 0; c < name.size(); ++c) key[3 + c] = ascii_lower(name[c]);
    if (const uint32_t* id = unit.name_ids.find(std::string_view(key, name.size() + 3))) staged.getter.data[i] = *id;
    // One byte turns the "get" key into the "set" key; the rest is used again.
    key[0] = 's';
    if (const uint32_t* id = unit.name_ids.find(std::string_view(key, name.size() + 3))) staged.setter.data[i] = *id;
  }
  return ErrorCode::Ok;
}

// Rows of the new classes whose whole ancestry is new; a class waits for
// its parent, whatever the order of their definitions.
ErrorCode stage_dispatch(const ProgramBuilder& unit, const Admission& admission, StagedUnit& staged) {
  const ResidentTables& t = resident_tables();
  const uint64_t k0 = admission.first_class;
  const uint64_t k = unit.classes.count;
  const uint64_t published_classes = t.class_slots.length;
  // With no new classes, or a published table that is not exactly width times classes, nothing is
  // staged and the result is still Ok.
  if (k <= k0 || t.dispatch.length != uint64_t(t.dispatch_width) * published_classes) return ErrorCode::Ok;
  const uint64_t n = unit.names.count;
  // The published width is kept while all names fit in it. Otherwise the new one leaves spare
  // columns: 4000 names give 4000 + 500 + 256 = 4756.
  const uint64_t width = t.dispatch_width >= n ? t.dispatch_width : n + n / 8 + 256;
  // Dividing the limit by the width, instead of multiplying, keeps the test itself from
  // overflowing.
  if (width > 0xFFFFFFFFu || k > (uint64_t(1) << 40) / width) return ErrorCode::OutOfMemory;
  // The table has rows for the published classes too, so a row is found by its class index alone;
  // the rows before k0 are not filled here. The done flags count from k0.
  if (!staged.dispatch.make(k * width) || !staged.dispatch_done.make(k - k0)) return ErrorCode::OutOfMemory;
  staged.dispatch_width = uint32_t(width);
  auto all_new = [&](uint64_t c) {
    Optional<uint16_t> up = unit.classes[c].parent;
    // The step limit ends the walk if the parents form a loop; the class then does not count as
    // new throughout.
    for (uint64_t steps = 0; up.present && steps <= k; ++steps) {
      if (up.value < k0 || up.value >= k) return false;
      up = unit.classes[up.value].parent;
    }
    return !up.present;
  };
  // Goes over the classes until a pass finishes no row. If class 12 derives from class 15, the
  // first pass does 15, the second does 12, and the third ends the loop. A class with a published
  // ancestor is never marked done.
  for (bool progress = true; progress;) {
    progress = false;
    for (uint64_t c = k0; c < k; ++c) {
      if (staged.dispatch_done.data[c - k0]) continue;
      const ClassRecord& cls = unit.classes[c];
      // all_new is asked first: it proves that the parent is not below k0, so the subtraction
      // cannot wrap.
      if (cls.parent.present && (!all_new(c) || !staged.dispatch_done.data[cls.parent.value - k0])) continue;
      uint32_t* row = staged.dispatch.data + c * width;
      // The class's own methods go in before the inherited ones, so that an override is already in
      // its cell when the parent's row is copied.
      for (uint32_t m : cls.methods) {
        const FunctionRecord& f = unit.functions[m];
        if (f.name_id < width && m >= admission.first_function) {
          row[f.name_id] = staged.method_numbers.data[m - admission.first_function];
        }
      }
      if (cls.parent.present) {
        const uint32_t* from = staged.dispatch.data + uint64_t(cls.parent.value) * width;
        // Fills just the empty cells. The parent's row is finished and already holds what it
        // inherited, so copying one level is enough.
        for (uint64_t i = 0; i < width; ++i) {
          if (row[i] == 0) row[i] = from[i];
        }
      }
      staged.dispatch_done.data[c - k0] = 1;
      progress = true;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode stage_first_publish(const Admission& admission, StagedUnit& staged) {
  const CompiledProgram& linked = admission.linked;
  const ClassTables& c = linked.class_tables;
  // The chain stops at the first copy that fails, and first_publish stays unset; the tables made
  // until then are left for free_staged.
  bool ok = stage_copy(staged.first_dispatch, c.dispatch, c.class_count * c.width) &&
            stage_copy(staged.first_method_entries, c.method_ent, c.method_count) &&
            stage_copy(staged.first_class_slots, c.class_slots, c.class_count) &&
            stage_copy(staged.first_attr_from, c.attr_from, c.class_count + 1) &&
            stage_copy(staged.first_attr_ent, c.attr_ent, c.attr_count) &&
            stage_copy(staged.first_class_konst, c.class_konst, c.class_count) &&
            stage_copy(staged.first_class_parent, c.class_parent, c.class_count) &&
            stage_copy(staged.first_fn_owner, linked.fn_owner, linked.function_count) &&
            stage_copy(staged.getter, linked.accessor_tables.getter, linked.accessor_tables.count) &&
            stage_copy(staged.setter, linked.accessor_tables.setter, linked.accessor_tables.count);
  if (!ok) return ErrorCode::OutOfMemory;
  staged.first_publish = 1;
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode stage_admission(ResidentState& /*state*/, Admission& admission) {
  void* block = runtime_allocator().alloc(sizeof(StagedUnit), 3);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  auto* staged = new (block) StagedUnit();
  // Attached to the admission before any step runs, so that what was staged is still reachable
  // when a later step fails.
  admission.staged = staged;
  VESK_TRY(stage_files(admission, *staged));
  VESK_TRY(stage_additions(admission, *staged));
  ProgramBuilder& unit = *admission.unit_builder;
  // A first publish takes the linked tables whole; the steps below build on tables that are
  // already published.
  if (!admission.published_before) return stage_first_publish(admission, *staged);
  // Must come before stage_dispatch, which fills its rows from the method numbers assigned here.
  VESK_TRY(stage_methods(unit, admission, *staged));
  VESK_TRY(stage_accessors(unit, *staged));
  VESK_TRY(stage_dispatch(unit, admission, *staged));
  staged->incremental = 1;
  return ErrorCode::Ok;
}

}  // namespace vesk
