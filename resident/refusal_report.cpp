// The refusal report and the roll-back: a refused admission is printed with
// its reason and the statements the compiler refused, and the resident
// program is put back exactly as it was before the admission compiled.
#include "platform/panic.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// A copy of the map holding only the entries whose value passes `keep`.
template <typename Keep>
TextMap filtered_map(AllocatorRef a, const TextMap& map, Keep keep) {
  TextMap fresh;
  for (uint64_t i = 0; i < map.slot_count; ++i) {
    const TextMap::Slot& s = map.slots[i];
    if (s.key == nullptr || !keep(s.value)) continue;
    // The keys stay where they were: the program's arena keeps them.
    if (!fresh.put(a, std::string_view(s.length == 0 ? "" : s.key, s.length), s.value)) panic_hook("oom");
  }
  return fresh;
}

// Keeps only the entries of `map` whose value passes `keep`, in the map's
// own slots: the kept entries (never more than the slots held before) go
// back in without the map growing, so a release or roll-back leaves no new
// block in the program's arena. When the few bytes to hold the kept
// entries meanwhile cannot be had, the map is rebuilt in `a` as before.
template <typename Keep>
void filter_in_place(AllocatorRef a, TextMap& map, Keep keep) {
  uint64_t kept = 0;
  bool any_dropped = false;
  for (uint64_t i = 0; i < map.slot_count; ++i) {
    const TextMap::Slot& s = map.slots[i];
    if (s.key == nullptr) continue;
    if (keep(s.value)) {
      ++kept;
    } else {
      any_dropped = true;
    }
  }
  if (!any_dropped) return;
  AllocatorRef run = runtime_allocator();
  auto* held = kept != 0 ? static_cast<TextMap::Slot*>(run.alloc(kept * sizeof(TextMap::Slot), 3)) : nullptr;
  if (kept != 0 && held == nullptr) {
    map = filtered_map(a, map, keep);
    return;
  }
  uint64_t n = 0;
  for (uint64_t i = 0; i < map.slot_count; ++i) {
    TextMap::Slot& s = map.slots[i];
    if (s.key != nullptr && keep(s.value)) held[n++] = s;
    s = TextMap::Slot{};
  }
  map.used = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const TextMap::Slot& s = held[i];
    // Fewer entries than the slots held: the put never grows the map.
    if (!map.put(a, std::string_view(s.length == 0 ? "" : s.key, s.length), s.value)) panic_hook("oom");
  }
  if (held != nullptr) run.free(held, kept * sizeof(TextMap::Slot), 3);
}

// The map made equal to `saved` (an earlier state of it, so never larger),
// in its own slots when they are enough.
void restore_in_place(AllocatorRef a, TextMap& map, const TextMap& saved) {
  if (saved.used * 4 >= map.slot_count * 3) {
    map = copy_map(a, saved);
    return;
  }
  for (uint64_t i = 0; i < map.slot_count; ++i) map.slots[i] = TextMap::Slot{};
  map.used = 0;
  for (uint64_t i = 0; i < saved.slot_count; ++i) {
    const TextMap::Slot& s = saved.slots[i];
    if (s.key == nullptr) continue;
    if (!map.put(a, std::string_view(s.length == 0 ? "" : s.key, s.length), s.value)) panic_hook("oom");
  }
}

// Appends "<text>" to a bounded buffer; false once it does not fit.
struct Bounded {
  char* data;
  uint64_t capacity;
  uint64_t length = 0;
  bool ok = true;
  void add(std::string_view text) {
    if (!ok || length + text.size() > capacity) {
      ok = false;
      return;
    }
    if (!text.empty()) std::memcpy(data + length, text.data(), text.size());
    length += text.size();
  }
  void add_number(uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    add(std::string_view(out, size_t(n)));
  }
};

// The display name of the file whose text is `source` among the unit's
// files, else `fallback`.
std::string_view statement_file(const LoadedProgram* loaded, std::string_view source, std::string_view fallback) {
  if (loaded != nullptr) {
    for (uint32_t i = 0; i < loaded->files.count; ++i) {
      if (loaded->files[i].root.source.data() == source.data() && i < loaded->display_names.count) {
        return display_file_name(loaded->display_names[i]);
      }
    }
  }
  return display_file_name(fallback);
}

}  // namespace

