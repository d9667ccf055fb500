// The admission front end: load the unit, compile it on top of the resident
// program's records, test the admission rules in their order, link and
// stage. It ends compiled, refused (the program as before) or failed.
#include <new>

#include "compiler/body/body.h"
#include "compiler/compiler.h"
#include "compiler/front/front.h"
#include "compiler/link/link.h"
#include "compiler/list.h"
#include "compiler/reread.h"
#include "compiler/unit_files.h"
#include "platform/page_allocator.h"
#include "platform/panic.h"
#include "platform/stdout_buffer.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

AllocatorRef program_allocator(ResidentState& state) { return arena_allocator(*state.program_arena); }

ErrorCode make_resident_program(ResidentState& state) {
  // The arena's record lives apart from it: compaction swaps the whole arena.
  if (state.program_arena == nullptr) {
    void* record = runtime_allocator().alloc(sizeof(Arena), 4);
    if (record == nullptr) return ErrorCode::OutOfMemory;
    state.program_arena = new (record) Arena(make_arena(page_allocator()));
  }
  void* block = program_allocator(state).alloc(sizeof(ProgramBuilder), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  state.builder = new (block) ProgramBuilder();
  start_run_builder(*state.builder, program_allocator(state));
  state.has_admitted = 1;
  return ErrorCode::Ok;
}

// The unit's record: the resident record with its per-compile state emptied
// and the watermarks at the program's end, so that what the compile adds
// lands past the program's own entries.
void start_unit_builder(ProgramBuilder& unit, const Admission& admission) {
  unit.admission_compile = 1;
  unit.keep_going = 1;
  unit.collect_refusals = 1;
  unit.first_function = unit.functions.count;
  unit.classes_before = unit.classes.count;
  unit.first_instruction = unit.code.count;
  unit.first_call_patch = unit.call_patches.count;
  unit.top_level_function = Optional<uint32_t>{};
  unit.library_top_level = Optional<uint32_t>{};
  unit.lambda_sites.count = 0;
  unit.returned_lambdas.count = 0;
  unit.nested_loads.count = 0;
  unit.moved_statements.count = 0;
  unit.refusal_records.count = 0;
  unit.refusal_notes.count = 0;
  unit.label_ranking.count = 0;
  unit.root_ranking.count = 0;
  unit.first_refusal = RefusalSlot{};
  unit.latest_refusal = RefusalSlot{};
  unit.refusal_line_memo = ProgramBuilder::LineMemo{};
  unit.pending_refusal = PendingRefusal{};
  unit.pending_file_refusal = PendingFileRefusal{};
  unit.pending_cause = Text();
  unit.pending_cause_span = Text();
  unit.statements_refused = 0;
  unit.statements_compiled = 0;
  unit.current_function = nullptr;
  unit.current_package = Text();
  unit.app_name = Text();
  unit.replace_classes = admission.replace;
  unit.replaced_classes = List<ReplacedClassEntry>{};
  unit.attribute_starts = List<AttributeStart>{};
}

// An app compiles under its name: its plain functions and classes are
// registered as "<app>::<name>", and its own calls and `new`s find them
// first (the app is the package of its code).
ErrorCode give_app_name(ProgramBuilder& unit, const Admission& admission, AllocatorRef program) {
  if (admission.app_name.empty()) return ErrorCode::Ok;
  Text name = join_texts(program, {admission.app_name});
  if (name.empty()) return ErrorCode::OutOfMemory;
  unit.app_name = name;
  unit.current_package = name;
  return ErrorCode::Ok;
}

// The refusal: reported, counted, the program put back, the answer kept.
void refuse(ResidentState& state, Admission& admission, const Refusal& refusal) {
  ProgramBuilder* unit = refusal.with_unit ? admission.unit_builder : nullptr;
  std::string_view answer =
      report_refusal(state, admission.from_program != 0, admission.name, refusal.reason, unit, admission.loaded);
  restore_after_refusal(state, admission, answer);
  if (answer.data() != state.answer_message) {
    uint64_t n = answer.size() < sizeof state.answer_message ? answer.size() : sizeof state.answer_message;
    std::memmove(state.answer_message, answer.data(), n);
    answer = std::string_view(state.answer_message, n);
  }
  admission.finished_answer = answer;
  if (admission.loaded != nullptr) release_loaded_trees(*admission.loaded);
  unit_file_table() = UnitFileTable{};
}

// A compile step's error as a refusal: the compiler's refusal text for a
// refused construct, else the error's name.
Refusal compile_error_refusal(const ProgramBuilder& unit, ErrorCode error) {
  if (error == ErrorCode::Unsupported) return Refusal{unit.first_refusal.cause, 1};
  return Refusal{error_name(error), 0};
}

uint64_t local_lap(uint64_t* mark) {
  uint64_t now = resident_now();
  uint64_t spent = now > *mark ? now - *mark : 0;
  *mark = now > *mark ? now : *mark;
  return spent;
}

ErrorCode compile_admission(Admission& admission) {
  ResidentState& state = resident_state();
  AllocatorRef scratch = arena_allocator(admission.arenas[0]);
  if (!admission.from_program) flush_stdout();
  if (!state.has_admitted) VESK_TRY(make_resident_program(state));
  AllocatorRef program = program_allocator(state);
  admission.has_arena_mark = arena_take_mark(*state.program_arena, &admission.arena_mark);
  admission.arena_compactions = state.compaction_count;

  // Under VESK_RESIDENT_CHECK a refusal or a later release must give these
  // bytes back.
  if (resident_check_enabled() && admission.saved_image.bytes == nullptr) {
    VESK_TRY(try_save_program_image(state, &admission.saved_image));
  }
  void* block = scratch.alloc(sizeof(ProgramBuilder), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  VESK_TRY(take_program_marks(*state.builder, scratch, &admission.marks));
  ProgramBuilder* unit = new (block) ProgramBuilder(*state.builder);
  start_unit_builder(*unit, admission);
  admission.unit_builder = unit;
  VESK_TRY(give_app_name(*unit, admission, program));
  lap(admission, kPhaseRestore);

  // Files the program holds are not loaded again; a replaced file is.
  std::string replaced_path;
  if (admission.replace && !admission.has_code) {
    if (folded_identity(scratch, admission.name, &replaced_path) != ErrorCode::Ok) replaced_path = admission.name;
  }
  auto* known = static_cast<std::string_view*>(
      scratch.alloc((state.file_paths.count ? state.file_paths.count : 1) * sizeof(std::string_view), 3));
  if (known == nullptr) return ErrorCode::OutOfMemory;
  uint32_t known_count = 0;
  for (std::string_view p : state.file_paths) {
    if (!replaced_path.empty() && p == replaced_path) continue;
    known[known_count++] = p;
  }

  void* loaded_block = scratch.alloc(sizeof(LoadedProgram), 4);
  if (loaded_block == nullptr) return ErrorCode::OutOfMemory;
  admission.loaded = new (loaded_block) LoadedProgram();
  LoadedProgram& loaded = *admission.loaded;
  loaded.seeds_folded = 1;
  std::string_view main_path = admission.name;
  std::string made_up;
  if (admission.has_code) {
    // Code loads under "admitcode:<n>:<name>" (an app under
    // "admitapp:<n>:<name>"), n counting the code and app admissions
    // installed, which keeps the given name's ending (and with it the
    // dialect).
    made_up = std::string(admission.app_name.empty() ? "admitcode:" : "admitapp:") +
              std::to_string(state.code_count + 1) + ":" + std::string(admission.name);
    main_path = made_up;
    std::string_view copy;
    bool copied = true;
    copy = copy_text(program, admission.code, &copied);
    if (!copied) return ErrorCode::OutOfMemory;
    loaded.main_text = copy;
    loaded.main_text_present = 1;
  }
  VESK_TRY(load_program(program, state.parser, main_path, loaded, true, known, known_count));
  if (admission.has_code && loaded.display_names.count != 0) loaded.display_names[0] = admission.name;

  if (Refusal r = check_loaded_files(loaded); !r.reason.empty()) {
    refuse(state, admission, r);
    return ErrorCode::Ok;
  }

  // The unit's files come after the program's: placeholders (no tree) for
  // the program's files, then the unit's in load order.
  const uint64_t first_file = state.source_entries.count;
  const uint64_t total = first_file + loaded.files.count;
  auto* files = static_cast<UnitFile*>(scratch.alloc(total * sizeof(UnitFile), 3));
  auto* roots = static_cast<SourceNode*>(scratch.alloc(total * sizeof(SourceNode), 3));
  if (files == nullptr || roots == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < first_file; ++i) {
    files[i] = UnitFile{std::string_view(), state.source_entries[i].path};
    roots[i] = SourceNode{};
  }
  for (uint32_t i = 0; i < loaded.files.count; ++i) {
    UnitFile& f = files[first_file + i];
    f = UnitFile{loaded.files[i].root.source, i < loaded.paths.count ? loaded.paths[i] : admission.name};
    if (i < loaded.positions.count) {
      f.positions = loaded.positions[i].items;
      f.position_count = loaded.positions[i].count;
    }
    roots[first_file + i] = loaded.files[i].root;
  }
  unit_file_table() = UnitFileTable{files, uint32_t(total)};
  admission.first_file = first_file;
  admission.first_function = unit->functions.count;
  admission.first_class = unit->classes.count;
  lap(admission, kPhaseLoad);

  // Compile the front half of every file, then the name rules.
  uint64_t mark = resident_now();
  ErrorCode error = ErrorCode::Ok;
  for (uint64_t i = first_file; i < total && error == ErrorCode::Ok; ++i) error = compile_file(*unit, roots[i]);
  admission.phase_times[kPhaseCollect] = local_lap(&mark);
  if (error == ErrorCode::Ok) error = resolve_class_parents(*unit);
  admission.phase_times[kPhaseResolve] = local_lap(&mark);
  if (error == ErrorCode::Ok && loaded.files.count > 1) {
    error = order_top_level_by_loads(*unit, roots, uint32_t(total), uint32_t(first_file));
  }
  if (error != ErrorCode::Ok) {
    if (error == ErrorCode::OutOfMemory) release_reread_state(*unit);
    refuse(state, admission, compile_error_refusal(*unit, error));
    return ErrorCode::Ok;
  }
  ReplacementPairs pairs;
  Refusal refusal;
  error = check_unit_names(*unit, admission, pairs, &refusal);
  if (error != ErrorCode::Ok) refusal = compile_error_refusal(*unit, error);
  if (!refusal.reason.empty()) {
    refuse(state, admission, refusal);
    return ErrorCode::Ok;
  }
  local_lap(&mark);
  error = finish_compile(*unit);
  admission.phase_times[kPhaseFront] = local_lap(&mark);
  if (error == ErrorCode::Ok) error = check_unit_bodies(*unit, admission, &refusal);
  if (error == ErrorCode::Ok && refusal.reason.empty()) error = check_unit_exports(*unit, admission, program, &refusal);
  if (error != ErrorCode::Ok) refusal = compile_error_refusal(*unit, error);
  if (!refusal.reason.empty()) {
    release_reread_state(*unit);
    refuse(state, admission, refusal);
    return ErrorCode::Ok;
  }
  apply_replacement_pairs(*unit, pairs);
  link_program(admission.linked, *unit);
  release_reread_state(*unit);
  admission.phase_times[kPhaseFinish] = local_lap(&mark);
  if (admission.linked.error != ErrorCode::Ok) {
    refuse(state, admission, compile_error_refusal(*unit, admission.linked.error));
    return ErrorCode::Ok;
  }
  lap(admission, kPhaseCompile);
  admission.compiled = 1;
  if (ErrorCode staged = stage_admission(state, admission); staged != ErrorCode::Ok) {
    // Without its staged copies the admission fails: the program goes
    // back to what it was, and nothing counts as compiled.
    free_staged(admission.staged);
    admission.staged = nullptr;
    restore_after_refusal(state, admission, std::string_view());
    if (admission.loaded != nullptr) release_loaded_trees(*admission.loaded);
    unit_file_table() = UnitFileTable{};
    return staged;
  }
  lap(admission, kPhaseStage);
  unit_file_table() = UnitFileTable{};
  return ErrorCode::Ok;
}

// A standard container that could not grow in the middle of a compile: the
// admission fails with OutOfMemory and the program goes back to its marks,
// as after a refusal (counted nowhere: the caller answers the error).
ErrorCode abandon_admission(Admission& admission) {
  ResidentState& state = resident_state();
  try {
    if (admission.unit_builder != nullptr) release_reread_state(*admission.unit_builder);
    free_staged(admission.staged);
    admission.staged = nullptr;
    restore_after_refusal(state, admission, std::string_view());
    if (admission.loaded != nullptr) release_loaded_trees(*admission.loaded);
    unit_file_table() = UnitFileTable{};
    admission.finished_answer = std::string_view();
  } catch (const std::bad_alloc&) {
    panic_hook("oom");
  }
  return ErrorCode::OutOfMemory;
}

}  // namespace

ErrorCode admit_unit(Admission& admission) {
  // The worker thread has nobody above it to catch what escapes, and on the
  // main thread an admission asked for by running code must answer, not end
  // the run.
  try {
    return compile_admission(admission);
  } catch (const std::bad_alloc&) {
    return abandon_admission(admission);
  }
}

}  // namespace vesk
