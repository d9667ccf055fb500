// The commands' own work, as the driver reaches it.
//
// Every command of the common path gets a `CommandContext` after its
// program is loaded; the three roads of the first dispatch (`resident`,
// `fmt`, the JSON dump) get one before anything is loaded. A command whose
// subsystem is not part of the build yet has no handler, and the driver ends
// it with the error NotBuilt: a command never does nothing silently.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "driver/env_reading.h"
#include "front/load_program.h"
#include "platform/allocator.h"
#include "platform/arena.h"
#include "platform/errors.h"
#include "platform/writer.h"
#include "vm/vm_state.h"

namespace vesk {

struct CheckSubstitutions;
struct KeptLibrary;

// What a command's handler works with.
struct CommandContext {
  AllocatorRef allocator;             // the compile-time allocator; everything is given back at the end
  Arena* arena = nullptr;             // the arena under `allocator`, which the run road releases before a run
  const char** args = nullptr;        // the normalised argument list
  uint32_t count = 0;                 // arguments in `args`
  std::string_view word;              // argument 1, the command word
  const char* file = nullptr;         // argument 2 (the JSON dump's file on that road)
  CommonPathFlags flags;              // VESK_ONTO and VESK_NOIMAGE (common path only)
  Writer* report = nullptr;           // the command's report writer (common path only)
  TSParser* parser = nullptr;         // the parser with the Ziri grammar (common path only)
  LoadedProgram* program = nullptr;   // the loaded program, in `allocator` (common path only)
  // The kept library the program was loaded on top of (`exec`, `check`),
  // or null: its builder, its sources and the number of its files at the
  // head of `program` (driver/kept_library.h).
  KeptLibrary* kept = nullptr;
  uint64_t load_nanoseconds = 0;      // how long loading took, for `census`
  uint32_t loaded_files = 0;          // files of the loaded program; 0 means nothing was parsed
  int exit_status = 0;                // the status of a command that ends normally (0, 1 or 2)
  std::string_view image_path;        // where the run's image is written after a compile (empty: none)
};

// A command's work: returns an error code (the driver prints "error: <Name>"
// and ends with status 1) or Ok with `exit_status` set.
using CommandHandler = ErrorCode (*)(CommandContext& context);

// The handler of a command word for its normal road, or nullptr while the
// command's subsystem is not built.
CommandHandler command_handler(std::string_view word);

// The handler of the JSON dump (`dump --json`), or nullptr while not built.
CommandHandler json_dump_handler();

// The run road and the instruction listing (run_road.cpp).
ErrorCode exec_command(CommandContext& context);
ErrorCode dis_command(CommandContext& context);

// The measurement commands (time_call_commands.cpp, suite_commands.cpp).
ErrorCode time_road(CommandContext& context);
ErrorCode call_road(CommandContext& context);
ErrorCode bench_road(CommandContext& context);
ErrorCode run_command(CommandContext& context);

// `vesk check`: the checker's findings and the compiler's refusals, as the
// plain report or the check-facts document (check_command.cpp).
ErrorCode check_command(CommandContext& context);

// `vesk census`: the report compile's statistics and refusals, with
// --natives and --all (census_command.cpp).
ErrorCode census_command(CommandContext& context);

// The site reports (site_commands.cpp): `attrs`, `shadows` (with
// `--bare` anywhere after the file) and `migrate`.
ErrorCode attrs_command(CommandContext& context);
ErrorCode shadows_command(CommandContext& context);
ErrorCode migrate_command(CommandContext& context);

// `vesk resident`: files admitted one at a time into one program that stays
// in memory (resident_command.cpp).
ErrorCode resident_command(CommandContext& context);

// `vesk fmt`: prints, checks or rewrites the canonical text of the files
// named after the word (fmt_road.cpp).
ErrorCode fmt_road(CommandContext& context);

struct LoadedProgram;
struct RunTables;
struct VmState;

// The program the command loaded (load_command_program); its trees and
// parser are released when the command's road ends.
LoadedProgram& command_loaded_program();
// Forgets the loaded program when its memory is released (the run road).
void forget_command_program();

// Compiles the command's loaded program into `tables` (from the command's
// allocator; constants from the run-time allocator): whole, or with `onto`
// (VESK_ONTO, the run road only) the files the main file loads first, as a
// kept library, and the program on top of them; when that does not apply it
// says so on standard error and compiles whole. With `on_kept` and a kept
// library in the context, the files after the kept library's are compiled
// on top of its builder; PrefixInapplicable then means the program is to be
// loaded again and compiled whole (the parser is kept for that).
// The loaded trees are released; so is the parser, except on
// PrefixInapplicable.
ErrorCode compile_command_program(CommandContext& context, RunTables& tables, bool onto = false,
                                  bool on_kept = false);

// The measurement commands' compile (`time`, `call`, `bench`, `run`): on a
// failure it prints it, flushes the program's output, sets exit status 1 and
// answers false.
bool compile_or_refuse(CommandContext& context, RunTables& tables);

// The end of a measurement command: the program's output is flushed, not
// kept back; the command's error, else the flush's, else exit status 0.
ErrorCode finish_measure_command(CommandContext& context, ErrorCode error);

// Publishes the compiled program's tables for the machine and makes `vm`
// over them: register file, frames, globals, code, lines, files and names
// (the loaded program's display names).
void make_program_vm(VmState& vm, const RunTables& tables, const LoadedProgram& program);

// The compile-failure report on standard error.
void print_compile_failure(ErrorCode error);

// Loads the program named by `context.file` with `context.parser` into a
// `LoadedProgram` made in the command's allocator, with `substitutions`
// (check's, or none) as its substitution lists, and records how many files
// it holds. Fails with the loader's error code.
ErrorCode load_command_program(CommandContext& context, const CheckSubstitutions* substitutions = nullptr);

// Makes `program` (loaded elsewhere, in the command's allocator) the
// command's loaded program.
void adopt_command_program(CommandContext& context, LoadedProgram* program);

// The `prefix` command: compiles the library and keeps it (prefix_command.cpp).
ErrorCode prefix_command(CommandContext& context);

// Runs a program's top level from `start` to its end, with the verbose
// notes around it, and flushes the program's output.
void run_top_level(VmState& vm, uint32_t start);

// The refusals of `prefix` right after its library was loaded, in this
// order: an implicit file Ziri would read first, files that do not scan,
// loads of files that cannot be opened. The first that applies prints its
// line on standard error and ends the process with status 1.
void refuse_unkeepable_library(const LoadedProgram& library);

// The program's argument list on the common path: argument 0, the file, then
// every argument after the file. Empty before the common path makes it.
std::span<const char* const> sysargv();

// Makes `sysargv` from a normalised argument list (with page memory: it lives
// until the process ends). Fails with OutOfMemory.
ErrorCode make_sysargv(const char* const* args, uint32_t count);

}  // namespace vesk
