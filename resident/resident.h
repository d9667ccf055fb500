// Resident programs: one program stays in memory while files are admitted
// into it, one after the other, each compiled on top of what the program
// already holds and merged into the tables the machine reads.
//
// An admission runs through three stages. `admit_unit` loads the file and
// compiles it against the live compiler records of the resident program (a
// copy of the resident builder's record that shares its arrays, so every
// earlier index stays valid), tests the admission rules in their fixed
// order and either refuses (the program is put back exactly as it was) or
// leaves a linked unit. `install_admission` then merges the unit into the
// machine's tables: it prepares every new table first and swaps them in only
// when all of it could be had, so an install either completes or leaves the
// program untouched and refuses. Last it records the admission, prints the
// admitted line and runs the unit's top level.
//
// The trade-off chosen: nothing is renumbered; each table grows by the part
// past the program's length. The class tables (dispatch, method entries,
// attribute slots) are taken whole from the unit's link, which lays them out
// over every class of the program.
//
// `vesk resident a.vesk b.vesk` (driver/resident_command.cpp) drives it
// through `admit_file`; a running program reaches it through the admission
// hook (resident/admission_hooks.cpp, called by the admission builtins of
// vm/admission_builtins.cpp). Everything runs on the main thread except
// `admit_unit` of a background admission, which the resident worker runs
// (resident/background.cpp); the two meet only through the two OneShotEvent
// words.
//
// `release_last_admission` undoes the newest releasable install: each
// AdmissionEntry keeps the lengths to cut back to and its own copies of the
// builder records saved at its marks.
//
// With VESK_RESIDENT_CHECK set the program checks itself after every
// install, refusal and release (resident/self_check.cpp): a failed check is a
// defect of vesk and ends the process with status 2.
//
// `compact_program` moves the resident builder into a fresh arena (the arena
// only grows) when it has outgrown its threshold, and carries the entries'
// saved records over with it.
//
// An app is code text admitted under an app name: its plain functions and
// classes are named "<app>::<name>", and each name it exports is reached by
// other code as "<app>.<name>" (the admitted names, bound again by every
// install to the newest version of what they stand for).
//
// Built on these records but not here yet: the replacement of classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "front/load_program.h"
#include "platform/arena.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

struct VmState;

// Where an admission was asked for. The `resident` command passes base 0,
// depth 0, handler depth 1, index 0 and from_program 0.
struct InstallContext {
  uint32_t base = 0;           // register base of the calling frame
  uint32_t depth = 0;          // active call frames
  uint32_t handler_depth = 1;  // catch handlers open at the call
  uint32_t index = 0;          // instruction index of the calling instruction
  uint8_t from_program = 0;    // asked for by running code (quiet; no admitted line)
};

// An event word: 0 not set, 1 not set and someone waits, 2 set.
struct OneShotEvent {
  std::atomic<uint32_t> word{0};
  void set();
  void reset();
  // Waits until the word is 2.
  void wait();
  // Waits at most `nanoseconds` for the word to be 2; whether it is.
  bool wait_for(uint64_t nanoseconds);
  bool is_set() const { return word.load(std::memory_order_acquire) == 2; }
};

// What `roll_back_program` needs to put the resident builder back: its
// counts before the admission and copies of the records a compile may change
// in place. Copies live in the admission's first arena.
struct ProgramMarks {
  uint64_t instructions = 0;
  uint64_t call_patches = 0;
  uint64_t names = 0;
  uint64_t globals = 0;
  uint64_t constants = 0;
  uint64_t functions = 0;
  uint64_t classes = 0;
  const FunctionRecord* saved_functions = nullptr;  // `functions` records
  const ClassRecord* saved_classes = nullptr;       // `classes` records
  const uint16_t* saved_native_names = nullptr;     // the builder's nchk name list
  uint64_t native_name_count = 0;
  uint64_t admission_marked = 0;
  uint64_t library_sources = 0;
  uint64_t unknown_classes_newed = 0;
  uint64_t maybe_names = 0;
  TextMap saved_maybe_functions;  // a copy of the map (it holds flags, not indices)
  // The scalars of the builder's record, restored as they were.
  uint64_t own_failures = 0;
  uint64_t dispatch_poisoned = 0;
  uint32_t unusable_count = 0;
  uint32_t pass_epoch = 0;
  // Counters a compile moves on that the program's serialisation holds.
  uint32_t statements_compiled = 0;
  uint32_t statements_refused = 0;
  uint32_t functions_shared = 0;
  uint32_t registers_saved = 0;
  uint32_t classify_rounds = 0;
  uint8_t dynamic_calls = 0;
  uint8_t text_calls_seen = 0;
  // The layout refusal the program's compile carried (its flag is part of
  // the serialisation); an admission's refused file leaves it as it was.
  PendingFileRefusal pending_file_refusal;
};

