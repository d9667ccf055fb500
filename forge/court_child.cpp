// The children of the declared languages: a vesk run on a program of the
// forge home or on a court, with a deadline and a bound on how deeply such
// runs nest (a court that loads a declaration forges in its turn).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forge/court.h"

extern char** environ;

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// The nesting count this process was started with (0 when none).
int current_nesting() {
  const char* value = std::getenv(kChildNestingVariable);
  if (!value) return 0;
  char* end = nullptr;
  long count = std::strtol(value, &end, 10);
  if (end == value || count < 0) return 0;
  return count > kMaxChildNesting ? kMaxChildNesting + 1 : static_cast<int>(count);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there; false on a failure or past the limit. fd becomes -1
// at the end of the stream.
bool drain(int& fd, ByteBuffer& out, uint64_t limit) {
  char chunk[65536];
  ssize_t got = read(fd, chunk, sizeof chunk);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) {
    close_fd(fd);
    return true;
  }
  if (out.length + uint64_t(got) > limit) return false;
  return byte_buffer_append(out, chunk, uint64_t(got));
}

// Milliseconds left until `deadline` (0 when past).
int left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool run_declared_language_child(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out,
                                 ByteBuffer& err) {
  int nesting = current_nesting();
  if (nesting >= kMaxChildNesting) return false;
  std::string nesting_entry = std::string(kChildNestingVariable) + "=" + std::to_string(nesting + 1);
  std::vector<char*> environment;
  const size_t prefix = std::strlen(kChildNestingVariable);
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, kChildNestingVariable, prefix) == 0 && (*entry)[prefix] == '=') continue;
    environment.push_back(*entry);
  }
  environment.push_back(nesting_entry.data());
  environment.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  bool ok = posix_spawn_file_actions_init(&actions) == 0;
  bool made = ok;
  ok = ok && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
       posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) == 0 &&
       posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2) == 0 &&
       (folder == nullptr || folder[0] == '\0' || posix_spawn_file_actions_addchdir_np(&actions, folder) == 0);
  pid_t pid = 0;
  ok = ok && posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environment.data()) == 0;
  if (made) posix_spawn_file_actions_destroy(&actions);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  if (!ok) {
    close_fd(out_fd);
    close_fd(err_fd);
    return false;
  }

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kChildDeadlineSeconds);
  while (ok && (out_fd >= 0 || err_fd >= 0)) {
    pollfd entries[2];
    int count = 0, out_at = -1, err_at = -1;
    if (out_fd >= 0) { out_at = count; entries[count++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { err_at = count; entries[count++] = {err_fd, POLLIN, 0}; }
    int wait = left_ms(deadline);
    if (wait == 0) {
      ok = false;
      break;
    }
    int n = poll(entries, nfds_t(count), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (out_at >= 0 && entries[out_at].revents != 0) ok = drain(out_fd, out, limit);
    if (ok && err_at >= 0 && entries[err_at].revents != 0) ok = drain(err_fd, err, limit);
  }
  close_fd(out_fd);
  close_fd(err_fd);
  // Both streams are closed: the child has ended or is about to; it still
  // gets only what is left of its deadline.
  int status = 0;
  for (;;) {
    pid_t waited = ok ? waitpid(pid, &status, WNOHANG) : 0;
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) return false;
    if (!ok || left_ms(deadline) == 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vesk
