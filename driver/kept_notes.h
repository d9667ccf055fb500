// The notes and messages of kept libraries: which compile a run took
// ("path: ..."), why a kept library did not apply ("onto: ..."), and what
// the `prefix` command refused, failed to do or wrote ("prefix: ...").
//
// Every note goes to standard error whole, under the standard-error lock;
// the summary of `prefix` goes to the command's report writer. Each note
// tests its own setting (`path_notes`, `verbose`, `image_notes`), so callers
// call them unconditionally.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// With VESK_PATH: "path: kept library".
void note_path_kept_library();
// With VESK_PATH: "path: whole".
void note_path_whole();
// With VESK_PATH: "path: whole, the kept library is stale".
void note_path_whole_stale();
// With VESK_PATH: "path: whole, the kept library does not apply (<reason>)".
void note_path_whole_not_applicable(std::string_view reason);
// The path note of a whole compile: the stale form when the kept-library
// lookup found a prefix it could not use (kept_library_stale), else the
// plain one.
void note_path_of_whole_compile();

// With VESK_VERBOSE: "onto: the prefix does not apply here (<reason>);
// compiling whole".
void note_onto_not_applicable(std::string_view reason);
// Whatever the settings: "onto: the prefix does not apply here (<name> is
// defined by both, or is called by the library); compiling whole".
void note_onto_conflict(std::string_view name);

// With VESK_IMAGE: "image: on top of the prefix: <n> file(s)".
void note_image_on_prefix(uint64_t file_count);

// With VESK_VERBOSE: "no top-level code in this file".
void note_no_top_level_code();

// The refusals of `prefix`, whatever the settings.
// "prefix: NOT written -- Ziri would read <implicit> before <loaded>, and
// Vesk reads none of Ziri's implicit files (C-28)".
void note_prefix_refused_order(std::string_view implicit_path, std::string_view loaded_path);
// "prefix: NOT written -- <n> file(s) in this library do not scan (...)".
void note_prefix_refused_unscannable(uint64_t count);
// "prefix: NOT written -- <n> load(s) in this library name a file that
// cannot be opened, and Ziri refuses every program that loads it".
void note_prefix_refused_unopenable(uint64_t count);

// "no cache directory: set VESK_CACHE".
void note_no_cache_dir();
// "could not write the prefix: <Name>".
void note_prefix_write_failed(ErrorCode error);

// What `prefix` kept.
struct PrefixSummary {
  uint64_t file_count = 0;
  uint64_t function_count = 0;
  uint64_t class_count = 0;
  uint64_t size_bytes = 0;  // the prefix file's size
};

// "prefix: <f> file(s), <n> function(s), <c> class(es), <x> MB" and a line
// end, x the size in decimal megabytes with one digit after the point
// (rounded to the nearest tenth). Returns the writer's error.
ErrorCode print_prefix_summary(Writer& writer, const PrefixSummary& summary);

// Three spaces, the text and a line end. Returns the writer's error.
ErrorCode write_indented_line(Writer& writer, std::string_view text);

}  // namespace vesk
