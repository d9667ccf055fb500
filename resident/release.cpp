// Releasing the last admission: the checks that decide whether it may be
// released, then the undo, cutting every table back to the lengths the
// admission's entry recorded. Admissions form a stack; only the top one
// goes, and only when nothing still runs or reaches its code. Admissions
// that made lambdas or classes, or replaced functions, never get an entry,
// so no function value or object of released code can outlive it; a text
// constant of it that escaped into older data is kept by its holders.
// Last, the program's arena goes back to where it stood before the
// admission when nothing the program keeps points past that place.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "front/load_targets.h"
#include "platform/panic.h"
#include "platform/stderr_lock.h"
#include "resident/eval.h"
#include "resident/resident_internal.h"
#include "vm/value_bridge.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// The steps of a release, in the order the timing line prints them (they
// run with the checks first).
enum ReleaseStep : uint8_t {
  kStepByName, kStepTruncate, kStepVmLists, kStepDispatch, kStepGlobals, kStepOwnerAcc, kStepCompiler,
  kStepResident, kStepChecks, kStepCount
};
constexpr const char* kStepNames[kStepCount] = {"by-name", "truncate", "vm-lists", "dispatch", "globals",
                                                "owner-acc", "compiler", "resident", "checks"};

struct StepClock {
  uint64_t mark = resident_now();
  uint64_t times[kStepCount] = {};
  void end(ReleaseStep step) {
    uint64_t now = resident_now();
    if (now < mark) now = mark;
    times[step] += now - mark;
    mark = now;
  }
};

bool release_phases_wanted() {
  static const bool wanted = std::getenv("VESK_ADMIT_PHASES") != nullptr;
  return wanted;
}

// A file's name as the release compares it: its real path (the text
// itself when it cannot be resolved), byte for byte.
bool comparable_path(AllocatorRef a, std::string_view name, std::string* out) {
  if (folded_identity(a, name, out) == ErrorCode::Ok) return true;
  *out = std::string(name);
  return true;
}

std::string_view worded(ResidentState& state, std::initializer_list<std::string_view> pieces,
                        std::string_view fallback) {
  uint64_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() > sizeof state.answer_message) return fallback;
    if (!piece.empty()) std::memcpy(state.answer_message + length, piece.data(), piece.size());
    length += piece.size();
  }
  return std::string_view(state.answer_message, length);
}

bool in_code_range(uint64_t instruction, const AdmissionEntry& entry, const ResidentState& state) {
  return instruction >= entry.code_length && instruction < state.instruction_count;
}

// The refusals; nothing has changed when one is answered.
std::string_view release_refusal(ResidentState& state, std::string_view name, const InstallContext& context) {
  if (!state.has_admitted) return "nothing has been admitted";
  if (state.entries.count == 0) {
    // Everything admitted so far was released again.
    if (state.unreleasable_reason.empty()) return "nothing has been admitted";
    return worded(state, {"the program's last admission cannot be released: ", state.unreleasable_reason},
                  "the last admission cannot be released");
  }
  const AdmissionEntry& last = state.entries.back();
  bool same = false;
  if (last.kind_named) {
    same = last.name == name;
  } else {
    Arena scratch = make_arena(runtime_allocator());
    std::string given;
    std::string recorded;
    same = comparable_path(arena_allocator(scratch), name, &given) &&
           comparable_path(arena_allocator(scratch), last.name, &recorded) && given == recorded;
    arena_deinit(scratch);
  }
  if (!same) {
    return worded(state, {"the program's last admission is ", last.name, ", and only the last can be released"},
                  "only the last admission can be released");
  }
  if (context.from_program) {
    const VmState& vm = *state.vm;
    bool running = in_code_range(context.index, last, state);
    for (uint32_t d = 0; d < context.depth && vm.frames != nullptr; ++d) {
      running = running || in_code_range(vm.frames[d].return_pc, last, state);
    }
    if (running) return "a frame of its code is running";
  }
  // Run-time attachments grow the published entries, not the resident copy.
  const Slice<DispatchEntry> entries = program_tables().dispatch_entries;
  for (uint64_t i = 0; i < attached_method_count(); ++i) {
    AttachedMethod m = attached_method(i);
    if (m.entry == 0 || m.entry > entries.length || !in_code_range(entries[m.entry - 1].entry, last, state)) continue;
    return worded(state, {"addmethod attached one of its functions to a class, as the method ", m.name},
                  "addmethod attached one of its functions to a class");
  }
  return std::string_view();
}

