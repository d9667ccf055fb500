// Compaction: the resident builder lives in one arena that only grows;
// every admission, refusal and release leaves blocks behind that nothing
// uses. When the arena has grown past its threshold the builder is written
// out in the prefix format and read back into a fresh arena, and the old
// arena goes whole. What the machine reads lives outside the arena and
// stays where it is.
//
// The entries of releasable admissions keep copies of the builder's records
// as they were at their marks. Those copies are shallow: their lists and
// texts point into the arena. They are carried over here: every pointer of
// a saved record is taken from the same record of the new builder (a record
// only grows after its mark, so the first items are the saved ones), the
// counts and flags stay as saved.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "compiler/compiler.h"
#include "image/prefix.h"
#include "platform/page_allocator.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

bool blob_setting() {
  static const bool set = std::getenv("VESK_RESIDENT_BLOB") != nullptr;
  return set;
}

bool phases_setting() {
  static const bool set = std::getenv("VESK_ADMIT_PHASES") != nullptr;
  return set;
}

const BuildIdentity& own_identity() {
  static const BuildIdentity identity = [] {
    BuildIdentity read;
    if (!read_build_identity(&read)) read = BuildIdentity{};
    return read;
  }();
  return identity;
}

[[noreturn]] void report_state_unreadable() {
  {
    StderrLock lock;
    writer_write(lock.writer(), "resident: the program's own state did not read back -- a defect of vesk\n");
  }
  exit_process(2);
}

// The saved list keeps its count (never more than the new one holds) and
// takes the new list's block.
template <typename T>
void repoint(List<T>& saved, const List<T>& now) {
  saved.items = now.items;
  saved.capacity = now.capacity;
  if (saved.count > now.count) saved.count = now.count;
}

void carry_function(FunctionRecord& saved, const FunctionRecord& now) {
  repoint(saved.locals, now.locals);
  repoint(saved.param_names, now.param_names);
  repoint(saved.statements, now.statements);
  repoint(saved.param_kinds, now.param_kinds);
  repoint(saved.direct_callees, now.direct_callees);
  repoint(saved.dispatch_names, now.dispatch_names);
  repoint(saved.checked_names, now.checked_names);
  repoint(saved.captured_names, now.captured_names);
  saved.definition = now.definition;
  saved.name = now.name;
  saved.share_plan = now.share_plan;
  // Where the function was defined now lives in these (the tree is gone).
  saved.kept_file = now.kept_file;
  saved.kept_name_line = now.kept_name_line;
  saved.kept_row = now.kept_row;
}

void carry_class(ClassRecord& saved, const ClassRecord& now) {
  saved.name = now.name;
  saved.definition = now.definition;
  saved.parent_name = now.parent_name;
  repoint(saved.attributes, now.attributes);
  repoint(saved.methods, now.methods);
  // The name index lived in the old memory: it is made again on demand.
  saved.name_slots = nullptr;
  saved.name_slot_count = 0;
  saved.names_of = nullptr;
  saved.names_indexed = 0;
}

// A copy of `map` in `a`, its keys copied too.
bool copy_map_with_keys(AllocatorRef a, const TextMap& map, TextMap* out) {
  TextMap copy;
  for (uint64_t i = 0; i < map.slot_count; ++i) {
    const TextMap::Slot& slot = map.slots[i];
    if (slot.key == nullptr) continue;
    auto* key = static_cast<char*>(a.alloc(slot.length ? slot.length : 1, 0));
    if (key == nullptr) return false;
    if (slot.length != 0) std::memcpy(key, slot.key, slot.length);
    if (!copy.put(a, std::string_view(key, slot.length), slot.value)) return false;
  }
  *out = copy;
  return true;
}

// The entries' saved records and maps, moved onto the new builder. The maps
// are made first (they need memory); the records are written only once all
// of them could be had.
bool carry_entries(ResidentState& state, const ProgramBuilder& fresh, AllocatorRef a) {
  List<TextMap> maps;
  AllocatorRef run = runtime_allocator();
  if (!maps.reserve(run, state.entries.count)) return false;
  for (const AdmissionEntry& e : state.entries) {
    TextMap copy;
    if (!copy_map_with_keys(a, e.marks.saved_maybe_functions, &copy)) {
      maps.release(run);
      return false;
    }
    maps.items[maps.count++] = copy;
  }
  for (uint64_t k = 0; k < state.entries.count; ++k) {
    ProgramMarks& m = state.entries[k].marks;
    auto* functions = const_cast<FunctionRecord*>(m.saved_functions);
    for (uint64_t f = 0; f < m.functions && functions != nullptr && f < fresh.functions.count; ++f) {
      carry_function(functions[f], fresh.functions[f]);
    }
    auto* classes = const_cast<ClassRecord*>(m.saved_classes);
    for (uint64_t c = 0; c < m.classes && classes != nullptr && c < fresh.classes.count; ++c) {
      carry_class(classes[c], fresh.classes[c]);
    }
    m.saved_maybe_functions = maps.items[k];
  }
  maps.release(run);
  return true;
}

// The lists the next admissions append to get room ahead.
bool give_room(ProgramBuilder& b) {
  AllocatorRef a = b.allocator;
  auto room = [&](auto& list) { return list.reserve(a, list.count + list.count / 4 + 256); };
  return room(b.code) && room(b.instruction_lines) && room(b.instruction_files) && room(b.call_patches) &&
         room(b.names) && room(b.global_names_seen) && room(b.native_call_names) && room(b.constants) &&
         room(b.functions) && room(b.classes);
}

