// The forge: a loaded declaration becomes three lines that load the judge
// library and the language's court and announce the language, after the
// forge program of the forge home has judged the declaration and written the
// court into a folder named after the forge key.
#include "forge/forge.h"

#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include <wyhash/wyhash.h>

#include "forge/forge_child.h"
#include "forge/forge_folder.h"
#include "forge/forge_text.h"
#include "front/load_targets.h"
#include "image/cache.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

constexpr uint64_t kForgeKeySeed = 0xf0293d5a61c7be13u;
constexpr uint64_t kForgeOutputLimit = 1048576;
constexpr uint64_t kLanguageFileLimit = 256;
constexpr std::string_view kToolFiles[] = {"forge.vesk", "vesk_lib.vesk", "court_lib.vesk"};

constexpr std::string_view kNoForge =
    "a declaration is loaded and this vesk finds no forge (VESK_HOME names its folder); written";
constexpr std::string_view kNoSelf = "this vesk cannot name itself to run the forge; written";
constexpr std::string_view kNoFolder = "no folder to forge into; written";
constexpr std::string_view kNoPrivateFolder = "no private folder to forge into; written";
constexpr std::string_view kNotRun = "the forge could not be run on this declaration; written";
constexpr std::string_view kRefusedBare = "the meta-court refuses this declaration; written";
constexpr std::string_view kUnnamed = "the forged court could not be named; written";
constexpr std::string_view kAnsweredNothing = "the forge answered nothing";

// An outcome kept for the process, in its own memory.
struct KeptOutcome {
  std::string text, message, file_name, forge_home, court_folder;
  uint32_t line_index = 0;
  bool failed = false;
  // A child that could not run: kept only for the load it failed in (its
  // number), so that the court's lookups and the loader's own call in that
  // load share it, and tried again by the next load. 0: the forge's answer.
  uint64_t load_number = 0;
};

struct ForgeRecords {
  std::unordered_map<std::string, KeptOutcome> forge_outcomes;  // folded real path, 0, forge key
  std::vector<std::string> tool_files;
};

ForgeRecords& forge_records() {
  static ForgeRecords records;
  return records;
}

