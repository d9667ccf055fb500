// Installing an admission, first stretch: code, constants, names, globals
// and the per-function tables. Every table grows by the part past the
// program's length; nothing earlier is renumbered. Prepare allocates all it
// needs; commit writes and cannot fail.
#include <string>

#include "compiler/core.h"
#include "compiler/function_tables.h"
#include "compiler/link/link.h"
#include "resident/eval.h"
#include "resident/install_plan.h"
#include "vm/value_bridge.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// Gives each text its own copy through copy_run_text, so the result does not depend on how long
// the source array lives. On failure the copies made so far stay in out, which the caller's plan
// still holds.
bool copy_texts(const std::string_view* from, uint64_t count, PlannedArray<std::string_view>& out) {
  if (!out.make(count, 3)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!copy_run_text(from[i], &out.data[i])) return false;
  }
  return true;
}

// Takes over texts that staging copied, when they start where the program's
// table ends now and are as many as the install needs.
bool take_staged(PlannedArray<std::string_view>& out, StagedTable<std::string_view>& from, bool staged,
                 uint64_t staged_from, uint64_t from_now, uint64_t count) {
  // A refusal leaves both tables untouched, and the callers then make their own copies. For
  // example, texts staged from index 300 are refused once the program's table has grown to 310,
  // since each would land ten places off.
  if (!staged || from.data == nullptr || staged_from != from_now || from.length != count) return false;
  out.data = from.data;
  out.length = from.length;
  out.align = 3;
  // Emptying the source makes out the single owner; otherwise the staged unit and the plan would
  // both hold the same block.
  from.data = nullptr;
  from.length = 0;
  return true;
}

// Sizes the plan's local names. Prepare and commit walk the same functions and locals in the same
// order, so the count fits both.
uint64_t new_local_count(const CompiledProgram& linked, uint64_t first) {
  uint64_t n = 0;
  for (uint64_t f = first; f < linked.function_count; ++f) n += linked.functions[f].locals.count;
  return n;
}

}  // namespace

// with_texts tells who owns the text bytes. Pass true while the plan alone holds the constants,
// and false once the pool has taken the values, because they point at the same headers and bytes.
// The pointer is cleared at the end, so a second call does nothing.
void free_konst_copy(InstallPlan& plan, bool with_texts) {
  if (plan.constants == nullptr) return;
  AllocatorRef a = runtime_allocator();
  for (uint64_t i = 0; with_texts && i < plan.constant_count; ++i) {
    if (plan.constants[i].tag != ValueTag::Text) continue;
    auto* header = reinterpret_cast<ConstTextHeader*>(plan.constants[i].payload);
    // The sizes given here have to match the allocation: an empty text counts as one byte, and an
    // empty table below as 16 bytes.
    a.free(const_cast<char*>(header->bytes), header->length == 0 ? 1 : header->length, 0);
    a.free(header, sizeof(ConstTextHeader), 3);
  }
  a.free(plan.constants, plan.constant_count == 0 ? 16 : plan.constant_count * sizeof(Value), 3);
  plan.constants = nullptr;
}

// The machine reads the tables through views with their own pointer and length. Run this after the
// tables have grown, or the machine keeps the old lengths and does not see the new entries.
void sync_vm_views(ResidentState& state) {
  VmState& vm = *state.vm;
  ResidentTables& t = resident_tables();
  vm.fn_of = t.fn_of.view();
  vm.line_of = t.rows.view();
  vm.file_of = t.files.view();
  vm.names = t.names.view();
  vm.fn_entry = t.fn_entry.view();
  vm.fn_frame = t.fn_frame.view();
  vm.fn_local_from = t.fn_local_from.view();
  vm.local_names = t.local_names.view();
  vm.local_regs = t.local_regs.view();
  vm.local_boxed = t.local_boxed.view();
  vm.fn_names = t.fn_names.view();
  vm.fn_method = t.fn_method.view();
  vm.fn_nparams = t.fn_nparams.view();
  vm.name_fn = t.name_fn.view();
  vm.name_cls = t.name_cls.view();
  vm.name_up = t.name_up.view();
  vm.file_names = t.file_names.view();
  program_tables().global_names = t.global_names.view();
}

