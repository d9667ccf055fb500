// Self-checks of the resident program (VESK_RESIDENT_CHECK). Admission,
// refusal and release change a live program table by table; with the
// variable set, each step proves that it left the program as a plain build
// would: an install's tables against a whole build of the same records, a
// refusal and a release against the program's serialisation from before,
// and the r24 site index against the code. A failed check is a defect of
// vesk, not of the user's program: its message ends "a defect of vesk" and
// the process ends with status 2.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/function_tables.h"
#include "compiler/link/link.h"
#include "image/prefix.h"
#include "platform/panic.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "resident/resident_internal.h"
#include "runtime/natives_registry.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// 0 not read yet, 1 off, 2 on.
uint8_t& check_flag() {
  // Held in a function-local static so that resident_check_enabled and the setter for testing work
  // on the same value; while it is 0, the next query reads the environment.
  static uint8_t flag = 0;
  return flag;
}

constexpr std::string_view kPrefix = "resident: VESK_RESIDENT_CHECK -- ";
// Carries the line's newline, so it has to be the last piece of a message.
constexpr std::string_view kDefect = ": a defect of vesk\n";


void write_number(Writer& w, uint64_t value) { writer_write_u64(w, value); }

// Folds ASCII letters one byte at a time, so the length stays the same. Lookups in the builder's
// name_ids and in the machine's name maps below use keys folded this way.
std::string lowered(std::string_view text) {
  std::string key(text);
  for (char& c : key) c = ascii_lower(c);
  return key;
}