template <typename T>
void cut_list(RunList<T>& list, uint64_t length) {
  if (list.length > length) list.length = length;
}

void cut_text_list(RunList<std::string_view>& list, uint64_t length) {
  for (uint64_t i = length; i < list.length; ++i) free_run_text(list.data[i]);
  cut_list(list, length);
}

// A published table cut to `length` items: a new exact block, the old one
// freed (the machine frees these by their length).
template <typename T>
Slice<T> cut_table(Slice<T> table, uint64_t length) {
  if (table.length <= length) return table;
  auto* block = static_cast<T*>(runtime_allocator().alloc((length ? length : 1) * sizeof(T), 3));
  if (block == nullptr) panic_hook("oom");
  if (length != 0) std::memcpy(static_cast<void*>(block), table.data, length * sizeof(T));
  runtime_allocator().free(const_cast<T*>(table.data), (table.length ? table.length : 1) * sizeof(T), 3);
  return Slice<T>{block, length};
}

// Names and lookups that lead into the admission's functions go.
void unbind_names(ResidentState& state, const AdmissionEntry& entry) {
  VmState& vm = *state.vm;
  ResidentTables& t = resident_tables();
  const ProgramBuilder& b = *state.builder;
  for (uint64_t f = entry.marks.functions; f < b.functions.count; ++f) {
    const FunctionRecord& r = b.functions[f];
    if (!r.is_method() && !r.is_lambda && r.name_id < entry.name_count && r.name_id < t.name_fn.length &&
        t.name_fn.data[r.name_id] == int32_t(f)) {
      t.name_fn.data[r.name_id] = -1;
    }
    if (r.mask_id < kMaskSlots) program_tables().mask_table[r.mask_id] = 0;
  }
  if (vm.fn_name_map != nullptr) {
    for (auto it = vm.fn_name_map->begin(); it != vm.fn_name_map->end();) {
      it = it->second >= entry.function_count ? vm.fn_name_map->erase(it) : std::next(it);
    }
  }
  // The name index is rebuilt from the names when next needed.
  vm.name_index_map_built = 0;
  const uint64_t code_end = state.instruction_count < vm.code_length ? state.instruction_count : vm.code_length;
  drop_r24_sites(vm.code, entry.code_length, code_end, entry.name_count);
}

// The constants past the mark go from the pool. A text constant is no
// longer static: whoever still holds it (an older global, list or object)
// keeps it alive; the last holder frees it.
void cut_constants(ResidentState& state, const AdmissionEntry& entry) {
  VmState& vm = *state.vm;
  KonstPool& pool = konst_pool();
  for (uint64_t i = entry.constant_count; i < state.constant_count && i < pool.count; ++i) {
    if (pool.items[i].tag != ValueTag::Text) continue;
    TextHeader* text = as_text(pool.items[i]);
    if (text == static_empty_text() || text->ref_count < kStaticTextCount) continue;
    // The pool's own hold becomes one ordinary reference.
    text->ref_count -= kStaticTextCount - 1;
  }
  while (pool.count > entry.constant_count) {
    --pool.count;
    release_value(vm, &pool.items[pool.count]);
    pool.items[pool.count] = Value{};
  }
  reset_eval_state();
}

void cut_machine_lists(ResidentState& state, const AdmissionEntry& entry) {
  ResidentTables& t = resident_tables();
  const uint64_t globals = entry.global_slots != 0 ? entry.global_slots - 1 : 0;
  cut_text_list(t.names, entry.name_count);
  cut_text_list(t.global_names, globals);
  cut_text_list(t.local_names, entry.local_count);
  cut_text_list(t.fn_names, entry.function_count);
  cut_list(t.fn_of, entry.code_length);
  cut_list(t.rows, entry.code_length);
  cut_list(t.files, entry.code_length);
  cut_list(t.fn_entry, entry.function_count);
  cut_list(t.fn_frame, entry.function_count);
  cut_list(t.fn_local_from, entry.function_count + 1);
  cut_list(t.local_regs, entry.local_count);
  cut_list(t.local_boxed, entry.local_count);
  cut_list(t.fn_method, entry.function_count);
  cut_list(t.fn_nparams, entry.function_count);
  cut_list(t.name_fn, entry.name_count);
  cut_list(t.name_cls, entry.name_count);
  cut_list(t.name_up, entry.name_count);
  // The native-call cache goes whole: its slots past the mark belong to
  // names that are gone, and the next install sizes its copy by the names
  // then. The machine fills it again on the next native call.
  VmState& vm = *state.vm;
  if (vm.native_cache.data != nullptr) {
    vm_free(vm, const_cast<const void**>(vm.native_cache.data), vm.native_cache.length * sizeof(const void*));
    vm.native_cache = {};
  }
  // Methods attached at run time to names past the mark leave the rows.
  for (uint64_t i = 0; i < attached_method_count(); ++i) {
    AttachedMethod m = attached_method(i);
    const uint32_t* id = m.name.size() <= 256 ? state.builder->name_ids.find(m.name) : nullptr;
    if (id == nullptr || *id < entry.name_count || *id >= t.dispatch_width) continue;
    uint64_t cell = uint64_t(m.cls) * t.dispatch_width + *id;
    if (cell < t.dispatch.length) const_cast<uint32_t*>(t.dispatch.data)[cell] = 0;
  }
}

