// The prefix serialiser and `write_prefix`.
//
// Sections, in file order (the encoding of each is image/encoding.h's):
//   1 code words          2 line per instruction   3 file per instruction
//   4 call patches (12-byte records)               5 names (an id is a position)
//   6 global names        7 names called as natives (u16 ids)
//   8 constant pool       9 text-constant flags (1: the text map sends that
//                           text to this very index)
//  10 register masks (what publication will put: per function whose id is
//     below 64, its mask)
//  11 function entries (48 bytes)  12 function names  13 parameter names
//  14 parameter kinds (low 3 bits) 15 local count per function
//  16 local names        17 local registers        18 local boxed flags
//  19 class entries (24 bytes)     20 class names  21 parent names
//  22 attribute names    23 attribute slots        24 methods
//  25 the known global classes' keys, sorted         26 their values
//  27 function further records (48 bytes)          28 direct callees
//  29 dispatched names (u16)       30 captured names
//  31 local details (8 bytes)      32 class further records (24 bytes)
//  33 attribute carried values     34 counters (u64, kPrefixCounterCount)
//  35 globals the library looked for and missed    36 classes it made with
//     `new` without a definition   37 names declared `maybe`
//  38 functions that yield a maybe: keys, sorted      39 their values
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compiler/function_tables.h"
#include "compiler/node_util.h"
#include "image/prefix.h"
#include "image/prefix_format.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"
#include "vm/limits.h"

