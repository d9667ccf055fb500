#include "platform/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vesk {

namespace {

// The exit code of a wait status: 0..255 when the child exited, else -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool wait_child(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

// File actions and attributes of one spawn, released by the destructor.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  bool ok = true;
  SpawnSetup() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnSetup() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
  void dup(int fd, int target) {
    if (ok) ok = posix_spawn_file_actions_adddup2(&actions, fd, target) == 0;
  }
  void open_null(int target, int flags) {
    if (ok) ok = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0) == 0;
  }
  void chdir(const char* folder) {
    if (ok && folder != nullptr && folder[0] != '\0') ok = posix_spawn_file_actions_addchdir_np(&actions, folder) == 0;
  }
  bool spawn(pid_t* pid, const char* const* argv, char* const* environment = environ) {
    if (!ok) return false;
    return posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environment) == 0;
  }
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there from fd into out; false on failure or past the limit.
// Sets fd to -1 at the end of the stream.
bool drain_some(int& fd, ByteBuffer& out, uint64_t limit) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    close_fd(fd);
    return true;
  }
  if (out.length + static_cast<uint64_t>(n) > limit) return false;
  return byte_buffer_append(out, chunk, static_cast<uint64_t>(n));
}

}  // namespace

ChildResult run_child_inherited(const char* const* argv, const char* folder, bool quiet) {
  SpawnSetup setup;
  if (quiet) {
    setup.open_null(1, O_WRONLY);
    setup.open_null(2, O_WRONLY);
  }
  setup.chdir(folder);
  pid_t pid = 0;
  if (!setup.spawn(&pid, argv)) return {ChildOutcome::NotStarted, -1};
  int status = 0;
  if (!wait_child(pid, &status)) return {ChildOutcome::WaitFailed, -1};
  return {ChildOutcome::Finished, exit_code_of(status)};
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline` for poll (-1: no deadline; 0: passed).
int poll_timeout(bool timed, Clock::time_point deadline) {
  if (!timed) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 ? 1000 : static_cast<int>(left);
}

// Waits for the child until the deadline; false when it passed (the child is
// then still running) or waiting failed (`*failed`).
bool wait_child_until(pid_t pid, int* status, bool timed, Clock::time_point deadline, bool* failed) {
  *failed = false;
  if (!timed) {
    *failed = !wait_child(pid, status);
    return !*failed;
  }
  for (;;) {
    pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) {
      *failed = true;
      return false;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildResult run_captured(const char* const* argv, const char* folder, const char* input, uint64_t input_length,
                         uint64_t limit, ByteBuffer& out, ByteBuffer& err, char* const* environment,
                         uint64_t deadline_ms) {
  const bool timed = deadline_ms > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (input != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    close_all();
    return {ChildOutcome::NotStarted, -1};
  }
  SpawnSetup setup;
  if (input != nullptr) {
    setup.dup(in_pipe[0], 0);
  } else {
    setup.open_null(0, O_RDONLY);
  }
  setup.dup(out_pipe[1], 1);
  setup.dup(err_pipe[1], 2);
  setup.chdir(folder);
  pid_t pid = 0;
  if (!setup.spawn(&pid, argv, environment)) {
    close_all();
    return {ChildOutcome::NotStarted, -1};
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  int feed = in_pipe[1];
  in_pipe[1] = -1;
  if (feed >= 0) fcntl(feed, F_SETFL, fcntl(feed, F_GETFL) | O_NONBLOCK);
  uint64_t fed = 0;
  if (feed >= 0 && input_length == 0) close_fd(feed);

  bool ok = true, late = false;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  out_pipe[0] = err_pipe[0] = -1;
  while (ok && (out_fd >= 0 || err_fd >= 0)) {
    pollfd entries[3];
    int count = 0, out_at = -1, err_at = -1, feed_at = -1;
    if (out_fd >= 0) { out_at = count; entries[count++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { err_at = count; entries[count++] = {err_fd, POLLIN, 0}; }
    if (feed >= 0) { feed_at = count; entries[count++] = {feed, POLLOUT, 0}; }
    int wait_ms = poll_timeout(timed, deadline);
    if (wait_ms == 0) {
      ok = false;
      late = true;
      break;
    }
    int n = poll(entries, static_cast<nfds_t>(count), wait_ms);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (out_at >= 0 && entries[out_at].revents != 0) ok = drain_some(out_fd, out, limit);
    if (ok && err_at >= 0 && entries[err_at].revents != 0) ok = drain_some(err_fd, err, limit);
    if (ok && feed_at >= 0 && entries[feed_at].revents != 0) {
      if (entries[feed_at].revents & (POLLERR | POLLHUP)) {
        close_fd(feed);  // the child closed its input: the rest is not wanted
      } else {
        ssize_t w = write(feed, input + fed, input_length - fed);
        if (w > 0) fed += static_cast<uint64_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == input_length) close_fd(feed);
      }
    }
  }
  close_fd(feed);
  close_fd(out_fd);
  close_fd(err_fd);
  int status = 0;
  bool wait_failed = false;
  if (ok && !wait_child_until(pid, &status, timed, deadline, &wait_failed) && !wait_failed) {
    ok = false;  // the streams closed, but the child runs past its deadline
    late = true;
  }
  if (!ok) {
    kill(pid, SIGKILL);
    wait_failed = !wait_child(pid, &status);
  }
  if (late) return {ChildOutcome::TimedOut, -1};
  if (!ok) return {ChildOutcome::OutputFailed, -1};
  if (wait_failed) return {ChildOutcome::WaitFailed, -1};
  return {ChildOutcome::Finished, exit_code_of(status)};
}

}  // namespace

ChildResult run_child_captured(const char* const* argv, const char* folder, const char* input, uint64_t input_length,
                               uint64_t limit, ByteBuffer& out, ByteBuffer& err) {
  return run_captured(argv, folder, input, input_length, limit, out, err, environ, 0);
}

ChildResult run_child_captured_until(const char* const* argv, const char* folder, char* const* environment,
                                     uint64_t deadline_ms, uint64_t limit, ByteBuffer& out, ByteBuffer& err) {
  return run_captured(argv, folder, nullptr, 0, limit, out, err, environment ? environment : environ, deadline_ms);
}

int run_shell_command(const char* command) {
  int status = std::system(command);
  if (status == -1) return -1;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool read_shell_command_output(const char* command, ByteBuffer& out) {
  FILE* pipe = popen(command, "re");
  if (pipe == nullptr) return false;
  char chunk[4096];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, pipe);
    if (n > 0 && !byte_buffer_append(out, chunk, n)) break;
    if (n < sizeof chunk) break;
  }
  pclose(pipe);
  return true;
}

}  // namespace vesk
