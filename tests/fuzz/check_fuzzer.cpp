// libFuzzer entry: the bytes after the first, taken as the main file of a
// program given from memory, go through the steps of `vesk check` as the
// command takes them: the load, the closed-world index (with the signature
// table under --closed), the unit's duplicate definitions, the check compile,
// the reported files, the rules over each reported file, the compiler's
// refusals placed and raised, then the facts document and the plain report,
// each into memory. The first byte picks the file's name (.zuze or .vesk),
// the options and an allocation that fails. Nothing may crash, a step may
// fail only for the failing allocation, and every facts document written
// whole parses as JSON.
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "compiler/compiler.h"
#include "compiler/unit_files.h"
#include "driver/check_settings.h"
#include "front/load_program.h"
#include "front/load_targets.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "reports/check_facts.h"
#include "reports/check_text.h"
#include "tests/reports/sink_writer.h"

namespace {

using namespace vesk;

// The heap of one input: every block lives until the input is done, the way
// the command's arena keeps them; the allocation numbered `fail_at` and
// every later one fail (never when 0).
struct Heap {
  std::vector<void*> blocks;
  uint64_t count = 0;
  uint64_t fail_at = 0;
};
Heap heap;

const AllocatorHooks kHooks = {
    [](void*, uint64_t length, uint8_t log2_align, uintptr_t) -> void* {
      if (heap.fail_at != 0 && ++heap.count >= heap.fail_at) return nullptr;
      const uint64_t align = uint64_t(1) << (log2_align < 4 ? 4 : log2_align);
      void* p = std::aligned_alloc(align, (length + align - 1) / align * align + align);
      if (p != nullptr) heap.blocks.push_back(p);
      return p;
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void*, uint64_t, uint8_t, uintptr_t) {},
};

void must_hold(bool holds) {
  if (!holds) std::abort();
}

// Whether a step may end as it did: well, or for want of memory while an
// allocation is made to fail.
bool acceptable(ErrorCode e) { return e == ErrorCode::Ok || (e == ErrorCode::OutOfMemory && heap.fail_at != 0); }

// The main file's path: in a folder of its own, empty, so that no load
// statement finds a file beside it.
std::string main_folder;

// What the command's steps keep; the command's own record is private to it.
struct Run {
  bool closed = false;
  bool advise = false;
  check::ClosedIndex index;
  check::CheckerContext checker;
  CheckCompile compile;
  bool compile_stopped = false;
  ReportedFiles reported;
  FindingsList findings;
};

// The unit-file table and the roots, as the command fills them before the
// compile.
ErrorCode fill_unit_files(AllocatorRef a, const LoadedProgram& program, const SourceNode** roots_out) {
  const uint32_t count = program.files.count;
  auto* files = static_cast<UnitFile*>(a.alloc(uint64_t(count ? count : 1) * sizeof(UnitFile), 3));
  auto* roots = static_cast<SourceNode*>(a.alloc(uint64_t(count ? count : 1) * sizeof(SourceNode), 3));
  if (files == nullptr || roots == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) {
    files[i] = UnitFile{program.files[i].root.source, program.paths[i]};
    roots[i] = program.files[i].root;
  }
  unit_file_table() = UnitFileTable{files, count};
  *roots_out = roots;
  return ErrorCode::Ok;
}

// The rules over every reported file, then the refusals: a reported file's
// become findings, an outside file's are taken and dropped, and those no
// file took are raised against the main file.
ErrorCode gather_findings(AllocatorRef a, const LoadedProgram& program, Run& run, const check::CheckNameLists& names) {
  const RefusalNote* refusals = run.compile.standing_refusals;
  const uint64_t refusal_count = run.compile.standing_refusal_count;
  auto* used = static_cast<uint8_t*>(a.alloc(refusal_count ? refusal_count : 1, 0));
  if (used == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < refusal_count; ++i) used[i] = 0;
  const InsertionMap none{};
  for (uint32_t i = 0; i < program.files.count; ++i) {
    const SourceNode& root = program.files[i].root;
    const std::string_view path = program.paths[i];
    const bool has_text = !program.read_texts[i].empty();
    const InsertionMap& map = has_text ? program.positions[i] : none;
    const uint64_t before = run.findings.count;
    if (run.reported.reported[i]) {
      if (has_text) VESK_TRY(check::check_unit(a, root, path, run.findings, run.checker, names, map));
      VESK_TRY(gather_refusal_findings(a, run.findings, root, path, map, refusals, refusal_count, used));
      for (uint64_t k = before; k < run.findings.count; ++k) {
        const Finding& finding = run.findings.items[k];
        must_hold(finding.file == path && finding.line != 0 && finding.column != 0);
      }
      continue;
    }
    FindingsList scratch = make_findings_list(a);
    ErrorCode e = gather_refusal_findings(a, scratch, root, path, map, refusals, refusal_count, used);
    release_findings_list(scratch, a);
    VESK_TRY(e);
  }
  VESK_TRY(raise_unclaimed_refusals(a, run.findings, program.paths[0], refusals, refusal_count, used));
  for (uint64_t i = 0; i < refusal_count; ++i) must_hold(used[i] == 1);
  return ErrorCode::Ok;
}

// The facts document, with the checks that did not run, into memory; it
// must parse whenever it was written whole.
ErrorCode write_facts(AllocatorRef a, const LoadedProgram& program, const Run& run, bool listeners_given) {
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
  if (!listeners_given) entries[count++] = NotCheckedEntry{kListenerRule, 1, "no listening native named"};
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
  test::SinkWriter out;
  ErrorCode e = write_check_facts(a, out.writer, input);
  const std::string document = out.text();
  if (e == ErrorCode::Ok) must_hold(nlohmann::json::accept(document));
  return e;
}

// The plain report, into memory.
ErrorCode write_text(const LoadedProgram& program, const Run& run, bool listeners_given) {
  CheckTextContext text;
  text.advise = run.advise;
  text.file_count = program.files.count;
  text.outside_count = run.reported.outside_count;
  text.closed = run.closed;
  text.names_checkable = run.index.names_closed;
  text.uninitialized_checkable = run.index.variables_closed;
  text.names_reason = run.index.names_reason;
  text.uninitialized_reason = run.index.variables_reason;
  text.compile_stopped = run.compile_stopped;
  text.listener_names_given = listeners_given;
  test::SinkWriter out;
  ErrorCode e = write_check_text_report(out.writer, run.findings, text);
  must_hold(e == ErrorCode::Ok && !out.text().empty());
  return e;
}

ErrorCode check_program(AllocatorRef a, TSParser* parser, std::string_view main_path, LoadedProgram& program,
                        Run& run, const check::CheckNameLists& names) {
  VESK_TRY(load_program(a, parser, main_path, program, true, nullptr, 0));
  if (program.files.count == 0) return ErrorCode::Ok;  // no tree: the run road refuses the program
  const LoadedFile* files = program.files.items;
  const std::string_view* paths = program.paths.items;
  const uint32_t count = program.files.count;

  VESK_TRY(check::build_closed_index(a, files, count, program.unread_files, run.closed, run.index));
  if (run.closed) VESK_TRY(check::build_signature_table(run.index, a, files, count, paths));
  run.checker = check::make_checker_context(run.index);
  List<check::DuplicateDefinition> duplicates;
  VESK_TRY(check::collect_duplicate_definitions(a, files, count, paths, duplicates));
  run.checker.duplicate_definitions = duplicates.items;
  run.checker.duplicate_definition_count = duplicates.count;

  const SourceNode* roots = nullptr;
  VESK_TRY(fill_unit_files(a, program, &roots));
  ErrorCode compiled = compile_for_check(run.compile, a, roots, count);
  if (compiled == ErrorCode::OutOfMemory) return compiled;
  if (compiled != ErrorCode::Ok) {
    // The facts end the command here; the plain report notes the stop.
    run.compile = CheckCompile{};
    run.compile_stopped = true;
  }

  VESK_TRY(decide_reported_files(a, main_path, paths, count, 0, false, &run.reported));
  run.findings = make_findings_list(a);
  VESK_TRY(gather_findings(a, program, run, names));
  if (!run.compile_stopped) VESK_TRY(write_facts(a, program, run, names.listener_count != 0));
  return write_text(program, run, names.listener_count != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  install_vantra_front_end();
  char folder[] = "/tmp/vesk-check-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  main_folder = folder;
  std::atexit([] { rmdir(main_folder.c_str()); });
  // Loads look in the executable's folder and the forge home too: neither
  // may hold anything.
  set_exe_folder_for_testing(main_folder);
  unsetenv("VESK_HOME");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_zuze());
    return made;
  }();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A load statement may still name a file by its full path; none is read
  // from the system's special folders, where a read may never end.
  for (std::string_view special : {"/dev", "/proc", "/sys"}) {
    if (text.find(special) != std::string_view::npos) return 0;
  }
  const uint8_t options = data[0];
  const std::string main_path = main_folder + ((options & 1) ? "/main.vesk" : "/main.zuze");
  Run run;
  run.closed = (options >> 1) & 1;
  run.advise = (options >> 2) & 1;
  const std::string_view listeners[] = {"Serve"};
  const std::string_view validators[] = {"Clean", "check_text"};
  const check::CheckNameLists names{listeners, uint64_t((options >> 3) & 1), validators,
                                    uint64_t((options >> 4) & 1) * 2};
  heap.count = 0;
  // Half of the inputs have an allocation fail, somewhere along a run that
  // makes about one allocation for every three bytes of text.
  const uint64_t spread = uint64_t(options >> 5) & 3;
  heap.fail_at = (options >> 7) ? 1 + (size * 7919 + spread * 104729) % (size / 2 + 16) : 0;

  LoadedProgram program;
  program.main_text = text;
  program.main_text_present = 1;
  AllocatorRef a{nullptr, &kHooks};
  ErrorCode e = check_program(a, parser, main_path, program, run, names);
  must_hold(acceptable(e));

  unit_file_table() = UnitFileTable{};
  release_loaded_trees(program);
  for (void* p : heap.blocks) std::free(p);
  heap.blocks.clear();
  return 0;
}
