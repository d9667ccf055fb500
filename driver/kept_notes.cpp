// The notes of kept libraries and of the `prefix` command.
#include "driver/kept_notes.h"

#include "driver/kept_library.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Writes the notes about which compile a run took and what became of a prefix. Notes with a fixed
// text go out in a single call, while those with a variable part hold one StderrLock across their
// pieces, so that no other holder of the lock can write into the middle of a line. A note bound to
// a setting tests it before it takes the lock and returns silently when it is off. The last two
// functions write to a Writer given by the caller instead, and hand back the first error they met.
void path_note(std::string_view text) {
  if (env_settings().path_notes) write_stderr_line(text);
}

}  // namespace

void note_path_kept_library() { path_note("path: kept library"); }

void note_path_whole() { path_note("path: whole"); }

void note_path_whole_stale() { path_note("path: whole, the kept library is stale"); }

void note_path_whole_not_applicable(std::string_view reason) {
  // Tested here and not through path_note, because the reason has to be joined to the text piece
  // by piece under the lock.
  if (!env_settings().path_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "path: whole, the kept library does not apply (");
  writer_write(lock.writer(), reason);
  writer_write(lock.writer(), ")\n");
}

void note_path_of_whole_compile() {
  // The flag is set by the kept-library lookup, so this has to run after it; before the lookup the
  // answer would be the plain form even for a stale library.
  if (kept_library_stale()) {
    note_path_whole_stale();
  } else {
    note_path_whole();
  }
}

void note_onto_not_applicable(std::string_view reason) {
  if (!env_settings().verbose) return;
  StderrLock lock;
  writer_write(lock.writer(), "onto: the prefix does not apply here (");
  writer_write(lock.writer(), reason);
  writer_write(lock.writer(), "); compiling whole\n");
}

void note_onto_conflict(std::string_view name) {
  StderrLock lock;
  writer_write(lock.writer(), "onto: the prefix does not apply here (");
  writer_write(lock.writer(), name);
  writer_write(lock.writer(), " is defined by both, or is called by the library); compiling whole\n");
}

void note_image_on_prefix(uint64_t file_count) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: on top of the prefix: ");
  writer_write_u64(lock.writer(), file_count);
  writer_write(lock.writer(), " file(s)\n");
}

void note_no_top_level_code() {
  // This text carries its own line end, unlike the texts handed to path_note, which goes through
  // write_stderr_line.
  if (env_settings().verbose) write_stderr("no top-level code in this file\n");
}

void note_prefix_refused_order(std::string_view implicit_path, std::string_view loaded_path) {
  StderrLock lock;
  writer_write(lock.writer(), "prefix: NOT written -- Ziri would read ");
  writer_write(lock.writer(), implicit_path);
  writer_write(lock.writer(), " before ");
  writer_write(lock.writer(), loaded_path);
  writer_write(lock.writer(), ", and Vesk reads none of Ziri's implicit files (C-28)\n");
}

void note_prefix_refused_unscannable(uint64_t count) {
  StderrLock lock;
  writer_write(lock.writer(), "prefix: NOT written -- ");
  writer_write_u64(lock.writer(), count);
  writer_write(lock.writer(),
               " file(s) in this library do not scan (an unclosed literal or comment), and Ziri refuses every "
               "program that loads one\n");
}

void note_prefix_refused_unopenable(uint64_t count) {
  StderrLock lock;
  writer_write(lock.writer(), "prefix: NOT written -- ");
  writer_write_u64(lock.writer(), count);
  writer_write(lock.writer(),
               " load(s) in this library name a file that cannot be opened, and Ziri refuses every program that "
               "loads it\n");
}

void note_no_cache_dir() { write_stderr_line("no cache directory: set VESK_CACHE"); }

void note_prefix_write_failed(ErrorCode error) {
  StderrLock lock;
  writer_write(lock.writer(), "could not write the prefix: ");
  writer_write(lock.writer(), error_name(error));
  writer_write_byte(lock.writer(), '\n');
}

ErrorCode print_prefix_summary(Writer& writer, const PrefixSummary& summary) {
  // Tenths of a decimal megabyte, rounded to the nearest; the sum cannot
  // wrap for any size a file can have.
  uint64_t tenths = summary.size_bytes / 100000 + (summary.size_bytes % 100000 >= 50000 ? 1 : 0);
  // Holds the earliest failure. Writes after it are still tried, but their results can no longer
  // replace it.
  ErrorCode first = ErrorCode::Ok;
  auto keep = [&](ErrorCode e) {
    if (first == ErrorCode::Ok) first = e;
  };
  keep(writer_write(writer, "prefix: "));
  keep(writer_write_u64(writer, summary.file_count));
  keep(writer_write(writer, " file(s), "));
  keep(writer_write_u64(writer, summary.function_count));
  keep(writer_write(writer, " function(s), "));
  keep(writer_write_u64(writer, summary.class_count));
  keep(writer_write(writer, " class(es), "));
  // The size was rounded before it is split here, so a carry reaches the whole part: 1,250,000
  // bytes give 13 tenths and print as 1.3, and 99,950,000 bytes give 1000 tenths and print as
  // 100.0.
  keep(writer_write_u64(writer, tenths / 10));
  keep(writer_write_byte(writer, '.'));
  // The remainder is between 0 and 9, so it is exactly one character.
  keep(writer_write_byte(writer, char('0' + tenths % 10)));
  keep(writer_write(writer, " MB\n"));
  return first;
}

ErrorCode write_indented_line(Writer& writer, std::string_view text) {
  ErrorCode first = writer_write(writer, "   ");
  ErrorCode second = writer_write(writer, text);
  ErrorCode third = writer_write_byte(writer, '\n');
  // All three writes have been tried by now; the error of the earliest one that failed is
  // returned.
  return first != ErrorCode::Ok ? first : second != ErrorCode::Ok ? second : third;
}

}  // namespace vesk
