// The `prefix` command: compiles a library once, without linking it, and
// keeps the result in the cache as the library's prefix file, for the runs
// of programs whose first statement loads it.
//
// It refuses what Ziri would refuse or read differently, and it exits with
// status 1 whenever no prefix file was written (the cache turned off by
// VESK_NOCACHE, no cache folder, a build that cannot be identified, a failed
// write), so that a script that keeps a library learns that it was not
// kept. The summary names only a prefix file
// that exists.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "compiler/compiler.h"
#include "compiler/program_records.h"
#include "compiler/unit_files.h"
#include "driver/commands.h"
#include "driver/kept_notes.h"
#include "driver/kept_library.h"
#include "forge/forge.h"
#include "front/load_targets.h"
#include "image/prefix.h"
#include "image/cache.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"

namespace vesk {

namespace {

template <typename T>
T* alloc_array(AllocatorRef allocator, uint64_t count) {
  return static_cast<T*>(allocator.alloc((count == 0 ? 1 : count) * sizeof(T), alignof(T) >= 8 ? 3 : 2));
}

// A source's path as the prefix records it: its real path, so that a run
// from any folder finds the library's files (and a loader from any folder
// knows them for the files it must not load again); the path as loaded when
// it has none.
std::string_view recorded_source_path(AllocatorRef allocator, std::string_view path) {
  std::string_view real;
  return real_path(allocator, path, &real) == ErrorCode::Ok ? real : path;
}

// The thread's unit files, for the compile of the loaded library.
bool fill_unit_files(AllocatorRef allocator, const LoadedProgram& library) {
  uint32_t count = library.files.count;
  UnitFile* files = alloc_array<UnitFile>(allocator, count);
  if (files == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    files[i] = UnitFile{library.files[i].root.source, library.paths[i]};
    if (i < library.positions.count) {
      files[i].positions = library.positions[i].items;
      files[i].position_count = library.positions[i].count;
    }
  }
  unit_file_table() = UnitFileTable{files, count};
  return true;
}

// The thread's unit files point into the command's memory: emptied when
// the command ends.
struct UnitFilesScope {
  ~UnitFilesScope() { unit_file_table() = UnitFileTable{}; }
};

// Nothing was kept: the reason on standard error, status 1.
ErrorCode not_written(CommandContext& context) {
  context.exit_status = 1;
  return ErrorCode::Ok;
}

}  // namespace

void refuse_unkeepable_library(const LoadedProgram& library) {
  bool refused = true;
  if (library.implicit_file.present) {
    note_prefix_refused_order(library.implicit_file.found_path, library.implicit_file.program_path);
  } else if (library.unclosed_files > 0) {
    note_prefix_refused_unscannable(library.unclosed_files);
  } else if (library.unread_files > 0) {
    note_prefix_refused_unopenable(library.unread_files);
  } else {
    refused = false;
  }
  if (!refused) return;
  flush_stdout();
  std::_Exit(1);
}

ErrorCode prefix_command(CommandContext& context) {
  LoadedProgram& library = *context.program;
  const uint32_t count = library.files.count;
  if (context.flags.no_cache) {
    // The cache is off: nothing is kept, which the caller must learn.
    write_stderr_line("prefix: NOT written -- VESK_NOCACHE is set");
    return not_written(context);
  }

  // The library compiled as a kept library: unlinked, its calls patched and
  // its end marked, so that a program compiles on top of it.
  UnitFilesScope unit_files_scope;
  void* block = context.allocator.alloc(sizeof(ProgramBuilder), 4);
  SourceNode* roots = alloc_array<SourceNode>(context.allocator, count);
  if (block == nullptr || roots == nullptr || !fill_unit_files(context.allocator, library)) {
    return ErrorCode::OutOfMemory;
  }
  auto* builder = new (block) ProgramBuilder();
  start_run_builder(*builder, context.allocator);
  for (uint32_t i = 0; i < count; ++i) roots[i] = library.files[i].root;
  if (Err error = compile_library_files(*builder, roots, count, 0); error != Err::Ok) {
    print_compile_failure(error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }

  // Where the prefix goes, named after the library's real path.
  std::string_view library_path = context.file;
  std::string_view real;
  if (real_path(context.allocator, context.file, &real) == ErrorCode::Ok) library_path = real;
  std::string_view prefix_path;
  if (!prefix_file_path(context.allocator, library_path, &prefix_path)) {
    note_no_cache_dir();
    return not_written(context);
  }

  // The library's sources, so that a later run notices a changed one.
  PrefixSource* sources = alloc_array<PrefixSource>(context.allocator, count);
  if (sources == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view text = i < library.read_texts.count ? library.read_texts[i] : std::string_view{};
    SourceFingerprint print = fingerprint_source(text);
    sources[i] = PrefixSource{recorded_source_path(context.allocator, library.paths[i]), print.size, print.hash};
  }
  release_loaded_trees(library);

  // The folder is made private when it is missing, and a folder that is
  // not this user's own is not written into.
  std::string_view cache_folder = path_folder(prefix_path);
  if (!ensure_cache_dir(cache_folder)) {
    StderrLock lock;
    writer_write(lock.writer(), "prefix: NOT written -- the cache folder ");
    writer_write(lock.writer(), cache_folder);
    writer_write(lock.writer(), " cannot be made, or is not a folder of this user that only this user can write to\n");
    return not_written(context);
  }
  BuildIdentity identity;
  if (!read_build_identity(&identity)) {
    write_stderr_line("prefix: NOT written -- this build of vesk cannot be identified (its executable cannot be read)");
    return not_written(context);
  }
  // A declaration or literal that could not be judged this time is judged
  // again by the next load, which a kept library would skip.
  if (declared_languages_unsettled()) {
    write_stderr_line(
        "prefix: NOT written -- a declaration or literal in this library could not be judged this time; the next run "
        "judges it again");
    return not_written(context);
  }
  List<PrefixSource> tools;
  if (!fingerprint_forge_tools(context.allocator, &tools)) return ErrorCode::OutOfMemory;
  PrefixLoads loads{library.resolutions.items, library.resolutions.count, load_exe_folder(), known_forge_home(),
                    tools.items, tools.count};
  if (ErrorCode error = write_prefix(context.allocator, prefix_path, identity, sources, count,
                                     library.display_names.items, library.display_names.count, *builder, loads);
      error != ErrorCode::Ok) {
    note_prefix_write_failed(error);
    return not_written(context);
  }
  struct stat written {};
  std::string path_text(prefix_path);
  if (stat(path_text.c_str(), &written) != 0) {
    note_prefix_write_failed(error_from_errno(errno));
    return not_written(context);
  }

  PrefixSummary summary{count, builder->functions.count, builder->classes.count, uint64_t(written.st_size)};
  if (ErrorCode error = print_prefix_summary(*context.report, summary); error != ErrorCode::Ok) return error;
  if (ErrorCode error = write_indented_line(*context.report, prefix_path); error != ErrorCode::Ok) return error;
  context.exit_status = 0;
  return writer_flush(*context.report);
}

}  // namespace vesk
