// The reasons an admission is refused, tested in one fixed order; the first
// found is the one reported. Reasons with names in them are worded into the
// thread's 512-byte buffer; a short fixed text stands in when a wording does
// not fit.
#include "compiler/core.h"
#include "compiler/function_tables.h"
#include "compiler/list.h"
#include "compiler/opcode_numbers.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// Writes the pieces into the thread's reason buffer; the fallback when the
// whole does not fit.
std::string_view word(std::initializer_list<std::string_view> pieces, std::string_view fallback) {
  // The returned view points into the thread's buffer, so the next wording on this thread
  // overwrites it. No piece may itself lie in that buffer. A total of exactly kReasonBufferSize
  // still fits, as no terminator is written.
  char* buffer = reason_buffer();
  uint64_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() > kReasonBufferSize) return fallback;
    if (!piece.empty()) std::memcpy(buffer + length, piece.data(), piece.size());
    length += piece.size();
  }
  return std::string_view(buffer, length);
}

// Digits come out lowest first and are then reversed: 305 is stored as 5, 0, 3. The do-while makes
// zero print as "0". The caller's array needs room for 20 digits, the longest 64-bit value.
std::string_view decimal(char* out, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return std::string_view(out, size_t(n));
}

bool skipped_by_name_rules(const FunctionRecord& f) {
  return f.is_method() || f.is_lambda || f.is_top_level || is_internal_name(f.name);
}

}  // namespace

// Packs the old index into the low half and the new one into the high half, so old 5 and new 40
// become (40 << 32) | 5. A second pair for the same old index is dropped and counts as success;
// false means the list could not grow.
bool add_replacement_pair(ReplacementPairs& pairs, AllocatorRef a, uint32_t old_index, uint32_t new_index) {
  for (uint64_t p : pairs.pairs) {
    if (uint32_t(p) == old_index) return true;
  }
  return pairs.pairs.push(a, uint64_t(old_index) | (uint64_t(new_index) << 32));
}

char* reason_buffer() {
  thread_local char buffer[kReasonBufferSize];
  return buffer;
}

Refusal check_loaded_files(const LoadedProgram& loaded) {
  // An empty file list is settled first, because unread_files then tells a file that was already
  // admitted from one that cannot be read. An empty Refusal at the end means no objection.
  if (loaded.files.count == 0) {
    if (loaded.unread_files == 0) return Refusal{"it is already admitted (Ziri loads a file once)", 0};
    return Refusal{"it cannot be read", 0};
  }
  if (loaded.implicit_file.present) return Refusal{"Ziri would read an implicit file beside it (C-28)", 0};
  if (loaded.unclosed_files != 0) return Refusal{"a file does not scan (an unclosed literal or comment)", 0};
  if (loaded.unread_files != 0) return Refusal{"a load names a file that cannot be opened", 0};
  return Refusal{};
}