// One file of an installed admission, as the program records it.
struct SourceRecord {
  std::string_view path;  // owned copy (run-time allocator)
  uint64_t size = 0;
  uint64_t hash = 0;
};

// The program's serialisation taken under VESK_RESIDENT_CHECK (run-time
// memory), compared byte for byte after a refusal or a release.
struct SavedImage {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
};

// One installed admission that can still be released: its name, the
// lengths the program's tables had before it and the builder's marks (with
// copies of the records saved at them, owned by the entry).
struct AdmissionEntry {
  std::string_view name;  // owned copy (run-time allocator)
  ProgramMarks marks;     // the builder's marks (without the saved copies)
  uint64_t code_length = 0;      // instructions of the program before it
  uint64_t constant_count = 0;   // constants
  uint64_t function_count = 0;   // functions
  uint64_t file_name_count = 0;  // the machine's file names
  uint64_t source_count = 0;     // source entries (and folded paths, recorded names)
  uint64_t global_slots = 0;     // the machine's global slots
  uint64_t name_count = 0;       // names (and the per-name tables)
  uint64_t local_count = 0;      // locals of all functions
  uint32_t top_function = 0;     // the machine's top-level function
  uint8_t kind_named = 0;  // 1: code text was admitted (the name is a plain name)
  SavedImage saved_image;  // the program before it (VESK_RESIDENT_CHECK only)
  // Where the program's arena stood before it (valid while the arena has
  // not been compacted since): a release gives back what came after.
  ArenaMark arena_mark;
  uint64_t arena_compactions = 0;
  uint8_t has_arena_mark = 0;
};

// The twelve phase slots, in the order the phases line prints them.
enum AdmissionPhase : uint8_t {
  kPhaseRestore, kPhaseLoad, kPhaseCompile, kPhaseCollect, kPhaseResolve, kPhaseFront, kPhaseFinish,
  kPhaseStage, kPhaseWait, kPhaseInstall, kPhaseSave, kPhaseRun, kPhaseCount
};

struct StagedUnit;  // resident/staging.cpp

// A name by which running code reaches what an app exports: the dotted name
// "app.name" (its name id) stands for the function or class "app::name".
struct AdmittedName {
  std::string_view text;  // "app::name"
  uint32_t name_id = 0;   // of "app.name"
  uint8_t is_class = 0;
};

// One admission, from `create_admission` to `destroy_admission`.
struct Admission {
  std::string_view name;             // path of the file, or the name of code text
  ArenaMark arena_mark;              // the program's arena before it (see AdmissionEntry)
  uint64_t arena_compactions = 0;
  uint8_t has_arena_mark = 0;
  std::string_view code;             // the code text (empty for a file)
  uint8_t has_code = 0;
  uint8_t replace = 0;               // may redefine what the program holds
  uint8_t from_program = 0;          // asked for by running code
  uint8_t background = 0;            // compiled on the resident worker; name and code are owned copies
  uint8_t compiled = 0;              // the unit is linked into the live records: install or roll back
  uint8_t published_before = 0;      // the machine's dispatch table was not empty at creation
  ErrorCode error = ErrorCode::Ok;
  Arena arenas[2];                   // compile workspace, freed whole by destroy_admission
  uint64_t whole_start = 0;          // counter reading at creation
  uint64_t lap_mark = 0;             // the lap timer's last reading
  uint64_t phase_times[kPhaseCount] = {};
  ProgramBuilder* unit_builder = nullptr;  // the admission's copy of the resident record
  ProgramMarks marks;
  CompiledProgram linked;
  LoadedProgram* loaded = nullptr;   // the unit's files (texts in the resident arena)
  uint64_t first_function = 0;       // the program's function count when the compile began
  uint64_t first_class = 0;          // its class count
  uint64_t first_file = 0;           // the program's file count (the unit's first file index)
  std::string_view finished_answer;  // set on refusal: the answer text
  StagedUnit* staged = nullptr;      // what staging copied for the install
  SavedImage saved_image;            // the program before it (VESK_RESIDENT_CHECK only)
  // An app: its name (empty for anything else) and the names it exports;
  // a background admission owns copies of them.
  std::string_view app_name;
  const std::string_view* exports = nullptr;
  uint64_t export_count = 0;
  // The export table the front end builds (texts in the resident arena).
  AdmittedName* export_table = nullptr;
  uint64_t export_table_count = 0;
};

