// The command line after start-up: usage, normalisation, the first dispatch,
// the common path and the second dispatch.
#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "driver/check_settings.h"
#include "driver/command_line.h"
#include "driver/commands.h"
#include "driver/driver.h"
#include "driver/env_reading.h"
#include "driver/image_run.h"
#include "driver/kept_library.h"
#include "driver/startup.h"
#include "front/loader.h"
#include "grammar/language.h"
#include "image/prefix.h"
#include "platform/env_settings.h"
#include "platform/process.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"

#include <time.h>

namespace vesk {

namespace {

// How a road ends: an error code, or Ok with an exit status.
struct RoadEnd {
  ErrorCode error = ErrorCode::Ok;
  int status = 0;
};

RoadEnd failed(ErrorCode error) { return RoadEnd{error, 1}; }

uint64_t monotonic_nanoseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

CommandContext make_context(StartupState& state, const CommandLine& line) {
  CommandContext context;
  context.allocator = state.compile_allocator;
  context.arena = &state.arena;
  context.args = line.args;
  context.count = line.count;
  context.word = line.args[1];
  context.file = line.args[2];
  return context;
}

RoadEnd run_handler(CommandHandler handler, CommandContext& context) {
  if (handler == nullptr) return failed(ErrorCode::NotBuilt);
  ErrorCode error = handler(context);
  if (error != ErrorCode::Ok) return failed(error);
  return RoadEnd{ErrorCode::Ok, context.exit_status};
}

// The parser of a command, with the Ziri grammar when the build has its
// tables.
TSParser* make_command_parser() {
  TSParser* parser = ts_parser_new();
#ifdef VESK_HAVE_GRAMMAR_TABLES
  // The grammar is part of the system: its version is always accepted.
  (void)ts_parser_set_language(parser, tree_sitter_zuze());
#endif
  return parser;
}

// Runs a road with the command's parser, then deletes the loaded trees and
// the parser.
struct ParserScope {
  CommandContext& context;
  explicit ParserScope(CommandContext& c) : context(c) { context.parser = make_command_parser(); }
  ~ParserScope() {
    if (context.program != nullptr) release_loaded_trees(*context.program);
    ts_parser_delete(context.parser);
    context.parser = nullptr;
  }
};

// Every word but `resident`, `fmt` and the JSON dump: settings, loading, the
// report writer, then the command's own work.
RoadEnd run_common_path(CommandContext& context) {
  if (ErrorCode error = make_sysargv(context.args, context.count); error != ErrorCode::Ok) return failed(error);
  ParserScope parser_scope(context);
  read_common_path_settings(env_settings(), context.flags);
  if (context.flags.onto_through_prefix) kept_library_hook() = round_trip_kept_library;
  const bool exec = context.word == "exec";
  // Ziri would first read files the program does not name: refused.
  if (exec) implicit_file_test(context.allocator, context.file);
  // A fresh compiled image runs the program without loading anything.
  if (exec && run_image_if_fresh(context)) return RoadEnd{ErrorCode::Ok, context.exit_status};
  // check's substitutions are read before anything is loaded; a bad one
  // ends the command with status 2.
  CheckSubstitutions substitutions;
  if (context.word == "check" && context.count > 3) {
    SubstReading reading = read_check_substitutions(context.allocator, context.args, context.count, 3, &substitutions);
    if (reading.error != ErrorCode::Ok) return failed(reading.error);
    if (reading.bad) {
      report_bad_subst(reading.bad_argument);
      return RoadEnd{ErrorCode::Ok, 2};
    }
  }

#ifndef VESK_HAVE_GRAMMAR_TABLES
  // Without the grammar's tables no file can be parsed: loading is not built.
  return failed(ErrorCode::NotBuilt);
#endif
  uint64_t load_start = monotonic_nanoseconds();
  // A program whose first statement loads a kept library is loaded on top
  // of it; any other is loaded whole.
  const bool may_keep = exec || (context.word == "check" && check_may_use_kept_library(context.args, context.count));
  KeptLibrary kept;
  if (may_keep && find_kept_library(context.allocator, context.parser, context.file, context.flags.no_cache, &kept)) {
    adopt_command_program(context, kept.program);
    context.kept = &kept;
  } else if (ErrorCode error = load_command_program(context, &substitutions); error != ErrorCode::Ok) {
    return failed(error);
  }
  if (context.loaded_files == 0) {
    // The main file could not be read (the loader has said why) or gave no
    // tree: nothing can run or be kept, which is a failure.
    write_stderr_line("nothing parsed");
    return RoadEnd{ErrorCode::Ok, 1};
  }
  // Word-specific refusals right after loading.
  if (context.word == "prefix") refuse_unkeepable_library(*context.program);
  if (exec) {
    const LoadedProgram& program = *context.program;
    if (program.unread_files != 0 || program.unclosed_files != 0) {
      refuse_unscannable_program(context.allocator, context.parser, context.file);
    }
    if (program.implicit_file.present) refuse_implicit_file(program.implicit_file);
  }
  context.load_nanoseconds = monotonic_nanoseconds() - load_start;
  // Filling the thread's UnitFileTable joins here with the compiler.
  exe_folder();
  CommandHandler handler = command_handler(context.word);
  if (handler == nullptr) return failed(ErrorCode::NotBuilt);

  auto* buffer = static_cast<char*>(context.allocator.alloc(kStdoutBufferSize, 4));
  if (buffer == nullptr) return failed(ErrorCode::OutOfMemory);
  Writer report = make_fd_writer(1, buffer, kStdoutBufferSize);
  context.report = &report;
  RoadEnd end = run_handler(handler, context);
  ErrorCode flushed = writer_flush(report);
  context.report = nullptr;
  if (end.error == ErrorCode::Ok && flushed != ErrorCode::Ok) return failed(flushed);
  return end;
}

RoadEnd run_arguments(StartupState& state, int argc, char** argv) {
  CommandLine line;
  if (ErrorCode error = normalise_command_line(state.compile_allocator, argc, argv, line); error != ErrorCode::Ok) {
    return failed(error);
  }
  switch (line.shape) {
    case CommandLineShape::Usage:
      print_usage();
      return RoadEnd{ErrorCode::Ok, 0};
    case CommandLineShape::MissingFile:
      print_usage();
      return RoadEnd{ErrorCode::Ok, 2};
    case CommandLineShape::UnknownWord: {
      {
        StderrLock lock;
        writer_write(lock.writer(), "unknown command: ");
        writer_write(lock.writer(), line.args[1]);
        writer_write_byte(lock.writer(), '\n');
      }
      print_usage();
      return RoadEnd{ErrorCode::Ok, 2};
    }
    case CommandLineShape::JsonDump: {
      CommandContext context = make_context(state, line);
      context.file = line.json_file;
      return run_handler(json_dump_handler(), context);
    }
    case CommandLineShape::Command:
      break;
  }
  CommandContext context = make_context(state, line);
  // First dispatch: these leave before anything is loaded.
  if (context.word == "resident" || context.word == "fmt") return run_handler(command_handler(context.word), context);
  return run_common_path(context);
}

}  // namespace

int run_command_line(int argc, char** argv) {
  StartupState state;
  run_startup(state);
  RoadEnd end = run_arguments(state, argc, argv);
  arena_deinit(state.arena);
  if (end.error != ErrorCode::Ok) {
    write_stderr_error_line(end.error);
    end.status = 1;
  }
  // Program output written on a road that returns must not be lost silently.
  if (ErrorCode lost = flush_stdout(); lost != ErrorCode::Ok) {
    write_stderr_error_line(lost);
    end.status = 1;
  }
  return end.status;
}

}  // namespace vesk
