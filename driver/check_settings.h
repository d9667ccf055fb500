// The settings of `vesk check`: its options, the substitutions read before
// loading, the natives list, and which loaded files are reported.
//
// Everything here reads the argument list after the file (argument 3 on) and
// the file system; nothing ends the process. A bad "--subst=" argument or an
// unreadable natives list comes back as data, and the caller prints the
// message (`report_bad_subst`, `report_unreadable_natives`) and ends with
// status 2. Files are told apart by their real paths compared byte for byte,
// as the loader tells them apart: letter case counts and only "/" separates
// folders. Lists and texts live in the allocator given; texts taken from the
// arguments or a file's text are views into them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/arena_list.h"
#include "platform/errors.h"

namespace vesk {

// The options of `check`, read from the arguments after the file in any
// order; arguments that match none are ignored.
struct CheckOptions {
  bool advise = false;                          // "--advise": findings of severity adv are printed
  bool closed = false;                          // "--closed": the closed-world checks are asked for
  bool facts = false;                           // "--facts": the facts document instead of the text report
  bool all = false;                             // "--all": every loaded file is reported
  bool natives_given = false;                   // a "--natives=" argument was seen (its path may be empty)
  std::string_view natives_path;                // "--natives=" + path: the file of native names; the last wins
  ArenaList<std::string_view> listener_names;   // "--listeners=" pieces, in order, across arguments
  ArenaList<std::string_view> validator_names;  // "--validators=" pieces, in order, across arguments
};

// Reads `CheckOptions` from `args[first]` to `args[count - 1]` into `*out`
// (which starts as a fresh record). The pieces of "--listeners=" and
// "--validators=" are the texts between commas, empty ones dropped, as
// written. Fails only with OutOfMemory.
ErrorCode read_check_options(AllocatorRef allocator, const char* const* args, uint32_t count, uint32_t first,
                             CheckOptions* out);

// The substitutions of `check`, one per "--subst=" argument in command-line
// order: the key is the real path of the named file (the file as written
// when it has none), the paired entry the text file as written. The loader
// reads a file whose real path equals a key from the paired text file; the
// first equal key wins.
struct CheckSubstitutions {
  ArenaList<std::string_view> keys;
  ArenaList<std::string_view> files;
};

// How reading the substitutions ended.
struct SubstReading {
  ErrorCode error = ErrorCode::Ok;  // OutOfMemory, else Ok
  bool bad = false;                 // an argument had no "=" after its prefix; nothing after it was read
  std::string_view bad_argument;    // that argument, whole
};

// Splits one argument that begins with "--subst=": the file is the text
// between the prefix and the last "=" after it, the text file everything
// after that "=". False when there is no "=" after the prefix (or the
// argument does not begin with the prefix).
bool split_subst_argument(std::string_view argument, std::string_view* file, std::string_view* text_file);

// Reads every "--subst=" argument of `args[first]` onwards, in order, into
// `*out`, stopping at the first bad one.
SubstReading read_check_substitutions(AllocatorRef allocator, const char* const* args, uint32_t count, uint32_t first,
                                      CheckSubstitutions* out);

// "vesk check: --subst wants <file>=<text file>, got " + the argument and a
// line end on standard error, under one take of the standard-error lock.
void report_bad_subst(std::string_view argument);

// The largest natives list read: 64 MiB.
constexpr uint64_t kMaxNativesListBytes = 0x4000000;

// The names of a natives list.
struct NativesReading {
  ErrorCode error = ErrorCode::Ok;    // OutOfMemory, else Ok
  bool unreadable = false;            // missing, unreadable, empty path or larger than the limit
  ArenaList<std::string_view> names;  // views into the file's text, in order, duplicates kept
};

// Reads the natives list at `path` whole and splits it (`split_native_names`).
NativesReading read_natives_list(AllocatorRef allocator, std::string_view path);

// Appends to `*out` the pieces of `text` between spaces, tabs, carriage
// returns and line feeds (runs of them are one separator; empty pieces are
// dropped), in order. Fails only with OutOfMemory.
ErrorCode split_native_names(AllocatorRef allocator, std::string_view text, ArenaList<std::string_view>* out);

// "vesk check: cannot read the natives list " + the path and a line end on
// standard error, under one take of the standard-error lock.
void report_unreadable_natives(std::string_view path);

// Which loaded files the check reports: one flag per file in load order, and
// the number of files not reported.
struct ReportedFiles {
  ArenaList<uint8_t> reported;  // 1: the rules run and findings are kept for the file
  uint32_t outside_count = 0;   // files not reported (the kept library's included)
};

// Whether the real path `real` lies in `folder` or below it: longer than
// the folder, beginning with it byte for byte, with "/" right after it.
bool path_in_folder(std::string_view real, std::string_view folder);

// Decides the reported files of a program of `count` files whose resolved
// `paths` are given and whose main file is `main_path` (argument 2). With
// `all` every file is reported; else files before `start_index` (the kept
// library) are not; a file is reported when it lies in the main file's folder
// (everything before the last "/" of its real path), or when the real path
// of the main file or of the file cannot be found. Fails only with
// OutOfMemory.
ErrorCode decide_reported_files(AllocatorRef allocator, std::string_view main_path, const std::string_view* paths,
                                uint32_t count, uint32_t start_index, bool all, ReportedFiles* out);

}  // namespace vesk
