/*
 * Turns the name in a load statement into a path to read, a name to show, or the index of a file
 * already loaded. `resolve_load_target` probes the disk, while `name_loaded_file` and
 * `resolve_load_name` rebuild candidate texts with the same `join_path` calls and compare them, so
 * a change to the places, their order or the joining has to be made in all three. The executable's
 * folder and the forge home come from one process-wide `Places`. The forge home is remembered only
 * once a relative name has missed the earlier places, and `loads_resolve_as_recorded` relies on
 * that by repeating the lookups before it compares the home.
 */
#include "front/load_targets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "front/load_program.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vesk {

namespace {

constexpr uint8_t kTextAlign = 0;

bool is_separator(char c) { return c == '/' || c == '\\'; }

char fold_byte(char c) { return c == '\\' ? '/' : c; }

// Folds both sides byte by byte, so "a\b" equals "a/b" without a new text. Folding keeps the
// length, which is why unequal sizes can be refused at once.
bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_byte(a[i]) != fold_byte(b[i])) return false;
  }
  return true;
}

// Concatenates `parts` into one new text.
ErrorCode concat(AllocatorRef allocator, std::initializer_list<std::string_view> parts, std::string_view* out) {
  // The lengths are summed first so that a single block holds the whole result.
  uint64_t length = 0;
  for (std::string_view part : parts) length += part.size();
  if (length == 0) {
    *out = std::string_view();
    return ErrorCode::Ok;
  }
  char* block = static_cast<char*>(allocator.alloc(length, kTextAlign));
  if (!block) return ErrorCode::OutOfMemory;
  char* at = block;
  for (std::string_view part : parts) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  *out = std::string_view(block, length);
  return ErrorCode::Ok;
}

// The process-wide places. The forge home is remembered the first time a load has to look for it and finds it.
struct Places {
  std::string exe_override;  // tests only
  // A flag of its own, so that an override with an empty folder still counts as one.
  bool exe_overridden = false;
  // Guards `forge_home` and `forge_known`.
  std::mutex forge_lock;
  // Assigned only while `forge_known` is false, so views of it handed out earlier stay valid until
  // the test reset clears it.
  std::string forge_home;
  bool forge_known = false;
};

Places& places() {
  static Places instance;
  return instance;
}

}  // namespace

std::string_view load_exe_folder() {
  const Places& p = places();
  return p.exe_overridden ? std::string_view(p.exe_override) : exe_folder();
}

namespace {

// The forge home for a load: the remembered one, or a fresh look that is
// remembered when it finds one.
ErrorCode forge_home_for_load(AllocatorRef allocator, std::string_view* out, bool* found) {
  Places& p = places();
  {
    // The lock is held only to read the remembered home, not during the search below, which
    // allocates and touches the file system. Two threads may therefore search at once.
    std::lock_guard<std::mutex> hold(p.forge_lock);
    if (p.forge_known) {
      *out = p.forge_home;
      *found = true;
      return ErrorCode::Ok;
    }
  }
  ErrorCode error = find_forge_home(allocator, out, found);
  // A failed search is not remembered, so the next load that gets this far looks again.
  if (error != ErrorCode::Ok || !*found) return error;
  std::lock_guard<std::mutex> hold(p.forge_lock);
  // When two threads searched at once, the first to arrive here sets the remembered home. The text
  // is copied because `*out` belongs to the caller's allocator, which may go away sooner than the
  // process.
  if (!p.forge_known) {
    p.forge_home = std::string(*out);
    p.forge_known = true;
  }
  return ErrorCode::Ok;
}

// Splits an absolute path into its components, dropping "." and empty ones
// and taking ".." back one step.
std::vector<std::string_view> normal_components(std::string_view path) {
  // The parts are views into `path`, which must outlive them. "/a/./b/../c" gives "a" and "c".
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(at, next - at);
    if (part == "..") {
      // A ".." with nothing left to take back is dropped, so the result cannot climb above the
      // root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  return parts;
}

}  // namespace

LoadNameKind load_name_kind(std::string_view name) {
  // Two leading separators must be tested before one, or "//server" would count as rooted.
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) return LoadNameKind::Absolute;
  if (name.size() >= 3 && name[1] == ':' && is_separator(name[2])) return LoadNameKind::Absolute;
  if (!name.empty() && is_separator(name[0])) return LoadNameKind::Rooted;
  return LoadNameKind::Relative;
}

