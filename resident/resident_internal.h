// What the files of the resident subsystem share among themselves: the
// run-time tables the resident program owns, the lap timer, the refusal
// rules and the stages of an install.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/allocator.h"
#include "resident/resident.h"
#include "vm/opcodes.h"
#include "vm/vm_state.h"

namespace vesk {

// A growable array from the run-time allocator. Growing moves the items to a
// new block and frees the old one; it fails without changing the list.
template <typename T>
struct RunList {
  T* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;

  bool reserve(uint64_t want) {
    if (want <= capacity) return true;
    uint64_t cap = capacity ? capacity * 2 : 64;
    while (cap < want) cap *= 2;
    if (cap > (uint64_t(1) << 40) / sizeof(T)) return false;
    auto* block = static_cast<T*>(runtime_allocator().alloc(cap * sizeof(T), 4));
    if (block == nullptr) return false;
    if (length != 0) std::memcpy(static_cast<void*>(block), data, length * sizeof(T));
    if (data != nullptr) runtime_allocator().free(data, capacity * sizeof(T), 4);
    data = block;
    capacity = cap;
    return true;
  }
  // Appends within the capacity reserved before.
  void append(const T& item) { data[length++] = item; }
  Slice<T> view() const { return Slice<T>{data, length}; }
};

// The tables of the resident program that the machine reads, owned here and
// mirrored into the VmState's views after every change.
struct ResidentTables {
  RunList<uint32_t> fn_of;
  RunList<uint32_t> rows;
  RunList<uint16_t> files;
  RunList<std::string_view> names;
  RunList<std::string_view> global_names;
  RunList<uint32_t> fn_entry;
  RunList<uint8_t> fn_frame;
  RunList<uint32_t> fn_local_from;
  RunList<std::string_view> local_names;
  RunList<uint8_t> local_regs;
  RunList<uint8_t> local_boxed;
  RunList<std::string_view> fn_names;
  RunList<uint8_t> fn_method;
  RunList<uint8_t> fn_nparams;
  RunList<int32_t> name_fn;
  RunList<int32_t> name_cls;
  RunList<uint32_t> name_up;
  RunList<std::string_view> file_names;
  RunList<AdmittedName> admitted_names;  // names exported by admitted apps (texts owned)
  // The published class tables (whole, from the latest link), owned here.
  Slice<uint32_t> dispatch;
  Slice<DispatchEntry> method_entries;
  Slice<uint32_t> class_slots;
  Slice<uint32_t> attr_from;
  Slice<AttributeRow> attr_ent;
  Slice<uint32_t> class_konst;
  Slice<uint16_t> class_parent;
  Slice<uint32_t> class_attrs_fn;
  Slice<uint16_t> fn_owner;
  Slice<uint32_t> getter;
  Slice<uint32_t> setter;
  uint32_t dispatch_width = 0;
};

ResidentTables& resident_tables();

// --- The r24 site index ------------------------------------------------------

// Where the program's code reads a name late (`r24` with a name id, never one
// with a negative operand): per name id, the instruction indices of those
// sites in ascending order. Kept in step with the code by install and
// release; the new-global rule reads a name's sites from here.
struct R24Index {
  RunList<RunList<uint32_t>> by_name;
};
R24Index& r24_index();

// The sites of one name id (empty when it has none).
Slice<uint32_t> r24_sites_of(uint32_t name_id);
// Install: the sites of the new code [from, to) of `code`. Prepare makes room
// (OutOfMemory changes nothing the index reports); commit cannot fail.
struct InstallPlan;
ErrorCode prepare_r24_sites(const uint64_t* code, uint64_t from, uint64_t to, InstallPlan& plan);
void commit_r24_sites(InstallPlan& plan);
// Release: drops the sites of code [from, to) (the newest of their names)
// and the lists of name ids at or past `names`.
void drop_r24_sites(const Instruction* code, uint64_t from, uint64_t to, uint64_t names);
void free_r24_index();

// --- Self-checks (VESK_RESIDENT_CHECK) -------------------------------------

// Whether the checks run: the variable is present at all (read once).
bool resident_check_enabled();
// Tests: turns the checks on or off for the rest of the process.
void set_resident_check_for_testing(bool on);

// The messages of a failed check; each ends the process with status 2
// (the program's buffered output flushed first).
[[noreturn]] void report_vm_mismatch(std::string_view table);
[[noreturn]] void report_refused_changed(uint64_t before, uint64_t after);
[[noreturn]] void report_release_changed(uint64_t before, uint64_t after);
[[noreturn]] void report_release_tables();
[[noreturn]] void report_r24_index_name(uint64_t index, uint64_t count);
[[noreturn]] void report_r24_index_count(uint64_t listed, uint64_t held);

// Whether the r24 index lists exactly the r24 sites of the machine's code:
// the number of sites, or the process ends.
uint64_t check_r24_sites(const ResidentState& state);

// The program's serialisation (builder, source records, recorded names),
// owned by the run-time allocator. OutOfMemory leaves `out` empty.
ErrorCode try_save_program_image(const ResidentState& state, SavedImage* out);
// The same for the checks after a refusal or a release, which cannot fail
// half way: out of memory stops the process with the run time's "oom",
// any other failure with "resident: the program could not be saved".
SavedImage save_program_image(const ResidentState& state);
void free_saved_image(SavedImage& image);

// After an install's merge: every table the machine reads against what a
// whole build of the same program gives. Returns only when they agree.
void check_installed_tables(ResidentState& state, Admission& admission);
// After a refusal's roll-back: the program serialises to the saved bytes.
void check_refusal_restored(const ResidentState& state, const SavedImage& before);
// After a release: the program serialises as before the admission, and the
// machine's tables agree with it.
void check_release_restored(const ResidentState& state, const SavedImage& before);

// Monotonic nanoseconds.
uint64_t resident_now();
// Stores the time since the last lap into the phase slot and starts a new lap.
void lap(Admission& admission, AdmissionPhase phase);

// A copy of `text` from the run-time allocator; false when memory runs out.
bool copy_run_text(std::string_view text, std::string_view* out);
void free_run_text(std::string_view text);

// ASCII lower-casing into `buffer` (at least text.size() bytes).
std::string_view lower_into(char* buffer, std::string_view text);

// The last part of a path (after the last '/' or '\', or a drive colon),
// trailing separators ignored; for the made-up names of code admissions
// ("admitcode:<n>:<name>") the given name.
std::string_view display_file_name(std::string_view path);

// A copy of `map` from `a` (the keys stay where they are); "oom" when the
// copy cannot be had.
TextMap copy_map(AllocatorRef a, const TextMap& map);

// The entry of a releasable admission keeps its own copies of the records
// saved at its marks (run-time memory; the map copy in the program's arena).
// OutOfMemory leaves `out` without copies.
ErrorCode keep_entry_marks(ResidentState& state, const ProgramMarks& from, ProgramMarks* out);
// Frees an entry's name and its saved copies.
void free_admission_entry(AdmissionEntry& entry);

// --- Refusal rules ---------------------------------------------------------

// The reason of a refusal and whether it goes to the report with the unit's
// refused statements.
struct Refusal {
  std::string_view reason;  // empty: admitted
  uint8_t with_unit = 0;
};

// The load checks: the unit's files against the files the program holds.
Refusal check_loaded_files(const LoadedProgram& loaded);

// Pairs of (old function, replacing function) found while the name rules
// run; applied only once every rule has passed.
struct ReplacementPairs {
  List<uint64_t> pairs;  // old index | new index << 32
};

// The name checks after the unit's front half compiled (duplicate functions
// and classes, replacements, classes an earlier one named as its parent).
// An error is a compile error (the caller turns it into a refusal).
ErrorCode check_unit_names(ProgramBuilder& unit, const Admission& admission, ReplacementPairs& pairs,
                           Refusal* out);

// After the bodies compiled: statements refused, new globals that change an
// admitted function.
ErrorCode check_unit_bodies(ProgramBuilder& unit, const Admission& admission, Refusal* out);

// Hangs each pair at the end of its old function's replacement chain.
void apply_replacement_pairs(ProgramBuilder& unit, const ReplacementPairs& pairs);

// Apps (reason 18): each export must name a function or class of the app;
// the export table is built in the same pass.
ErrorCode check_unit_exports(ProgramBuilder& unit, Admission& admission, AllocatorRef program, Refusal* out);

// The first class of the name (ASCII case ignored), or null.
const ClassRecord* find_class_named(const ProgramBuilder& b, std::string_view name);

// The thread's 512-byte buffer in which reasons are worded.
char* reason_buffer();
constexpr uint64_t kReasonBufferSize = 512;

// --- Replacement rules -----------------------------------------------------

// Adds (old, new) unless a pair for that old function is there already;
// false when memory runs out.
bool add_replacement_pair(ReplacementPairs& pairs, AllocatorRef a, uint32_t old_index, uint32_t new_index);

// A text worded into the reason buffer (valid until the next wording on the
// thread); `fits` is false when the whole would pass 512 bytes.
struct WordedReason {
  std::string_view text;
  bool fits = false;
};
WordedReason word_pieces(std::initializer_list<std::string_view> pieces);
WordedReason word_function_params_change(std::string_view function, uint64_t old_count, uint64_t new_count,
                                         uint64_t calls);
WordedReason word_method_params_change(std::string_view cls, std::string_view method, uint64_t old_count,
                                       uint64_t new_count, uint64_t calls);
WordedReason word_layout_change(std::string_view cls, uint64_t old_count, std::string_view old_parent,
                                uint64_t new_count, std::string_view new_parent);
WordedReason word_new_code_change(std::string_view cls, bool runs, bool ran);
WordedReason word_added_init(std::string_view cls);
WordedReason word_attribute_not_declared_once(std::string_view cls, std::string_view attribute);
WordedReason word_attribute_runs_code(std::string_view cls, std::string_view attribute, std::string_view value);

// A method's parameters without the receiver "this" it is given.
uint64_t count_params_without_this(const FunctionRecord& f);
// Whether one of the methods, or a method of a class up the parent chain
// from `parent`, is named init (ASCII case ignored).
bool has_init_in_line(const ProgramBuilder& b, Optional<uint16_t> parent, const uint32_t* methods, uint64_t count);
// The first class whose name matches (ASCII case ignored), or null.
const ClassRecord* find_class_named(const ClassRecord* classes, uint64_t count, std::string_view name);
// Whether the node is, or holds at any depth, an identifier of that name.
bool mentions_identifier(const SourceNode& node, std::string_view name);
// The start a value node stands for without running code; `*constant` is
// false when it would run code. Lists are made with `a`.
Err evaluate_constant_start(ProgramBuilder& b, AllocatorRef a, const SourceNode& node, ConstantStart* out,
                            bool* constant);
// The attributes a replaced class gains after its `old_count` ones: each is
// declared once in the class region with a constant start (appended to the
// builder's attribute starts), else `*reason` says why not.
Err check_added_attributes(ProgramBuilder& b, AllocatorRef a, const ClassRecord& cls, uint64_t old_count,
                           uint16_t class_index, std::string_view* reason);
// The replaced classes against what they replace (layout, gained
// attributes, code at new, init, method parameter counts), class by class;
// pairs for the methods and the code at new they replace.
ErrorCode check_replaced_classes(ProgramBuilder& unit, const Admission& admission, ReplacementPairs& pairs,
                                 Refusal* out);

// --- Staging and install ---------------------------------------------------

// Copies of what the install takes over, made right after the link. Best
// effort: a piece that could not be made stays empty.
// A staged table: an exact block of run-time memory (at least one item,
// 8-byte aligned), as the install's own tables are, so that the install can
// adopt it as it is.
template <typename T>
struct StagedTable {
  T* data = nullptr;
  uint64_t length = 0;
  bool make(uint64_t n) {
    discard();
    data = static_cast<T*>(runtime_allocator().alloc((n ? n : 1) * sizeof(T), 3));
    if (data == nullptr) return false;
    std::memset(static_cast<void*>(data), 0, (n ? n : 1) * sizeof(T));
    length = n;
    return true;
  }
  void discard() {
    if (data != nullptr) runtime_allocator().free(data, (length ? length : 1) * sizeof(T), 3);
    data = nullptr;
    length = 0;
  }
};

struct StagedUnit {
  List<SourceRecord> sources;           // per unit file (owned path copies)
  List<std::string_view> folded_paths;  // per unit file (owned)
  List<std::string_view> display_names; // per unit file (owned)
  uint8_t files_staged = 0;
  // The unit's additions past the published lengths (`*_from`): constants
  // (static copies, texts included), names with their lower-case copies
  // (empty past 250 bytes) and name-up ids, global names, function names
  // with their lower-case copies (empty for methods and past 250 bytes).
  // Each table owns its texts.
  Value* constants = nullptr;
  uint64_t constant_count = 0;
  uint64_t constant_from = 0;
  StagedTable<std::string_view> names;
  StagedTable<std::string_view> lower_names;
  StagedTable<uint32_t> name_up;
  uint64_t names_from = 0;
  uint8_t names_staged = 0;
  StagedTable<std::string_view> global_names;
  uint64_t globals_from = 0;
  uint8_t globals_staged = 0;
  StagedTable<std::string_view> fn_names;
  StagedTable<std::string_view> lower_fn_names;
  uint64_t functions_from = 0;
  uint8_t functions_staged = 0;
  // Over tables published before the admission: the methods the unit
  // compiled for classes (replaced classes' new methods, then every method
  // of each new class), their records and their numbers (1-based, after the
  // published records; indexed by function less the first new function,
  // 0 for a function with no record).
  uint8_t incremental = 0;
  StagedTable<uint32_t> method_list;
  StagedTable<DispatchEntry> method_records;
  StagedTable<uint32_t> method_numbers;
  // Getter and setter name ids per name id, as long as the unit's names,
  // and the published getter table they were made against.
  StagedTable<uint32_t> getter;
  StagedTable<uint32_t> setter;
  const uint32_t* getter_published = nullptr;
  // Rows of `dispatch_width` cells for the published classes and the new
  // ones; only the rows of new classes whose whole ancestry is new are
  // written (one done flag per new class), the rest stay zero.
  StagedTable<uint32_t> dispatch;
  uint32_t dispatch_width = 0;
  StagedTable<uint8_t> dispatch_done;
  // At the first publish: run-time copies of the link's class tables.
  uint8_t first_publish = 0;
  StagedTable<uint32_t> first_dispatch;
  StagedTable<DispatchEntry> first_method_entries;
  StagedTable<uint32_t> first_class_slots;
  StagedTable<uint32_t> first_attr_from;
  StagedTable<AttributeRow> first_attr_ent;
  StagedTable<uint32_t> first_class_konst;
  StagedTable<uint16_t> first_class_parent;
  StagedTable<uint16_t> first_fn_owner;
};
// Copies what the install takes over into run-time memory and computes the
// class tables of the unit. OutOfMemory when a block cannot be had (the
// admission then fails: the caller rolls the program back).
ErrorCode stage_admission(ResidentState& state, Admission& admission);
void free_staged(StagedUnit* staged);

// Everything an install allocates before it changes anything; freed whole
// when a later allocation fails.
struct InstallPlan;

// The code, name and function stretch (the tables indexed by instruction,
// name id and function). Prepare allocates; commit writes and cannot fail.
ErrorCode prepare_code_tables(ResidentState& state, Admission& admission, InstallPlan& plan);
void commit_code_tables(ResidentState& state, Admission& admission, InstallPlan& plan);

// The class stretch: dispatch, method entries, attribute slots, owners,
// accessors, the class initialisers; and the file names.
ErrorCode prepare_class_tables(ResidentState& state, Admission& admission, InstallPlan& plan);
void commit_class_tables(ResidentState& state, Admission& admission, InstallPlan& plan);

// Frees what prepare made and commit did not take.
void discard_install_plan(InstallPlan& plan);
// Frees the rows of attribute starting values that commit did not take.
void discard_default_rows(InstallPlan& plan);
// Frees the published starting values of gained attributes (at the end).
void free_class_defaults();

// Sets every view of the VmState from the resident tables.
void sync_vm_views(ResidentState& state);

}  // namespace vesk