void write_compaction_line(uint64_t count, uint64_t old_bytes, uint64_t new_bytes, uint64_t nanoseconds) {
  StderrLock lock;
  Writer& w = lock.writer();
  char ms[48];
  int n = std::snprintf(ms, sizeof ms, "%.1f", double(nanoseconds) / 1e6);
  writer_write(w, "compaction ");
  writer_write_u64(w, count);
  writer_write(w, ": program arena ");
  writer_write_u64(w, old_bytes / 1024);
  writer_write(w, " -> ");
  writer_write_u64(w, new_bytes / 1024);
  writer_write(w, " KB in ");
  writer_write(w, std::string_view(ms, n > 0 ? size_t(n) : 0));
  writer_write(w, " ms\n");
}

void free_arena_record(Arena* arena) {
  arena_deinit(*arena);
  arena->~Arena();
  runtime_allocator().free(arena, sizeof(Arena), 4);
}

}  // namespace

bool compaction_wanted(const ResidentState& state) {
  if (state.program_arena == nullptr || state.builder == nullptr) return false;
  return blob_setting() || arena_bytes_in_use(*state.program_arena) > state.compaction_threshold;
}

void wait_for_cleanup(ResidentState& state) {
  if (!state.cleanup_posted) return;
  state.state_word.wait();
  state.cleanup_posted = 0;
}

ErrorCode compact_program(ResidentState& state) {
  if (state.program_arena == nullptr || state.builder == nullptr) return ErrorCode::Ok;
  const uint64_t t0 = resident_now();
  const uint64_t old_bytes = arena_bytes_in_use(*state.program_arena);
  AllocatorRef run = runtime_allocator();

  // The program in the prefix format.
  List<PrefixSource> sources;
  if (!sources.reserve(run, state.source_entries.count)) return ErrorCode::OutOfMemory;
  for (const SourceRecord& r : state.source_entries) sources.items[sources.count++] = PrefixSource{r.path, r.size, r.hash};
  ImageBuffer bytes = make_image_buffer(run);
  ErrorCode error = write_program_image(bytes, own_identity(), sources.items, sources.count, state.recorded_names.items,
                                        state.recorded_names.count, *state.builder);
  sources.release(run);
  if (error != ErrorCode::Ok) {
    free_image_buffer(bytes);
    return ErrorCode::OutOfMemory;
  }

  // A fresh arena and, in it, an empty builder.
  void* record = run.alloc(sizeof(Arena), 4);
  if (record == nullptr) {
    free_image_buffer(bytes);
    return ErrorCode::OutOfMemory;
  }
  auto* arena = new (record) Arena(make_arena(page_allocator()));
  AllocatorRef a = arena_allocator(*arena);
  void* block = a.alloc(sizeof(ProgramBuilder), 4);
  if (block == nullptr) {
    free_arena_record(arena);
    free_image_buffer(bytes);
    return ErrorCode::OutOfMemory;
  }
  auto* fresh = new (block) ProgramBuilder();
  start_run_builder(*fresh, a);

  PrefixListing listing;
  PrefixRead answer = PrefixRead::NotApplying;
  ImageReader reader = image_memory_reader(bytes.bytes, bytes.length);
  error = read_prefix(reader, a, own_identity(), false, *fresh, &listing, &answer);
  if (error == ErrorCode::OutOfMemory) {
    free_arena_record(arena);
    free_image_buffer(bytes);
    return ErrorCode::OutOfMemory;
  }
  if (error != ErrorCode::Ok || answer != PrefixRead::Applies) report_state_unreadable();

  // What the format does not carry: the settings of the record, and the
  // functions admissions called by name.
  const ProgramBuilder& old = *state.builder;
  fresh->usable_analysis = old.usable_analysis;
  fresh->collect_refusals = old.collect_refusals;
  fresh->analysis_trace = old.analysis_trace;
  fresh->keep_going = old.keep_going;
  fresh->admission_compile = old.admission_compile;
  fresh->strict = old.strict;
  fresh->app_name = Text();
  bool ok = fresh->admission_marked.reserve(a, old.admission_marked.count);
  if (ok) {
    for (uint32_t f : old.admission_marked) fresh->admission_marked.items[fresh->admission_marked.count++] = f;
  }
  ok = ok && give_room(*fresh) && carry_entries(state, *fresh, a);
  if (!ok) {
    free_arena_record(arena);
    free_image_buffer(bytes);
    return ErrorCode::OutOfMemory;
  }
  // The files the builder was compiled from are no longer in memory.
  fresh->library_sources = List<const char*>{};
  listing.sources.release(a);
  listing.recorded_names.release(a);
  listing.loads.release(a);

  free_arena_record(state.program_arena);
  state.program_arena = arena;
  state.builder = fresh;
  const uint64_t new_bytes = arena_bytes_in_use(*arena);
  state.compaction_threshold = arena->newest == nullptr && new_bytes == 0 ? kCompactionFloor
                                                                           : 2 * new_bytes + kCompactionFloor;
  ++state.compaction_count;
  if (phases_setting()) write_compaction_line(state.compaction_count, old_bytes, new_bytes, resident_now() - t0);
  free_image_buffer(bytes);
  return ErrorCode::Ok;
}

}  // namespace vesk