std::string_view strip_load_quotes(std::string_view written) {
  if (written.size() >= 2 && (written[0] == '"' || written[0] == '\'' || written[0] == '`')) {
    // Quotes with nothing between them give an empty name, which `resolve_load_name` treats as no
    // match.
    return written.substr(1, written.size() - 2);
  }
  return written;
}

// Builds the text in a std::string and copies it into the allocator at the end. {"/opt/", "/load",
// "x"} gives "/opt/load/x": the doubled "/" is dropped once, and one is added before "x". Only "/"
// counts as a separator here.
ErrorCode join_path(AllocatorRef allocator, std::initializer_list<std::string_view> parts, std::string_view* out) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (joined.empty()) {
      // The first part that is not empty is taken unchanged, so an absolute path keeps its leading
      // "/".
      joined = part;
      continue;
    }
    bool left = joined.back() == '/';
    bool right = part.front() == '/';
    if (left && right) {
      part.remove_prefix(1);
    } else if (!left && !right) {
      joined += '/';
    }
    joined += part;
  }
  return copy_text(allocator, joined, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

ErrorCode join_folder_name(AllocatorRef allocator, std::string_view folder, std::string_view name,
                           std::string_view* out) {
  // Without a folder the name stands alone: "/name" would read as a path in
  // the root folder.
  if (folder.empty()) return concat(allocator, {name}, out);
  return concat(allocator, {folder, "/", name}, out);
}

ErrorCode join_load_folder_name(AllocatorRef allocator, std::string_view folder, std::string_view name,
                                std::string_view* out) {
  return concat(allocator, {folder, "/load/", name}, out);
}

std::string_view path_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t last = path.rfind('/');
  if (last == std::string_view::npos) return ".";
  // "src//a.zuze" leaves "src/" here, which is trimmed to "src". "/a.zuze" leaves nothing, which
  // stands for the root and becomes "/".
  std::string_view folder = path.substr(0, last);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? std::string_view("/") : folder;
}

std::string_view path_base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t last = path.rfind('/');
  // The size test keeps "/" whole, as it would otherwise give an empty name.
  if (last == std::string_view::npos || path.size() == 1) return path;
  return path.substr(last + 1);
}

ErrorCode fold_path(AllocatorRef allocator, std::string_view path, std::string_view* out) {
  if (path.empty()) {
    *out = std::string_view();
    return ErrorCode::Ok;
  }
  char* block = static_cast<char*>(allocator.alloc(path.size(), kTextAlign));
  if (!block) return ErrorCode::OutOfMemory;
  for (size_t i = 0; i < path.size(); ++i) block[i] = fold_byte(path[i]);
  *out = std::string_view(block, path.size());
  return ErrorCode::Ok;
}

ErrorCode real_or_given_path(AllocatorRef allocator, std::string_view path, std::string_view* out) {
  ErrorCode error = real_path(allocator, path, out);
  // Only running out of memory is passed on. After any other error `*out` is a view of `path`, so
  // the caller must keep `path` alive as long as the result.
  if (error == ErrorCode::OutOfMemory) return error;
  if (error != ErrorCode::Ok) *out = path;
  return ErrorCode::Ok;
}

// The key is a std::string and so does not depend on the allocator, which holds only the texts
// made on the way.
ErrorCode folded_identity(AllocatorRef allocator, std::string_view path, std::string* out) {
  std::string_view real;
  ErrorCode error = real_or_given_path(allocator, path, &real);
  if (error != ErrorCode::Ok) return error;
  std::string_view folded;
  if ((error = fold_path(allocator, real, &folded)) != ErrorCode::Ok) return error;
  *out = std::string(folded);
  return ErrorCode::Ok;
}

