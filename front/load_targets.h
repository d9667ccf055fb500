// Load targets and file names.
//
// A load statement names a file by a text that may be relative, rooted or
// absolute. `resolve_load_target` turns it into the path to read by probing a
// fixed order of places (the loading file's folder, the current folder for the
// main file only, the executable's folder, its "load" folder, the forge home);
// `name_loaded_file` gives the file the name under which reports show it; and
// `resolve_load_name` finds, without touching the file system, which loaded
// file a load statement brought in. Two paths name one file when their folded
// real paths are byte-equal (letter case is not folded on Linux).
//
// Texts returned as "a new text" are allocated from the allocator given; the
// only failure is OutOfMemory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// The kind of a load name, by its first bytes.
enum class LoadNameKind : uint8_t {
  Relative,  // anything else ("D:x" included)
  Rooted,    // "/" or "\" first, and not two of them
  Absolute,  // two leading separators ("//server", "\\server"), or "X:/" / "X:\"
};

LoadNameKind load_name_kind(std::string_view name);

// The name a load statement writes: its first named child's text with one
// pair of quotes dropped when it is at least 2 bytes long and begins with a
// double quote, single quote or backtick. A view into `written`.
std::string_view strip_load_quotes(std::string_view written);

// Joins path parts with "/": empty parts are skipped; one "/" goes between two
// parts unless either side already has one there; when both have one, one is
// dropped. A new text.
ErrorCode join_path(AllocatorRef allocator, std::initializer_list<std::string_view> parts, std::string_view* out);

// "<folder>/<name>": the folder, one "/", the name (a display name); the name
// alone when the folder is empty. A new text.
ErrorCode join_folder_name(AllocatorRef allocator, std::string_view folder, std::string_view name,
                           std::string_view* out);

// "<folder>/load/<name>" (a display name). A new text.
ErrorCode join_load_folder_name(AllocatorRef allocator, std::string_view folder, std::string_view name,
                                std::string_view* out);

// The folder part of a path: everything before the last "/" once trailing
// separators are dropped ("/" for a file in the root), or "." when the path has
// none. A view into `path` or a static text.
std::string_view path_folder(std::string_view path);

// The last component of a path, trailing separators dropped. A view into `path`.
std::string_view path_base_name(std::string_view path);

// The folded path: same length, "\" turned into "/". Letter case is kept:
// Linux file names are case-sensitive. A new text.
ErrorCode fold_path(AllocatorRef allocator, std::string_view path, std::string_view* out);

// The real path of `path`, or `path` itself when it has none (a missing
// file, ...). A new text, or a view of `path`. OutOfMemory.
ErrorCode real_or_given_path(AllocatorRef allocator, std::string_view path, std::string_view* out);

// A file's identity: the folded real path of `path` (the path itself folded
// when it has no real path, e.g. a missing file), as a key. OutOfMemory.
ErrorCode folded_identity(AllocatorRef allocator, std::string_view path, std::string* out);

// Whether `folded` equals `path` once `path` is folded (no allocation).
bool equals_folded(std::string_view folded, std::string_view path);

// Replaces the executable's folder (platform/process.h) as loads see it, for
// the rest of the process (tests only).
void set_exe_folder_for_testing(std::string_view folder);

// The forge folder: VESK_HOME when it is set and not empty (not checked
// further); else "<exe folder>/../../../spike" when that folder holds
// "forge.vesk" (its real path when that can be had). `*found` tells whether
// there is one; `*out` is a new text.
ErrorCode find_forge_home(AllocatorRef allocator, std::string_view* out, bool* found);

// The executable's folder as loads see it (the test override, else the
// executable's own).
std::string_view load_exe_folder();

// The forge home as `resolve_load_target` remembered it; empty while unknown.
std::string_view known_forge_home();

// Forgets the remembered forge home (tests only).
void forget_forge_home_for_testing();

// The path to read for `name`, written in a file whose folder is `folder`
// ("." when it has none): the first candidate that exists, else the loading
// folder joined with the name (which then fails to read). A new text.
ErrorCode resolve_load_target(AllocatorRef allocator, std::string_view name, std::string_view folder, bool is_main,
                              std::string_view* out);

// The display name of a file that `resolve_load_target` resolved to
// `resolved`; `current` is the current folder. A new text.
ErrorCode name_loaded_file(AllocatorRef allocator, std::string_view name, std::string_view folder, bool is_main,
                           std::string_view resolved, std::string_view current, std::string_view* out);

// `folder` relative to `current` ("" when they are the same folder, "../src"
// from a sibling); a lexical computation. A new text.
ErrorCode relative_folder(AllocatorRef allocator, std::string_view folder, std::string_view current,
                          std::string_view* out);

// Which of the unit's loaded files (their resolved `paths`, main file first) a
// load of `name` (quotes already dropped) written in file `file_index` brought
// in. No file-system access.
struct LoadPathMatch {
  uint32_t index = 0;
  bool found = false;
};
ErrorCode resolve_load_name(AllocatorRef allocator, const std::string_view* paths, uint32_t path_count,
                            uint32_t file_index, std::string_view name, LoadPathMatch* out);

}  // namespace vesk