// Works out what the admission adds by comparing the linked counts with the current table lengths.
// New contents go into the plan, while the live tables only get room. The differences are
// unsigned, so no linked count may be below its table's length. An early return leaves what was
// made so far in the plan.
ErrorCode prepare_code_tables(ResidentState& state, Admission& admission, InstallPlan& plan) {
  VmState& vm = *state.vm;
  ResidentTables& t = resident_tables();
  const CompiledProgram& linked = admission.linked;
  const uint64_t code_count = linked.code_count;

  // The code array: twice the old room, or the length and 64 Ki more.
  if (vm.code_capacity < code_count) {
    // With no capacity yet, 1000 instructions in the program and 1200 needed, this gives 66536. A
    // later need of 70000 doubles that to 133072.
    uint64_t capacity = vm.code_capacity ? vm.code_capacity * 2 : state.instruction_count + 65536;
    while (capacity < code_count) capacity *= 2;
    plan.code = static_cast<Instruction*>(runtime_allocator().alloc(capacity * sizeof(Instruction), 3));
    if (plan.code == nullptr) return ErrorCode::OutOfMemory;
    plan.code_capacity = capacity;
  }
  // Reserving here is what lets commit append without an allocation that could fail.
  if (!t.fn_of.reserve(code_count) || !t.rows.reserve(code_count) || !t.files.reserve(code_count)) {
    return ErrorCode::OutOfMemory;
  }
  VESK_TRY(prepare_r24_sites(linked.code, state.instruction_count, code_count, plan));

  // Constants: the unit's new ones, as static copies, and room in the pool.
  const uint64_t new_constants = linked.constant_count - state.constant_count;
  // Staged constants fit only if they start at the program's present end and are equally many.
  // Staged from 500 with 20 entries, they are taken when the program has 500 and the link 520; if
  // the program has since reached 510, they are copied afresh.
  StagedUnit* staged = admission.staged;
  if (staged != nullptr && staged->constants != nullptr && staged->constant_from == state.constant_count &&
      staged->constant_count == new_constants) {
    plan.constants = staged->constants;
    // The plan owns the table from here on, so the staged unit must let go of it.
    staged->constants = nullptr;
  } else {
    VESK_TRY(copy_konst_table(runtime_allocator(), linked.constants + state.constant_count, new_constants,
                              &plan.constants));
  }
  plan.constant_count = new_constants;
  KonstPool& pool = konst_pool();
  if (pool.capacity < linked.constant_count) {
    // Without a pool capacity, 520 constants give room for 4616. The larger pool waits in the
    // plan, and the live one stays in use until commit.
    uint64_t capacity = pool.capacity ? pool.capacity * 2 : linked.constant_count + 4096;
    while (capacity < linked.constant_count) capacity *= 2;
    plan.pool = static_cast<Value*>(runtime_allocator().alloc(capacity * sizeof(Value), 4));
    if (plan.pool == nullptr) return ErrorCode::OutOfMemory;
    plan.pool_capacity = capacity;
  }

  // Names, globals and their slots, the native cache.
  const uint64_t name_count = linked.name_count;
  if (!(staged != nullptr && take_staged(plan.names, staged->names, staged->names_staged, staged->names_from,
                                         t.names.length, name_count - t.names.length)) &&
      !copy_texts(linked.names + t.names.length, name_count - t.names.length, plan.names)) {
    return ErrorCode::OutOfMemory;
  }
  if (!t.names.reserve(name_count) || !t.name_fn.reserve(name_count) || !t.name_cls.reserve(name_count) ||
      !t.name_up.reserve(name_count)) {
    return ErrorCode::OutOfMemory;
  }
  // The cache is indexed by name, so it has to grow with the names; if the machine has none yet,
  // there is nothing to enlarge.
  if (vm.native_cache.data != nullptr && !plan.native_cache.make(name_count, 3)) return ErrorCode::OutOfMemory;
  const bool globals_taken =
      staged != nullptr && take_staged(plan.global_names, staged->global_names, staged->globals_staged,
                                       staged->globals_from, t.global_names.length,
                                       linked.global_count - t.global_names.length);
  if ((!globals_taken && !copy_texts(linked.global_names + t.global_names.length,
                                     linked.global_count - t.global_names.length, plan.global_names)) ||
      !t.global_names.reserve(linked.global_count)) {
    return ErrorCode::OutOfMemory;
  }
  if (!plan.globals.make(linked.global_count + 1, 4) || !plan.global_defined.make(linked.global_count + 1, 0)) {
    return ErrorCode::OutOfMemory;
  }

  // Per-function tables and the locals of the new functions.
  const uint64_t first = t.fn_names.length;
  const uint64_t functions = linked.function_count;
  if (!(staged != nullptr && take_staged(plan.fn_names, staged->fn_names, staged->functions_staged,
                                         staged->functions_from, first, functions - first))) {
    // The names sit inside the function records, but copy_texts wants them side by side, so they
    // are gathered in a temporary array. It has at least one element even when no function is new.
    auto* fn_names = static_cast<std::string_view*>(
        runtime_allocator().alloc(((functions - first) ? functions - first : 1) * sizeof(std::string_view), 3));
    if (fn_names == nullptr) return ErrorCode::OutOfMemory;
    for (uint64_t f = first; f < functions; ++f) fn_names[f - first] = linked.functions[f].name;
    bool copied = copy_texts(fn_names, functions - first, plan.fn_names);
    // Freed before the result is looked at, so that neither outcome leaves the temporary array
    // behind.
    runtime_allocator().free(fn_names, ((functions - first) ? functions - first : 1) * sizeof(std::string_view), 3);
    if (!copied) return ErrorCode::OutOfMemory;
  }
  // fn_local_from needs one entry more than there are functions, for the mark that ends the last
  // function's locals.
  if (!t.fn_entry.reserve(functions) || !t.fn_frame.reserve(functions) || !t.fn_local_from.reserve(functions + 1) ||
      !t.fn_names.reserve(functions) || !t.fn_method.reserve(functions) || !t.fn_nparams.reserve(functions)) {
    return ErrorCode::OutOfMemory;
  }
  // The names an app exports join the admitted names.
  if (!plan.export_texts.make(admission.export_table_count, 3)) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < admission.export_table_count; ++i) {
    if (!copy_run_text(admission.export_table[i].text, &plan.export_texts.data[i])) return ErrorCode::OutOfMemory;
  }
  if (!t.admitted_names.reserve(t.admitted_names.length + admission.export_table_count)) {
    return ErrorCode::OutOfMemory;
  }
  const uint64_t locals = new_local_count(linked, first);
  if (!plan.local_names.make(locals, 3)) return ErrorCode::OutOfMemory;
  // Runs on across all new functions, which gives one flat list in the order commit lays out the
  // locals.
  uint64_t at = 0;
  for (uint64_t f = first; f < functions; ++f) {
    for (const LocalRecord& l : linked.functions[f].locals) {
      if (!copy_run_text(l.name, &plan.local_names.data[at++])) return ErrorCode::OutOfMemory;
    }
  }
  if (!t.local_names.reserve(t.local_names.length + locals) || !t.local_regs.reserve(t.local_regs.length + locals) ||
      !t.local_boxed.reserve(t.local_boxed.length + locals)) {
    return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

// Applies a plan that prepare_code_tables filled against this same state. The order matters:
// eval's leftovers go before anything is appended, names come before the tables indexed by name,
// functions and classes are bound before the admitted names, and the machine's views are refreshed
// last.
void commit_code_tables(ResidentState& state, Admission& admission, InstallPlan& plan) {
  VmState& vm = *state.vm;
  ResidentTables& t = resident_tables();
  ProgramBuilder& unit = *admission.unit_builder;
  const CompiledProgram& linked = admission.linked;
  const uint64_t code_count = linked.code_count;

  // What eval appended past the program's end goes, with eval's caches.
  vm.code_length = state.instruction_count;
  KonstPool& pool = konst_pool();
  // Removes from the top down to the program's own count, so that the unit's constants land on the
  // indices the link gave them. With 500 constants and three left by eval, entries 502, 501 and
  // 500 go, and the unit's first constant becomes number 500.
  while (pool.count > state.constant_count) {
    --pool.count;
    release_value(vm, &pool.items[pool.count]);
    pool.items[pool.count] = Value{};
  }
  reset_eval_state();

  // Code.
  if (plan.code != nullptr) {
    // code_length was just cut back to the program's end, so eval's instructions are not carried
    // over. The old array is freed only after the copy.
    if (vm.code_length != 0) std::memcpy(plan.code, vm.code, vm.code_length * sizeof(Instruction));
    if (vm.code_capacity != 0) vm_free(vm, vm.code, vm.code_capacity * sizeof(Instruction), 3);
    vm.code = plan.code;
    vm.code_capacity = plan.code_capacity;
    plan.code = nullptr;
  }
  static_assert(sizeof(Instruction) == sizeof(uint64_t), "instruction words have one layout");
  if (code_count > vm.code_length) {
    // Both sides start at the old length, which is why code_length is raised only afterwards.
    // Going from 1000 to 1200 instructions copies words 1000 to 1199.
    std::memcpy(static_cast<void*>(vm.code + vm.code_length), linked.code + vm.code_length,
                (code_count - vm.code_length) * sizeof(Instruction));
  }
  vm.code_length = code_count;
  commit_r24_sites(plan);
  // Calls of the program's earlier code whose callee the unit replaced go
  // to the replacement from now on.
  if (admission.replace) {
    patch_calls(unit, 0);
    for (uint64_t i = 0; i < unit.first_call_patch; ++i) {
      uint32_t at = unit.call_patches[i].instruction;
      // Only places below the program's earlier end are rewritten, one instruction word each,
      // taken from the unit's code at the same index. state.instruction_count must therefore still
      // be the count from before this admission.
      if (at < state.instruction_count) std::memcpy(static_cast<void*>(&vm.code[at]), &unit.code[at], sizeof(Instruction));
    }
  }

  // Per-instruction tables.
  while (t.fn_of.length < linked.first_instruction) t.fn_of.append(kNoIndex);
  // Sets the table to end exactly where the unit's code begins, whether it was shorter or longer.
  // With length 1000 and a unit starting at 1004, four kNoIndex entries fill the gap and the
  // unit's entries follow from 1004.
  t.fn_of.length = linked.first_instruction;
  for (uint64_t i = 0; i < linked.fn_of_count; ++i) t.fn_of.append(linked.fn_of[i]);
  while (t.fn_of.length < code_count) t.fn_of.append(kNoIndex);
  while (t.rows.length < code_count) t.rows.append(linked.instruction_lines[t.rows.length]);
  while (t.files.length < code_count) t.files.append(linked.instruction_files[t.files.length]);

  // Constants.
  if (plan.pool != nullptr) {
    if (pool.count != 0) std::memcpy(static_cast<void*>(plan.pool), pool.items, pool.count * sizeof(Value));
    // Items the pool does not own are left alone; only an array marked as owned goes back to the
    // allocator.
    if (pool.items_owned) vm_free(vm, pool.items, pool.capacity * sizeof(Value), 4);
    pool.items = plan.pool;
    pool.capacity = plan.pool_capacity;
    pool.items_owned = true;
    plan.pool = nullptr;
  }
  // The order of the pushes decides the pool index, so it has to follow the linked table.
  for (uint64_t i = 0; i < plan.constant_count; ++i) push_konst(vm, plan.constants[i]);
  // The pool holds the values now (their texts stay, static); the table that
  // carried them goes, or every admission would leave one behind.
  free_konst_copy(plan, false);

  // Names and the native cache.
  const uint64_t names_before = t.names.length;
  for (uint64_t i = 0; i < plan.names.length; ++i) t.names.append(plan.names.data[i]);
  plan.names.discard();
  if (plan.native_cache.data != nullptr) {
    // The cache has one slot per name; never more are copied than the new
    // one holds.
    const uint64_t kept = vm.native_cache.length < plan.native_cache.length ? vm.native_cache.length
                                                                             : plan.native_cache.length;
    std::memcpy(static_cast<void*>(plan.native_cache.data), vm.native_cache.data, kept * sizeof(const void*));
    vm_free(vm, const_cast<const void**>(vm.native_cache.data), vm.native_cache.length * sizeof(const void*));
    vm.native_cache = plan.native_cache.take();
  }
  // The machine's map of lower-cased names grows by the staged copies (the
  // same entries a rebuild would add); without them it is rebuilt on its
  // next use.
  const StagedUnit* staged_names = admission.staged;
  // The map may be extended only if it covers exactly the names before this admission and the
  // staged copies reach exactly to the new end. vm.names still has its old length here, because
  // the views are refreshed at the end of commit.
  if (vm.name_index_map != nullptr && vm.name_index_map_built && vm.names.length == names_before &&
      staged_names != nullptr && staged_names->names_staged && staged_names->names_from == names_before &&
      staged_names->lower_names.data != nullptr && names_before + staged_names->lower_names.length == t.names.length) {
    for (uint64_t i = 0; i < staged_names->lower_names.length; ++i) {
      std::string_view lower = staged_names->lower_names.data[i];
      // emplace keeps an entry that is already there, so of two names alike in lower case the
      // earlier index stays. With 300 names before, staged entry 2 stands for name 302.
      if (!lower.empty()) vm.name_index_map->emplace(std::string(lower), uint32_t(names_before + i));
    }
  } else {
    vm.name_index_map_built = 0;
  }

  // Globals: one slot more than there are, the last one empty.
  if (vm.globals != nullptr) {
    // The values move as raw bytes, so no reference is counted up or down, and the old block is
    // freed without releasing them. Ten globals have 11 slots; with two more there are 13, of
    // which the first 11 are copied, and the old spare slot becomes the first new global.
    std::memcpy(static_cast<void*>(plan.globals.data), vm.globals, vm.globals_length * sizeof(Value));
    std::memcpy(plan.global_defined.data, vm.global_defined, vm.globals_length);
    vm_free(vm, vm.globals, vm.globals_length * sizeof(Value), 4);
    vm_free(vm, vm.global_defined, vm.globals_length, 0);
  }
  vm.globals_length = plan.globals.length;
  vm.global_defined_length = plan.global_defined.length;
  vm.globals = const_cast<Value*>(plan.globals.take().data);
  vm.global_defined = const_cast<uint8_t*>(plan.global_defined.take().data);
  for (uint64_t i = 0; i < plan.global_names.length; ++i) t.global_names.append(plan.global_names.data[i]);
  plan.global_names.discard();

  // Per-function tables.
  const uint64_t first = t.fn_names.length;
  // Drops the old end mark, since the first new function's start belongs in its place. Starts 0
  // and 3 with end mark 5 become 0, 3; a new function with four locals then appends 5, and the
  // closing append after the loop adds 9.
  t.fn_local_from.length = first;
  // Taken before the loop appends empty names, so that the planned names can be written over them
  // afterwards. With base 5 and four locals, they fill entries 5 to 8.
  const uint32_t local_base = uint32_t(t.local_names.length);
  for (uint64_t f = first; f < linked.function_count; ++f) {
    const FunctionRecord& r = linked.functions[f];
    t.fn_entry.append(r.entry);
    t.fn_frame.append(r.frame_size);
    t.fn_local_from.append(uint32_t(t.local_names.length));
    for (const LocalRecord& l : r.locals) {
      t.local_regs.append(l.reg);
      // Only the low three bits of kind are compared; a local of any kind but number is marked as
      // boxed.
      t.local_boxed.append((l.kind & 7) != kKindNumber);
      t.local_names.append(std::string_view());
    }
    t.fn_names.append(plan.fn_names.data[f - first]);
    t.fn_method.append(r.is_method() ? 1 : 0);
    bool by_name = !r.is_method() && !r.is_lambda && !is_internal_name(r.name);
    // Counts are capped to fit a byte. Methods, lambdas and internal names get 0xFF, so a count of
    // 255 or more shares its value with them.
    uint64_t params = r.param_names.count > 255 ? 255 : r.param_names.count;
    t.fn_nparams.append(by_name ? uint8_t(params) : uint8_t(0xFF));
    // Ids at or past kMaskSlots have no place in the table, and nothing is stored for them.
    if (r.mask_id < kMaskSlots) program_tables().mask_table[r.mask_id] = r.register_mask;
  }
  t.fn_local_from.append(uint32_t(t.local_names.length));
  for (uint64_t i = 0; i < plan.local_names.length; ++i) t.local_names.data[local_base + i] = plan.local_names.data[i];
  plan.local_names.discard();
  plan.fn_names.discard();

  // name_fn: a name stays with the function it first named, or that
  // function's latest replacement.
  while (t.name_fn.length < t.names.length) t.name_fn.append(-1);
  for (uint64_t f = first; f < linked.function_count; ++f) {
    const FunctionRecord& r = linked.functions[f];
    if (r.is_lambda || r.is_method() || is_internal_name(r.name) || r.name_id >= t.name_fn.length) continue;
    // If a name is bound to function 4 and the unit brings function 9 as its replacement, the name
    // moves to 9. If 9 merely has the same name, the binding stays at 4. An unbound name, marked
    // -1, takes the new function.
    int32_t bound = t.name_fn.data[r.name_id];
    uint32_t g = bound >= 0 ? uint32_t(bound) : uint32_t(f);
    t.name_fn.data[r.name_id] = int32_t(newest_version(unit, g));
  }
  // name_cls: every class by its lower-cased name.
  while (t.name_cls.length < t.names.length) t.name_cls.append(-1);
  // New names alone are reason enough to look, because one of them may be the lower-cased name of
  // a class that was there before. For that reason the loop goes over all classes and not just the
  // unit's.
  if (t.names.length > names_before || unit.classes.count > admission.first_class) {
    for (const ClassRecord& k : unit.classes) {
      // The limit is the size of the buffer that receives the lower-cased name, so a longer name
      // must not get past this line.
      if (k.name.empty() || k.name.size() > 256) continue;
      char buffer[256];
      const uint32_t* id = unit.name_ids.find(lower_into(buffer, k.name));
      if (id != nullptr && *id < t.name_cls.length) t.name_cls.data[*id] = int32_t(k.index);
    }
  }
  // Admitted names: the app's exports join them, and every one is bound
  // again (a replacement takes over the names of what it replaces).
  for (uint64_t i = 0; i < admission.export_table_count; ++i) {
    const AdmittedName& e = admission.export_table[i];
    // The entry points at the plan's copy of the text and not at the admission's own export table.
    t.admitted_names.append(AdmittedName{plan.export_texts.data[i], e.name_id, uint8_t(e.is_class & 1)});
  }
  plan.export_texts.discard();
  // Needs name_fn and name_cls in their final state, so it comes after both have been filled.
  resolve_admitted_names(t.admitted_names.data, t.admitted_names.length, unit, t.name_fn.data, t.name_fn.length,
                         t.name_cls.data, t.name_cls.length);
  // name_up: the method part of each new qualified name.
  // Staging worked the ids out for the names that start at its mark.
  const StagedUnit* staged = staged_names;
  // The staged ids are used only if they start where name_up ends now and reach exactly to the
  // last name; otherwise each name is split here.
  const bool ups_staged = staged != nullptr && staged->names_staged && staged->name_up.data != nullptr &&
                          staged->names_from == t.name_up.length &&
                          staged->names_from + staged->name_up.length == t.names.length;
  while (t.name_up.length < t.names.length) {
    const uint64_t id = t.name_up.length;
    t.name_up.append(ups_staged ? staged->name_up.data[id - staged->names_from]
                                : split_method_name(unit, t.names.data, uint32_t(id)));
  }
  if (!unit.app_name.empty()) ++state.app_count;
  if (admission.replace && first != 0) {
    for (uint64_t f = 0; f < first; ++f) {
      // extend_function_name_map reads this flag to decide whether a map the machine has not built
      // yet must be built at install. It is set here and not cleared, so one replacement counts
      // for later admissions too.
      if (linked.functions[f].replaced_by.present) state.replaced_any = 1;
    }
  }
  // Comes last because the appends above changed the lengths that the views carry.
  sync_vm_views(state);
}

}  // namespace vesk
