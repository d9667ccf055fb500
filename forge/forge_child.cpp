/*
 * Starts child vesk processes under a nesting count and a deadline, and reduces each run to ran,
 * failed or timed out. run_language_child turns its arguments into a null-terminated vector for
 * run_language_child_outcome, which checks the depth, builds the environment, waits for the child
 * and sorts its result. The depth passes from process to process through the environment alone:
 * language_child_depth reads it, make_child_environment writes it one higher. The testing settings
 * are shared by the whole process under one lock, which is released before a child starts.
 */
#include "forge/forge_child.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "forge/forge_text.h"
#include "platform/child_process.h"
#include "platform/files.h"

extern char** environ;

namespace vesk {

namespace {

struct ChildSettings {
  // Guards both fields below; readers copy what they need and let go.
  std::mutex lock;
  std::string executable;  // testing stand-in; empty: this executable
  // 0 means not set: the environment variable, then the built-in deadline, decides.
  uint64_t deadline_ms = 0;
};

ChildSettings& child_settings() {
  static ChildSettings settings;
  return settings;
}

constexpr size_t kDepthNameLength = sizeof kLanguageDepthVariable - 1;

// The "=" test keeps a longer variable name that merely starts the same. Equal prefixes mean the
// index reaches at most the terminating zero.
bool is_depth_entry(const char* entry) {
  return std::strncmp(entry, kLanguageDepthVariable, kDepthNameLength) == 0 && entry[kDepthNameLength] == '=';
}

// This process's environment with the depth entry set to `depth`, in
// blocks of `allocator` that release_child_environment gives back; null
// when out of memory.
struct ChildEnvironment {
  char** entries = nullptr;
  uint64_t slots = 0;  // the length of `entries`
  ByteBuffer depth_entry;
};

bool make_child_environment(uint32_t depth, ChildEnvironment* out) {
  size_t count = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) ++count;
  // Two more slots than entries: one for the new depth entry, one for the closing null. Five
  // inherited entries without a depth give 7 slots, filled up to index 6.
  out->slots = count + 2;
  out->entries = static_cast<char**>(out->depth_entry.allocator.alloc(out->slots * sizeof(char*), 3));
  if (out->entries == nullptr) return false;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    // An inherited depth entry is dropped, so the child finds just the new one. The kept pointers
    // still belong to `environ`; only the array is ours.
    if (!is_depth_entry(environ[i])) out->entries[kept++] = environ[i];
  }
  ByteBuffer& entry = out->depth_entry;
  // The last append adds the zero byte that ends the entry as a C string.
  bool made = byte_buffer_append(entry, std::string_view(kLanguageDepthVariable, kDepthNameLength)) &&
              byte_buffer_append(entry, "=") && byte_buffer_append_u64(entry, depth) &&
              byte_buffer_append(entry, std::string_view("", 1));
  if (!made) return false;
  // Taken after the last append, since a growing buffer may move its bytes.
  out->entries[kept] = entry.data;
  out->entries[kept + 1] = nullptr;
  return true;
}

// Also fit for a half-made environment: the array may be null or the entry incomplete.
void release_child_environment(ChildEnvironment& environment) {
  if (environment.entries != nullptr) {
    environment.depth_entry.allocator.free(environment.entries, environment.slots * sizeof(char*), 3);
  }
  byte_buffer_release(environment.depth_entry);
}

}  // namespace

uint32_t language_child_depth() {
  const char* value = std::getenv(kLanguageDepthVariable);
  if (value == nullptr || *value == '\0') return 0;
  uint64_t depth = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    depth = depth * 10 + uint64_t(*p - '0');
    // Capping here keeps the sum from overflowing, and the cap is still far beyond the depth
    // limit, so such a process starts no child.
    if (depth > 1000000) return 1000000;
  }
  return uint32_t(depth);
}

