// The child processes of declared languages: the forge program run on a
// declaration, a court run on a literal. Each is this same executable, run
// from an argument vector (no shell) with the null device as standard input,
// its output captured up to a limit, a deadline, and a nesting count in its
// environment, so that a court that loads a declaration that judges a
// literal ... stops after a few levels instead of forking without end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/allocator.h"
#include "platform/byte_buffer.h"
#include "platform/errors.h"

namespace vesk {

// A child still running this long after its start is killed, and its run fails.
inline constexpr uint64_t kLanguageChildDeadlineSeconds = 60;

// The environment variable that shortens (or lengthens) that deadline, in
// milliseconds (a decimal number of at least 1; anything else leaves 60 s).
// Tests set it, so that a child that never ends costs them little.
inline constexpr char kLanguageDeadlineVariable[] = "VESK_LANGUAGE_DEADLINE_MS";

// The deadline of this process's children in milliseconds: the testing
// setting, else the variable, else 60 s.
uint64_t language_child_deadline_ms();

// "<n> s" for a whole number of seconds, else "<n> ms": how a deadline is
// named in the note of a child that ran past it.
std::string deadline_text(uint64_t milliseconds);

// What became of a child's run.
enum class LanguageChildRun : uint8_t {
  Ran,       // it ended within its deadline and limits, with status 0
  Failed,    // not started, too deep, out of memory, too much output, another status
  TimedOut,  // it ran past its deadline and was stopped, with all it had started
};

// The environment variable that counts how deep a child runs below the first
// vesk (absent: 0). A child that would stand deeper than the limit is not run.
inline constexpr char kLanguageDepthVariable[] = "VESK_LANGUAGE_DEPTH";
inline constexpr uint32_t kLanguageDepthLimit = 4;

// The depth of this process: the variable's value when it is a decimal
// number, else 0.
uint32_t language_child_depth();

// The executable the children run: the real path of /proc/self/exe (or the
// testing stand-in). Empty when it cannot be had; a new text otherwise.
ErrorCode language_child_executable(AllocatorRef allocator, std::string_view* out);

// Tests: run `path` as the children's executable ("" for this executable's
// own), and kill children after `milliseconds` (0 for the usual deadline).
void set_language_child_executable_for_testing(std::string_view path);
void set_language_child_deadline_for_testing(uint64_t milliseconds);

// Runs `argv` (null-terminated; argv[0] names the program by its path, which
// is not searched for on PATH) in `folder` (null: this process's folder) with
// this process's environment and the depth one more, and waits for it:
// standard output into `out`, standard error into `err`, each at most
// `limit` bytes. True only when the child ran to its end within the deadline
// and the limits and exited with status 0; false also when it would stand
// too deep or memory runs out.
bool run_language_child_argv(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out,
                             ByteBuffer& err);

// As run_language_child_argv, telling a run past the deadline from other
// failures.
LanguageChildRun run_language_child_outcome(const char* const* argv, const char* folder, uint64_t limit,
                                            ByteBuffer& out, ByteBuffer& err);

// Runs the arguments (the first names the program, which is not searched for
// on PATH) in `folder`, with this process's environment and the depth one
// more, and waits for it: standard output into `out` (cleared first),
// standard error dropped, each stream at most `limit` bytes. Ran only when
// the child ran to its end within the deadline and the limits and exited
// with status 0; Failed also when it would stand too deep or memory runs out.
LanguageChildRun run_language_child(AllocatorRef allocator, std::initializer_list<std::string_view> arguments,
                                    std::string_view folder, uint64_t limit, ByteBuffer& out);

}  // namespace vesk
