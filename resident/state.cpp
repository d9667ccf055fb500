// The resident state, the admission record and the small services every
// stage shares (lap timer, text copies, display names).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <new>

#include <tree_sitter/api.h>

#include "platform/page_allocator.h"
#include "resident/resident_internal.h"
#include "vm/vm.h"
#include "vm/vm_state.h"

namespace vesk {

// Owns the two process-wide objects the resident program lives in, and carries an admission from
// its making to its end. create_admission builds the record, gives it two arenas and takes over
// the app waiting in the state; lap then charges elapsed time to its phases, and destroy_admission
// gives back what it owns. A foreground admission borrows its texts and may reuse a spare pair of
// arenas left in the state, while a background one has its own copies and its own arenas.
// keep_entry_marks copies program marks for an entry, and end_resident_program releases entries,
// tables and arenas together.
ResidentState& resident_state() {
  static ResidentState state;
  return state;
}

// Built at the first call and the same object ever after. end_resident_program empties its members
// but does not destroy it, so a reference to it stays valid.
ResidentTables& resident_tables() {
  static ResidentTables tables;
  return tables;
}

// The words are waited on and woken by address (futex): a set wakes every
// waiter, and a waiter rechecks the word after every wake.
namespace {

uint32_t* event_address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// The kernel sleeps only if the word still holds 1 when it looks, so a set between the caller's
// load and this call is not lost. It may also return early, for instance on a signal, which is why
// both callers loop. The limit is a span from now, and null means no limit.
void wait_while_one(std::atomic<uint32_t>& word, const timespec* limit) {
  syscall(SYS_futex, event_address(word), FUTEX_WAIT_PRIVATE, 1u, limit, nullptr, 0);
}

}  // namespace

void OneShotEvent::set() {
  // The word is 0 when idle, 1 once a waiter has announced itself and 2 when set. Only an old
  // value of 1 needs the system call; after 0 or 2 nobody is asleep.
  if (word.exchange(2, std::memory_order_acq_rel) == 1) {
    syscall(SYS_futex, event_address(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }
}

// A plain store that wakes nobody. It belongs at a moment with no waiter: a thread asleep on 1
// would sleep on, since a later set would find 0 and skip the wake.
void OneShotEvent::reset() { word.store(0, std::memory_order_release); }

void OneShotEvent::wait() {
  uint32_t expected = 0;
  // Announces the waiter by turning 0 into 1. If the event is already set, the exchange fails, the
  // word stays 2 and the loop below ends at once; if another waiter got here first, it is already
  // 1.
  word.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
  while (word.load(std::memory_order_acquire) == 1) wait_while_one(word, nullptr);
}

bool OneShotEvent::wait_for(uint64_t nanoseconds) {
  uint64_t start = resident_now();
  uint32_t expected = 0;
  word.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
  // The time left is worked out again on each turn, so early wakes cannot stretch the total. With
  // 1500000000 ns left, the limit becomes 1 second and 500000000 ns.
  while (word.load(std::memory_order_acquire) == 1) {
    uint64_t spent = resident_now() - start;
    if (spent >= nanoseconds) break;
    uint64_t left = nanoseconds - spent;
    timespec limit{time_t(left / 1000000000u), long(left % 1000000000u)};
    wait_while_one(word, &limit);
  }
  // Asks the event and not the clock, so a set that lands just as the time runs out still counts.
  // After a timeout the word stays 1, and the next set makes a wake call even if nobody waits.
  return is_set();
}

// A steady clock does not follow changes to the system time, so differences between two readings
// can be used as durations.
uint64_t resident_now() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Charges the time since the last mark to this phase and moves the mark. With the mark at 100 and
// a reading of 130, the phase gains 30; a reading of 90 adds 0 and leaves the mark at 100.
void lap(Admission& admission, AdmissionPhase phase) {
  uint64_t now = resident_now();
  // The mark keeps the highest reading seen: a phase is never negative.
  if (now < admission.lap_mark) now = admission.lap_mark;
  admission.phase_times[phase] += now - admission.lap_mark;
  admission.lap_mark = now;
}

// Empty text needs no memory and succeeds with an empty view. On failure *out is left as it was.
// The copy has no terminating zero, and its owner gives it back through free_run_text.
bool copy_run_text(std::string_view text, std::string_view* out) {
  if (text.empty()) {
    *out = std::string_view();
    return true;
  }
  auto* bytes = static_cast<char*>(runtime_allocator().alloc(text.size(), 0));
  if (bytes == nullptr) return false;
  std::memcpy(bytes, text.data(), text.size());
  *out = std::string_view(bytes, text.size());
  return true;
}

// The view's length is the size handed to the allocator, so pass the whole view that copy_run_text
// made, never a shortened part of it.
void free_run_text(std::string_view text) {
  if (!text.empty()) runtime_allocator().free(const_cast<char*>(text.data()), text.size(), 0);
}

// The buffer must hold text.size() bytes; no terminator is written, and the result is a view of
// that buffer.
std::string_view lower_into(char* buffer, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_lower(text[i]);
  return std::string_view(buffer, text.size());
}

// Returns a view into the caller's path, so it lives no longer than that text. Trailing separators
// go first: "src/app/" gives "app", and "/" gives an empty name.
std::string_view display_file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // Only a path without separators can still carry a drive here: "C:main" becomes "main".
  if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.remove_prefix(2);
  }
  for (std::string_view prefix : {std::string_view("admitcode:"), std::string_view("admitapp:")}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    // The part up to the second colon is dropped as well: "admitcode:7:main" has that colon at
    // index 11, so 12 characters go and "main" is left. Without a second colon the name stays
    // whole.
    size_t colon = name.find(':', prefix.size());
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    break;
  }
  return name;
}

// One slot is left out of the count, so a length of 5 gives 4. The test for 0 keeps the unsigned
// subtraction from wrapping.
uint64_t resident_global_count(const ResidentState& state) {
  if (state.vm == nullptr || state.vm->globals_length == 0) return 0;
  return state.vm->globals_length - 1;
}

void write_program_size(Writer& w, const ResidentState& state) {
  writer_write_u64(w, state.function_count);
  writer_write(w, " function(s), ");
  writer_write_u64(w, state.instruction_count);
  writer_write(w, " instruction(s), ");
  writer_write_u64(w, resident_global_count(state));
  writer_write(w, " global(s)\n");
}

namespace {

// A kept workspace buffer larger than this goes back at once.
constexpr uint64_t kSpareArenaLimit = uint64_t(1) << 20;

// The app the hook prepared: referred to as it is, or copied for a
// background admission (the worker reads it while the program runs on).
// The state lets go of it, so that an admission the app's own top level
// asks for is no app.
bool take_app(ResidentState& state, Admission& a) {
  if (state.app_name.empty()) return true;
  // Clears the app on every later return, success or failure, and only after the copies below have
  // read it.
  struct LetGo {
    ResidentState& s;
    ~LetGo() {
      s.app_name = std::string_view();
      s.export_names = nullptr;
      s.export_count = 0;
    }
  } let_go{state};
  if (!a.background) {
    a.app_name = state.app_name;
    a.exports = state.export_names;
    a.export_count = state.export_count;
    return true;
  }
  if (!copy_run_text(state.app_name, &a.app_name)) return false;
  if (state.export_count == 0) return true;
  auto* list = static_cast<std::string_view*>(
      runtime_allocator().alloc(state.export_count * sizeof(std::string_view), 3));
  if (list == nullptr) return false;
  // Every entry starts empty because destroy_admission frees all export_count of them. If the
  // second of three copies fails, the first is freed and the two empty ones are passed over.
  for (uint64_t i = 0; i < state.export_count; ++i) list[i] = std::string_view();
  a.exports = list;
  a.export_count = state.export_count;
  for (uint64_t i = 0; i < state.export_count; ++i) {
    if (!copy_run_text(state.export_names[i], &list[i])) return false;
  }
  return true;
}

}  // namespace

ErrorCode create_admission(std::string_view name, const std::string_view* code, uint8_t replace,
                           uint8_t from_program, Admission** out) {
  *out = nullptr;
  void* block = runtime_allocator().alloc(sizeof(Admission), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  auto* a = new (block) Admission();
  a->name = name;
  if (code != nullptr) {
    a->code = *code;
    a->has_code = 1;
  }
  if (from_program & kAdmissionBackground) {
    // The worker reads them while the program runs on: owned copies.
    a->background = 1;
    if (!copy_run_text(name, &a->name) || (code != nullptr && !copy_run_text(*code, &a->code))) {
      free_run_text(a->name);
      a->~Admission();
      runtime_allocator().free(block, sizeof(Admission), 4);
      return ErrorCode::OutOfMemory;
    }
    // Reduces the flags to a plain 1; from here on the background field alone tells the two kinds
    // apart.
    from_program = 1;
  }
  a->replace = replace;
  a->from_program = from_program;
  ResidentState& state = resident_state();
  // Taking the spare pair moves ownership, so the flag is cleared at once. A background admission
  // leaves the spares alone and maps its own.
  if (!a->background && state.has_spare_arenas) {
    a->arenas[0] = state.spare_arenas[0];
    a->arenas[1] = state.spare_arenas[1];
    state.has_spare_arenas = 0;
  } else {
    a->arenas[0] = make_arena(page_allocator());
    a->arenas[1] = make_arena(page_allocator());
  }
  // Must come after background is set, which decides between borrowing and copying, and after both
  // arenas exist, since destroy_admission handles them on failure.
  if (!take_app(resident_state(), *a)) {
    destroy_admission(a);
    return ErrorCode::OutOfMemory;
  }
  // The clock starts last, so the setup above is not charged to the first phase.
  a->whole_start = resident_now();
  a->lap_mark = a->whole_start;
  a->published_before = resident_tables().dispatch.length != 0;
  *out = a;
  return ErrorCode::Ok;
}

// Accepts null. The background field must still be what create_admission set, as it decides
// whether the texts are owned.
void destroy_admission(Admission* admission) {
  if (admission == nullptr) return;
  if (admission->loaded != nullptr) release_loaded_trees(*admission->loaded);
  free_staged(admission->staged);
  admission->staged = nullptr;
  free_saved_image(admission->saved_image);
  ResidentState& state = resident_state();
  if (!admission->background && !state.has_spare_arenas) {
    // Kept for the next admission: mapping a fresh workspace for every
    // small admission costs more than compiling it.
    for (int i = 0; i < 2; ++i) {
      arena_reset(admission->arenas[i], kSpareArenaLimit);
      state.spare_arenas[i] = admission->arenas[i];
    }
    state.has_spare_arenas = 1;
  } else {
    arena_deinit(admission->arenas[0]);
    arena_deinit(admission->arenas[1]);
  }
  // A foreground admission only borrowed these from its caller or the state, so freeing them would
  // release someone else's memory.
  if (admission->background) {
    free_run_text(admission->name);
    free_run_text(admission->code);
    free_run_text(admission->app_name);
    if (admission->exports != nullptr) {
      for (uint64_t i = 0; i < admission->export_count; ++i) free_run_text(admission->exports[i]);
      runtime_allocator().free(const_cast<std::string_view*>(admission->exports),
                               admission->export_count * sizeof(std::string_view), 3);
    }
  }
  admission->~Admission();
  runtime_allocator().free(admission, sizeof(Admission), 4);
}

namespace {

template <typename T>
void free_list(RunList<T>& list) {
  // The block was sized by capacity, not length: with 3 items in room for 8, all 8 are given back.
  // Clearing the list makes a second call do nothing.
  if (list.data != nullptr) runtime_allocator().free(list.data, list.capacity * sizeof(T), 4);
  list = RunList<T>{};
}

void free_text_list(RunList<std::string_view>& list) {
  for (uint64_t i = 0; i < list.length; ++i) free_run_text(list.data[i]);
  free_list(list);
}

template <typename T>
void free_table(Slice<T>& table) {
  if (table.data != nullptr) {
    // A table with data but length 0 is given back as one element, so whoever allocates such a
    // table must make room for one.
    runtime_allocator().free(const_cast<T*>(table.data), (table.length ? table.length : 1) * sizeof(T), 3);
  }
  table = Slice<T>{};
}

}  // namespace

ErrorCode keep_entry_marks(ResidentState& state, const ProgramMarks& from, ProgramMarks* out) {
  ProgramMarks m = from;
  m.saved_functions = nullptr;
  m.saved_classes = nullptr;
  m.saved_native_names = nullptr;
  m.saved_maybe_functions = TextMap{};
  AllocatorRef a = runtime_allocator();
  bool ok = true;
  auto copy = [&](const void* items, uint64_t bytes) -> void* {
    // After one failure, ok stays false and later copies are skipped, leaving their pointers null.
    // Zero bytes also give null, which is no failure.
    if (bytes == 0 || !ok) return nullptr;
    void* block = a.alloc(bytes, 3);
    if (block == nullptr) {
      ok = false;
      return nullptr;
    }
    std::memcpy(block, items, bytes);
    return block;
  };
  m.saved_functions = static_cast<const FunctionRecord*>(copy(from.saved_functions, from.functions * sizeof(FunctionRecord)));
  m.saved_classes = static_cast<const ClassRecord*>(copy(from.saved_classes, from.classes * sizeof(ClassRecord)));
  m.saved_native_names =
      static_cast<const uint16_t*>(copy(from.saved_native_names, from.native_name_count * sizeof(uint16_t)));
  if (!ok) {
    // Lends the partial marks to an entry so that one routine undoes both cases; it passes over
    // the null pointers.
    AdmissionEntry partial;
    partial.marks = m;
    free_admission_entry(partial);
    return ErrorCode::OutOfMemory;
  }
  // Comes last because this copy lives in the program arena, where free_admission_entry cannot
  // give it back singly.
  m.saved_maybe_functions = copy_map(arena_allocator(*state.program_arena), from.saved_maybe_functions);
  *out = m;
  return ErrorCode::Ok;
}

void free_admission_entry(AdmissionEntry& entry) {
  AllocatorRef a = runtime_allocator();
  ProgramMarks& m = entry.marks;
  // Sizes are rebuilt from the counts in the marks, so those counts must not change while the
  // copies live.
  if (m.saved_functions != nullptr) {
    a.free(const_cast<FunctionRecord*>(m.saved_functions), m.functions * sizeof(FunctionRecord), 3);
  }
  if (m.saved_classes != nullptr) a.free(const_cast<ClassRecord*>(m.saved_classes), m.classes * sizeof(ClassRecord), 3);
  if (m.saved_native_names != nullptr) {
    a.free(const_cast<uint16_t*>(m.saved_native_names), m.native_name_count * sizeof(uint16_t), 3);
  }
  m.saved_functions = nullptr;
  m.saved_classes = nullptr;
  m.saved_native_names = nullptr;
  m.saved_maybe_functions = TextMap{};
  free_run_text(entry.name);
  entry.name = std::string_view();
  free_saved_image(entry.saved_image);
}

void end_resident_program() {
  ResidentState& state = resident_state();
  ResidentTables& t = resident_tables();
  free_list(t.fn_of);
  free_list(t.rows);
  free_list(t.files);
  free_text_list(t.names);
  free_text_list(t.global_names);
  free_list(t.fn_entry);
  free_list(t.fn_frame);
  free_list(t.fn_local_from);
  free_text_list(t.local_names);
  free_list(t.local_regs);
  free_list(t.local_boxed);
  free_text_list(t.fn_names);
  free_list(t.fn_method);
  free_list(t.fn_nparams);
  free_list(t.name_fn);
  free_list(t.name_cls);
  free_list(t.name_up);
  free_text_list(t.file_names);
  // These texts sit inside larger records, so they are freed here before the list that holds them.
  for (uint64_t i = 0; i < t.admitted_names.length; ++i) free_run_text(t.admitted_names.data[i].text);
  free_list(t.admitted_names);
  free_table(t.dispatch);
  free_table(t.method_entries);
  free_table(t.class_slots);
  free_table(t.attr_from);
  free_table(t.attr_ent);
  free_table(t.class_konst);
  free_table(t.class_parent);
  free_table(t.class_attrs_fn);
  free_table(t.fn_owner);
  free_table(t.getter);
  free_table(t.setter);
  free_class_defaults();
  program_tables() = ProgramTables{};
  forget_attached_methods();
  free_r24_index();
  KonstPool& pool = konst_pool();
  // What eval appended since the last install holds references of its own.
  for (uint64_t i = state.constant_count; i < pool.count; ++i) release_value(&pool.items[i]);
  if (pool.items_owned && pool.items != nullptr) runtime_allocator().free(pool.items, pool.capacity * sizeof(Value), 4);
  pool = KonstPool{};
  AllocatorRef a = runtime_allocator();
  for (const SourceRecord& r : state.source_entries) free_run_text(r.path);
  for (std::string_view p : state.file_paths) free_run_text(p);
  for (std::string_view n : state.recorded_names) free_run_text(n);
  for (AdmissionEntry& e : state.entries) free_admission_entry(e);
  state.source_entries.release(a);
  state.file_paths.release(a);
  state.recorded_names.release(a);
  state.entries.release(a);
  for (TSTree* tree : state.doomed_trees) ts_tree_delete(tree);
  state.doomed_trees.release(a);
  if (state.has_spare_arenas) {
    arena_deinit(state.spare_arenas[0]);
    arena_deinit(state.spare_arenas[1]);
    state.has_spare_arenas = 0;
  }
  if (state.program_arena != nullptr) {
    // The arena's contents go first, then the block holding the Arena itself.
    arena_deinit(*state.program_arena);
    runtime_allocator().free(state.program_arena, sizeof(Arena), 4);
    state.program_arena = nullptr;
  }
  state.builder = nullptr;
  state.has_admitted = 0;
  state.vm = nullptr;
}

}  // namespace vesk