void cut_globals_and_files(ResidentState& state, const AdmissionEntry& entry) {
  VmState& vm = *state.vm;
  ResidentTables& t = resident_tables();
  const uint64_t slots = entry.global_slots;
  if (vm.globals_length > slots) {
    const uint64_t first_new = slots != 0 ? slots - 1 : 0;
    for (uint64_t g = first_new; g < vm.globals_length; ++g) {
      Value old = vm.globals[g];
      vm.globals[g] = Value{};
      release_value(vm, &old);
    }
    Value* fresh = nullptr;
    uint8_t* defined = nullptr;
    if (slots != 0) {
      fresh = static_cast<Value*>(runtime_allocator().alloc(slots * sizeof(Value), 4));
      defined = static_cast<uint8_t*>(runtime_allocator().alloc(slots, 0));
      if (fresh == nullptr || defined == nullptr) panic_hook("oom");
      std::memcpy(static_cast<void*>(fresh), vm.globals, slots * sizeof(Value));
      std::memcpy(defined, vm.global_defined, slots);
      fresh[slots - 1] = Value{};
      defined[slots - 1] = 0;
    }
    vm_free(vm, vm.globals, vm.globals_length * sizeof(Value), 4);
    vm_free(vm, vm.global_defined, vm.global_defined_length, 0);
    vm.globals = fresh;
    vm.global_defined = defined;
    vm.globals_length = slots;
    vm.global_defined_length = slots;
  }
  cut_text_list(t.file_names, entry.file_name_count);
  vm.top_fn = entry.top_function;
}

void cut_owner_and_accessors(const AdmissionEntry& entry) {
  ResidentTables& t = resident_tables();
  t.fn_owner = cut_table(t.fn_owner, entry.function_count);
  t.getter = cut_table(t.getter, entry.name_count);
  t.setter = cut_table(t.setter, entry.name_count);
  for (Slice<uint32_t>* table : {&t.getter, &t.setter}) {
    auto* items = const_cast<uint32_t*>(table->data);
    for (uint64_t i = 0; i < table->length; ++i) {
      if (items[i] != 0xFFFFFFFFu && items[i] >= entry.name_count) items[i] = 0xFFFFFFFFu;
    }
  }
  PendingPublication pending;
  pending.has_fn_owner = true;
  pending.fn_owner = t.fn_owner;
  pending.accessors_changed = true;
  pending.getter_names = t.getter;
  pending.setter_names = t.setter;
  publish_tables(pending);
}

void roll_back_builder(ResidentState& state, const AdmissionEntry& entry) {
  ProgramBuilder& b = *state.builder;
  roll_back_program(b, entry.marks);
  b.first_function = entry.marks.functions;
  b.classes_before = entry.marks.classes;
  b.first_instruction = entry.marks.instructions;
  b.first_call_patch = entry.marks.call_patches;
}

void cut_records(ResidentState& state, const AdmissionEntry& entry) {
  for (uint64_t i = entry.source_count; i < state.source_entries.count; ++i) {
    free_run_text(state.source_entries[i].path);
  }
  for (uint64_t i = entry.source_count; i < state.file_paths.count; ++i) free_run_text(state.file_paths[i]);
  for (uint64_t i = entry.source_count; i < state.recorded_names.count; ++i) free_run_text(state.recorded_names[i]);
  if (state.source_entries.count > entry.source_count) state.source_entries.count = entry.source_count;
  if (state.file_paths.count > entry.source_count) state.file_paths.count = entry.source_count;
  if (state.recorded_names.count > entry.source_count) state.recorded_names.count = entry.source_count;
  state.instruction_count = entry.code_length;
  state.constant_count = entry.constant_count;
  state.function_count = entry.function_count;
  ++state.released_count;
}