namespace vesk {

namespace {

// Temporary lists of the serialiser, freed however it ends.
template <typename T>
struct Scratch {
  // The allocator is kept beside the list because the list's own calls take it as an argument. The
  // destructor can then release the items when PREFIX_TRY or PREFIX_PUSH leaves a function early.
  AllocatorRef a;
  List<T> list;
  explicit Scratch(AllocatorRef allocator) : a(allocator) {}
  ~Scratch() { list.release(a); }
  // Copying is ruled out so that each list has one owner and is released once.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool push(const T& item) { return list.push(a, item); }
  bool reserve(uint64_t n) { return list.reserve(a, n); }
};

// Evaluates the call once and returns its error from the enclosing function, so a step runs only
// after those before it succeeded. The do/while makes it a single statement, which an unbraced
// `if` or `for` can take as its body.
#define PREFIX_TRY(expr)                       \
  do {                                         \
    if (ErrorCode e_ = (expr); e_ != ErrorCode::Ok) return e_; \
  } while (0)
// Usable only in functions that return ErrorCode. Commas in the item must stand inside
// parentheses, as in `std::string_view(s->key, s->length)`; a braced list would be split into
// several macro arguments.
#define PREFIX_PUSH(scratch, item)                                \
  do {                                                            \
    if (!(scratch).push(item)) return ErrorCode::OutOfMemory;     \
  } while (0)

// The entries of a text map, sorted by key: the same bytes for the same
// entries whatever order they were put in (a map read back and filled anew
// may place them in other slots).
ErrorCode append_map(ImageBuffer& buffer, const TextMap& map, AllocatorRef a) {
  // Pointers to the slots are sorted, not the slots themselves, because the map is const and its
  // placement must stay as it is.
  Scratch<const TextMap::Slot*> slots(a);
  for (uint64_t i = 0; i < map.slot_count; ++i) {
    // A null key marks an empty slot, which must reach neither the comparison below nor the
    // output.
    if (map.slots[i].key != nullptr) PREFIX_PUSH(slots, &map.slots[i]);
  }
  // Keys compare byte by byte and then by length, so "ab" comes before "abc" and "abc" before "b".
  std::sort(slots.list.begin(), slots.list.end(), [](const TextMap::Slot* x, const TextMap::Slot* y) {
    return std::string_view(x->key, x->length) < std::string_view(y->key, y->length);
  });
  Scratch<std::string_view> keys(a);
  Scratch<uint32_t> values(a);
  for (const TextMap::Slot* s : slots.list) {
    PREFIX_PUSH(keys, std::string_view(s->key, s->length));
    PREFIX_PUSH(values, s->value);
  }
  // Makes two sections in the same order: the value at position i belongs to the key at position
  // i. A map of b to 7 and a to 3 gives the keys a, b and then the values 3, 7.
  PREFIX_TRY(append_image_texts(buffer, keys.list.items, keys.list.count));
  return append_image_u32_array(buffer, values.list.items, values.list.count);
}

// Writes sections 11 to 18 as flat lists that run across all functions. A function's share is
// found by adding up the counts of the functions before it: if the first lists 2 parameter names
// and the second 3, the second owns positions 2 to 4 of section 13. The order of the appends at
// the end of each walk is the order of the sections.
ErrorCode append_functions(ImageBuffer& buffer, const ProgramBuilder& b) {
  AllocatorRef a = buffer.allocator;
  Scratch<PrefixFunctionEntry> entries(a);
  // The views refer to text held by the builder, so the builder must stay unchanged until they are
  // appended.
  Scratch<std::string_view> names(a);
  Scratch<std::string_view> listed(a);
  Scratch<uint8_t> kinds(a);
  // There is one entry and one name per function, so these two sizes are known in advance; the
  // other lists grow as they are filled.
  if (!entries.reserve(b.functions.count) || !names.reserve(b.functions.count)) return ErrorCode::OutOfMemory;
  for (const FunctionRecord& f : b.functions) {
    PrefixFunctionEntry e;
    // Clears the padding as well as the fields. The record is appended at its full size, and
    // leftover stack bytes in it would make the output and its checksum differ for equal input.
    std::memset(&e, 0, sizeof e);
    e.entry = f.entry;
    e.id = f.mask_id;
    e.mask = f.register_mask;
    e.forward_site = f.call_stub;
    e.origin = f.lambda_position;
    e.listed_names = uint32_t(f.param_names.count);
    e.parameter_kinds = uint32_t(f.param_kinds.count);
    // Absence has no flag of its own here, so it must show in the value: kNoIndex, where 0 could
    // be taken for an index.
    e.replaced_by = f.replaced_by.present ? f.replaced_by.value : kNoIndex;
    e.owner_class = f.class_index.present ? f.class_index.value : 0;
    e.name_id = f.name_id;
    e.frame = f.frame_size;
    // Keeps the low three bits only; append_further_records writes the whole value into section
    // 27.
    e.return_kind = f.return_kind & 7;
    e.second_kind = 0;
    e.flags = uint8_t((f.unusable ? kPfUnusable : 0) | (f.failed_own_body ? kPfOwnRefusal : 0) |
                      (f.is_top_level ? kPfTopLevel : 0) | (f.kinds_from_calls ? kPfKindsNoted : 0) |
                      (f.body_compiled ? kPfBodyCompiled : 0) | (f.is_method() ? kPfMethod : 0));
    PREFIX_PUSH(entries, e);
    PREFIX_PUSH(names, f.name);
    for (Text p : f.param_names) PREFIX_PUSH(listed, p);
    // Kinds are split by their own count, `parameter_kinds`, so a function may have a different
    // number of kinds than of listed names.
    for (uint8_t k : f.param_kinds) PREFIX_PUSH(kinds, uint8_t(k & 7));
  }
  PREFIX_TRY(append_image_records(buffer, entries.list.items, entries.list.count, sizeof(PrefixFunctionEntry)));
  PREFIX_TRY(append_image_texts(buffer, names.list.items, names.list.count));
  PREFIX_TRY(append_image_texts(buffer, listed.list.items, listed.list.count));
  PREFIX_TRY(append_image_bytes(buffer, kinds.list.items, kinds.list.count));

  Scratch<uint32_t> local_counts(a);
  Scratch<std::string_view> local_names(a);
  Scratch<uint8_t> local_regs(a);
  Scratch<uint8_t> local_boxed(a);
  // A second walk in the same function order, so the count at position i of section 15 belongs to
  // entry i of section 11. Name, register and boxed flag are pushed together for each local and
  // therefore share a position in sections 16 to 18.
  for (const FunctionRecord& f : b.functions) {
    PREFIX_PUSH(local_counts, uint32_t(f.locals.count));
    for (const LocalRecord& l : f.locals) {
      PREFIX_PUSH(local_names, l.name);
      PREFIX_PUSH(local_regs, l.reg);
      // The flag is 1 for any kind whose low three bits differ from kKindNumber. It is a
      // reduction: the full kind of the same local goes into section 31.
      PREFIX_PUSH(local_boxed, uint8_t((l.kind & 7) != kKindNumber ? 1 : 0));
    }
  }
  PREFIX_TRY(append_image_u32_array(buffer, local_counts.list.items, local_counts.list.count));
  PREFIX_TRY(append_image_texts(buffer, local_names.list.items, local_names.list.count));
  PREFIX_TRY(append_image_bytes(buffer, local_regs.list.items, local_regs.list.count));
  return append_image_bytes(buffer, local_boxed.list.items, local_boxed.list.count);
}

// Writes sections 19 to 24. Attributes and methods of all classes are laid end to end, and the
// counts in the class entries cut them apart again: with 2 attributes in the first class and 1 in
// the second, position 2 of sections 22 and 23 belongs to the second.
ErrorCode append_classes(ImageBuffer& buffer, const ProgramBuilder& b) {
  AllocatorRef a = buffer.allocator;
  Scratch<PrefixClassEntry> entries(a);
  Scratch<std::string_view> names(a);
  Scratch<std::string_view> parents(a);
  Scratch<std::string_view> attribute_names(a);
  Scratch<uint32_t> attribute_slots(a);
  Scratch<uint32_t> methods(a);
  for (const ClassRecord& k : b.classes) {
    PrefixClassEntry e;
    std::memset(&e, 0, sizeof e);
    // An absent function is written as 0, which could also be an index; kPcHasAttrsFunction in the
    // flags tells the two apart. `parent` and kPcHasParent work the same way.
    e.attrs_function = k.attrs_function.present ? k.attrs_function.value : 0;
    e.attribute_count = uint32_t(k.attributes.count);
    e.method_count = uint32_t(k.methods.count);
    e.own_attributes = k.own_attributes_from;
    e.parent = k.parent.present ? k.parent.value : 0;
    e.class_index = k.index;
    e.flags = uint8_t((k.parent.present ? kPcHasParent : 0) | (k.is_record ? kPcRecord : 0) |
                      (k.attrs_function.present ? kPcHasAttrsFunction : 0));
    PREFIX_PUSH(entries, e);
    PREFIX_PUSH(names, k.name);
    // Pushed for every class, with or without a parent index, so that section 21 has one text per
    // class and stays in step with section 20.
    PREFIX_PUSH(parents, k.parent_name);
    for (const AttributeEntry& at : k.attributes) {
      PREFIX_PUSH(attribute_names, at.name);
      PREFIX_PUSH(attribute_slots, at.slot);
    }
    for (uint32_t m : k.methods) PREFIX_PUSH(methods, m);
  }
  PREFIX_TRY(append_image_records(buffer, entries.list.items, entries.list.count, sizeof(PrefixClassEntry)));
  PREFIX_TRY(append_image_texts(buffer, names.list.items, names.list.count));
  PREFIX_TRY(append_image_texts(buffer, parents.list.items, parents.list.count));
  PREFIX_TRY(append_image_texts(buffer, attribute_names.list.items, attribute_names.list.count));
  PREFIX_TRY(append_image_u32_array(buffer, attribute_slots.list.items, attribute_slots.list.count));
  return append_image_u32_array(buffer, methods.list.items, methods.list.count);
}

// The facts beyond the entries: sections 27 to 33.
ErrorCode append_further_records(ImageBuffer& buffer, const ProgramBuilder& b) {
  // Walks functions, locals, classes and attributes in the same order as append_functions and
  // append_classes. That shared order is the only link between these records and the earlier ones,
  // since no record here names the function or class it belongs to.
  AllocatorRef a = buffer.allocator;
  Scratch<PrefixFunctionMore> more(a);
  Scratch<uint32_t> callees(a);
  Scratch<uint16_t> dispatched(a);
  Scratch<std::string_view> captured(a);
  Scratch<PrefixLocalDetail> details(a);
  for (const FunctionRecord& f : b.functions) {
    PrefixFunctionMore m;
    std::memset(&m, 0, sizeof m);
    m.enclosing_function = f.enclosing_function.present ? f.enclosing_function.value : kNoIndex;
    m.body_from_child = f.body_from_child;
    m.dynamic_calls = f.dynamic_calls;
    m.direct_callees = uint32_t(f.direct_callees.count);
    m.dispatch_names = uint32_t(f.dispatch_names.count);
    m.captured_names = uint32_t(f.captured_names.count);
    m.local_registers = f.local_registers;
    m.flags = uint8_t((f.is_lambda ? kPmLambda : 0) | (f.calls_eval ? kPmCallsEval : 0) |
                      (f.declared_maybe ? kPmDeclaredMaybe : 0) | (f.window_full ? kPmWindowFull : 0) |
                      (f.share_tried ? kPmShareTried : 0) | (f.reached_by_value ? kPmReachedByValue : 0));
    m.return_kind = f.return_kind;
    int32_t file = function_file_index(f);
    // Any negative index becomes kNoIndex, so a single value stands for "no file".
    m.definition_file = file < 0 ? kNoIndex : uint32_t(file);
    m.name_line = function_name_line(f);
    // A null syntax node has no row to read, so the row kept in the record is written in its
    // place.
    m.definition_row = is_null(f.definition) ? f.kept_row : start_row(f.definition);
    PREFIX_PUSH(more, m);
    for (uint32_t c : f.direct_callees) PREFIX_PUSH(callees, c);
    for (uint16_t n : f.dispatch_names) PREFIX_PUSH(dispatched, n);
    for (Text t : f.captured_names) PREFIX_PUSH(captured, t);
    for (const LocalRecord& l : f.locals) {
      // Record i describes the local named at position i of section 16, and the counts of section
      // 15 split this list too.
      PrefixLocalDetail d;
      std::memset(&d, 0, sizeof d);
      d.kind = l.kind;
      d.kind_fixed = l.kind_fixed;
      d.class_known = l.class_known;
      d.element_kind = l.element_kind;
      d.class_index = l.class_index;
      d.class_conflict = l.class_conflict;
      PREFIX_PUSH(details, d);
    }
  }
  PREFIX_TRY(append_image_records(buffer, more.list.items, more.list.count, sizeof(PrefixFunctionMore)));
  PREFIX_TRY(append_image_u32_array(buffer, callees.list.items, callees.list.count));
  PREFIX_TRY(append_image_u16_array(buffer, dispatched.list.items, dispatched.list.count));
  PREFIX_TRY(append_image_texts(buffer, captured.list.items, captured.list.count));
  PREFIX_TRY(append_image_records(buffer, details.list.items, details.list.count, sizeof(PrefixLocalDetail)));

  Scratch<PrefixClassMore> classes(a);
  Scratch<uint32_t> carried(a);
  for (const ClassRecord& k : b.classes) {
    PrefixClassMore m;
    std::memset(&m, 0, sizeof m);
    m.layout_epoch = k.layout_epoch;
    m.inherit_epoch = k.inherit_epoch;
    m.inherited_initialisers = k.inherited_initialisers;
    // Absence is kNoIndex here, unlike `attrs_function` in the class entry, which is 0 with a flag
    // beside it.
    m.parent_attrs_function = k.parent_attrs_function.present ? k.parent_attrs_function.value : kNoIndex;
    m.flags = k.flags;
    PREFIX_PUSH(classes, m);
    // One value per attribute, in step with sections 22 and 23 and split by the same
    // `attribute_count`.
    for (const AttributeEntry& at : k.attributes) PREFIX_PUSH(carried, at.carried);
  }
  PREFIX_TRY(append_image_records(buffer, classes.list.items, classes.list.count, sizeof(PrefixClassMore)));
  return append_image_u32_array(buffer, carried.list.items, carried.list.count);
}

// Sections 34 to 39: counters and the builder's lists of names.
ErrorCode append_builder_facts(ImageBuffer& buffer, const ProgramBuilder& b) {
  // Zero-filled, so a slot that no line below sets is written as 0. Each counter is placed by its
  // constant, so the order of the assignments does not matter, but the constants' values are part
  // of the file format.
  uint64_t counters[kPrefixCounterCount] = {};
  counters[kCounterDispatchPoisoned] = b.dispatch_poisoned;
  counters[kCounterOwnFailures] = b.own_failures;
  counters[kCounterUnusable] = b.unusable_count;
  counters[kCounterPassEpoch] = b.pass_epoch;
  counters[kCounterFunctionsShared] = b.functions_shared;
  counters[kCounterRegistersSaved] = b.registers_saved;
  counters[kCounterClassifyRounds] = b.classify_rounds;
  counters[kCounterLibraryGlobals] = b.library_misses.global_count;
  counters[kCounterLibraryMissesIncomplete] = b.library_misses.incomplete;
  counters[kCounterDynamicCalls] = b.dynamic_calls;
  counters[kCounterTextCallsSeen] = b.text_calls_seen;
  counters[kCounterFileRefusalPending] = b.pending_file_refusal.pending;
  PREFIX_TRY(append_image_u64_array(buffer, counters, kPrefixCounterCount));
  PREFIX_TRY(append_image_texts(buffer, b.library_misses.names.items, b.library_misses.names.count));
  PREFIX_TRY(append_image_texts(buffer, b.unknown_classes_newed.items, b.unknown_classes_newed.count));
  PREFIX_TRY(append_image_texts(buffer, b.maybe_names.items, b.maybe_names.count));
  return append_map(buffer, b.maybe_functions, buffer.allocator);
}

}  // namespace

// Appends the header, a checksum slot, the sources, the load resolutions, the tool files and then
// the numbered sections. The order of the calls is the layout, so moving one shifts all that
// follows it. An error returns at once and leaves the buffer partly filled, for the caller to
// free.
ErrorCode write_program_image(ImageBuffer& buffer, const BuildIdentity& identity, const PrefixSource* sources,
                              uint64_t source_count, const std::string_view* recorded_names, uint64_t name_count,
                              const ProgramBuilder& b, const PrefixLoads& loads) {
  // The header holds this count in 32 bits, so a larger one is turned away before the cast below
  // could cut it short.
  if (source_count > 0xFFFFFFFFu) return ErrorCode::OutOfMemory;
  PrefixHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, kPrefixMagic, sizeof h.magic);
  h.version = PREFIX_VERSION;
  h.identity_size = identity.size;
  h.identity_time = identity.time;
  h.source_count = uint32_t(source_count);
  h.library_top_level = b.library_top_level.present ? b.library_top_level.value : 0;
  // Tells an absent library top level from one whose index is 0.
  h.has_library_top_level = b.library_top_level.present ? 1 : 0;
  h.statements_compiled = b.statements_compiled;
  h.statements_refused = b.statements_refused;
  h.name_checks = 0;
  h.refused_functions = b.own_failures;
  h.carried_count = 0;
  PREFIX_TRY(append_image_raw(buffer, &h, sizeof h));
  PREFIX_TRY(append_image_u64(buffer, 0));  // the checksum, filled in at the end