// The process-wide resident program.
struct ResidentState {
  VmState* vm = nullptr;
  TSParser* parser = nullptr;
  uint8_t has_admitted = 0;
  Arena* program_arena = nullptr;       // holds the resident builder and everything it owns
  ProgramBuilder* builder = nullptr;
  // Per file of the program: its folded real path, its record, its display name.
  List<std::string_view> file_paths;
  List<SourceRecord> source_entries;
  List<std::string_view> recorded_names;
  List<AdmissionEntry> entries;         // releasable admissions, newest last
  std::string_view unreleasable_reason; // why nothing admitted so far can be released
  uint64_t instruction_count = 0;
  uint64_t constant_count = 0;
  uint64_t function_count = 0;
  uint64_t admitted_count = 0;
  uint64_t refused_count = 0;
  uint64_t released_count = 0;
  uint64_t stopped_count = 0;
  uint64_t code_count = 0;              // installed admissions of code text (apps too)
  uint64_t app_count = 0;
  uint64_t compaction_count = 0;
  // Arena bytes in use above which the program is compacted.
  uint64_t compaction_threshold = uint64_t(16) << 20;
  uint8_t replaced_any = 0;
  // The background worker meets the main thread here (resident/background.cpp).
  Admission* pending = nullptr;
  OneShotEvent state_word;
  OneShotEvent request_word;
  uint8_t cleanup_posted = 0;           // a clean-up job went to the worker and nobody waited for it yet
  uint8_t compaction_due = 0;           // the clean-up job compacts too
  List<TSTree*> doomed_trees;           // trees of background admissions the worker deletes
  uint8_t worker_started = 0;
  // The app the admission hook is admitting (empty otherwise) and its
  // exports; create_admission takes them over.
  std::string_view app_name;
  const std::string_view* export_names = nullptr;
  uint64_t export_count = 0;
  // The workspace arenas of the last admission made on the main thread,
  // emptied and kept for the next one (create_admission takes them).
  Arena spare_arenas[2] = {};
  uint8_t has_spare_arenas = 0;
  char answer_message[640] = {};        // refusal and error answers
  char busy_message[640] = {};          // answers of a failed or refused start
};

ResidentState& resident_state();

// Frees the resident program and every table it owns (the VmState is the
// caller's, destroyed before this).
void end_resident_program();

// `from_program` of create_admission with this bit: a background admission.
inline constexpr uint8_t kAdmissionBackground = 2;

// Makes an admission of a file (no code) or of code text under `name`.
// Foreground admissions refer to the caller's texts; a background one
// (`from_program` 1 | kAdmissionBackground) takes copies. OutOfMemory when the
// record cannot be made.
ErrorCode create_admission(std::string_view name, const std::string_view* code, uint8_t replace,
                           uint8_t from_program, Admission** out);
// Frees the admission and what it still owns (trees, arenas, staged copies);
// nothing the resident program took over.
void destroy_admission(Admission* admission);

// Loads and compiles the admission against the resident program. 0 with the
// admission compiled (install it) or refused (`finished_answer` set, the
// program as before); else an error code, with the program as before.
ErrorCode admit_unit(Admission& admission);

// Merges a compiled admission into the running program, records it, prints
// the admitted line and runs its top level. On an error the program is as it
// was before the admission and the admission counts as refused.
ErrorCode install_admission(Admission& admission, const InstallContext& context);

// One admission at once: create, compile, install. The answer is empty on
// success or the refusal text; an error code is a failure of the system.
ErrorCode admit_file(std::string_view name, const std::string_view* code, uint8_t replace,
                     const InstallContext& context, std::string_view* answer);

// Releases the last installed admission when `name` names it: none when
// released, else the refusal text (valid until the next answer). The
// program is then as it was before that admission; a text constant of it
// that older data still holds stays alive with its holders. "oom" stops the
// process when a table cannot be cut (a release is never half done).
std::string_view release_last_admission(std::string_view name, const InstallContext& context);

// --- Compaction and the clean-up job --------------------------------------

