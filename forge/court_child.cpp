// The children of the declared languages: a vesk run on a program of the
// forge home or on a court, with a deadline and a bound on how deeply such
// runs nest (a court that loads a declaration forges in its turn).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forge/court.h"
#include "platform/child_process.h"

extern char** environ;

namespace vesk {

namespace {

// The nesting count this process was started with (0 when none).
int current_nesting() {
  const char* value = std::getenv(kChildNestingVariable);
  if (!value) return 0;
  char* end = nullptr;
  long count = std::strtol(value, &end, 10);
  if (end == value || count < 0) return 0;
  return count > kMaxChildNesting ? kMaxChildNesting + 1 : static_cast<int>(count);
}

}  // namespace

bool run_declared_language_child(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out,
                                 ByteBuffer& err) {
  int nesting = current_nesting();
  if (nesting >= kMaxChildNesting) return false;
  // A name without "/" would be looked for on PATH: the program is named by its path.
  if (argv[0] == nullptr || std::strchr(argv[0], '/') == nullptr) return false;
  std::string nesting_entry = std::string(kChildNestingVariable) + "=" + std::to_string(nesting + 1);
  std::vector<char*> environment;
  const size_t prefix = std::strlen(kChildNestingVariable);
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, kChildNestingVariable, prefix) == 0 && (*entry)[prefix] == '=') continue;
    environment.push_back(*entry);
  }
  environment.push_back(nesting_entry.data());
  environment.push_back(nullptr);
  ChildResult result = run_child_captured_until(argv, folder, environment.data(),
                                                uint64_t(kChildDeadlineSeconds) * 1000, limit, out, err);
  return result.outcome == ChildOutcome::Finished && result.exit_code == 0;
}

}  // namespace vesk
