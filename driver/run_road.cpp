// The run road (`exec`) and the instruction listing (`dis`), with the
// loading they share: load the program, compile it, then run its top level
// on the virtual machine or list its instructions.
#include <cstring>
#include <string>

#include "compiler/run_tables.h"
#include "compiler/unit_files.h"
#include "driver/run_memory.h"
#include "driver/commands.h"
#include "driver/image_run.h"
#include "front/loader.h"
#include "grammar/language.h"
#include "platform/env_settings.h"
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

// Printed whatever the settings when the loaded files, compiled first as a
// kept library, do not take the program on top of them.
static void note_onto_conflict(std::string_view name) {
  StderrLock lock;
  writer_write(lock.writer(), "onto: the prefix does not apply here (");
  writer_write(lock.writer(), name);
  writer_write(lock.writer(), " is defined by both, or is called by the library); compiling whole\n");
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

ErrorCode compile_command_program(CommandContext& context, RunTables& tables, bool onto) {
  LoadedProgram& loaded = *context.program;
  uint32_t count = loaded.files.count;
  auto* roots = static_cast<SourceNode*>(context.allocator.alloc(uint64_t(count ? count : 1) * sizeof(SourceNode), 3));
  if (roots == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) roots[i] = loaded.files[i].root;
  ErrorCode error =
      compile_for_run(context.allocator, runtime_allocator(), roots, count, loaded.paths.items, onto, &tables,
                      loaded.positions.count == count ? loaded.positions.items : nullptr);
  // The reason is a text of the trees.
  if (tables.onto_refused) note_onto_conflict(tables.onto_reason);
  // What the run and the listing read lives in the arena and the run-time
  // memory; the trees and the parser are done with.
  release_loaded_trees(loaded);
  ts_parser_delete(context.parser);
  context.parser = nullptr;
  return error;
}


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

ErrorCode exec_command(CommandContext& context) {
  // The common path has already refused programs that do not scan.
  RunTables tables;
  if (ErrorCode error = compile_command_program(context, tables, context.flags.onto); error != ErrorCode::Ok) {
    print_compile_failure(error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  // Without kept libraries from the cache, every compile here counts as whole.
  if (env_settings().path_notes) write_stderr("path: whole\n");
  const bool verbose = env_settings().verbose;
  if (!tables.has_entry) {
    if (verbose) write_stderr("no top-level code in this file\n");
    context.exit_status = 0;
    return ErrorCode::Ok;
  }
  if (verbose) {
    note_files_and_functions(context.program->files.count, tables.function_count,
                             tables.library_as_prefix ? "   (library as a prefix)" : "");
  }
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
  write_run_image(context, vm, tables);
  release_compile_memory(context);

  if (verbose) write_stderr("running the top level...\n");
  arm_watchdog();
  Value out;
  run_vm(out, vm, tables.start, 0, 0, 0);
  flush_stdout();
  if (verbose) write_stderr("TOP LEVEL RAN TO COMPLETION\n");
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
