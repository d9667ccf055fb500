// `vesk check`: what a run would refuse and what the checker's rules find,
// without running anything.
//
// The common path has loaded the program (on top of a kept library when one
// applies, with the substitutions read before). The command builds the
// closed-world index of the unit's own files and adds the names the unit
// gets from elsewhere (the kept library, a natives list); compiles the unit
// as a run would, to learn what the compiler refuses; decides which files
// are reported (those in the main file's folder, or all with --all); runs
// the rules over each reported file, then places the compiler's refusals;
// and writes the plain report or the check-facts document. Findings never
// change the exit status: a compile that stops makes it 1, an option that
// cannot be honoured 2.
#include <new>
#include <string_view>

#include "check/check.h"
#include "compiler/compiler.h"
#include "compiler/program_records.h"
#include "compiler/unit_files.h"
#include "driver/check_settings.h"
#include "driver/commands.h"
#include "driver/kept_library.h"
#include "driver/kept_notes.h"
#include "front/load_program.h"
#include "platform/files.h"
#include "reports/check_facts.h"
#include "reports/check_text.h"

namespace vesk {

namespace {

using check::CheckerContext;
using check::CheckNameLists;
using check::ClosedIndex;

// What the command keeps between its steps.
struct CheckRun {
  CheckOptions options;
  uint32_t start = 0;                // files before it belong to the kept library
  ClosedIndex index;
  CheckerContext checker;
  uint64_t native_names = 0;         // names of the natives list, duplicates counted
  CheckCompile compile;
  bool compile_stopped = false;      // the compile ended with an error: refused forms unknown
  ReportedFiles reported;
  FindingsList findings;
  LoadedProgram* first_load = nullptr;  // a load replaced by the fallback; its trees go at the end
};

// The kept library's names join the index: each function's name after its
// last ".", then the `$` names it mentions, as defined names; each class's
// name as a class.
ErrorCode add_kept_library_names(ClosedIndex& index, AllocatorRef a, const ProgramBuilder& builder) {
  const uint64_t count = builder.functions.count + builder.global_names_seen.count;
  auto* names = static_cast<std::string_view*>(a.alloc((count ? count : 1) * sizeof(std::string_view), 3));
  if (names == nullptr) return ErrorCode::OutOfMemory;
  uint64_t n = 0;
  for (uint64_t i = 0; i < builder.functions.count; ++i) {
    std::string_view name = builder.functions.items[i].name;
    size_t dot = name.rfind('.');
    names[n++] = dot == std::string_view::npos ? name : name.substr(dot + 1);
  }
  for (uint64_t i = 0; i < builder.global_names_seen.count; ++i) names[n++] = builder.global_names_seen.items[i];
  VESK_TRY(check::lowercase_name_set(index, a, names, n));
  for (uint64_t i = 0; i < builder.classes.count; ++i) {
    VESK_TRY(index.defined_classes.add(a, builder.classes.items[i].name));
  }
  return ErrorCode::Ok;
}

// The compile's outcome: kept, or a stop that the report notes. With
// --facts a stop ends the command with the failure's report (status 1).
// Answers false when the command ends here.
bool settle_compile(CommandContext& context, CheckRun& run, Err e) {
  if (e == Err::Ok) return true;
  if (run.options.facts) {
    print_compile_failure(e);
    context.exit_status = 1;
    return false;
  }
  run.compile = CheckCompile{};
  run.compile_stopped = true;
  return true;
}

// The kept library does not apply: the program is loaded again from its
// file, with no kept library and no substitutions, and compiled whole. The
// index and the checker's context stay as they were made.
ErrorCode compile_whole_after_kept(CommandContext& context, CheckRun& run, std::string_view reason, bool* go_on) {
  std::string_view kept_reason;
  if (reason.empty()) reason = "its own reason";
  if (!copy_text(context.allocator, reason, &kept_reason)) kept_reason = {};
  void* block = context.allocator.alloc(sizeof(LoadedProgram), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  run.first_load = context.program;
  auto* program = new (block) LoadedProgram();
  adopt_command_program(context, program);
  context.kept = nullptr;
  run.start = 0;
  VESK_TRY(load_program(context.allocator, context.parser, context.file, *program, false, nullptr, 0));
  context.loaded_files = program->files.count;
  const SourceNode* roots = nullptr;
  VESK_TRY(unit_roots(context.allocator, *program, &roots));
  Err e = compile_for_check(run.compile, context.allocator, roots, program->files.count);
  if (e == Err::OutOfMemory) return e;
  if (kept_reason.empty()) {
    note_path_of_whole_compile();
  } else {
    note_path_whole_not_applicable(kept_reason);
  }
  *go_on = settle_compile(context, run, e);
  return ErrorCode::Ok;
}

// The check compile, on top of the kept library when one was applied, with
// the path note. `*go_on` is false when the command ends here.
ErrorCode compile_unit(CommandContext& context, CheckRun& run, bool* go_on) {
  *go_on = true;
  const LoadedProgram& program = *context.program;
  const SourceNode* roots = nullptr;
  VESK_TRY(unit_roots(context.allocator, program, &roots));
  if (context.kept != nullptr) {
    Err e = compile_for_check_onto(run.compile, *context.kept->builder, roots, program.files.count, run.start,
                                   context.allocator);
    if (e == Err::PrefixInapplicable) return compile_whole_after_kept(context, run, run.compile.onto_reason, go_on);
    if (e == Err::OutOfMemory) return e;
    note_path_kept_library();
    *go_on = settle_compile(context, run, e);
    return ErrorCode::Ok;
  }
  Err e = compile_for_check(run.compile, context.allocator, roots, program.files.count);
  if (e == Err::OutOfMemory) return e;
  note_path_of_whole_compile();
  *go_on = settle_compile(context, run, e);
  return ErrorCode::Ok;
}

// The rules over every reported file, then the compiler's refusals: a
// reported file's are findings, an outside file's are taken and dropped,
// and those no file took are raised against the main file.
ErrorCode gather_findings(CommandContext& context, CheckRun& run) {
  const LoadedProgram& program = *context.program;
  AllocatorRef a = context.allocator;
  const RefusalNote* refusals = run.compile.standing_refusals;
  const uint64_t refusal_count = run.compile.standing_refusal_count;
  auto* used = static_cast<uint8_t*>(a.alloc(refusal_count ? refusal_count : 1, 0));
  if (used == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < refusal_count; ++i) used[i] = 0;
  const CheckNameLists names{run.options.listener_names.items, run.options.listener_names.count,
                             run.options.validator_names.items, run.options.validator_names.count};
  const InsertionMap none{};
  for (uint32_t i = 0; i < program.files.count; ++i) {
    if (i < run.start) continue;  // the kept library's placeholders
    const SourceNode& root = program.files[i].root;
    const std::string_view path = program.paths[i];
    const bool has_text = !program.read_texts[i].empty();
    const InsertionMap& map = has_text ? program.positions[i] : none;
    if (run.reported.reported[i]) {
      if (has_text) VESK_TRY(check::check_unit(a, root, path, run.findings, run.checker, names, map));
      VESK_TRY(gather_refusal_findings(a, run.findings, root, path, map, refusals, refusal_count, used));
      continue;
    }
    FindingsList scratch = make_findings_list(a);
    Err e = gather_refusal_findings(a, scratch, root, path, map, refusals, refusal_count, used);
    release_findings_list(scratch, a);
    VESK_TRY(e);
  }
  return raise_unclaimed_refusals(a, run.findings, program.paths[0], refusals, refusal_count, used);
}

// The plain report.
ErrorCode write_text_report(CommandContext& context, const CheckRun& run) {
  CheckTextContext text;
  text.advise = run.options.advise;
  text.file_count = context.program->files.count;
  text.outside_count = run.reported.outside_count;
  text.native_name_count = run.native_names;
  text.closed = run.options.closed;
  text.names_checkable = run.index.names_closed;
  text.uninitialized_checkable = run.index.variables_closed;
  text.names_reason = run.index.names_reason;
  text.uninitialized_reason = run.index.variables_reason;
  text.compile_stopped = run.compile_stopped;
  text.listener_names_given = run.options.listener_names.count != 0;
  return write_check_text_report(*context.report, run.findings, text);
}

// The check-facts document, with the checks that did not run.
ErrorCode write_facts_document(CommandContext& context, const CheckRun& run) {
  static constexpr std::string_view kNameRules[] = {"vesk/undefined-function", "vesk/unknown-class",
                                                    "vesk/unknown-package"};
  static constexpr std::string_view kUninitializedRule[] = {"vesk/uninitialized-variable"};
  static constexpr std::string_view kListenerRule[] = {"vesk/listener-binds-all"};
  NotCheckedEntry entries[3];
  uint64_t count = 0;
  if (!run.index.names_closed) entries[count++] = NotCheckedEntry{kNameRules, 3, run.index.names_reason};
  if (!run.index.variables_closed) {
    std::string_view why = run.index.variables_reason.empty() ? check::kReasonUnreadEval : run.index.variables_reason;
    entries[count++] = NotCheckedEntry{kUninitializedRule, 1, why};
  }
  if (run.options.listener_names.count == 0) {
    entries[count++] =
        NotCheckedEntry{kListenerRule, 1, "no listening native named (--listeners=), so no call was looked at"};
  }
  const LoadedProgram& program = *context.program;
  CheckFactsInput input;
  input.files = program.files.items;
  input.paths = program.paths.items;
  input.file_bytes = program.read_texts.items;
  input.file_count = program.files.count;
  input.findings = run.findings.items;
  input.finding_count = run.findings.count;
  input.not_checked = entries;
  input.not_checked_count = count;
  input.program = make_checked_program_view(run.compile);
  return write_check_facts(context.allocator, *context.report, input);
}

ErrorCode run_check(CommandContext& context, CheckRun& run) {
  AllocatorRef a = context.allocator;
  const LoadedProgram& loaded = *context.program;
  VESK_TRY(read_check_options(a, context.args, context.count, 3, &run.options));
  run.start = context.kept != nullptr ? context.kept->file_count : 0;
  const LoadedFile* unit_files = loaded.files.items + run.start;
  const std::string_view* unit_paths = loaded.paths.items + run.start;
  const uint32_t unit_count = loaded.files.count - run.start;

  VESK_TRY(check::build_closed_index(a, unit_files, unit_count, loaded.unread_files, run.options.closed, run.index));
  if (run.options.closed) VESK_TRY(check::build_signature_table(run.index, a, unit_files, unit_count, unit_paths));
  if (context.kept != nullptr) VESK_TRY(add_kept_library_names(run.index, a, *context.kept->builder));
  if (run.options.natives_given) {
    NativesReading natives = read_natives_list(a, run.options.natives_path);
    VESK_TRY(natives.error);
    if (natives.unreadable) {
      report_unreadable_natives(run.options.natives_path);
      context.exit_status = 2;
      return ErrorCode::Ok;
    }
    run.native_names = natives.names.count;
    VESK_TRY(check::lowercase_name_set(run.index, a, natives.names.items, natives.names.count));
  }
  run.checker = check::make_checker_context(run.index);
  List<check::DuplicateDefinition> duplicates;
  VESK_TRY(check::collect_duplicate_definitions(a, unit_files, unit_count, unit_paths, duplicates));
  run.checker.duplicate_definitions = duplicates.items;
  run.checker.duplicate_definition_count = duplicates.count;

  bool go_on = true;
  VESK_TRY(compile_unit(context, run, &go_on));
  if (!go_on) return ErrorCode::Ok;

  const LoadedProgram& program = *context.program;  // the fallback may have loaded it again
  VESK_TRY(decide_reported_files(a, context.file, program.paths.items, program.files.count, run.start,
                                 run.options.all, &run.reported));
  run.findings = make_findings_list(a);
  VESK_TRY(gather_findings(context, run));
  VESK_TRY(run.options.facts ? write_facts_document(context, run) : write_text_report(context, run));
  context.exit_status = run.compile_stopped ? 1 : 0;
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode check_command(CommandContext& context) {
  CheckRun run;
  ErrorCode error = run_check(context, run);
  if (run.first_load != nullptr) release_loaded_trees(*run.first_load);
  unit_file_table() = UnitFileTable{};
  return error;
}

}  // namespace vesk