// The floor of the compaction threshold: 16 MiB.
inline constexpr uint64_t kCompactionFloor = uint64_t(16) << 20;

// Rebuilds the resident builder in a fresh arena through the prefix
// serialisation and frees the old arena whole; the entries' saved records
// move along. OutOfMemory leaves the program in its old arena. A program
// that does not read back ends the process with exit code 2.
ErrorCode compact_program(ResidentState& state);

// Whether a compaction is due now: VESK_RESIDENT_BLOB set, or the arena
// past its threshold.
bool compaction_wanted(const ResidentState& state);

// Waits for a clean-up job handed to the worker, if any, and acknowledges it.
void wait_for_cleanup(ResidentState& state);

// --- Admissions asked for by the running program -------------------------

// The VmState's admission hook: `request` is an AdmissionRequest; its answer
// is left in it (empty for success), in one of the 640-byte buffers above.
void admission_hook(VmState& vm, void* request);
// The VmState's wait hook: 0 no background admission pending, 1 pending
// and still compiling, 2 pending and compiled. A negative time-out waits
// without limit, 0 only looks.
int wait_for_admission(VmState& vm, int64_t timeout_ms);
// Hands an admission to the resident worker (made on first use): empty, or
// the answer text.
std::string_view start_background_admission(std::string_view name, const std::string_view* code, uint8_t replace);
// "Error : not admitted: <name>: <reason>" in `buffer` (640 bytes), or
// "Error : not admitted" when it does not fit.
std::string_view format_not_admitted(char* buffer, std::string_view name, std::string_view reason);
// "Error : not admitted: <name>: an export is a name (a string)" in `buffer`
// (640 bytes), or "Error : not admitted" when it does not fit.
std::string_view format_export_refusal(char* buffer, std::string_view name);
// The end of a resident run: a background admission still pending is
// reported ("... never finished"), counted as refused and rolled back once
// the worker is done with it.
void finish_pending_admission(ResidentState& state);

// --- The refusal report and the roll-back ---------------------------------

// Prints the refusal report (unless `quiet`), counts the refusal and builds
// the answer "Error : not admitted: <name>: <reason>..." in the 640-byte
// answer buffer. `unit` (or null) gives the statements the compile refused,
// `files` (or null) the unit's files, whose display names the report shows.
std::string_view report_refusal(ResidentState& state, bool quiet, std::string_view name, std::string_view reason,
                                const ProgramBuilder* unit, const LoadedProgram* files);

// Puts the builder record back to its marks: names, constants, functions,
// classes and globals past them are cut, index entries pointing past them
// removed, the records saved at the marks copied back.
void roll_back_program(ProgramBuilder& b, const ProgramMarks& marks);

// Rolls the admission's record back and makes it the resident record again
// (its table headers are the valid ones); returns `answer`.
std::string_view restore_after_refusal(ResidentState& state, Admission& admission, std::string_view answer);

// Takes the marks of the resident builder (copies in `a`). OutOfMemory.
ErrorCode take_program_marks(const ProgramBuilder& b, AllocatorRef a, ProgramMarks* out);

// --- Name lookup in the resident program ----------------------------------

// The function a plain name calls (ASCII case ignored, the first definition
// wins, methods never found), or kNoIndex.
uint32_t lookup_program_function(ProgramBuilder& b, std::string_view name);

// For a qualified name "C::m" (not internal, at least 2 bytes), the name id
// of its last part lower-cased when that was interned before `id`; else
// 0xFFFFFFFF.
uint32_t split_method_name(const ProgramBuilder& b, const std::string_view* names, uint32_t id);

// Binds each admitted name again: a function name in `name_fn` to the newest
// version of the function, a class name in `name_cls` to its class. Names
// not found and ids beyond the tables leave the entries as they are.
void resolve_admitted_names(const AdmittedName* names, uint64_t count, ProgramBuilder& b, int32_t* name_fn,
                            uint64_t fn_length, int32_t* name_cls, uint64_t cls_length);

// The function a record answers to now: its replacement chain followed.
uint32_t newest_version(const ProgramBuilder& b, uint32_t index);

// "refused" and "admitted" lines go to the program's standard output buffer.
// The program's global count as the summary prints it: global slots less one.
uint64_t resident_global_count(const ResidentState& state);
// "<F> function(s), <I> instruction(s), <G> global(s)" and a line end: the
// program's size as the admitted, refused, released and summary lines end.
void write_program_size(Writer& w, const ResidentState& state);

}  // namespace vesk