ErrorCode language_child_executable(AllocatorRef allocator, std::string_view* out) {
  std::string path;
  {
    ChildSettings& s = child_settings();
    std::lock_guard<std::mutex> hold(s.lock);
    path = s.executable;
  }
  if (path.empty()) path = executable_path();
  // No path is still Ok, so callers must test for an empty text as well as for an error.
  if (path.empty()) {
    *out = std::string_view();
    return ErrorCode::Ok;
  }
  return copy_text(allocator, path, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

void set_language_child_executable_for_testing(std::string_view path) {
  ChildSettings& s = child_settings();
  std::lock_guard<std::mutex> hold(s.lock);
  s.executable = std::string(path);
}

void set_language_child_deadline_for_testing(uint64_t milliseconds) {
  ChildSettings& s = child_settings();
  std::lock_guard<std::mutex> hold(s.lock);
  s.deadline_ms = milliseconds;
}

uint64_t language_child_deadline_ms() {
  {
    ChildSettings& s = child_settings();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.deadline_ms != 0) return s.deadline_ms;
  }
  const char* value = std::getenv(kLanguageDeadlineVariable);
  uint64_t ms = 0;
  for (const char* p = value; p != nullptr && *p != '\0'; ++p) {
    // The bound is tested before multiplying, so `ms` cannot overflow. "250" gives 250; "2s" falls
    // back to 0 and so to 60000.
    if (*p < '0' || *p > '9' || ms > 1000000000000u) {
      ms = 0;
      break;
    }
    ms = ms * 10 + uint64_t(*p - '0');
  }
  return ms != 0 ? ms : kLanguageChildDeadlineSeconds * 1000;
}

std::string deadline_text(uint64_t milliseconds) {
  // 60000 becomes "60 s", 1500 becomes "1500 ms".
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

LanguageChildRun run_language_child_outcome(const char* const* argv, const char* folder, uint64_t limit,
                                            ByteBuffer& out, ByteBuffer& err) {
  // With a limit of 4, a process at depth 3 may still start a child; one at depth 4 computes 5 and
  // is refused.
  const uint32_t depth = language_child_depth() + 1;
  if (depth > kLanguageDepthLimit) return LanguageChildRun::Failed;
  // A name without "/" would be looked for on PATH: the program is named by its path.
  if (argv == nullptr || argv[0] == nullptr || std::strchr(argv[0], '/') == nullptr) return LanguageChildRun::Failed;
  const uint64_t deadline_ms = language_child_deadline_ms();
  ChildEnvironment environment{nullptr, 0, ByteBuffer{out.allocator}};
  LanguageChildRun run = LanguageChildRun::Failed;
  if (make_child_environment(depth, &environment)) {
    // The first child of a tree leads its group; deeper ones stay in it, so
    // that a deadline of the first vesk ends every process below it.
    ChildResult result =
        run_child_captured_until(argv, folder, environment.entries, deadline_ms, limit, out, err, depth == 1);
    // Any other outcome, or a nonzero status, leaves `run` at Failed.
    if (result.outcome == ChildOutcome::TimedOut) {
      run = LanguageChildRun::TimedOut;
    } else if (result.outcome == ChildOutcome::Finished && result.exit_code == 0) {
      run = LanguageChildRun::Ran;
    }
  }
  // Reached after a failed build too. The child's entries must last until the run has returned.
  release_child_environment(environment);
  return run;
}

bool run_language_child_argv(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out,
                             ByteBuffer& err) {
  return run_language_child_outcome(argv, folder, limit, out, err) == LanguageChildRun::Ran;
}

LanguageChildRun run_language_child(AllocatorRef allocator, std::initializer_list<std::string_view> arguments,
                                    std::string_view folder, uint64_t limit, ByteBuffer& out) {
  // Cleared before the checks, so an early failure leaves no output of an earlier run.
  byte_buffer_clear(out);
  if (arguments.size() == 0) return LanguageChildRun::Failed;
  auto* argv = static_cast<const char**>(allocator.alloc((arguments.size() + 1) * sizeof(char*), 3));
  if (argv == nullptr) return LanguageChildRun::Failed;
  size_t count = 0;
  for (std::string_view argument : arguments) {
    // A byte 0 would cut the argument short: what runs would not be what was asked.
    if (argument.find('\0') != std::string_view::npos) return LanguageChildRun::Failed;
    if ((argv[count++] = terminated_copy(allocator, argument)) == nullptr) return LanguageChildRun::Failed;
  }
  argv[count] = nullptr;
  char* working = terminated_copy(allocator, folder);
  if (working == nullptr) return LanguageChildRun::Failed;
  // Collected only because the run needs a place for it; its text goes no further.
  ByteBuffer err{allocator};
  LanguageChildRun run = run_language_child_outcome(argv, working, limit, out, err);
  byte_buffer_release(err);
  return run;
}

}  // namespace vesk