// Folding an already folded text changes nothing, so the comparison that folds both sides serves
// here too.
bool equals_folded(std::string_view folded, std::string_view path) { return folded_equal(folded, path); }

void set_exe_folder_for_testing(std::string_view folder) {
  Places& p = places();
  p.exe_override = std::string(folder);
  p.exe_overridden = true;
}

ErrorCode find_forge_home(AllocatorRef allocator, std::string_view* out, bool* found) {
  *found = false;
  const char* home = std::getenv("VESK_HOME");
  // A variable that is set but empty counts as unset and falls through to the folder search.
  if (home && *home) {
    if (!copy_text(allocator, home, out)) return ErrorCode::OutOfMemory;
    *found = true;
    return ErrorCode::Ok;
  }
  std::string_view spike;
  // The ".." parts stay in the text until `real_path` resolves them. From "/w/a/b/c" the path
  // names "/w/spike".
  ErrorCode error = join_path(allocator, {load_exe_folder(), "..", "..", "..", "spike"}, &spike);
  if (error != ErrorCode::Ok) return error;
  std::string_view forge;
  error = join_path(allocator, {spike, "forge.vesk"}, &forge);
  if (error != ErrorCode::Ok) return error;
  // Having no forge folder is not an error: the result is Ok with `*found` still false.
  if (!path_exists(forge)) return ErrorCode::Ok;
  error = real_path(allocator, spike, out);
  if (error == ErrorCode::OutOfMemory) return error;
  // The folder is known to hold "forge.vesk", so without a real path the unresolved text still
  // serves.
  if (error != ErrorCode::Ok) *out = spike;
  *found = true;
  return ErrorCode::Ok;
}

std::string_view known_forge_home() {
  Places& p = places();
  std::lock_guard<std::mutex> hold(p.forge_lock);
  return p.forge_known ? std::string_view(p.forge_home) : std::string_view();
}

void forget_forge_home_for_testing() {
  Places& p = places();
  std::lock_guard<std::mutex> hold(p.forge_lock);
  p.forge_known = false;
  p.forge_home.clear();
}