// Compares the lengths first, so a null table of length 0 is never read and neither side is
// indexed past its end. The element types may differ as long as != works between them.
template <typename A, typename B>
bool same_items(const A* a, uint64_t a_length, const B* b, uint64_t b_length) {
  if (a_length != b_length) return false;
  for (uint64_t i = 0; i < a_length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <typename T>
bool same_as(const Slice<T>& table, const std::vector<T>& built) {
  return same_items(table.data, table.length, built.data(), built.size());
}

// A function that a program can reach by its bare name. The others are left out of name_fn and
// have 255 as their parameter count in check_name_tables.
bool plain_function(const FunctionRecord& f) { return !f.is_method() && !f.is_lambda && !is_internal_name(f.name); }

// The per-function and per-local tables of a whole build.
void check_function_tables(const VmState& vm, const CompiledProgram& linked) {
  std::vector<uint32_t> entry, local_from;
  std::vector<uint8_t> frame, regs, boxed;
  std::vector<std::string_view> local_names;
  for (uint64_t f = 0; f < linked.function_count; ++f) {
    const FunctionRecord& r = linked.functions[f];
    entry.push_back(r.entry);
    frame.push_back(r.frame_size);
    // Where the function's locals start in the flat tables. Functions with 2, 0 and 3 locals give
    // 0, 2, 2, and the closing entry pushed after the loop makes it 0, 2, 2, 5, so the locals of f
    // run from entry f up to entry f + 1.
    local_from.push_back(uint32_t(local_names.size()));
    for (const LocalRecord& l : r.locals) {
      local_names.push_back(l.name);
      regs.push_back(l.reg);
      // The low three bits of the kind decide: 0 for kKindNumber and 1 for any other kind. Higher
      // bits of the kind play no part.
      boxed.push_back((l.kind & 7) != kKindNumber);
    }
  }
  local_from.push_back(uint32_t(local_names.size()));
  if (!same_as(vm.fn_entry, entry)) report_vm_mismatch("fn_entry");
  if (!same_as(vm.fn_frame, frame)) report_vm_mismatch("fn_frame");
  if (!same_as(vm.fn_local_from, local_from)) report_vm_mismatch("fn_local_from");
  if (!same_as(vm.local_names, local_names)) report_vm_mismatch("local_names");
  if (!same_as(vm.local_regs, regs)) report_vm_mismatch("local_regs");
  // Bit 0 of the machine's flag is what has to agree, so same_as cannot be used here; a difference
  // in the other bits is not reported. The length test comes first and keeps the loop inside both
  // tables.
  bool boxed_agree = vm.local_boxed.length == boxed.size();
  for (uint64_t i = 0; boxed_agree && i < boxed.size(); ++i) boxed_agree = (vm.local_boxed[i] & 1) == boxed[i];
  if (!boxed_agree) report_vm_mismatch("local_boxed");
}

// The function of each instruction, as the link lays it out over every
// compiled function of the program: from its entry to the next greater
// entry, the last one up to the stubs.
void check_instruction_tables(const VmState& vm, const Admission& admission) {
  const CompiledProgram& linked = admission.linked;
  const uint64_t code = linked.code_count;
  // A mismatch report ends the process, so past this line fn_of can be indexed by any position
  // below the code length.
  if (vm.fn_of.length != code) report_vm_mismatch("fn_of's length");
  // Instructions that no function's range covers, such as the stubs, keep kNoIndex.
  std::vector<uint32_t> owner(code, kNoIndex);
  std::vector<uint32_t> order;
  for (uint64_t f = 0; f < linked.function_count; ++f) {
    const FunctionRecord& r = linked.functions[f];
    // A function without a compiled body, or with its entry at or past the stubs, owns no
    // instructions and must not cut short the range of another one.
    if (r.body_compiled && r.entry < linked.stubs_from) order.push_back(uint32_t(f));
  }
  // Stable, so functions that share an entry stay in index order. The range loop then writes the
  // same range for each of them and the highest index remains. With entries 10, 10 and 25 and the
  // stubs at 40, the second function owns 10 to 24 and the third 25 to 39.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return linked.functions[x].entry < linked.functions[y].entry; });
  for (uint64_t k = 0; k < order.size(); ++k) {
    uint64_t from = linked.functions[order[k]].entry;
    uint64_t to = linked.stubs_from;
    // Looks past functions with an equal entry; stopping at the very next one would give a shared
    // entry an empty range.
    for (uint64_t m = k + 1; m < order.size(); ++m) {
      if (linked.functions[order[m]].entry > from) {
        to = linked.functions[order[m]].entry;
        break;
      }
    }
    for (uint64_t at = from; at < to && at < code; ++at) owner[at] = order[k];
  }
  // Code of the program's earlier stubs and start code that the whole build
  // gives to the function before it is no function's in the machine.
  uint64_t s = linked.first_instruction;
  while (s < code && vm.fn_of[s] == kNoIndex && owner[s] != kNoIndex && owner[s] < admission.first_function) ++s;
  // Instructions before first_instruction are not compared here. The skip above ends at the first
  // instruction that fails its condition, and from there on each owner must match exactly, a later
  // gap included.
  for (uint64_t at = s; at < code; ++at) {
    if (vm.fn_of[at] != owner[at]) report_vm_mismatch("fn_of");
  }
  // Unlike the owners, the rows and files are compared over the whole code, starting at
  // instruction 0.
  if (!same_items(vm.line_of.data, vm.line_of.length, linked.instruction_lines, code)) report_vm_mismatch("rows");
  if (!same_items(vm.file_of.data, vm.file_of.length, linked.instruction_files, code)) report_vm_mismatch("files");
}

// The native-call cache, when the machine has made it: one slot per name,
// and a filled slot holds the native of that slot's name.
void check_native_cache(const VmState& vm) {
  if (vm.native_cache.data == nullptr) return;
  if (vm.native_cache.length != vm.names.length) report_vm_mismatch("native cache's length");
  for (uint64_t i = 0; i < vm.native_cache.length; ++i) {
    const void* cached = vm.native_cache[i];
    // An empty slot passes even if its name has a native; a filled one is held against a fresh
    // lookup of the name.
    if (cached != nullptr && cached != reinterpret_cast<const void*>(find_native(vm.names[i]))) {
      report_vm_mismatch("native cache");
    }
  }
}

// Names, globals, the per-function name tables and the tables by name id.
void check_name_tables(const VmState& vm, const Admission& admission) {
  const CompiledProgram& linked = admission.linked;
  ProgramBuilder& unit = *admission.unit_builder;
  // Comes first because the checks below use name ids as indexes into vm.names, which must
  // therefore have the linked program's length.
  if (!same_items(vm.names.data, vm.names.length, linked.names, linked.name_count)) report_vm_mismatch("names");
  const Slice<std::string_view> globals = program_tables().global_names;
  if (!same_items(globals.data, globals.length, linked.global_names, linked.global_count)) {
    report_vm_mismatch("global_names");
  }
  const uint64_t functions = linked.function_count;
  if (vm.fn_names.length != functions || vm.fn_method.length != functions || vm.fn_nparams.length != functions) {
    report_vm_mismatch("per-function table lengths");
  }
  const uint64_t names = linked.name_count;
  // -1 stands for a name that no plain function has.
  std::vector<int32_t> name_fn(names, -1);
  for (uint64_t f = 0; f < functions; ++f) {
    const FunctionRecord& r = linked.functions[f];
    if (vm.fn_names[f] != r.name) report_vm_mismatch("fn_names");
    if (vm.fn_method[f] != (r.is_method() ? 1 : 0)) report_vm_mismatch("fn_method");
    const bool plain = plain_function(r);
    // 255 covers two cases: a function that is not plain, and one with 255 parameters or more. A
    // plain function of 3 parameters gives 3, one of 300 gives 255, and a method of 3 gives 255.
    const uint8_t params = plain && r.param_names.count < 255 ? uint8_t(r.param_names.count) : uint8_t(255);
    if (vm.fn_nparams[f] != params) report_vm_mismatch("fn_nparams");
    // The first plain function of a name id takes the slot, in its newest version. If functions 4
    // and 9 have the same name id, 4 fills the slot and 9 finds it taken.
    if (plain && r.name_id < names && name_fn[r.name_id] == -1) {
      name_fn[r.name_id] = int32_t(newest_version(unit, uint32_t(f)));
    }
  }
  std::vector<int32_t> name_cls(names, -1);
  for (const ClassRecord& k : unit.classes) {
    if (k.name.empty() || k.name.size() > 256) continue;
    const uint32_t* id = unit.name_ids.find(lowered(k.name));
    // Among classes whose lower-cased names are equal the last one wins, the reverse of the rule
    // for functions above.
    if (id != nullptr && *id < names) name_cls[*id] = int32_t(k.index);
  }
  // The names that apps export stand for the newest version of what they name.
  const auto& admitted = resident_tables().admitted_names;
  // Works on the two tables just filled, so it has to run after both loops and before the
  // comparisons.
  resolve_admitted_names(admitted.data, admitted.length, unit, name_fn.data(), name_fn.size(), name_cls.data(),
                         name_cls.size());
  if (!same_as(vm.name_fn, name_fn)) report_vm_mismatch("name_fn");
  if (!same_as(vm.name_cls, name_cls)) report_vm_mismatch("name_cls");
  if (vm.name_up.length != names) report_vm_mismatch("name_up's length");
  for (uint64_t i = 0; i < names; ++i) {
    if (vm.name_up[i] != split_method_name(unit, linked.names, uint32_t(i))) report_vm_mismatch("name_up");
  }
  check_native_cache(vm);
  if (vm.fn_name_map != nullptr && vm.fn_name_map_built) {
    // As the machine builds it from every function name, the first of a
    // name winning, through its newest replacement.
    std::unordered_map<std::string, uint32_t> built;
    for (uint64_t f = 0; f < functions; ++f) {
      built.emplace(lowered(linked.functions[f].name), newest_version(unit, uint32_t(f)));
    }
    // Equal sizes, together with each rebuilt key being found with its value, prove the maps
    // equal; a search in the other direction is not needed.
    if (built.size() != vm.fn_name_map->size()) report_vm_mismatch("name map's size");
    for (const auto& [key, value] : built) {
      auto it = vm.fn_name_map->find(key);
      if (it == vm.fn_name_map->end() || it->second != value) report_vm_mismatch("name map");
    }
  }
  if (vm.name_index_map != nullptr && vm.name_index_map_built) {
    // Counts the names whose key leads back to their own index. If "Foo" has index 3 and "foo" has
    // index 7, the map has one entry for both; whichever of the two it holds, one is counted. A
    // total below the map's size means that some entry belongs to no current name.
    uint64_t own = 0;
    for (uint64_t i = 0; i < names; ++i) {
      std::string_view name = vm.names[i];
      // Names left out here are not looked up, and an entry made for one of them would show up as
      // a wrong size below.
      if (name.empty() || name.size() > 250) continue;
      auto it = vm.name_index_map->find(lowered(name));
      if (it == vm.name_index_map->end()) report_vm_mismatch("name index map");
      if (it->second == i) ++own;
    }
    if (own != vm.name_index_map->size()) report_vm_mismatch("name index map's size");
  }
}

// The class tables, the owners of the functions and the accessor tables.
void check_class_tables(Admission& admission) {
  ProgramBuilder& unit = *admission.unit_builder;
  const ProgramTables& p = program_tables();
  // The rebuilt tables are taken from the admission's first arena, and nothing in this function
  // frees them one by one.
  AllocatorRef a = arena_allocator(admission.arenas[0]);
  // The builders below get the unit writable. Both counts are compared again at the end, since a
  // name or constant added on the way would mean that checking the program had changed it.
  const uint64_t names_before = unit.names.count;
  const uint64_t constants_before = unit.constants.count;
  // For a program without classes the class tables are not compared; the function owners and
  // accessor tables below still are.
  if (unit.classes.count != 0) {
    ClassTables built;
    if (build_class_tables(unit, a, p.dispatch_stride, &built) != Err::Ok) panic_hook("oom");
    const uint64_t k = built.class_count;
    if (!same_items(p.class_slots.data, p.class_slots.length, built.class_slots, k)) {
      report_vm_mismatch("class_slots");
    }
    if (!same_items(p.class_parent.data, p.class_parent.length, built.class_parent, k)) {
      report_vm_mismatch("class_parent");
    }
    if (!same_items(p.class_konst.data, p.class_konst.length, built.class_konst, k)) {
      report_vm_mismatch("class_konst");
    }
    // One entry more than there are classes, so that the loop can read c + 1 for the last class
    // too.
    if (p.attr_from.length != k + 1) report_vm_mismatch("attr_from's length");
    for (uint64_t c = 0; c < k; ++c) {
      const uint64_t from = p.attr_from[c], to = p.attr_from[c + 1];
      const uint64_t built_from = built.attr_from[c], built_to = built.attr_from[c + 1];
      // Attribute runs are compared by length and content, not by position. A run at 10 to 13 in
      // the machine matches one at 4 to 7 in the rebuilt table if rows 10, 11 and 12 equal rows 4,
      // 5 and 6.
      if (to < from || to - from != built_to - built_from || to > p.attr_ent.length) report_vm_mismatch("attr_ent");
      for (uint64_t i = 0; i < to - from; ++i) {
        const AttributeRow& row = p.attr_ent[from + i];
        const AttributeSlot& slot = built.attr_ent[built_from + i];
        if (row.slot != slot.slot || row.name_id != slot.name_id) report_vm_mismatch("attr_ent");
      }
    }
    const uint64_t width = built.width;
    // With this length settled, a cell number means the same class and name id in both tables.
    if (p.dispatch.length != k * width) report_vm_mismatch("dispatch's length");
    // Cells that addmethod changed while the program ran are its own.
    std::vector<uint8_t> skipped(p.dispatch.length, 0);
    for (uint64_t i = 0; i < attached_method_count(); ++i) {
      AttachedMethod m = attached_method(i);
      const uint32_t* id = m.name.size() <= 256 ? unit.name_ids.find(lowered(m.name)) : nullptr;
      if (id == nullptr) continue;
      // Rows lie one after another by class: with a width of 300, class 2 and name id 17 give cell
      // 617. An id at or past the width must be dropped, as it would land in the row of a later
      // class.
      const uint64_t cell = uint64_t(m.cls) * width + *id;
      if (*id < width && cell < skipped.size()) skipped[cell] = 1;
    }
    for (uint64_t cell = 0; cell < p.dispatch.length; ++cell) {
      // Cells hold entry numbers counted from 1, with 0 for no method. The same method may have
      // different numbers in the two tables, so the entries behind the numbers are compared, not
      // the numbers.
      const uint32_t mine = p.dispatch[cell], theirs = built.dispatch[cell];
      if ((mine == 0 && theirs == 0) || skipped[cell]) continue;
      // A method present on one side alone is a mismatch. The range tests must pass before the
      // numbers, less 1, are used as indexes.
      if (mine == 0 || theirs == 0 || mine > p.dispatch_entries.length || theirs > built.method_count) {
        report_vm_mismatch("dispatch");
      }
      const DispatchEntry& e = p.dispatch_entries[mine - 1];
      const MethodEntry& m = built.method_ent[theirs - 1];
      if (e.entry != m.entry || e.frame != m.frame || e.mask_slot != m.mask_id || e.arg_count != m.param_count ||
          (e.flags & 1) != (m.zero & 1)) {
        report_vm_mismatch("dispatch");
      }
    }
  }
  std::vector<uint16_t> owner;
  // A function that is no method has kNoParentClass as its owner, so the table has an entry for
  // each function.
  for (const FunctionRecord& f : unit.functions) owner.push_back(f.is_method() ? f.class_index.value : kNoParentClass);
  if (!same_as(p.fn_owner, owner)) report_vm_mismatch("fn_owner");
  AccessorTables accessors;
  if (build_accessor_tables(unit, a, &accessors) != Err::Ok) panic_hook("oom");
  if (!same_items(p.getter_names.data, p.getter_names.length, accessors.getter, accessors.count) ||
      !same_items(p.setter_names.data, p.setter_names.length, accessors.setter, accessors.count)) {
    report_vm_mismatch("accessor tables");
  }
  if (unit.names.count != names_before || unit.constants.count != constants_before) {
    report_vm_mismatch("program (the check itself added a name)");
  }
}

// Up to 64 KB of the program's buffered output goes out first, so that the
// message follows what the program printed; then the message, and the
// process ends at once (by _exit: the resident worker may be alive and is
// never joined).
[[noreturn]] void report(std::initializer_list<std::string_view> texts, std::initializer_list<uint64_t> numbers) {
  flush_stdout_once();
  {
    // This block closes before _exit, which runs no destructors, so the lock has to be given up
    // here.
    StderrLock lock;
    Writer& w = lock.writer();
    auto number = numbers.begin();
    bool first = true;
    for (std::string_view text : texts) {
      // Each number goes in front of the second and later texts until the numbers run out. Lengths
      // 120 and 136 in report_refused_changed read "(120 bytes before, 136 after): a defect of
      // vesk".
      if (!first && number != numbers.end()) write_number(w, *number++);
      writer_write(w, text);
      first = false;
    }
  }
  _exit(2);
}

}  // namespace

// Reads the environment once and keeps the answer. The presence of the variable counts, not its
// value, so VESK_RESIDENT_CHECK=0 turns the checks on as well.
bool resident_check_enabled() {
  uint8_t& flag = check_flag();
  if (flag == 0) flag = std::getenv("VESK_RESIDENT_CHECK") != nullptr ? 2 : 1;
  return flag == 2;
}

// Leaves the flag at 1 or 2, so the environment is not read afterwards.
void set_resident_check_for_testing(bool on) { check_flag() = on ? 2 : 1; }

// Does not return. The checks rely on this: they index tables right after a length test without an
// else branch.
void report_vm_mismatch(std::string_view table) {
  report({kPrefix, "the VM's ", table, " is not what a whole build gives", kDefect}, {});
}

void report_refused_changed(uint64_t before, uint64_t after) {
  // The prefix and the opening words are joined into one text because report puts the first number
  // after the first text; as two texts they would have the number between them.
  std::string head = std::string(kPrefix) + "a refused admission changed the program (";
  report({head, " bytes before, ", " after)", kDefect}, {before, after});
}

void report_release_changed(uint64_t before, uint64_t after) {
  std::string head = std::string(kPrefix) + "a release left the program other than it was (";
  report({head, " bytes before the admission, ", " after the release)", kDefect}, {before, after});
}

void report_release_tables() {
  report({kPrefix,
          "after a release the VM's tables and the program disagree in length, or the slot past the last global is "
          "not empty",
          kDefect},
         {});
}

void report_r24_index_name(uint64_t index, uint64_t count) {
  std::string head = std::string(kPrefix) + "the r24 index names ";
  report({head, ", which is not an r24 of its name in the ", " instruction(s) of the code", kDefect}, {index, count});
}

void report_r24_index_count(uint64_t listed, uint64_t held) {
  std::string head = std::string(kPrefix) + "the r24 index lists ";
  report({head, " site(s), the code holds ", kDefect}, {listed, held});
}

// Checks the index against the code from both sides: each listed site must be an r24 of the name
// it is listed under, and the number of listed sites must equal the number held by the code.
// Returns that number.
uint64_t check_r24_sites(const ResidentState& state) {
  const VmState& vm = *state.vm;
  const uint64_t code = vm.code_length;
  uint64_t held = 0;
  for (uint64_t i = 0; i < code; ++i) {
    // An r24 with a negative d belongs to no name's list and is not counted.
    if (vm.code[i].op == uint8_t(Opcode::r24) && vm.code[i].d >= 0) ++held;
  }
  const R24Index& index = r24_index();
  uint64_t listed = 0;
  for (uint64_t d = 0; d < index.by_name.length; ++d) {
    const RunList<uint32_t>& sites = index.by_name.data[d];
    for (uint64_t k = 0; k < sites.length; ++k) {
      const uint32_t at = sites.data[k];
      // The range test stands first, so a site left over from code that is gone is reported
      // instead of read.
      if (at >= code || vm.code[at].op != uint8_t(Opcode::r24) || vm.code[at].d != int64_t(d)) {
        report_r24_index_name(at, code);
      }
      ++listed;
    }
  }
  if (listed != held) report_r24_index_count(listed, held);
  return held;
}

// Writes the program into a scratch buffer and copies the result into a block of its own. Whenever
// the result is not Ok, out is left empty and there is nothing for the caller to free.
ErrorCode try_save_program_image(const ResidentState& state, SavedImage* out) {
  *out = SavedImage{};
  AllocatorRef a = runtime_allocator();
  const uint64_t count = state.source_entries.count;
  // Room for at least one source is asked for, so a null result means out of memory even when the
  // program has no sources.
  auto* sources = static_cast<PrefixSource*>(a.alloc((count ? count : 1) * sizeof(PrefixSource), 3));
  if (sources == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < count; ++i) {
    const SourceRecord& r = state.source_entries[i];
    sources[i] = PrefixSource{r.path, r.size, r.hash};
  }
  ImageBuffer buffer = make_image_buffer(a);
  // The same identity goes into each image, so two images do not differ on its account.
  const BuildIdentity identity{};
  ErrorCode e = write_program_image(buffer, identity, sources, count, state.recorded_names.items,
                                    state.recorded_names.count, *state.builder);
  a.free(sources, (count ? count : 1) * sizeof(PrefixSource), 3);
  if (e == ErrorCode::Ok && buffer.length != 0) {
    // Sized to the exact length, because free_saved_image passes that length back as the size of
    // the block.
    out->bytes = static_cast<uint8_t*>(a.alloc(buffer.length, 0));
    if (out->bytes == nullptr) {
      e = ErrorCode::OutOfMemory;
    } else {
      std::memcpy(out->bytes, buffer.bytes, buffer.length);
      out->length = buffer.length;
    }
  }
  free_image_buffer(buffer);
  return e;
}

// Returns an image that the caller must hand to free_saved_image. It never returns an empty one:
// any failure, or an image of no bytes, stops the process.
SavedImage save_program_image(const ResidentState& state) {
  SavedImage image;
  ErrorCode e = try_save_program_image(state, &image);
  // Out of memory is the run time's own fatal stop, as everywhere else.
  if (e == ErrorCode::OutOfMemory) panic_hook("oom");
  if (image.bytes == nullptr) panic_hook("resident: the program could not be saved");
  return image;
}

// Takes an empty image too, and empties the one it frees, so a second call does nothing.
void free_saved_image(SavedImage& image) {
  if (image.bytes != nullptr) runtime_allocator().free(image.bytes, image.length, 0);
  image = SavedImage{};
}

// Runs the table checks in order and stops the process at the first mismatch, so a message names
// the first table that differs and says nothing of the later ones.
void check_installed_tables(ResidentState& state, Admission& admission) {
  if (!resident_check_enabled()) return;
  const VmState& vm = *state.vm;
  check_function_tables(vm, admission.linked);
  check_instruction_tables(vm, admission);
  check_name_tables(vm, admission);
  check_class_tables(admission);
  check_r24_sites(state);
}

// An empty image from before means that none was taken, and then nothing is compared; the flag is
// not asked again here.
void check_refusal_restored(const ResidentState& state, const SavedImage& before) {
  if (before.bytes == nullptr) return;
  SavedImage after = save_program_image(state);
  const bool same = after.length == before.length && std::memcmp(after.bytes, before.bytes, after.length) == 0;
  // Kept aside because freeing the image resets its length.
  const uint64_t after_length = after.length;
  free_saved_image(after);
  if (!same) report_refused_changed(before.length, after_length);
}

// Compares the images as after a refusal, then also the machine's tables, whose lengths must have
// shrunk back together with the builder's.
void check_release_restored(const ResidentState& state, const SavedImage& before) {
  if (before.bytes == nullptr) return;
  SavedImage after = save_program_image(state);
  const bool same = after.length == before.length && std::memcmp(after.bytes, before.bytes, after.length) == 0;
  const uint64_t after_length = after.length;
  free_saved_image(after);
  if (!same) report_release_changed(before.length, after_length);
  const VmState& vm = *state.vm;
  const ProgramBuilder& b = *state.builder;
  const uint64_t globals = b.global_names_seen.count;
  // The globals have one slot more than there are global names. With 5 names both tables have
  // length 6, and slot 5 must be untagged and undefined.
  bool agree = vm.code_length == b.code.count && vm.names.length == b.names.count &&
               vm.fn_names.length == b.functions.count && konst_pool().count == b.constants.count &&
               vm.fn_of.length == vm.code_length && program_tables().global_names.length == globals &&
               vm.globals_length == globals + 1 && vm.global_defined_length == globals + 1;
  if (agree) {
    // Read only after the lengths agreed, since otherwise the slot might lie outside the tables.
    agree = vm.globals[globals].tag == ValueTag::None && vm.global_defined[globals] == 0;
  }
  if (!agree) report_release_tables();
  check_native_cache(vm);
  // A site that still points past the shortened code is caught here.
  check_r24_sites(state);
}

}  // namespace vesk