TextMap copy_map(AllocatorRef a, const TextMap& map) {
  return filtered_map(a, map, [](uint32_t) { return true; });
}

ErrorCode take_program_marks(const ProgramBuilder& b, AllocatorRef a, ProgramMarks* out) {
  ProgramMarks m;
  m.instructions = b.code.count;
  m.call_patches = b.call_patches.count;
  m.names = b.names.count;
  m.globals = b.global_names_seen.count;
  m.constants = b.constants.count;
  m.functions = b.functions.count;
  m.classes = b.classes.count;
  // Records a compile may change in place (flags, replacement links, the
  // method lists of classes): their copies are put back on a roll-back.
  if (m.functions != 0) {
    auto* f = static_cast<FunctionRecord*>(a.alloc(m.functions * sizeof(FunctionRecord), 3));
    if (f == nullptr) return ErrorCode::OutOfMemory;
    std::memcpy(static_cast<void*>(f), b.functions.items, m.functions * sizeof(FunctionRecord));
    m.saved_functions = f;
  }
  if (m.classes != 0) {
    auto* k = static_cast<ClassRecord*>(a.alloc(m.classes * sizeof(ClassRecord), 3));
    if (k == nullptr) return ErrorCode::OutOfMemory;
    std::memcpy(static_cast<void*>(k), b.classes.items, m.classes * sizeof(ClassRecord));
    m.saved_classes = k;
  }
  m.native_name_count = b.native_call_names.count;
  if (m.native_name_count != 0) {
    auto* n = static_cast<uint16_t*>(a.alloc(m.native_name_count * 2, 1));
    if (n == nullptr) return ErrorCode::OutOfMemory;
    std::memcpy(n, b.native_call_names.items, m.native_name_count * 2);
    m.saved_native_names = n;
  }
  m.admission_marked = b.admission_marked.count;
  m.library_sources = b.library_sources.count;
  m.unknown_classes_newed = b.unknown_classes_newed.count;
  m.maybe_names = b.maybe_names.count;
  m.saved_maybe_functions = copy_map(a, b.maybe_functions);
  m.own_failures = b.own_failures;
  m.dispatch_poisoned = b.dispatch_poisoned;
  m.unusable_count = b.unusable_count;
  m.pass_epoch = b.pass_epoch;
  m.statements_compiled = b.statements_compiled;
  m.statements_refused = b.statements_refused;
  m.functions_shared = b.functions_shared;
  m.registers_saved = b.registers_saved;
  m.classify_rounds = b.classify_rounds;
  m.dynamic_calls = b.dynamic_calls;
  m.text_calls_seen = b.text_calls_seen;
  m.pending_file_refusal = b.pending_file_refusal;
  *out = m;
  return ErrorCode::Ok;
}