ErrorCode resolve_load_target(AllocatorRef allocator, std::string_view name, std::string_view folder, bool is_main,
                              std::string_view* out) {
  ErrorCode error = ErrorCode::Ok;
  switch (load_name_kind(name)) {
    case LoadNameKind::Absolute:
      return copy_text(allocator, name, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    case LoadNameKind::Rooted: {
      // A rooted name is first tried as written, from the root of the file system, and only then
      // below the executable's folder with its first separator removed.
      if (path_exists(name)) return copy_text(allocator, name, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
      std::string_view rest = name.substr(1);
      std::string_view candidate;
      if ((error = join_path(allocator, {load_exe_folder(), rest}, &candidate)) != ErrorCode::Ok) return error;
      if (path_exists(candidate)) {
        *out = candidate;
        return ErrorCode::Ok;
      }
      // The last place is returned without a probe, so a rooted name found nowhere also resolves
      // here and fails when it is read.
      return join_path(allocator, {load_exe_folder(), "load", rest}, out);
    }
    case LoadNameKind::Relative:
      break;
  }
  std::string_view beside;
  // Kept in its own variable because it is also the answer when every later place misses.
  if ((error = join_path(allocator, {folder, name}, &beside)) != ErrorCode::Ok) return error;
  if (path_exists(beside)) {
    *out = beside;
    return ErrorCode::Ok;
  }
  // The bare name is probed relative to the current folder and returned unjoined.
  // `name_loaded_file` recognises this case by comparing the resolved path with the name.
  if (is_main && path_exists(name)) return copy_text(allocator, name, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  std::string_view candidate;
  if ((error = join_path(allocator, {load_exe_folder(), name}, &candidate)) != ErrorCode::Ok) return error;
  if (path_exists(candidate)) {
    *out = candidate;
    return ErrorCode::Ok;
  }
  if ((error = join_path(allocator, {load_exe_folder(), "load", name}, &candidate)) != ErrorCode::Ok) return error;
  if (path_exists(candidate)) {
    *out = candidate;
    return ErrorCode::Ok;
  }
  std::string_view forge;
  bool found = false;
  // Asked for only after the other places have missed, so a program that never needs the forge
  // home leaves it unknown.
  if ((error = forge_home_for_load(allocator, &forge, &found)) != ErrorCode::Ok) return error;
  if (found) {
    if ((error = join_path(allocator, {forge, name}, &candidate)) != ErrorCode::Ok) return error;
    if (path_exists(candidate)) {
      *out = candidate;
      return ErrorCode::Ok;
    }
  }
  *out = beside;
  return ErrorCode::Ok;
}

ErrorCode relative_folder(AllocatorRef allocator, std::string_view folder, std::string_view current,
                          std::string_view* out) {
  // Both paths are made absolute before they are split: `current` gains a leading "/" if it lacks
  // one, and a relative `folder` is taken as lying below `current`.
  std::string absolute_current = current.empty() || current.front() != '/' ? "/" + std::string(current)
                                                                            : std::string(current);
  std::string absolute_folder =
      !folder.empty() && folder.front() == '/' ? std::string(folder) : absolute_current + "/" + std::string(folder);
  // The components are views into the two strings above, which must stay unchanged until the
  // result is built.
  std::vector<std::string_view> from = normal_components(absolute_current);
  std::vector<std::string_view> to = normal_components(absolute_folder);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string relative;
  // One ".." for each component of `current` beyond the shared start, then the rest of `folder`.
  // From "/w/app" to "/w/src" only "w" is shared, which gives "../src".
  for (size_t i = common; i < from.size(); ++i) relative += relative.empty() ? ".." : "/..";
  for (size_t i = common; i < to.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += to[i];
  }
  return copy_text(allocator, relative, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

ErrorCode name_loaded_file(AllocatorRef allocator, std::string_view name, std::string_view folder, bool is_main,
                           std::string_view resolved, std::string_view current, std::string_view* out) {
  ErrorCode error = ErrorCode::Ok;
  std::string_view candidate;
  switch (load_name_kind(name)) {
    case LoadNameKind::Absolute:
      return copy_text(allocator, name, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    case LoadNameKind::Rooted:
      // The place a file came from is not passed in. It is found again by rebuilding the
      // candidates in the order of resolution and comparing bytes, so the executable's folder must
      // be the same as when the file was resolved.
      if (resolved == name) return copy_text(allocator, name, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
      if ((error = join_path(allocator, {load_exe_folder(), name.substr(1)}, &candidate)) != ErrorCode::Ok) return error;
      if (resolved == candidate) return join_folder_name(allocator, load_exe_folder(), name, out);
      return join_load_folder_name(allocator, load_exe_folder(), name, out);
    case LoadNameKind::Relative:
      break;
  }
  if ((error = join_path(allocator, {folder, name}, &candidate)) != ErrorCode::Ok) return error;
  // With folder "/w/src", current folder "/w" and name "a.zuze" the file is shown as "src/a.zuze".
  // When both folders are the same the relative part is empty and the name stands alone.
  if (resolved == candidate) {
    std::string_view relative;
    error = relative_folder(allocator, folder, current, &relative);
    if (error == ErrorCode::OutOfMemory) return error;
    if (error != ErrorCode::Ok) relative = folder;
    return join_folder_name(allocator, relative, name, out);
  }
  if (is_main && resolved == name) return join_folder_name(allocator, current, name, out);
  if ((error = join_path(allocator, {load_exe_folder(), name}, &candidate)) != ErrorCode::Ok) return error;
  if (resolved == candidate) return join_folder_name(allocator, load_exe_folder(), name, out);
  return join_load_folder_name(allocator, load_exe_folder(), name, out);
}

ErrorCode resolve_load_name(AllocatorRef allocator, const std::string_view* paths, uint32_t path_count,
                            uint32_t file_index, std::string_view name, LoadPathMatch* out) {
  *out = LoadPathMatch{};
  if (name.empty()) return ErrorCode::Ok;
  LoadNameKind kind = load_name_kind(name);
  // Five is the most a name can have: a relative one in the main file with a known forge home. A
  // new place needs a larger array.
  std::string_view candidates[5];
  uint32_t count = 0;
  ErrorCode error = ErrorCode::Ok;
  if (kind == LoadNameKind::Rooted) {
    candidates[count++] = name;
    if ((error = join_path(allocator, {load_exe_folder(), name.substr(1)}, &candidates[count++])) != ErrorCode::Ok)
      return error;
    if ((error = join_path(allocator, {load_exe_folder(), "load", name.substr(1)}, &candidates[count++])) !=
        ErrorCode::Ok)
      return error;
  } else if (kind == LoadNameKind::Absolute) {
    candidates[count++] = name;
  } else {
    std::string_view folder = file_index < path_count ? path_folder(paths[file_index]) : std::string_view(".");
    if ((error = join_path(allocator, {folder, name}, &candidates[count++])) != ErrorCode::Ok) return error;
    // Index 0 is the main file, the only one whose loads also try the current folder.
    if (file_index == 0) candidates[count++] = name;
    if ((error = join_path(allocator, {load_exe_folder(), name}, &candidates[count++])) != ErrorCode::Ok) return error;
    if ((error = join_path(allocator, {load_exe_folder(), "load", name}, &candidates[count++])) != ErrorCode::Ok)
      return error;
    // Reads only the remembered home, since a search would touch the file system. While it is
    // unknown, that candidate is left out.
    std::string_view forge = known_forge_home();
    if (!forge.empty()) {
      if ((error = join_path(allocator, {forge, name}, &candidates[count++])) != ErrorCode::Ok) return error;
    }
  }
  // Candidates form the outer loop, so an earlier place wins over an earlier loaded file. If the
  // file beside the loading one has index 4 and the one in the executable's folder has index 2,
  // the answer is 4.
  for (uint32_t c = 0; c < count; ++c) {
    for (uint32_t i = 0; i < path_count; ++i) {
      if (folded_equal(candidates[c], paths[i])) {
        *out = LoadPathMatch{i, true};
        return ErrorCode::Ok;
      }
    }
  }
  if (kind != LoadNameKind::Relative) return ErrorCode::Ok;
  // A last resort for a relative name: a loaded path that ends with it as a
  // whole component sequence ("sub/x.zuze" matches ".../sub/x.zuze").
  for (uint32_t i = 0; i < path_count; ++i) {
    std::string_view path = paths[i];
    if (path.size() < name.size()) continue;
    std::string_view tail = path.substr(path.size() - name.size());
    if (!folded_equal(tail, name)) continue;
    // The size test comes first so that no byte before the start of the path is read. The
    // separator test keeps "sub/x.zuze" from matching "/w/mysub/x.zuze".
    if (path.size() == name.size() || fold_byte(path[path.size() - name.size() - 1]) == '/') {
      *out = LoadPathMatch{i, true};
      return ErrorCode::Ok;
    }
  }
  return ErrorCode::Ok;
}

bool loads_resolve_as_recorded(AllocatorRef allocator, const LoadResolution* loads, uint64_t count,
                               std::string_view exe_folder_then, std::string_view forge_home_then) {
  // With no loads to repeat, neither the executable's folder nor the forge home matters.
  if (count == 0) return true;
  if (load_exe_folder() != exe_folder_then) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const LoadResolution& load = loads[i];
    std::string_view resolved;
    // Repeats the disk lookup with the recorded folder and main-file flag. A file that has since
    // appeared in an earlier place changes the result and so makes the record stale.
    if (resolve_load_target(allocator, load.name, load.folder, load.is_main != 0, &resolved) != ErrorCode::Ok ||
        resolved != load.resolved) {
      return false;
    }
  }
  // Must come after the loop, because the lookups there are what make the forge home known.
  // Compared earlier, it could still be empty in a new process although the recorded loads had
  // needed it.
  return known_forge_home() == forge_home_then;
}

}  // namespace vesk