// The return value carries only failures such as lack of memory. A refusal is returned as Ok with
// its reason in *out, so callers must look at both.
ErrorCode check_unit_names(ProgramBuilder& unit, const Admission& admission, ReplacementPairs& pairs,
                           Refusal* out) {
  *out = Refusal{};
  const uint64_t first = admission.first_function;
  // Functions (reasons 6 and 7).
  for (uint64_t i = first; i < unit.functions.count; ++i) {
    if (skipped_by_name_rules(unit.functions[i])) continue;
    uint32_t found = lookup_program_function(unit, unit.functions[i].name);
    // Indexes from first upwards belong to this unit. A hit there means the program had no such
    // function before, so there is nothing to clash with or replace.
    if (found == kNoIndex || found >= first) continue;
    const FunctionRecord& f = unit.functions[i];
    if (!admission.replace) {
      *out = Refusal{word({"function ", f.name,
                           " is already defined (Ziri: C22); replacefile and replacecode replace a running function"},
                          "a function is already defined"),
                     1};
      return ErrorCode::Ok;
    }
    // The parameter count is compared with the version now running, not with the first definition.
    // The pair below still records found, the index the lookup gave; apply_replacement_pairs walks
    // the chain again from there.
    const FunctionRecord& old = unit.functions[newest_version(unit, found)];
    if (old.param_names.count != f.param_names.count) {
      WordedReason w = word_function_params_change(f.name, old.param_names.count, f.param_names.count,
                                                   old.param_names.count);
      *out = Refusal{w.fits ? w.text : "a replacement changes a parameter count", 1};
      return ErrorCode::Ok;
    }
    if (!add_replacement_pair(pairs, unit.allocator, found, uint32_t(i))) return ErrorCode::OutOfMemory;
  }
  // Classes (reasons 8 and 9).
  const uint64_t classes_before = admission.first_class;
  for (uint64_t k = classes_before; k < unit.classes.count && classes_before != 0; ++k) {
    for (uint64_t old = 0; old < classes_before; ++old) {
      if (!names_equal(unit.classes[k].name, unit.classes[old].name)) continue;
      *out = Refusal{word({"class ", unit.classes[k].name,
                           " is already defined (Ziri: C26); replacefile and replacecode replace a class the program "
                           "holds"},
                          "a class is already defined"),
                     1};
      return ErrorCode::Ok;
    }
  }
  // Catches a parent that arrives too late: if an admitted Circle named Shape as its parent while
  // Shape was unknown, a unit that now defines Shape is refused, since Circle's layout has no room
  // for what it would inherit.
  for (uint64_t k = classes_before; k < unit.classes.count; ++k) {
    for (uint64_t old = 0; old < classes_before; ++old) {
      const ClassRecord& earlier = admission.marks.saved_classes[old];
      if (earlier.parent.present || earlier.parent_name.empty()) continue;
      if (!names_equal(earlier.parent_name, unit.classes[k].name)) continue;
      *out = Refusal{word({"class ", unit.classes[k].name, ": class ", earlier.name,
                           ", admitted earlier, names it as its parent and was laid out without one"},
                          "a class an earlier one names as its parent"),
                     1};
      return ErrorCode::Ok;
    }
  }
  // Replaced classes (reasons 10 to 14).
  VESK_TRY(check_replaced_classes(unit, admission, pairs, out));
  // A refusal found by the class checks has to leave here, or the nothing-replaced test below
  // could overwrite it.
  if (!out->reason.empty()) return ErrorCode::Ok;
  // Nothing replaced (reason 15).
  if (admission.replace && pairs.pairs.count == 0 && unit.replaced_classes.count == 0) {
    *out = Refusal{
        "it replaces nothing: no function or class it defines is in the program (admitfile and admitcode add new "
        "ones)",
        1};
  }
  return ErrorCode::Ok;
}