// Whether a word of `bytes` at `block` points into what the arena served
// after `mark`.
bool holds_later_block(const Arena& arena, const ArenaMark& mark, const void* block, uint64_t bytes) {
  const auto* words = static_cast<const unsigned char*>(block);
  for (uint64_t at = 0; at + sizeof(void*) <= bytes; at += sizeof(void*)) {
    const void* word = nullptr;
    std::memcpy(&word, words + at, sizeof word);
    if (word != nullptr && arena_after_mark(arena, mark, word)) return true;
  }
  return false;
}

// The program's arena goes back to where it stood before the admission,
// when nothing the program keeps points past that place: the builder's
// record, its function and class records (the lists hang from these; the
// items of the lists kept are older than the admission, since everything it
// added was cut) and the keys of its index maps. A list that moved or a map that grew during the
// admission keeps its new block, and then the arena stays as it is.
void give_back_arena(ResidentState& state, const AdmissionEntry& entry) {
  if (!entry.has_arena_mark || entry.arena_compactions != state.compaction_count || state.program_arena == nullptr) {
    return;
  }
  const Arena& arena = *state.program_arena;
  const ArenaMark& mark = entry.arena_mark;
  const ProgramBuilder& b = *state.builder;
  if (arena_after_mark(arena, mark, &b) || holds_later_block(arena, mark, &b, sizeof b) ||
      holds_later_block(arena, mark, b.functions.items, b.functions.count * sizeof(FunctionRecord)) ||
      holds_later_block(arena, mark, b.classes.items, b.classes.count * sizeof(ClassRecord))) {
    return;
  }
  // The index maps fill lazily: an admission may have indexed older
  // functions or globals under lowered keys it allocated.
  const TextMap* maps[] = {&b.name_ids, &b.text_constants, &b.function_name_index, &b.function_spelling_index,
                           &b.global_index, &b.maybe_functions};
  for (const TextMap* map : maps) {
    for (uint64_t i = 0; i < map->slot_count; ++i) {
      if (map->slots[i].key != nullptr && arena_after_mark(arena, mark, map->slots[i].key)) return;
    }
  }
  for (const AdmissionEntry& e : state.entries) {
    if (&e == &entry) continue;
    const TextMap& saved = e.marks.saved_maybe_functions;
    if (arena_after_mark(arena, mark, saved.slots)) return;
  }
  arena_reset_to(*state.program_arena, mark, resident_check_enabled());
}

void write_release_line(std::string_view name, const StepClock& clock) {
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "release: ");
  writer_write(w, name);
  writer_write(w, ":");
  for (int s = 0; s < kStepCount; ++s) {
    char value[48];
    int n = std::snprintf(value, sizeof value, "%.2f", double(clock.times[s]) / 1e6);
    writer_write(w, " ");
    writer_write(w, kStepNames[s]);
    writer_write(w, " ");
    writer_write(w, std::string_view(value, n > 0 ? size_t(n) : 0));
  }
  writer_write(w, " ms\n");
}

}  // namespace

std::string_view release_last_admission(std::string_view name, const InstallContext& context) {
  ResidentState& state = resident_state();
  StepClock clock;
  std::string_view refusal = release_refusal(state, name, context);
  if (!refusal.empty()) return refusal;
  clock.end(kStepChecks);
  AdmissionEntry& entry = state.entries.back();
  VmState& vm = *state.vm;

  unbind_names(state, entry);
  clock.end(kStepByName);
  vm.code_length = entry.code_length;
  cut_constants(state, entry);
  clock.end(kStepTruncate);
  cut_machine_lists(state, entry);
  clock.end(kStepVmLists);
  cut_globals_and_files(state, entry);
  sync_vm_views(state);
  clock.end(kStepDispatch);
  cut_owner_and_accessors(entry);
  clock.end(kStepGlobals);
  roll_back_builder(state, entry);
  clock.end(kStepOwnerAcc);
  cut_records(state, entry);
  clock.end(kStepCompiler);
  if (resident_check_enabled()) check_release_restored(state, entry.saved_image);
  give_back_arena(state, entry);
  free_admission_entry(entry);
  --state.entries.count;
  clock.end(kStepResident);
  if (release_phases_wanted()) write_release_line(name, clock);
  return std::string_view();
}

}  // namespace vesk
