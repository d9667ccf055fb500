// Kept libraries: finding the kept prefix of the library that a program
// loads first, and loading the program on top of it.
//
// A library kept with `vesk prefix` lives in the cache folder as a prefix
// file named after the library's real path. When the program's first
// statement (comments aside) loads that library, and the prefix file was
// written by this build from sources that are all unchanged, its compiled
// library is read into a fresh builder and the program is loaded with the
// library's files counted as already present: only the program's own files
// are parsed and compiled (the "merged load"). Anything else means no kept
// library, and the program is loaded and compiled whole. A prefix file that
// exists but could not be used marks the library stale for the path note.
//
// The run road calls the lookup for `exec`; `check` calls it when its
// arguments allow it (`check_may_use_kept_library`).
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "image/prefix.h"
#include "front/load_program.h"
#include "platform/allocator.h"

namespace vesk {

struct ProgramBuilder;

// A kept library found for a program, and the program loaded on top of it.
struct KeptLibrary {
  // The builder read from the prefix file, in the command's allocator.
  ProgramBuilder* builder = nullptr;
  // The merged load: one entry per kept-library file first (its recorded
  // path and name, a placeholder file with no tree and an empty text), then
  // the files loaded on top of it, in load order; the trees are those of
  // the files loaded on top only. The counts of unread and unclosed files
  // and the implicit-file hit are those of the load on top.
  LoadedProgram* program = nullptr;
  // The number of kept-library files: the compile's start index.
  uint32_t file_count = 0;
  // The kept library's files as its prefix file lists them (path, size,
  // fingerprint), and the names recorded for them (the first one as this
  // program names the library): an image of a program compiled on top of
  // it lists these sources first.
  PrefixListing listing;
};

// Set once a kept-library lookup found a prefix file for the library but
// could not use it; the path note of a whole compile says "stale" then.
bool kept_library_stale();

// The path of a library's prefix file: the cache folder, "lib", the 16
// hexadecimal digits of the library path's cache key and ".veskp" (a new
// text); false when there is no cache folder or no memory.
bool prefix_file_path(AllocatorRef allocator, std::string_view library_path, std::string_view* out);

// The load target written by the first statement of the parsed main file
// when that statement (comments aside) is a load statement: its first named
// child's text, with its first and last byte dropped when it is at least two
// bytes long and begins with a double quote, a single quote or a back
// quote. Empty when there is none.
std::string_view first_load_target(const SourceNode& root);

// Whether `check` with these arguments (the normalised list: program path,
// "check", the file, options...) may use a kept library: its file does not
// begin with "--", and no later argument is "--facts", "--all" or begins
// with "--subst=".
bool check_may_use_kept_library(const char* const* args, uint32_t count);

// The forge home's programs that forged this process's declarations, as
// they are now: path, size and fingerprint (a new list in `allocator`). A
// program that cannot be read is left out: it entered no forge key either.
// False when out of memory.
bool fingerprint_forge_tools(AllocatorRef allocator, List<PrefixSource>* out);

// The kept-library lookup for the program at `program_path` (as given),
// with the command's parser and allocator. Skipped with `no_cache`. True
// when a kept library applies: `*kept` then holds its builder and the
// merged load, and the thread's unit files are left for the compile to
// fill. False when there is none (the program is to be loaded as usual);
// it never fails otherwise, whatever the file system says.
bool find_kept_library(AllocatorRef allocator, TSParser* parser, std::string_view program_path, bool no_cache,
                       KeptLibrary* kept);

}  // namespace vesk
