// Installing an admission, last stretch, and the whole install around it:
// recording the admission (its files, whether it can be released), handing
// the unit's records to the resident program, the admitted line, running
// the top level, the stopped line and the phase timings.
#include <cstdio>
#include <cstdlib>

#include "compiler/function_tables.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"
#include "resident/install_plan.h"
#include "vm/value_bridge.h"
#include "vm/vm.h"

namespace vesk {

namespace {

bool admit_phases_wanted() {
  static const bool wanted = std::getenv("VESK_ADMIT_PHASES") != nullptr;
  return wanted;
}

// Why the admission could not be released later, or empty.
std::string_view release_reason(const Admission& admission) {
  const CompiledProgram& linked = admission.linked;
  for (uint64_t f = admission.first_function; f < linked.function_count; ++f) {
    if (linked.functions[f].is_lambda) return "it defined a lambda, which could outlive it";
  }
  if (linked.class_count > admission.first_class) return "it defined a class, whose objects could outlive it";
  if (!admission.unit_builder->app_name.empty()) {
    return "it admitted an app, whose names other apps may reach by its exports";
  }
  if (admission.replace) return "it replaced what the program held";
  return std::string_view();
}

// The records of the admission's files, from staging or made here.
ErrorCode prepare_records(ResidentState& state, Admission& admission, InstallPlan& plan) {
  AllocatorRef a = runtime_allocator();
  const LoadedProgram& loaded = *admission.loaded;
  if (!state.source_entries.reserve(a, state.source_entries.count + loaded.files.count) ||
      !state.file_paths.reserve(a, state.file_paths.count + loaded.files.count) ||
      !state.recorded_names.reserve(a, state.recorded_names.count + loaded.files.count) ||
      !state.entries.reserve(a, state.entries.count + 1)) {
    return ErrorCode::OutOfMemory;
  }
  StagedUnit* staged = admission.staged;
  if (staged == nullptr || !staged->files_staged) return ErrorCode::OutOfMemory;
  plan.sources = staged->sources;
  plan.folded_paths = staged->folded_paths;
  plan.recorded_names = staged->display_names;
  plan.sources_from_staging = 1;
  if (!copy_run_text(admission.name, &plan.entry_name)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

// The compile-time state of the unit's records goes: its syntax trees are
// deleted after the install.
void drop_compile_state(ProgramBuilder& unit, const Admission& admission) {
  for (uint64_t f = admission.first_function; f < unit.functions.count; ++f) {
    FunctionRecord& r = unit.functions[f];
    for (LocalRecord& l : r.locals) {
      l.kind = (l.kind & 7) == kKindNumber ? kKindNumber : kKindMixed;
      l.kind_fixed = 0;
      l.class_known = 0;
      l.element_kind = 0;
      l.class_conflict = 0;
    }
    r.statements.count = 0;
    r.direct_callees.count = 0;
    r.dispatch_names.count = 0;
    r.checked_names.count = 0;
    r.share_plan = nullptr;
    r.definition.node = TSNode{};
    r.return_kind &= 7;
  }
  for (uint64_t k = 0; k < unit.classes.count; ++k) unit.classes[k].definition.node = TSNode{};
  unit.lambda_sites.count = 0;
  unit.returned_lambdas.count = 0;
  unit.nested_loads.count = 0;
  unit.moved_statements.count = 0;
  unit.current_function = nullptr;
}

void write_admitted_line(ResidentState& state, const Admission& admission, uint64_t n, uint64_t m, uint64_t k,
                         uint64_t ms) {
  Writer& w = stdout_writer();
  writer_write(w, "admitted ");
  writer_write(w, admission.name);
  writer_write(w, ": ");
  writer_write_u64(w, n);
  writer_write(w, " function(s), ");
  if (admission.replace) {
    writer_write_u64(w, m);
    writer_write(w, " of them replacing, ");
  }
  writer_write_u64(w, k);
  writer_write(w, " statement(s), ");
  writer_write_u64(w, ms);
  writer_write(w, " ms -- program: ");
  write_program_size(w, state);
}

void write_phases_line(const Admission& admission, uint64_t arena_bytes, uint64_t compactions) {
  static constexpr const char* kLabels[kPhaseCount] = {": restore ", " load ",   " compile ", " (collect ",
                                                       " resolve ",  " front ",  " finish ",  ") stage ",
                                                       " wait ",     " install ", " save ",    " run "};
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "phases: ");
  writer_write(w, display_file_name(admission.name));
  for (int p = 0; p < kPhaseCount; ++p) {
    char value[48];
    int n = std::snprintf(value, sizeof value, "%.1f", double(admission.phase_times[p]) / 1e6);
    writer_write(w, kLabels[p]);
    writer_write(w, std::string_view(value, n > 0 ? size_t(n) : 0));
  }
  writer_write(w, " ms; program arena ");
  writer_write_u64(w, arena_bytes >> 20);
  writer_write(w, " MB, compacted ");
  writer_write_u64(w, compactions);
  writer_write(w, "x\n");
}

// Runs the unit's top level; an error nothing caught is counted and, for
// the resident command, reported as stopped while the program carries on.
void run_top_level(ResidentState& state, uint32_t start, const InstallContext& context) {
  VmState& vm = *state.vm;
  uint32_t saved_handler_base = vm.handler_base;
  vm.handler_base = context.handler_depth;
  uint32_t base = 0;
  if (context.from_program && context.depth > 0) {
    base = context.base + vm.frames[context.depth - 1].count;
  }
  Value out;
  run_vm(out, vm, start, base, context.depth, context.handler_depth);
  vm.handler_base = saved_handler_base;
  if (!context.from_program) flush_stdout();
  if (!vm.error_pending) return;
  // Registers the failed run left behind are released, not just cleared.
  uint64_t reach = vm.registers_reach < vm.registers_capacity ? vm.registers_reach : vm.registers_capacity;
  if (!context.from_program) {
    for (uint64_t i = base; i < reach; ++i) {
      Value old = vm.registers[i];
      vm.registers[i] = Value{};
      release_value(vm, &old);
    }
  }
  ++state.stopped_count;
  if (context.from_program) return;
  vm.error_pending = 0;
  vm.error_message = std::string_view();
  write_stdout("\n         its top level stopped on that error; the program carries on\n");
}

// A background admission's trees go to the worker with the clean-up job,
// which also compacts when that is due. When the list cannot grow they are
// deleted here.
void hand_trees_to_worker(ResidentState& state, LoadedProgram& loaded) {
  AllocatorRef a = runtime_allocator();
  for (LoadedTree& tree : loaded.trees) {
    if (tree.tree == nullptr) continue;
    if (!state.doomed_trees.push(a, tree.tree)) ts_tree_delete(tree.tree);
    tree.tree = nullptr;
  }
  state.compaction_due = compaction_wanted(state) ? 1 : 0;
  state.cleanup_posted = 1;
  state.state_word.reset();
  state.request_word.set();
}

}  // namespace

void discard_install_plan(InstallPlan& plan) {
  auto texts = [](PlannedArray<std::string_view>& list) {
    if (list.data != nullptr) {
      for (uint64_t i = 0; i < list.length; ++i) free_run_text(list.data[i]);
    }
    list.discard();
  };
  texts(plan.names);
  texts(plan.global_names);
  texts(plan.fn_names);
  texts(plan.local_names);
  texts(plan.file_names);
  texts(plan.export_texts);
  plan.globals.discard();
  plan.global_defined.discard();
  plan.native_cache.discard();
  plan.dispatch.discard();
  plan.method_entries.discard();
  plan.class_slots.discard();
  plan.attr_from.discard();
  plan.attr_ent.discard();
  plan.class_konst.discard();
  plan.class_parent.discard();
  plan.class_attrs_fn.discard();
  plan.fn_owner.discard();
  plan.getter.discard();
  plan.setter.discard();
  // The gained attributes' starting values may hold the admission's own
  // text constants: they let go of them before the constants are freed.
  discard_default_rows(plan);
  free_konst_copy(plan, true);
  plan.r24_sites.discard();
  if (plan.code != nullptr) runtime_allocator().free(plan.code, plan.code_capacity * sizeof(Instruction), 3);
  plan.code = nullptr;
  if (plan.pool != nullptr) runtime_allocator().free(plan.pool, plan.pool_capacity * sizeof(Value), 4);
  plan.pool = nullptr;
  free_run_text(plan.entry_name);
  plan.entry_name = std::string_view();
}

ErrorCode install_admission(Admission& admission, const InstallContext& context) {
  ResidentState& state = resident_state();
  lap(admission, kPhaseWait);

  // Everything the install needs is had first; when something cannot be,
  // nothing has changed and the admission is refused.
  InstallPlan plan;
  ErrorCode error = prepare_code_tables(state, admission, plan);
  if (error == ErrorCode::Ok) error = prepare_class_tables(state, admission, plan);
  if (error == ErrorCode::Ok) error = prepare_records(state, admission, plan);
  // Whether the admission can be released later; when it can, its entry
  // keeps the records saved at its marks.
  const std::string_view reason = release_reason(admission);
  ProgramMarks kept_marks;
  if (error == ErrorCode::Ok && reason.empty()) error = keep_entry_marks(state, admission.marks, &kept_marks);
  if (error != ErrorCode::Ok) {
    discard_install_plan(plan);
    // Lists that grew moved with their contents: the views follow them.
    sync_vm_views(state);
    std::string_view answer =
        report_refusal(state, admission.from_program != 0, admission.name, error_name(error), nullptr, nullptr);
    restore_after_refusal(state, admission, answer);
    if (answer.data() != state.answer_message) {
      uint64_t n = answer.size() < sizeof state.answer_message ? answer.size() : sizeof state.answer_message;
      std::memmove(state.answer_message, answer.data(), n);
      answer = std::string_view(state.answer_message, n);
    }
    admission.finished_answer = answer;
    return ErrorCode::Ok;
  }
  // The lengths a release cuts the machine's tables back to.
  AdmissionEntry entry;
  entry.marks = kept_marks;
  entry.code_length = state.instruction_count;
  entry.constant_count = state.constant_count;
  entry.function_count = state.function_count;
  entry.file_name_count = resident_tables().file_names.length;
  entry.source_count = state.source_entries.count;
  entry.global_slots = state.vm->globals_length;
  entry.name_count = resident_tables().names.length;
  entry.local_count = resident_tables().local_names.length;
  entry.top_function = state.vm->top_fn;
  entry.kind_named = admission.has_code;
  entry.arena_mark = admission.arena_mark;
  entry.arena_compactions = admission.arena_compactions;
  entry.has_arena_mark = admission.has_arena_mark;

  commit_code_tables(state, admission, plan);
  commit_class_tables(state, admission, plan);
  check_installed_tables(state, admission);
  lap(admission, kPhaseInstall);

  // The admission's files join the program's.
  for (uint64_t i = 0; i < plan.sources.count; ++i) {
    state.source_entries.items[state.source_entries.count++] = plan.sources[i];
    state.file_paths.items[state.file_paths.count++] = plan.folded_paths[i];
    state.recorded_names.items[state.recorded_names.count++] = plan.recorded_names[i];
  }
  // The texts now belong to the program; staging keeps only its lists.
  admission.staged->sources.count = 0;
  admission.staged->folded_paths.count = 0;
  admission.staged->display_names.count = 0;

  ProgramBuilder& unit = *admission.unit_builder;
  const CompiledProgram& linked = admission.linked;
  uint64_t n = 0;
  uint64_t m = 0;
  for (uint64_t f = admission.first_function; f < linked.function_count; ++f) {
    const FunctionRecord& r = linked.functions[f];
    if (!r.is_lambda && !is_internal_name(r.name)) ++n;
  }
  if (admission.replace && admission.first_function != 0) {
    for (uint64_t f = 0; f < admission.first_function; ++f) {
      const FunctionRecord& r = linked.functions[f];
      if (r.replaced_by.present && r.replaced_by.value >= admission.first_function && !is_internal_name(r.name)) ++m;
    }
  }
  bool has_start = true;
  uint32_t start = 0;
  if (linked.has_start_code) {
    start = linked.start_code_entry;
  } else if (linked.top_level_function < linked.function_count) {
    start = linked.functions[linked.top_level_function].call_stub;
  } else {
    has_start = false;
  }

  if (!reason.empty()) {
    for (AdmissionEntry& e : state.entries) free_admission_entry(e);
    state.entries.count = 0;
    state.unreleasable_reason = reason;
    free_run_text(plan.entry_name);
  } else {
    entry.name = plan.entry_name;
    entry.saved_image = admission.saved_image;
    admission.saved_image = SavedImage{};
    state.entries.items[state.entries.count++] = entry;
  }
  plan.entry_name = std::string_view();
  const uint64_t statements = unit.statements_compiled;

  // The resident program takes over the unit's records.
  drop_compile_state(unit, admission);
  unit.first_function = unit.functions.count;
  unit.classes_before = unit.classes.count;
  unit.first_instruction = unit.code.count;
  unit.first_call_patch = unit.call_patches.count;
  *state.builder = unit;
  admission.unit_builder = nullptr;
  admission.compiled = 0;
  // Read before the worker may take over the arena.
  const uint64_t compactions = state.compaction_count;
  if (admission.background) {
    hand_trees_to_worker(state, *admission.loaded);
    // Its lists live in the arena the worker may now replace.
    admission.loaded = nullptr;
  } else {
    release_loaded_trees(*admission.loaded);
    // The top level may admit and compact: the lists are not read again.
    admission.loaded = nullptr;
  }
  lap(admission, kPhaseSave);

  state.instruction_count = linked.code_count;
  state.constant_count = linked.constant_count;
  state.function_count = linked.function_count;
  ++state.admitted_count;
  if (admission.has_code) ++state.code_count;
  uint64_t ms = (resident_now() - admission.whole_start) / 1000000;
  if (!context.from_program) write_admitted_line(state, admission, n, m, statements, ms);
  if (has_start) run_top_level(state, start, context);
  lap(admission, kPhaseRun);
  if (admit_phases_wanted()) {
    // The worker may be compacting the arena: its size is not read then.
    const bool busy = state.cleanup_posted || state.pending != nullptr;
    write_phases_line(admission, busy ? 0 : arena_capacity(*state.program_arena),
                      busy ? compactions : state.compaction_count);
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