  for (uint64_t k = 0; k < source_count; ++k) {
    PREFIX_TRY(append_image_u64(buffer, sources[k].size));
    PREFIX_TRY(append_image_u64(buffer, sources[k].fingerprint));
    PREFIX_TRY(append_image_text(buffer, sources[k].path));
    // Sources beyond the recorded names fall back to their own path. With 3 sources and 2 names,
    // the third has its path written twice, so each source still yields the same four items.
    PREFIX_TRY(append_image_text(buffer, k < name_count ? recorded_names[k] : sources[k].path));
  }
  PREFIX_TRY(append_image_text(buffer, loads.exe_folder));
  PREFIX_TRY(append_image_text(buffer, loads.forge_home));
  // The count precedes the items because nothing else marks where this list ends; the tool files
  // below follow the same pattern.
  PREFIX_TRY(append_image_u64(buffer, loads.count));
  for (uint64_t k = 0; k < loads.count; ++k) {
    const LoadResolution& load = loads.items[k];
    PREFIX_TRY(append_image_text(buffer, load.name));
    PREFIX_TRY(append_image_text(buffer, load.folder));
    PREFIX_TRY(append_image_text(buffer, load.resolved));
    PREFIX_TRY(append_image_u64(buffer, load.is_main));
  }
  PREFIX_TRY(append_image_u64(buffer, loads.forge_tool_count));
  for (uint64_t k = 0; k < loads.forge_tool_count; ++k) {
    PREFIX_TRY(append_image_u64(buffer, loads.forge_tools[k].size));
    PREFIX_TRY(append_image_u64(buffer, loads.forge_tools[k].fingerprint));
    PREFIX_TRY(append_image_text(buffer, loads.forge_tools[k].path));
  }