void roll_back_program(ProgramBuilder& b, const ProgramMarks& marks) {
  AllocatorRef a = b.allocator;
  // Index entries of what the admission added go; an older entry of a name
  // the admission spelled again stays.
  filter_in_place(a, b.name_ids, [&](uint32_t v) { return v < marks.names; });
  filter_in_place(a, b.text_constants, [&](uint32_t v) { return v < marks.constants; });
  filter_in_place(a, b.function_name_index, [&](uint32_t v) { return v < marks.functions; });
  filter_in_place(a, b.function_spelling_index, [&](uint32_t v) { return v < marks.functions; });
  if (b.functions_indexed > marks.functions) b.functions_indexed = marks.functions;
  filter_in_place(a, b.global_index, [&](uint32_t v) { return v < marks.globals; });
  if (b.globals_indexed > marks.globals) b.globals_indexed = marks.globals;
  restore_in_place(a, b.maybe_functions, marks.saved_maybe_functions);

  b.code.truncate(marks.instructions);
  b.instruction_lines.truncate(marks.instructions);
  b.instruction_files.truncate(marks.instructions);
  b.call_patches.truncate(marks.call_patches);
  b.names.truncate(marks.names);
  b.global_names_seen.truncate(marks.globals);
  b.constants.truncate(marks.constants);
  b.functions.truncate(marks.functions);
  b.classes.truncate(marks.classes);
  if (marks.functions != 0) {
    std::memcpy(static_cast<void*>(b.functions.items), marks.saved_functions, marks.functions * sizeof(FunctionRecord));
  }
  if (marks.classes != 0) {
    std::memcpy(static_cast<void*>(b.classes.items), marks.saved_classes, marks.classes * sizeof(ClassRecord));
  }
  b.native_call_names.count = 0;
  if (!b.native_call_names.reserve(a, marks.native_name_count)) panic_hook("oom");
  if (marks.native_name_count != 0) {
    std::memcpy(b.native_call_names.items, marks.saved_native_names, marks.native_name_count * 2);
  }
  b.native_call_names.count = marks.native_name_count;
  b.admission_marked.truncate(marks.admission_marked);
  b.library_sources.truncate(marks.library_sources);
  b.unknown_classes_newed.truncate(marks.unknown_classes_newed);
  b.maybe_names.truncate(marks.maybe_names);
  b.own_failures = marks.own_failures;
  b.dispatch_poisoned = marks.dispatch_poisoned;
  b.unusable_count = marks.unusable_count;
  b.pass_epoch = marks.pass_epoch;
  b.statements_compiled = marks.statements_compiled;
  b.statements_refused = marks.statements_refused;
  b.functions_shared = marks.functions_shared;
  b.registers_saved = marks.registers_saved;
  b.classify_rounds = marks.classify_rounds;
  b.dynamic_calls = marks.dynamic_calls;
  b.text_calls_seen = marks.text_calls_seen;
  b.pending_file_refusal = marks.pending_file_refusal;
  b.replaced_classes.count = 0;
  b.attribute_starts.count = 0;
}

std::string_view restore_after_refusal(ResidentState& state, Admission& admission, std::string_view answer) {
  if (admission.unit_builder != nullptr) {
    roll_back_program(*admission.unit_builder, admission.marks);
    // The unit's record holds the valid table headers (a list that grew
    // moved); it becomes the resident record again.
    *state.builder = *admission.unit_builder;
    admission.unit_builder = nullptr;
  }
  admission.compiled = 0;
  if (resident_check_enabled()) check_refusal_restored(state, admission.saved_image);
  return answer;
}

std::string_view report_refusal(ResidentState& state, bool quiet, std::string_view name, std::string_view reason,
                                const ProgramBuilder* unit, const LoadedProgram* files) {
  ++state.refused_count;
  const RefusalRecord* records = unit != nullptr ? unit->refusal_records.items : nullptr;
  uint64_t record_count = unit != nullptr ? unit->refusal_records.count : 0;
  if (!quiet) {
    Writer& w = stdout_writer();
    writer_write(w, "refused  ");
    writer_write(w, name);
    writer_write(w, ": ");
    writer_write(w, reason);
    writer_write(w, "\n         -- program unchanged: ");
    write_program_size(w, state);
    for (uint64_t i = 0; i < record_count; ++i) {
      if (i == 8) {
        writer_write(w, "         ... and ");
        writer_write_u64(w, record_count - 8);
        writer_write(w, " more\n");
        break;
      }
      const RefusalRecord& r = records[i];
      writer_write(w, "         ");
      writer_write(w, statement_file(files, r.source, name));
      writer_write(w, ":");
      writer_write_u64(w, r.line);
      writer_write(w, "  in ");
      writer_write(w, r.function);
      writer_write(w, "  ");
      writer_write(w, r.cause);
      writer_write(w, "  `");
      writer_write(w, r.excerpt);
      writer_write(w, "`\n");
    }
  }
  Bounded answer{state.answer_message, sizeof state.answer_message};
  answer.add("Error : not admitted: ");
  answer.add(name);
  answer.add(": ");
  answer.add(reason);
  if (record_count != 0) {
    const RefusalRecord& r = records[0];
    answer.add(" -- ");
    answer.add(statement_file(files, r.source, name));
    answer.add(":");
    answer.add_number(r.line);
    answer.add(" in ");
    answer.add(r.function);
    answer.add(": ");
    answer.add(r.cause);
    answer.add(" `");
    answer.add(r.excerpt);
    answer.add("`");
  }
  if (!answer.ok) return reason;
  return std::string_view(state.answer_message, answer.length);
}

}  // namespace vesk
