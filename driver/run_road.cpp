// The run road (`exec`) and the instruction listing (`dis`), with the
// loading they share: load the program, compile it, then run its top level
// on the virtual machine or list its instructions.
#include <cstring>
#include <new>
#include <string>

#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "compiler/unit_files.h"
#include "driver/commands.h"
#include "driver/image_run.h"
#include "driver/kept_library.h"
#include "driver/kept_notes.h"
#include "driver/run_memory.h"
#include "front/loader.h"
#include "front/scan_check.h"
#include "grammar/language.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/watchdog.h"
#include "resident/eval.h"
#include "vm/disassemble.h"
#include "vm/vm.h"

namespace vesk {


// "compile failed (<Name>); last refusal was <cause> at line <n> in <f>\n    <statement>\n",
// or "compile failed: <Name>\n" without a recorded refusal.
void print_compile_failure(ErrorCode error) {
  const CompileFailure& f = last_compile_failure();
  if (f.cause.empty()) {
    StderrLock lock;
    writer_write(lock.writer(), "compile failed: ");
    writer_write(lock.writer(), error_name(error));
    writer_write_byte(lock.writer(), '\n');
    return;
  }
  {
    StderrLock lock;
    writer_write(lock.writer(), "compile failed (");
    writer_write(lock.writer(), error_name(error));
    writer_write(lock.writer(), "); last refusal was ");
    writer_write(lock.writer(), f.cause);
    writer_write(lock.writer(), " at line ");
    writer_write_u64(lock.writer(), f.line);
    if (!f.function.empty()) {
      writer_write(lock.writer(), " in ");
      writer_write(lock.writer(), f.function);
    }
  }
  {
    StderrLock lock;
    writer_write(lock.writer(), "\n    ");
  }
  {
    StderrLock lock;
    writer_write(lock.writer(), f.statement);
    writer_write_byte(lock.writer(), '\n');
  }
}

// "files <n>   functions+methods <m>" and the run label, one write under
// the standard-error lock.
static void note_files_and_functions(uint64_t files, uint64_t functions, std::string_view label) {
  StderrLock lock;
  writer_write(lock.writer(), "files ");
  writer_write_u64(lock.writer(), files);
  writer_write(lock.writer(), "   functions+methods ");
  writer_write_u64(lock.writer(), functions);
  writer_write(lock.writer(), label);
  writer_write_byte(lock.writer(), '\n');
}

void print_top_level_notes(bool incomplete, bool calls_uncompiled) {
  if (incomplete) {
    write_stderr("note: a statement in the top level did not compile. It runs to\n");
    write_stderr("      that statement and stops there, as Ziri stops at a line it\n");
    write_stderr("      cannot execute. Nothing past it is certified correct.\n");
  } else if (calls_uncompiled) {
    write_stderr("note: the top level's own body compiled, but it calls functions\n");
    write_stderr("      that did not. Running it measures how far it gets, and a\n");
    write_stderr("      result it produces is NOT certified correct.\n");
  }
}

ErrorCode compile_command_program(CommandContext& context, RunTables& tables, bool onto, bool on_kept) {
  LoadedProgram& loaded = *context.program;
  uint32_t count = loaded.files.count;
  auto* roots = static_cast<SourceNode*>(context.allocator.alloc(uint64_t(count ? count : 1) * sizeof(SourceNode), 3));
  if (roots == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) roots[i] = loaded.files[i].root;
  KeptLibraryUnit kept;
  if (on_kept && context.kept != nullptr) kept = KeptLibraryUnit{context.kept->builder, context.kept->file_count};
  ErrorCode error =
      compile_for_run(context.allocator, runtime_allocator(), roots, count, loaded.paths.items, onto, &tables,
                      loaded.positions.count == count ? loaded.positions.items : nullptr, kept);
  // The reason is a text of the trees.
  if (tables.onto_refused) note_onto_conflict(tables.onto_reason);
  // What the run and the listing read lives in the arena and the run-time
  // memory; the trees are done with, and the parser too unless the program
  // is to be loaded again.
  release_loaded_trees(loaded);
  if (error != ErrorCode::PrefixInapplicable) {
    ts_parser_delete(context.parser);
    context.parser = nullptr;
  }
  return error;
}

namespace {

// A copy of a text in the command's allocator; the text itself when there
// is no memory for it.
std::string_view copy_or_keep(AllocatorRef allocator, std::string_view text) {
  std::string_view copy;
  return copy_text(allocator, text, &copy) ? copy : text;
}

// The kept library does not apply to this program: loaded again from
// scratch and compiled whole, as if there were none. Ends the process on a
// refusal; a compile failure sets status 1 and answers false.
ErrorCode compile_whole_after_kept(CommandContext& context, RunTables& tables, std::string_view reason,
                                   bool* compiled) {
  *compiled = false;
  note_onto_not_applicable(reason);
  reason = reason.empty() ? std::string_view("its own reason") : copy_or_keep(context.allocator, reason);
  void* block = context.allocator.alloc(sizeof(LoadedProgram), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  auto* program = new (block) LoadedProgram();
  adopt_command_program(context, program);
  context.kept = nullptr;
  if (ErrorCode error = load_program(context.allocator, context.parser, context.file, *program, false, nullptr, 0);
      error != ErrorCode::Ok) {
    return error;
  }
  context.loaded_files = program->files.count;
  if (program->unread_files != 0) refuse_unscannable_program(context.allocator, context.parser, context.file);
  if (ErrorCode error = compile_command_program(context, tables); error != ErrorCode::Ok) {
    print_compile_failure(error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  note_path_whole_not_applicable(reason);
  *compiled = true;
  return ErrorCode::Ok;
}

// The sources an image of a run on top of a kept library lists for the
// library: the files its prefix recorded, in place of the merged load's
// first files, then the forge home's programs it recorded.
KeptSources kept_image_sources(const CommandContext& context) {
  if (context.kept == nullptr) return KeptSources{};
  const PrefixListing& listing = context.kept->listing;
  const uint64_t count = listing.sources.count + listing.forge_tools.count;
  auto* entries = static_cast<SourceEntry*>(context.allocator.alloc((count + 1) * sizeof(SourceEntry), 3));
  if (entries == nullptr) return KeptSources{};
  for (uint64_t i = 0; i < count; ++i) {
    const PrefixSource& s = i < listing.sources.count ? listing.sources[i] : listing.forge_tools[i - listing.sources.count];
    entries[i] = SourceEntry{s.path, s.size, s.fingerprint};
  }
  return KeptSources{entries, count, context.kept->file_count};
}

// The compile of the run road: on top of the kept library the program was
// loaded on, else whole (or with VESK_ONTO), with the path notes. False with
// the exit status set when the compile failed.
ErrorCode compile_run_program(CommandContext& context, RunTables& tables, std::string_view* label, bool* compiled) {
  *compiled = false;
  *label = "";
  if (context.kept != nullptr) {
    ErrorCode error = compile_command_program(context, tables, false, true);
    if (error == ErrorCode::PrefixInapplicable) {
      return compile_whole_after_kept(context, tables, tables.onto_reason, compiled);
    }
    if (error != ErrorCode::Ok) {
      print_compile_failure(error);
      context.exit_status = 1;
      return ErrorCode::Ok;
    }
    *label = "   (library as a prefix)";
    note_path_kept_library();
    *compiled = true;
    return ErrorCode::Ok;
  }
  if (ErrorCode error = compile_command_program(context, tables, context.flags.onto); error != ErrorCode::Ok) {
    print_compile_failure(error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  if (tables.library_as_prefix) *label = "   (library as a prefix)";
  note_path_of_whole_compile();
  *compiled = true;
  return ErrorCode::Ok;
}

}  // namespace

// Hands the class, owner and accessor tables of a compiled program to the
// machine.
static void publish_class_tables(const RunTables& tables) {
  static_assert(sizeof(MethodEntry) == sizeof(DispatchEntry) && sizeof(AttributeSlot) == sizeof(AttributeRow),
                "the compiler's class tables have the machine's layout");
  const ClassTables& c = tables.class_tables;
  PendingPublication pending;
  pending.class_tables_changed = true;
  pending.dispatch_stride = uint32_t(c.width);
  pending.dispatch = Slice<uint32_t>{c.dispatch, c.class_count * c.width};
  pending.dispatch_entries =
      Slice<DispatchEntry>{reinterpret_cast<const DispatchEntry*>(c.method_ent), c.method_count};
  pending.class_slots = Slice<uint32_t>{c.class_slots, c.class_count};
  pending.attr_from = Slice<uint32_t>{c.attr_from, c.class_count + 1};
  pending.attr_ent = Slice<AttributeRow>{reinterpret_cast<const AttributeRow*>(c.attr_ent), c.attr_count};
  pending.class_konst = Slice<uint32_t>{c.class_konst, c.class_count};
  pending.class_parent = Slice<uint16_t>{c.class_parent, c.class_count};
  pending.class_init = Slice<uint32_t>{tables.class_init, c.class_count};
  pending.has_fn_owner = true;
  pending.fn_owner = Slice<uint16_t>{tables.fn_owner, tables.function_count};
  pending.accessors_changed = true;
  pending.getter_names = Slice<uint32_t>{tables.accessor_tables.getter, tables.accessor_tables.count};
  pending.setter_names = Slice<uint32_t>{tables.accessor_tables.setter, tables.accessor_tables.count};
  publish_tables(pending);
}

void make_program_vm(VmState& vm, const RunTables& tables, const LoadedProgram& program) {
  // The tables the machine reads besides its state.
  ProgramTables& published = program_tables();
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    const RunFunction& f = tables.functions[i];
    if (f.mask_id < kMaskSlots) published.mask_table[f.mask_id] = f.register_mask;
  }
  published.global_names = Slice<std::string_view>{tables.global_names, tables.global_count};
  publish_class_tables(tables);
  KonstPool& pool = konst_pool();
  pool.items = tables.constants;
  pool.count = tables.constant_count;
  pool.capacity = tables.constant_count;
  pool.items_owned = false;

  init_vm_state(vm, runtime_allocator(), tables.global_count);
  vm.code = const_cast<Instruction*>(tables.code);
  vm.code_length = tables.code_length;
  // Lines, files and names let an error report name its place and each
  // instruction follow its file's rules.
  vm.line_of = Slice<uint32_t>{tables.line_of, tables.code_length};
  vm.file_of = Slice<uint16_t>{tables.file_of, tables.code_length};
  vm.appended_code_strict = main_is_vantra.load();
  vm.fn_of = Slice<uint32_t>{tables.fn_of, tables.fn_of_length};
  vm.fn_entry = Slice<uint32_t>{tables.fn_entry, tables.function_count};
  vm.fn_frame = Slice<uint8_t>{tables.fn_frame, tables.function_count};
  vm.fn_method = Slice<uint8_t>{tables.fn_method, tables.function_count};
  vm.fn_names = Slice<std::string_view>{tables.fn_names, tables.function_count};
  vm.names = Slice<std::string_view>{tables.names, tables.name_count};
  vm.file_names = Slice<std::string_view>{program.display_names.items, program.display_names.count};
  vm.fn_local_from = Slice<uint32_t>{tables.fn_local_from, tables.function_count + 1};
  uint64_t locals = tables.fn_local_from[tables.function_count];
  vm.local_names = Slice<std::string_view>{tables.local_names, locals};
  vm.local_regs = Slice<uint8_t>{tables.local_regs, locals};
  vm.local_boxed = Slice<uint8_t>{tables.local_boxed, locals};
}

// Ends every compile-time allocation of the command: the loaded program, the
// compiler's records and the tables it laid out. Nothing may look at them
// afterwards; the thread's table of unit files is emptied with them.
static void release_compile_memory(CommandContext& context) {
  context.program = nullptr;
  forget_command_program();
  unit_file_table() = UnitFileTable{};
  if (context.arena != nullptr) arena_deinit(*context.arena);
}

void run_top_level(VmState& vm, uint32_t start) {
  const bool verbose = env_settings().verbose;
  if (verbose) write_stderr("running the top level...\n");
  arm_watchdog();
  Value out;
  run_vm(out, vm, start, 0, 0, 0);
  flush_stdout();
  if (verbose) write_stderr("TOP LEVEL RAN TO COMPLETION\n");
}

ErrorCode exec_command(CommandContext& context) {
  // The common path has already refused programs that do not scan.
  RunTables tables;
  std::string_view label;
  bool compiled = false;
  if (ErrorCode error = compile_run_program(context, tables, &label, &compiled); error != ErrorCode::Ok || !compiled) {
    return error;
  }
  const bool verbose = env_settings().verbose;
  if (!tables.has_entry) {
    note_no_top_level_code();
    context.exit_status = 0;
    return ErrorCode::Ok;
  }
  if (verbose) note_files_and_functions(context.program->files.count, tables.function_count, label);
  print_top_level_notes(tables.top_level_incomplete, tables.calls_uncompiled);

  VmState vm;
  make_program_vm(vm, tables, *context.program);
  vm.top_fn = tables.entry_function;
  vm.eval_hook = eval_hook;
  std::span<const char* const> args = sysargv();
  auto* program_args =
      static_cast<std::string_view*>(context.allocator.alloc((args.size() + 1) * sizeof(std::string_view), 3));
  if (program_args == nullptr) {
    destroy_vm_state(vm);
    return ErrorCode::OutOfMemory;
  }
  for (size_t i = 0; i < args.size(); ++i) program_args[i] = args[i];
  vm.program_args = Slice<std::string_view>{program_args, args.size()};

  // The run reads run-time memory only: its tables are copied, then the
  // compile-time arena is released whole, so that a long run does not keep
  // the memory of its compile.
  Arena run_memory = make_arena(runtime_allocator());
  if (ErrorCode error = move_run_tables(vm, arena_allocator(run_memory)); error != ErrorCode::Ok) {
    destroy_vm_state(vm);
    arena_deinit(run_memory);
    return error;
  }
  // The image is written before the top level runs, so that a program that
  // fails or never ends still leaves it.
  write_run_image(context, vm, tables, kept_image_sources(context));
  release_compile_memory(context);

  run_top_level(vm, tables.start);
  destroy_vm_state(vm);
  arena_deinit(run_memory);
  context.exit_status = 0;
  return ErrorCode::Ok;
}

ErrorCode dis_command(CommandContext& context) {
  RunTables tables;
  // VESK_ONTO lists the program as the onto road compiles it.
  if (ErrorCode error = compile_command_program(context, tables, context.flags.onto); error != ErrorCode::Ok) {
    print_compile_failure(error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  auto* listing = static_cast<ListingFunction*>(
      context.allocator.alloc((tables.function_count ? tables.function_count : 1) * sizeof(ListingFunction), 3));
  uint64_t locals = tables.fn_local_from[tables.function_count];
  auto* listing_locals =
      static_cast<ListingLocal*>(context.allocator.alloc((locals ? locals : 1) * sizeof(ListingLocal), 3));
  if (listing == nullptr || listing_locals == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < locals; ++i) {
    listing_locals[i] = ListingLocal{tables.local_names[i], tables.local_regs[i], 0};
  }
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    const RunFunction& f = tables.functions[i];
    for (uint64_t j = 0; j < f.local_count && tables.fn_local_from[i] + j < locals; ++j) {
      listing_locals[tables.fn_local_from[i] + j].kind = f.locals[j].kind;
    }
    listing[i] = ListingFunction{f.name, f.entry, f.frame, f.mask_id, f.register_mask, f.return_kind,
                                 listing_locals + tables.fn_local_from[i], f.local_count};
  }
  auto write = [](void* target, std::string_view text) {
    return writer_write(*static_cast<Writer*>(target), text) == ErrorCode::Ok;
  };
  if (!write_disassembly(listing, tables.function_count, tables.code, tables.code_length, write, context.report)) {
    return context.report->error;
  }
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace vesk