  // Sections 1 to 10.
  PREFIX_TRY(append_image_u64_array(buffer, b.code.items, b.code.count));
  PREFIX_TRY(append_image_u32_array(buffer, b.instruction_lines.items, b.instruction_lines.count));
  PREFIX_TRY(append_image_u16_array(buffer, b.instruction_files.items, b.instruction_files.count));
  // The patches are appended as whole records, so a change in the struct's size would change the
  // file format. This stops the build when that happens.
  static_assert(sizeof(CallPatch) == 12, "a call patch is 12 bytes");
  PREFIX_TRY(append_image_records(buffer, b.call_patches.items, b.call_patches.count, sizeof(CallPatch)));
  PREFIX_TRY(append_image_texts(buffer, b.names.items, b.names.count));
  PREFIX_TRY(append_image_texts(buffer, b.global_names_seen.items, b.global_names_seen.count));
  PREFIX_TRY(append_image_u16_array(buffer, b.native_call_names.items, b.native_call_names.count));
  PREFIX_TRY(append_image_values(buffer, b.constants.items, b.constants.count));
  {
    Scratch<uint8_t> flags(buffer.allocator);
    if (!flags.reserve(b.constants.count)) return ErrorCode::OutOfMemory;
    for (uint64_t i = 0; i < b.constants.count; ++i) {
      const Value& v = b.constants[i];
      uint8_t flag = 0;
      // A text whose payload is 0 has no header to read, so its flag stays 0.
      if (v.tag == ValueTag::Text && v.payload != 0) {
        const auto* header = reinterpret_cast<const ConstTextHeader*>(v.payload);
        const uint32_t* mapped = b.text_constants.find(Text(header->bytes, header->length));
        // Equal texts may stand at several positions while the map names one index. If positions 4
        // and 9 both hold "x" and the map gives 9, their flags are 0 and 1. A text missing from
        // the map gets 0.
        flag = mapped != nullptr && *mapped == i ? 1 : 0;
      }
      // The result is not checked because room for all the flags was reserved above.
      flags.push(flag);
    }
    PREFIX_TRY(append_image_bytes(buffer, flags.list.items, flags.list.count));
  }
  uint64_t masks[kMaskSlots] = {};
  for (const FunctionRecord& f : b.functions) {
    // An id of kMaskSlots or more has no slot, and its mask stands in the function entry alone. If
    // two functions share an id, the later one's mask remains; an id that no function has keeps 0.
    if (f.mask_id < kMaskSlots) masks[f.mask_id] = f.register_mask;
  }
  PREFIX_TRY(append_image_masks(buffer, masks));

