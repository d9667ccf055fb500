// The compiled image on the run road.
#include "driver/image_run.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/kept_library.h"
#include "forge/forge.h"
#include "front/loader.h"
#include "image/image_file.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/watchdog.h"
#include "resident/eval.h"
#include "vm/vm.h"

namespace vesk {

// `publish_image_tables` and `write_run_image` cast between these two types instead of converting,
// so their layouts must agree byte for byte. The assertion covers the size and the offset of
// `arg_count`; the other fields have to be kept in step by hand.
static_assert(sizeof(MethodEntry) == sizeof(DispatchEntry) && offsetof(DispatchEntry, arg_count) == 7,
              "an image's method entries are the machine's dispatch entries");
// Reading an image casts the slots to rows; writing one copies them field by field. A change to
// either type therefore touches both directions.
static_assert(sizeof(AttributeSlot) == sizeof(AttributeRow) && offsetof(AttributeRow, name_id) == 4,
              "an image's attribute slots are the machine's attribute rows");
// Code is stored as 64-bit words and cast to `Instruction` for the run, which needs one
// instruction per word.
static_assert(sizeof(Instruction) == 8);

namespace {

// Case matters and only the ending counts: "a.vesk" gives true, "a.zuze" and "a.VESK" give false.
bool strict_path(std::string_view path) { return path.size() >= 5 && path.ends_with(".vesk"); }

// Whether the program block still describes this run: the same main path as
// typed and real, the same dialect and working folder, and every load
// resolving where it did.
bool program_still_matches(AllocatorRef allocator, const ImageProgram& p, std::string_view typed,
                           std::string_view real, std::string_view current) {
  // The typed path must match as well as the real one: an image made for "./a.vesk" is refused for
  // "a.vesk", although both name the same file.
  if (p.typed_path != typed || p.real_path != real || p.strict != strict_path(typed) || p.working_folder != current) {
    note_image("made for another main path, dialect or working folder");
    return false;
  }
  // Without loads nothing depends on the executable's folder or the forge home, so neither is
  // compared.
  if (p.loads.count == 0) return true;
  if (p.exe_folder != exe_folder()) {
    note_image("a load resolves elsewhere now");
    return false;
  }
  // Each load is resolved again from its recorded name, folder and main flag. A resolution that
  // fails counts as a change, just like a different result.
  for (uint64_t i = 0; i < p.loads.count; ++i) {
    const ImageLoad& load = p.loads.items[i];
    std::string_view resolved;
    if (resolve_load_target(allocator, load.name, load.folder, load.is_main != 0, &resolved) != ErrorCode::Ok ||
        resolved != load.resolved) {
      note_image("a load resolves elsewhere now");
      return false;
    }
  }
  if (known_forge_home() != p.forge_home) {
    note_image("a load resolves elsewhere now");
    return false;
  }
  return true;
}

// Ziri reads zuzesyntax.zuze beside any loaded file first; such a file that
// appeared since the image was written makes a run that is refused.
bool implicit_file_appeared(AllocatorRef allocator, const ImageTables& t) {
  // Index 0 is passed over, the entry that `run_from_image` replaces with the typed path. A list
  // of one name therefore gives false without looking at the disk.
  for (uint64_t i = 1; i < t.file_names.count; ++i) {
    std::string_view joined;
    // When the path cannot be built the answer is true: the image is refused rather than run
    // without this check.
    if (join_path(allocator, {path_folder(t.file_names.items[i]), "zuzesyntax.zuze"}, &joined) != ErrorCode::Ok)
      return true;
    if (path_exists(joined)) return true;
  }
  return false;
}

// Hands the image's tables to the machine's global state. Apart from the masks, which are copied,
// the slices built here point into the image's memory, so that memory must stay until the run has
// ended.
void publish_image_tables(const ImageTables& t) {
  ProgramTables& published = program_tables();
  std::memcpy(published.mask_table, t.masks, sizeof t.masks);
  published.global_names = Slice<std::string_view>{t.global_names.items, t.global_names.count};
  PendingPublication pending;
  pending.class_tables_changed = true;
  pending.dispatch_stride = t.dispatch_width;
  pending.dispatch = Slice<uint32_t>{t.dispatch.items, t.dispatch.count};
  pending.dispatch_entries =
      Slice<DispatchEntry>{reinterpret_cast<const DispatchEntry*>(t.method_entries.items), t.method_entries.count};
  pending.class_slots = Slice<uint32_t>{t.class_slots.items, t.class_slots.count};
  pending.attr_from = Slice<uint32_t>{t.attr_from.items, t.attr_from.count};
  pending.attr_ent = Slice<AttributeRow>{reinterpret_cast<const AttributeRow*>(t.attr_ent.items), t.attr_ent.count};
  pending.class_konst = Slice<uint32_t>{t.class_konst.items, t.class_konst.count};
  pending.class_parent = Slice<uint16_t>{t.class_parent.items, t.class_parent.count};
  // The table has two names: `class_attrs_fn` in the image is `class_init` among the published
  // tables. `write_run_image` makes the same exchange the other way.
  pending.class_init = Slice<uint32_t>{t.class_attrs_fn.items, t.class_attrs_fn.count};
  pending.has_fn_owner = true;
  pending.fn_owner = Slice<uint16_t>{t.fn_owner.items, t.fn_owner.count};
  pending.accessors_changed = true;
  pending.getter_names = Slice<uint32_t>{t.getters.items, t.getters.count};
  pending.setter_names = Slice<uint32_t>{t.setters.items, t.setters.count};
  publish_tables(pending);
  KonstPool& pool = konst_pool();
  // The pool borrows the image's array, which is released with the image, hence `items_owned` is
  // false below. Capacity equals count, so the borrowed array has no spare room for a constant
  // added during the run.
  pool.items = t.constants.items;
  pool.count = t.constants.count;
  pool.capacity = t.constants.count;
  pool.items_owned = false;
}

// Runs the program from its image; the road then ends.
ErrorCode run_from_image(CommandContext& context, const ImageTables& t, AllocatorRef run_memory,
                         std::string_view typed) {
  if (env_settings().path_notes) write_stderr("path: kept image\n");
  // Must come before the machine is set up, because `vm.appended_code_strict` is read back from
  // this variable.
  main_is_vantra.store(strict_path(typed) ? 1 : 0);
  publish_image_tables(t);
  // The array of names is copied so that entry 0 can take the typed path while the image's own
  // table stays as read. Only the views are copied; the characters stay where the image has them.
  auto* files = static_cast<std::string_view*>(run_memory.alloc(t.file_names.count * sizeof(std::string_view), 3));
  // One entry more than needed keeps the request above zero bytes: three arguments ask for room
  // for four, none for room for one.
  auto* program_args = static_cast<std::string_view*>(run_memory.alloc((sysargv().size() + 1) * sizeof(std::string_view), 3));
  if (files == nullptr || program_args == nullptr) return ErrorCode::OutOfMemory;
  std::memcpy(static_cast<void*>(files), t.file_names.items, t.file_names.count * sizeof(std::string_view));
  files[0] = typed;
  const bool verbose = env_settings().verbose;
  if (verbose) {
    // The lock belongs to this block alone, so it is given back before `print_top_level_notes`
    // runs.
    StderrLock lock;
    writer_write(lock.writer(), "files ");
    writer_write_u64(lock.writer(), t.file_names.count);
    writer_write(lock.writer(), "   functions+methods ");
    writer_write_u64(lock.writer(), t.fn_names.count);
    writer_write(lock.writer(), "   (compiled image)\n");
  }
  // Both flags were stored by `write_run_image` from the compiled run, so a run from the image can
  // give the same notes without compiling anything.
  print_top_level_notes(t.failed_own_body, t.unusable);

  // The machine gets views of the image's tables rather than tables of its own. What is assigned
  // here mirrors what `write_run_image` takes out of a `VmState`, so a field added on one side
  // needs its partner on the other.
  VmState vm;
  init_vm_state(vm, runtime_allocator(), t.global_count);
  vm.code = reinterpret_cast<Instruction*>(t.code.items);
  vm.code_length = t.code.count;
  vm.line_of = Slice<uint32_t>{t.lines.items, t.lines.count};
  vm.file_of = Slice<uint16_t>{t.file_indices.items, t.file_indices.count};
  vm.appended_code_strict = main_is_vantra.load();
  vm.fn_of = Slice<uint32_t>{t.fn_of.items, t.fn_of.count};
  vm.fn_entry = Slice<uint32_t>{t.fn_entry.items, t.fn_entry.count};
  vm.fn_frame = Slice<uint8_t>{t.fn_frame.items, t.fn_frame.count};
  vm.fn_method = Slice<uint8_t>{t.fn_method.items, t.fn_method.count};
  vm.fn_names = Slice<std::string_view>{t.fn_names.items, t.fn_names.count};
  vm.names = Slice<std::string_view>{t.names.items, t.names.count};
  vm.file_names = Slice<std::string_view>{files, t.file_names.count};
  vm.fn_local_from = Slice<uint32_t>{t.fn_local_from.items, t.fn_local_from.count};
  vm.local_names = Slice<std::string_view>{t.local_names.items, t.local_names.count};
  vm.local_regs = Slice<uint8_t>{t.local_regs.items, t.local_regs.count};
  vm.local_boxed = Slice<uint8_t>{t.local_boxed.items, t.local_boxed.count};
  vm.top_fn = t.fallback_function;
  vm.eval_hook = eval_hook;
  std::span<const char* const> args = sysargv();
  // Turns the C strings into views of the same characters.
  for (size_t i = 0; i < args.size(); ++i) program_args[i] = args[i];
  vm.program_args = Slice<std::string_view>{program_args, args.size()};

  run_top_level(vm, t.start);
  // The machine goes before the caller releases the image, since its slices point into that
  // memory.
  destroy_vm_state(vm);
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace

// Works through the checks in stages: cache folder and build identity, then the image's header,
// its sources, the program block, the tables, and last the implicit files. Any refusal returns
// false, and the caller goes on to load and compile. Only when every stage has passed are tables
// published and the program run.
bool run_image_if_fresh(CommandContext& context) {
  // Cleared first, so that every return before the path is known leaves it empty, which
  // `write_run_image` takes as nothing to write.
  context.image_path = {};
  if (env_flag("VESK_NOCACHE") || context.flags.no_image || context.file == nullptr) return false;
  AllocatorRef allocator = context.allocator;
  const std::string_view typed = context.file;
  std::string_view real;
  // A path that does not resolve stands for itself. `write_run_image` falls back the same way, so
  // the stored and the looked-up value can still match.
  if (real_path(allocator, typed, &real) != ErrorCode::Ok) real = typed;
  std::string_view folder;
  if (!find_cache_dir(allocator, &folder)) return false;
  const CacheDirState state = check_cache_dir(folder);
  // Only a refused folder ends the lookup here. Any other state goes on, so the image path is
  // still set for the write after the compile.
  if (state == CacheDirState::Refused) {
    note_cache_dir_refused(folder);
    return false;
  }
  // A build that cannot be told apart from another caches nothing.
  BuildIdentity identity;
  if (!read_build_identity(&identity)) return false;
  std::string_view image_path;
  // The key takes in the typed path and the dialect besides the real path, so one file typed in
  // two ways is looked up under two keys.
  if (!cache_file_path(allocator, folder, "", image_cache_key(real, typed, strict_path(typed)), ".veski", &image_path))
    return false;
  // Set before the image is opened: if the image is missing or refused further down, the compile
  // that follows writes its own to this same path.
  context.image_path = image_path;

  // Everything read from the image lives in this arena: it is released
  // whole when the image is refused, and kept for the run otherwise.
  ImageFile file;
  if (open_image_file(image_path, identity, &file) != ImageOpen::Opened) return false;
  Arena image_memory = make_arena(runtime_allocator());
  AllocatorRef image_allocator = arena_allocator(image_memory);
  // A refused image gives back its block and every table read from it.
  struct Refusal {
    // The guard holds references, so it has to be declared after the arena and the file; it is
    // then destroyed before them, on every return below.
    Arena& memory;
    ImageFile& file;
    bool taken = false;
    ~Refusal() {
      if (taken) return;
      release_image_file(file);
      arena_deinit(memory);
    }
  } refusal{image_memory, file};
  // One reader serves the sources, the program block and the tables, in that order. The calls
  // cannot be swapped, and its position is what the unreadable notes report.
  ImageReader reader = image_file_body_reader(file);
  if (!check_sources_fresh(image_allocator, reader, file.header.source_count)) {
    note_image_source_changed();
    return false;
  }
  ImageProgram program;
  ErrorCode error = read_image_program(reader, image_allocator, &program);
  if (error != ErrorCode::Ok) {
    note_image_unreadable(reader.position, error);
    return false;
  }
  std::string_view current;
  // Checked before the tables are read, so a moved working folder or a changed load costs no table
  // reading. The folder's text comes from the context's allocator, not from the image's arena.
  if (current_folder(allocator, &current) != ErrorCode::Ok ||
      !program_still_matches(allocator, program, typed, real, current)) {
    return false;
  }
  ImageTables tables;
  error = read_image_body(&tables, image_allocator, reader, file.header);
  if (error != ErrorCode::Ok) {
    note_image_unreadable(reader.position, error);
    return false;
  }
  // This check has to wait for the tables, because the file names it walks are among them.
  if (implicit_file_appeared(allocator, tables)) {
    note_image_source_changed();
    return false;
  }
  // From here on the guard releases nothing. The two releases after the run take its place, so no
  // return may be put between this line and them.
  refusal.taken = true;
  note_image_used(file.header.source_count);
  // The only failure `run_from_image` returns is running out of memory for its two arrays, hence
  // the fixed error line. The tables are already published by then, so the function still returns
  // true, with exit status 1, instead of falling through to a compile.
  if (run_from_image(context, tables, image_allocator, typed) != ErrorCode::Ok) {
    write_stderr_error_line(ErrorCode::OutOfMemory);
    context.exit_status = 1;
  }
  // The run is over: its tables go, as a compiled run's do.
  release_image_file(file);
  arena_deinit(image_memory);
  return true;
}

// Gathers the finished run into an `ImageTables` mostly by pointing at the live tables, so it must
// be called while they still stand. The casts that drop const only suit the field types, as
// nothing is changed through them here. Every failure simply returns, leaving the run to go on
// without an image.
void write_run_image(const CommandContext& context, const VmState& vm, const RunTables& run,
                     const KeptSources& kept) {
  if (context.image_path.empty() || context.program == nullptr) return;
  // A declaration or literal that could not be judged this time is judged
  // again by the next run, which an image would skip.
  if (declared_languages_unsettled()) return;
  BuildIdentity identity;
  if (!read_build_identity(&identity)) return;
  AllocatorRef allocator = context.allocator;
  const LoadedProgram& loaded = *context.program;
  const ProgramTables& published = program_tables();
  const KonstPool& pool = konst_pool();

  ImageTables t;
  t.code = {reinterpret_cast<uint64_t*>(vm.code), vm.code_length};
  t.lines = {const_cast<uint32_t*>(vm.line_of.data), vm.line_of.length};
  t.file_indices = {const_cast<uint16_t*>(vm.file_of.data), vm.file_of.length};
  t.fn_of = {const_cast<uint32_t*>(vm.fn_of.data), vm.fn_of.length};
  t.fn_entry = {const_cast<uint32_t*>(vm.fn_entry.data), vm.fn_entry.length};
  t.fn_frame = {const_cast<uint8_t*>(vm.fn_frame.data), vm.fn_frame.length};
  t.fn_method = {const_cast<uint8_t*>(vm.fn_method.data), vm.fn_method.length};
  t.names = {const_cast<std::string_view*>(vm.names.data), vm.names.length};
  t.fn_names = {const_cast<std::string_view*>(vm.fn_names.data), vm.fn_names.length};
  t.file_names = {const_cast<std::string_view*>(vm.file_names.data), vm.file_names.length};
  t.dispatch = {const_cast<uint32_t*>(published.dispatch.data), published.dispatch.length};
  t.method_entries = {reinterpret_cast<MethodEntry*>(const_cast<DispatchEntry*>(published.dispatch_entries.data)),
                      published.dispatch_entries.length};
  t.class_slots = {const_cast<uint32_t*>(published.class_slots.data), published.class_slots.length};
  t.attr_from = {const_cast<uint32_t*>(published.attr_from.data), published.attr_from.length};
  // Attribute rows carry two bytes of padding: written as zero.
  auto* slots = static_cast<AttributeSlot*>(allocator.alloc((published.attr_ent.length + 1) * sizeof(AttributeSlot), 3));
  if (slots == nullptr) return;
  for (uint64_t i = 0; i < published.attr_ent.length; ++i) {
    slots[i] = AttributeSlot{published.attr_ent[i].slot, published.attr_ent[i].name_id, 0};
  }
  t.attr_ent = {slots, published.attr_ent.length};
  t.global_names = {const_cast<std::string_view*>(published.global_names.data), published.global_names.length};
  t.class_konst = {const_cast<uint32_t*>(published.class_konst.data), published.class_konst.length};
  t.class_parent = {const_cast<uint16_t*>(published.class_parent.data), published.class_parent.length};
  t.fn_owner = {const_cast<uint16_t*>(published.fn_owner.data), published.fn_owner.length};
  t.fn_local_from = {const_cast<uint32_t*>(vm.fn_local_from.data), vm.fn_local_from.length};
  t.local_names = {const_cast<std::string_view*>(vm.local_names.data), vm.local_names.length};
  t.local_regs = {const_cast<uint8_t*>(vm.local_regs.data), vm.local_regs.length};
  t.local_boxed = {const_cast<uint8_t*>(vm.local_boxed.data), vm.local_boxed.length};
  t.class_attrs_fn = {const_cast<uint32_t*>(published.class_init.data), published.class_init.length};
  t.getters = {const_cast<uint32_t*>(published.getter_names.data), published.getter_names.length};
  t.setters = {const_cast<uint32_t*>(published.setter_names.data), published.setter_names.length};
  t.constants = {pool.items, pool.count};
  // The masks are the one table copied into `t` by value, the reverse of the copy in
  // `publish_image_tables`.
  std::memcpy(t.masks, published.mask_table, sizeof t.masks);
  t.start = run.start;
  t.global_count = uint32_t(run.global_count);
  t.fallback_function = vm.top_fn;
  t.dispatch_width = published.dispatch_stride;
  t.failed_own_body = run.top_level_incomplete;
  t.unusable = run.calls_uncompiled;

  // One source entry per loaded file, as the loader read it; a kept
  // library's files by the entries it recorded.
  const uint64_t files = loaded.paths.count < loaded.read_texts.count ? loaded.paths.count : loaded.read_texts.count;
  // Held to the number of files so that the subtraction below cannot wrap. Without a kept library
  // it is 0, and every loaded file is fingerprinted.
  const uint64_t first = kept.loaded_files < files ? kept.loaded_files : files;
  // A forged declaration also rests on the forge home's programs, which the
  // program never loads (a kept library's are among its entries already).
  List<PrefixSource> tools;
  if (!fingerprint_forge_tools(allocator, &tools)) return;
  // With 3 kept entries standing for the first 3 of 5 files, `first` is 3 and `count` is 3 + 2 =
  // 5. Files 3 and 4 then land at indices 3 and 4, right behind the kept entries.
  uint64_t count = kept.count + (files - first);
  // Sized for every tool even though some may turn out to be listed already, so the appending
  // below stays within the array.
  auto* sources = static_cast<SourceEntry*>(allocator.alloc((count + tools.count + 1) * sizeof(SourceEntry), 3));
  auto* loads = static_cast<ImageLoad*>(allocator.alloc((loaded.resolutions.count + 1) * sizeof(ImageLoad), 3));
  if (sources == nullptr || loads == nullptr) return;
  for (uint64_t i = 0; i < kept.count; ++i) sources[i] = kept.entries[i];
  for (uint64_t i = first; i < files; ++i) {
    SourceFingerprint f = fingerprint_source(loaded.read_texts[i]);
    sources[kept.count + i - first] = SourceEntry{loaded.paths[i], f.size, f.hash};
  }
  for (const PrefixSource& tool : tools) {
    bool listed = false;
    // Compared by path text, and against the kept entries only. A tool found there is left out,
    // since its file is already covered.
    for (uint64_t i = 0; i < kept.count && !listed; ++i) listed = kept.entries[i].path == tool.path;
    // `count` grows with each tool added, so after the loop it is the final number of entries
    // passed to the writer.
    if (!listed) sources[count++] = SourceEntry{tool.path, tool.size, tool.fingerprint};
  }
  for (uint64_t i = 0; i < loaded.resolutions.count; ++i) {
    const LoadResolution& r = loaded.resolutions[i];
    // Keeps what `program_still_matches` needs to repeat the resolution, together with the result
    // it must get again.
    loads[i] = ImageLoad{r.name, r.folder, r.resolved, r.is_main};
  }
  ImageProgram program;
  program.typed_path = context.file;
  if (real_path(allocator, program.typed_path, &program.real_path) != ErrorCode::Ok) program.real_path = context.file;
  // Without a working folder no image is written, since the lookup compares it on every use.
  if (current_folder(allocator, &program.working_folder) != ErrorCode::Ok) return;
  program.exe_folder = exe_folder();
  program.forge_home = known_forge_home();
  // Worked out from the typed path by the same function as in the lookup, so the two can only
  // differ when the path does.
  program.strict = strict_path(program.typed_path);
  program.loads = {loads, loaded.resolutions.count};
  // The outcome is not looked at: the program runs the same whether or not an image was stored.
  write_image_cache(runtime_allocator(), context.image_path, identity, sources, count, program, t);
}

}  // namespace vesk