std::string_view trim_spaces_and_returns(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool append_le(ByteBuffer& out, unsigned __int128 value, int bytes) {
  unsigned char b[16];
  for (int i = 0; i < bytes; ++i) {
    b[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return byte_buffer_append(out, b, uint64_t(bytes));
}

bool append_stamp(ByteBuffer& out, const FileStamp& stamp) {
  return append_le(out, stamp.size, 8) && append_le(out, static_cast<unsigned __int128>(stamp.time), 16);
}

std::string_view text_of(const std::string& s) { return std::string_view(s); }

// Copies a kept outcome into the caller's memory.
ErrorCode copy_kept(AllocatorRef allocator, const KeptOutcome& kept, ForgeOutcome* out) {
  ForgeOutcome o;
  if (!copy_text(allocator, text_of(kept.text), &o.text) || !copy_text(allocator, text_of(kept.message), &o.message) ||
      !copy_text(allocator, text_of(kept.file_name), &o.file_name) ||
      !copy_text(allocator, text_of(kept.forge_home), &o.forge_home) ||
      !copy_text(allocator, text_of(kept.court_folder), &o.court_folder))
    return ErrorCode::OutOfMemory;
  o.line_index = kept.line_index;
  o.failed = kept.failed;
  *out = o;
  return ErrorCode::Ok;
}

// Keeps the outcome under the key unless one is there already (when memory
// runs out it is not kept).
void keep_outcome(const std::string& key, const ForgeOutcome& o, uint64_t load_number = 0) {
  try {
    KeptOutcome kept{std::string(o.text),       std::string(o.message),      std::string(o.file_name),
                     std::string(o.forge_home), std::string(o.court_folder), o.line_index,
                     o.failed,                  load_number};
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    forge_records().forge_outcomes.insert_or_assign(key, std::move(kept));
  } catch (const std::bad_alloc&) {
  }
}

void note_tool_files(std::string_view forge_home) {
  try {
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    std::vector<std::string>& files = forge_records().tool_files;
    for (std::string_view name : kToolFiles) {
      std::string path(forge_home);
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      bool known = false;
      for (const std::string& f : files) known = known || f == path;
      if (!known) files.push_back(std::move(path));
    }
  } catch (const std::bad_alloc&) {
    // Not listed: an image then misses a reason to go stale, nothing more.
  }
}

// The folder above the image cache folder, the cache folder itself when it
// has none, the forge home when there is no cache folder. The cache folder
// must be one the image cache would use (a folder that exists or can be
// made, this user's, that no one else can write to) and not the file
// system's root: a cache folder of "/dev/null" or "/" gives no root (false),
// and nothing is made beside it.
bool forge_root(AllocatorRef allocator, std::string_view forge_home, std::string_view* out) {
  std::string_view cache;
  if (!find_cache_dir(allocator, &cache)) {
    *out = forge_home;
    return true;
  }
  std::string_view trimmed = cache;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed == "/" || !ensure_cache_dir(cache)) return false;
  *out = trimmed.find('/') == std::string_view::npos ? cache : path_folder(cache);
  return true;
}

// "note: the forge of <language> ran past <deadline> and was stopped" on
// standard error (the file's base name when the declaration names no word).
void note_forge_deadline(std::string_view language, std::string_view path) {
  try {
    std::string note = "note: the forge of ";
    note += language.empty() ? path_base_name(path) : language;
    note += " ran past " + deadline_text(language_child_deadline_ms()) + " and was stopped";
    write_stderr_line(note);
  } catch (const std::bad_alloc&) {
  }
}

// "note: another vesk held the court folder of <language> for <n> s; not
// forged" on standard error, when the wait for the court folder's lock gave
// up on a holder that kept it past its deadline.
void note_court_folder_held(std::string_view language, std::string_view path, uint64_t held_ms) {
  try {
    std::string note = "note: another vesk held the court folder of ";
    note += language.empty() ? path_base_name(path) : language;
    note += " for " + std::to_string(held_ms / 1000) + " s; not forged";
    write_stderr_line(note);
  } catch (const std::bad_alloc&) {
  }
}

bool terminated_path(std::string_view text, char (&buffer)[PATH_MAX]) {
  if (text.empty() || text.size() >= PATH_MAX || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// Creates the court folder (private) below the checked "forged" folder; an
// existing folder is accepted.
bool make_court_folder(std::string_view folder) {
  char name[PATH_MAX];
  if (!terminated_path(folder, name)) return false;
  if (::mkdir(name, 0700) == 0) return true;
  struct stat info;
  return errno == EEXIST && ::stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(std::string_view path) {
  char name[PATH_MAX];
  struct stat info;
  return terminated_path(path, name) && ::stat(name, &info) == 0 && S_ISREG(info.st_mode);
}

// The language's name kept in a forged court folder, trimmed; empty when the
// file is missing, unreadable, too long or blank.
std::string_view read_language_file(AllocatorRef allocator, std::string_view path) {
  FileText read = read_whole_file(allocator, path, kLanguageFileLimit);
  if (read.error != ErrorCode::Ok) return std::string_view();
  return trim_white(read.text);
}

// The three lines that stand in for a forged declaration.
std::string_view replacement_text(AllocatorRef allocator, std::string_view forge_home, std::string_view court_folder,
                                  std::string_view language, std::string_view version) {
  ByteBuffer b{allocator};
  const bool ok = byte_buffer_append(b, "load \"") && byte_buffer_append(b, forge_home) &&
                  byte_buffer_append(b, "/judge_lib.vesk\"\nload \"") && byte_buffer_append(b, court_folder) &&
                  byte_buffer_append(b, "/") && byte_buffer_append(b, language) &&
                  byte_buffer_append(b, "_court.vesk\"\nVeskLanguageLoaded(\"") && byte_buffer_append(b, language) &&
                  byte_buffer_append(b, "\", \"") && byte_buffer_append(b, version) && byte_buffer_append(b, "\")\n");
  if (!ok) {
    byte_buffer_release(b);
    return std::string_view();
  }
  return b.view();
}

// What every failure of one forge needs.
struct ForgeRun {
  AllocatorRef allocator;
  std::string_view path;
  std::string_view text;
  ForgeOutcome* out;
};

// A failure that is not the forge program's answer: tried again by the next
// load (`map_key`, when there is one, keeps it for this load).
ErrorCode fail(ForgeRun& run, std::string_view message, uint32_t line, const std::string* map_key = nullptr) {
  note_declared_languages_unsettled();
  ErrorCode error = make_unforged_text(run.allocator, run.path, message, line, run.out);
  if (error == ErrorCode::Ok && map_key != nullptr && current_load_number() != 0) {
    keep_outcome(*map_key, *run.out, current_load_number());
  }
  return error;
}

std::atomic<bool> g_unsettled{false};

}  // namespace

std::mutex& declared_languages_lock() {
  static std::mutex lock;
  return lock;
}

bool declared_languages_unsettled() { return g_unsettled.load(); }

void note_declared_languages_unsettled() { g_unsettled.store(true); }

std::vector<std::string> forge_tool_files() {
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  return forge_records().tool_files;
}

void forget_forge_outcomes_for_testing() {
  g_unsettled.store(false);
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  forge_records().forge_outcomes.clear();
  forge_records().tool_files.clear();
}

ErrorCode make_unforged_text(AllocatorRef allocator, std::string_view path, std::string_view message, uint32_t line,
                             ForgeOutcome* out) {
  ForgeOutcome o;
  o.file_name = path_base_name(path);
  if (o.file_name == "/") o.file_name = std::string_view();
  const uint32_t feeds = line > 1 ? line - 1 : 0;
  ByteBuffer b{allocator};
  bool ok = byte_buffer_reserve(b, uint64_t(feeds) + o.file_name.size() + 17);
  for (uint32_t i = 0; ok && i < feeds; ++i) ok = byte_buffer_append(b, "\n");
  ok = ok && byte_buffer_append(b, "# ") && byte_buffer_append(b, o.file_name) &&
       byte_buffer_append(b, " was not forged\n");
  if (!ok || !copy_text(allocator, message, &o.message) || !copy_text(allocator, o.file_name, &o.file_name)) {
    byte_buffer_release(b);
    return ErrorCode::OutOfMemory;
  }
  o.text = b.view();
  o.line_index = feeds;
  o.failed = true;
  *out = o;
  return ErrorCode::Ok;
}

ErrorCode meta_court_refusal(AllocatorRef allocator, std::string_view answer, std::string_view* out) {
  ByteBuffer b{allocator};
  if (!byte_buffer_append(b, "the meta-court refuses this declaration -- ") || !byte_buffer_append(b, answer) ||
      !byte_buffer_append(b, "; written")) {
    byte_buffer_release(b);
    return ErrorCode::OutOfMemory;
  }
  *out = b.view();
  return ErrorCode::Ok;
}

uint32_t read_answer_line(std::string_view digits) {
  if (digits == "-0") return 0;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  uint64_t value = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '_') {
      if (i == 0 || i + 1 == digits.size() || digits[i - 1] == '_' || digits[i + 1] == '_') return 1;
      continue;
    }
    if (c < '0' || c > '9') return 1;
    value = value * 10 + uint64_t(c - '0');
    if (value > 0xffffffffu) return 1;
  }
  return uint32_t(value);
}

ForgeAnswer read_forge_answer(std::string_view output) {
  ForgeAnswer answer;
  std::string_view whole = trim_white(output);
  if (whole.empty()) return answer;
  std::string_view first = whole.substr(0, whole.find('\n'));
  if (first.starts_with("forged ")) {
    answer.kind = ForgeAnswerKind::Forged;
    std::string_view rest = first.substr(7);
    answer.name = rest.substr(0, rest.find(':'));
    return answer;
  }
  answer.kind = ForgeAnswerKind::Refused;
  first = trim_spaces_and_returns(first);
  size_t open = first.find("(line ");
  size_t close = open == std::string_view::npos ? open : first.find("): ", open + 6);
  if (close == std::string_view::npos) {
    answer.answer = first;
    answer.line = 1;
    return answer;
  }
  answer.line = read_answer_line(first.substr(open + 6, close - open - 6));
  answer.answer = first.substr(close + 3);
  return answer;
}

std::string_view declared_language_word(std::string_view text) {
  size_t at = text.find("DEFINE LANGUAGE");
  if (at == std::string_view::npos) return std::string_view();
  at += 15;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  size_t end = at;
  while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(at, end - at);
}

std::string_view declaration_version(std::string_view text) {
  size_t at = text.find("VERSION");
  if (at == std::string_view::npos) return std::string_view();
  size_t open = text.find('"', at + 7);
  if (open == std::string_view::npos) return std::string_view();
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string_view();
  return text.substr(open + 1, close - open - 1);
}

bool is_language_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_word_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool fits_in_source(std::string_view text) {
  for (char c : text) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool read_file_stamp(std::string_view path, FileStamp* out) {
  char name[PATH_MAX];
  struct stat info;
  if (!terminated_path(path, name) || ::stat(name, &info) != 0) return false;
  out->size = uint64_t(info.st_size);
  out->time = static_cast<__int128>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

bool forge_key_bytes(std::string_view text, std::string_view exe_path, const FileStamp* exe,
                     std::string_view forge_home, ByteBuffer& out) {
  if (!byte_buffer_append(out, text) || !byte_buffer_append(out, exe_path)) return false;
  if (exe != nullptr && !append_stamp(out, *exe)) return false;
  for (std::string_view name : kToolFiles) {
    std::string_view joined;
    if (join_path(out.allocator, {forge_home, name}, &joined) != ErrorCode::Ok) continue;
    FileStamp stamp;
    if (read_file_stamp(joined, &stamp) && !append_stamp(out, stamp)) return false;
  }
  return true;
}

uint64_t forge_key_of(std::string_view bytes) { return wyhash(bytes.data(), bytes.size(), kForgeKeySeed, _wyp); }

ErrorCode forge_declaration(AllocatorRef allocator, std::string_view path, std::string_view text, ForgeOutcome* out) {
  ForgeRun run{allocator, path, text, out};

  // The forge home; the default one only when it is private to the user.
  std::string_view home;
  bool found = false;
  if (find_forge_home(allocator, &home, &found) == ErrorCode::OutOfMemory) return ErrorCode::OutOfMemory;
  const char* set_home = std::getenv("VESK_HOME");
  const bool from_variable = set_home != nullptr && *set_home != '\0';
  if (found && !from_variable && check_cache_dir(home) != CacheDirState::Usable) found = false;
  if (!found) return fail(run, kNoForge, 1);
  std::string_view real_home;
  if (real_path(allocator, home, &real_home) == ErrorCode::Ok) home = real_home;
  note_tool_files(home);

  std::string_view exe;
  if (language_child_executable(allocator, &exe) != ErrorCode::Ok) return ErrorCode::OutOfMemory;
  if (exe.empty()) return fail(run, kNoSelf, 1);
  std::string_view declaration;
  if (real_or_given_path(allocator, path, &declaration) != ErrorCode::Ok) declaration = path;

  ByteBuffer key_bytes{allocator};
  FileStamp exe_stamp;
  const bool exe_known = read_file_stamp(exe, &exe_stamp);
  if (!forge_key_bytes(text, exe, exe_known ? &exe_stamp : nullptr, home, key_bytes)) return fail(run, kNoFolder, 1);
  const CacheKey key = cache_key_of(forge_key_of(key_bytes.view()));
  byte_buffer_release(key_bytes);
  const std::string_view key_text(key.data(), key.size());

  std::string map_key;
  try {
    if (folded_identity(allocator, path, &map_key) != ErrorCode::Ok) return fail(run, kNoFolder, 1);
    map_key.push_back('\0');
    map_key.append(key_text);
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    auto it = forge_records().forge_outcomes.find(map_key);
    if (it != forge_records().forge_outcomes.end()) {
      if (it->second.load_number == 0 || it->second.load_number == current_load_number()) {
        KeptOutcome kept = it->second;
        if (kept.load_number != 0) note_declared_languages_unsettled();
        return copy_kept(allocator, kept, out);
      }
      forge_records().forge_outcomes.erase(it);  // a child that could not run in an earlier load
    }
  } catch (const std::bad_alloc&) {
    return fail(run, kNoFolder, 1);
  }

  // The court folder below the private "forged" folder.
  std::string_view root, forged, real_forged, folder, language_path;
  if (!forge_root(allocator, home, &root)) return fail(run, kNoPrivateFolder, 1, &map_key);
  if (join_path(allocator, {root, "forged"}, &forged) != ErrorCode::Ok) return fail(run, kNoFolder, 1, &map_key);
  if (!ensure_cache_dir(forged)) return fail(run, kNoFolder, 1, &map_key);
  if (real_path(allocator, forged, &real_forged) == ErrorCode::Ok) forged = real_forged;
  if (join_path(allocator, {forged, key_text}, &folder) != ErrorCode::Ok ||
      join_path(allocator, {folder, "LANGUAGE"}, &language_path) != ErrorCode::Ok)
    return fail(run, kNoFolder, 1, &map_key);
  const std::string_view version = declaration_version(text);
  if (!fits_in_source(home) || !fits_in_source(folder) || !fits_in_source(version)) return fail(run, kNoFolder, 1, &map_key);
  const std::string_view word = declared_language_word(text);

  std::string_view language;
  const char* nocache = std::getenv("VESK_NOCACHE");
  const bool reuse = nocache == nullptr || *nocache == '\0';
  if (reuse) language = read_language_file(allocator, language_path);
  // One process at a time forges a folder: the lock is taken before the
  // forged court is looked for again, and held until it is in place.
  CourtFolderLock lock;
  if (language.empty()) {
    if (!make_court_folder(folder)) return fail(run, kNoFolder, 1, &map_key);
    // Each holder is bounded by its deadline and the lock goes with its
    // process: the wait ends unless one holder keeps the lock past its own.
    uint64_t held_ms = 0;
    const CourtLockWait waited = lock.take(folder, language_child_deadline_ms(), &held_ms);
    if (waited != CourtLockWait::Taken) {
      if (waited == CourtLockWait::Stuck) note_court_folder_held(word, path, held_ms);
      return fail(run, kNotRun, 1, &map_key);
    }
    // Only a holder forges this key: a forging folder of it is a killed run's.
    remove_left_forging_folders(forged, key_text);
    if (reuse) language = read_language_file(allocator, language_path);
  }
  if (!language.empty()) {
    if (language != word || !is_language_word(language)) return fail(run, kNotRun, 1, &map_key);
  } else {
    std::string forging;
    if (!make_forging_folder(forged, key_text, &forging)) return fail(run, kNoFolder, 1, &map_key);
    ByteBuffer output{allocator};
    const LanguageChildRun ran =
        run_language_child(allocator, {exe, "forge.vesk", declaration, forging}, home, kForgeOutputLimit, output);
    if (ran != LanguageChildRun::Ran) {
      remove_forging_folder(forging);
      if (ran == LanguageChildRun::TimedOut) note_forge_deadline(word, path);
      return fail(run, kNotRun, 1, &map_key);
    }
    ForgeAnswer answer = read_forge_answer(output.view());
    if (answer.kind != ForgeAnswerKind::Forged) {
      remove_forging_folder(forging);
      std::string_view said = answer.kind == ForgeAnswerKind::Empty ? kAnsweredNothing : answer.answer;
      std::string_view message;
      if (meta_court_refusal(allocator, said, &message) != ErrorCode::Ok) message = kRefusedBare;
      ErrorCode error = make_unforged_text(allocator, path, message,
                                           answer.kind == ForgeAnswerKind::Empty ? 1 : answer.line, out);
      if (error == ErrorCode::Ok) keep_outcome(map_key, *out);
      return error;
    }
    language = answer.name;
    if (language != word || !is_language_word(language)) {
      remove_forging_folder(forging);
      return fail(run, kNotRun, 1, &map_key);
    }
    ByteBuffer court_name{allocator};
    std::string_view forged_court;
    if (!byte_buffer_append(court_name, language) || !byte_buffer_append(court_name, "_court.vesk") ||
        join_path(allocator, {forging, court_name.view()}, &forged_court) != ErrorCode::Ok) {
      remove_forging_folder(forging);
      return fail(run, kUnnamed, 1, &map_key);
    }
    // The court comes into its folder whole, by a rename.
    const bool placed = is_regular_file(forged_court) && move_forged_files(forging, folder);
    remove_forging_folder(forging);
    if (!placed) return fail(run, kNotRun, 1, &map_key);
    // Only a checked name is kept; a failure to keep it costs only the reuse.
    (void)write_file_atomically(language_path, language.data(), language.size());
  }

  ForgeOutcome success;
  success.text = replacement_text(allocator, home, folder, language, version);
  if (success.text.empty()) return fail(run, kUnnamed, 1, &map_key);
  success.forge_home = home;
  success.court_folder = folder;
  *out = success;
  keep_outcome(map_key, success);
  return ErrorCode::Ok;
}

}  // namespace vesk