  PREFIX_TRY(append_functions(buffer, b));  // 11 to 18
  PREFIX_TRY(append_classes(buffer, b));    // 19 to 24
  PREFIX_TRY(append_map(buffer, b.objects.global_classes, buffer.allocator));  // 25, 26
  PREFIX_TRY(append_further_records(buffer, b));  // 27 to 33
  PREFIX_TRY(append_builder_facts(buffer, b));    // 34 to 39

  // Computed last because it covers everything from kPrefixBodyStart to the end of the buffer. An
  // append or a change to those bytes after this point would leave a checksum that does not match.
  uint64_t checksum = source_hash(buffer.bytes + kPrefixBodyStart, buffer.length - kPrefixBodyStart);
  // Overwrites the zero appended after the header. The slot is reached through a byte pointer, and
  // memcpy asks for no alignment there.
  std::memcpy(buffer.bytes + kPrefixChecksumAt, &checksum, sizeof checksum);
  return ErrorCode::Ok;
}

// Builds the whole image in memory before touching the disk, so a failed serialisation leaves an
// earlier file at this path as it was. Later steps run only while `e` is Ok, and there is no early
// return, so the buffer is freed on every path.
ErrorCode write_prefix(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                       const PrefixSource* sources, uint64_t source_count, const std::string_view* recorded_names,
                       uint64_t name_count, const ProgramBuilder& builder, const PrefixLoads& loads) {
  ImageBuffer buffer = make_image_buffer(allocator);
  ErrorCode e = write_program_image(buffer, identity, sources, source_count, recorded_names, name_count, builder, loads);
  if (e == ErrorCode::Ok) {
    // The cache folder is made private when missing, and refused when it is
    // not this user's alone.
    size_t slash = prefix_path.rfind('/');
    // "/a/b/p" gives "/a/b", and a bare "p" gives the current folder.
    std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : prefix_path.substr(0, slash);
    // For "/p" the slash is at 0 and the part before it is empty, so the root is named explicitly.
    if (slash == 0) folder = "/";
    if (!ensure_cache_dir(folder)) e = ErrorCode::AccessDenied;
  }
  // Comes after the folder check, so nothing is written into a folder that was refused.
  if (e == ErrorCode::Ok) e = write_file_atomically(prefix_path, buffer.bytes, buffer.length);
  // The note appears only once the file is in place; a failure is reported through the return
  // value alone.
  if (e == ErrorCode::Ok && env_settings().image_notes) {
    StderrLock lock;
    Writer& w = lock.writer();
    writer_write(w, "image: prefix written: ");
    writer_write_u64(w, source_count);
    writer_write(w, " file(s), ");
    writer_write_u64(w, builder.functions.count);
    writer_write(w, " function(s), ");
    writer_write_u64(w, buffer.length);
    writer_write(w, " bytes\n");
  }
  free_image_buffer(buffer);
  return e;
}

}  // namespace vesk