ErrorCode check_unit_bodies(ProgramBuilder& unit, const Admission& admission, Refusal* out) {
  *out = Refusal{};
  // Statements (reason 16): refused statements and bodies given up.
  uint64_t refused = uint64_t(unit.statements_refused) + unit.unusable_count - admission.marks.unusable_count;
  // unusable_count runs over the whole program, so the count marked before this unit is taken off.
  // With 2 refused statements, 5 unusable bodies and a mark of 4, the result is 3.
  if (refused != 0) {
    char n[24];
    *out = Refusal{word({decimal(n, refused), " statement(s) do not compile"}, "a statement does not compile"), 1};
    return ErrorCode::Ok;
  }
  // New globals (reason 17): a global the unit adds whose name an earlier
  // function reads as an unassigned local.
  for (uint64_t g = admission.marks.globals; g < unit.global_names_seen.count; ++g) {
    std::string_view name = unit.global_names_seen[g];
    if (name.size() > 256) continue;
    char buffer[256];
    const uint32_t* id = unit.name_ids.find(lower_into(buffer, name));
    // A name first numbered by this unit cannot occur in earlier code, so only ids below the mark
    // need their sites examined.
    if (id == nullptr || *id >= admission.marks.names) continue;
    // The index lists the name's sites in the program's code.
    const Slice<uint32_t> sites = r24_sites_of(*id);
    for (uint64_t k = 0; k < sites.length; ++k) {
      const uint32_t at = sites[k];
      // Sites are appended in rising code order, so the first one inside the unit's own code ends
      // the search.
      if (at >= admission.marks.instructions) break;
      uint64_t w = unit.code[at];
      // The index gives only a position. The instruction is read again to confirm that it still is
      // an r24 of this name.
      if (instr_op(w) != op::r24 || instr_d(w) != int32_t(*id)) continue;
      // The function holding the site: the compiled one with the greatest
      // entry not above it.
      const FunctionRecord* holder = nullptr;
      // With entries at 10, 40 and 90, a site at 57 belongs to the function entered at 40.
      // Functions without a compiled body are passed over, as their entry says nothing about the
      // code.
      for (uint64_t f = 0; f < admission.first_function; ++f) {
        const FunctionRecord& r = unit.functions[f];
        if (!r.body_compiled || r.entry > at) continue;
        if (holder == nullptr || r.entry > holder->entry) holder = &r;
      }
      // Reads in top-level code do not block the new global; the search moves on to the next site.
      if (holder == nullptr || holder->is_top_level) continue;
      *out = Refusal{word({"global ", name, ": the admitted function ", holder->name, " reads ", name,
                           " as an unassigned local, and a global of that name would change what it reads (Rule A)"},
                          "a new global changes an admitted function"),
                     1};
      return ErrorCode::Ok;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode check_unit_exports(ProgramBuilder& unit, Admission& admission, AllocatorRef program, Refusal* out) {
  *out = Refusal{};
  if (admission.app_name.empty()) return ErrorCode::Ok;
  const std::string_view app = admission.app_name;
  AllocatorRef scratch = arena_allocator(admission.arenas[0]);
  if (admission.export_count != 0) {
    admission.export_table =
        static_cast<AdmittedName*>(scratch.alloc(admission.export_count * sizeof(AdmittedName), 3));
    if (admission.export_table == nullptr) return ErrorCode::OutOfMemory;
  }
  // Raised only after an entry is written, so the count covers filled entries even when a later
  // export is refused.
  admission.export_table_count = 0;
  for (uint64_t i = 0; i < admission.export_count; ++i) {
    std::string_view e = admission.exports[i];
    // "<app>::<export>", or nothing when it does not fit.
    char buffer[300];
    std::string_view qualified;
    if (app.size() + 2 + e.size() <= sizeof buffer) {
      std::memcpy(buffer, app.data(), app.size());
      std::memcpy(buffer + app.size(), "::", 2);
      if (!e.empty()) std::memcpy(buffer + app.size() + 2, e.data(), e.size());
      qualified = std::string_view(buffer, app.size() + 2 + e.size());
    }
    // An empty export is refused without a lookup. A name that is both a function and a class is
    // recorded as the function.
    bool is_function = !e.empty() && lookup_program_function(unit, qualified) != kNoIndex;
    bool is_class = !e.empty() && !is_function && find_class_named(unit, qualified) != nullptr;
    if (!is_function && !is_class) {
      *out = Refusal{word({"it exports ", e, ", and ", app, " defines no function or class of that name"},
                          "an export names nothing the app defines"),
                     1};
      return ErrorCode::Ok;
    }
    std::string_view dotted = join_texts(program, {app, ".", e});
    // qualified points into this pass's stack buffer, so the table needs a copy from the program's
    // allocator. For app "math" and export "sum", the entry keeps "math::sum" for
    // resolve_admitted_names to look up, while its id is that of "math.sum".
    std::string_view kept = join_texts(program, {qualified});
    // Both texts contain at least their separator, so an empty result can only mean the copy
    // failed.
    if (dotted.empty() || kept.empty()) return ErrorCode::OutOfMemory;
    uint16_t id = 0;
    VESK_TRY(intern_name(unit, dotted, &id));
    admission.export_table[admission.export_table_count++] = AdmittedName{kept, id, uint8_t(is_class ? 1 : 0)};
  }
  return ErrorCode::Ok;
}

void apply_replacement_pairs(ProgramBuilder& unit, const ReplacementPairs& pairs) {
  for (uint64_t p : pairs.pairs) {
    // The new link goes on the end of the chain. If 5 was already replaced by 12, the pair (5, 40)
    // sets 12 to 40, and a lookup that finds 5 still reaches the newest body. Apply each pair
    // once: a second pass would start from 40 and link it to itself.
    uint32_t old_index = newest_version(unit, uint32_t(p));
    unit.functions[old_index].replaced_by = Optional<uint32_t>::of(uint32_t(p >> 32));
  }
}

}  // namespace vesk
