#include "platform/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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

// Starts argv[0] (a path: no search) with a parent-death signal, so that a
// vesk that is killed takes its children with it; with `own_group` as the
// leader of a process group of its own, so that a deadline can end the
// child's whole tree.
// Standard input is `in_fd` (-1: the null device), output and error go to
// `out_fd` and `err_fd`. Between fork and exec the child makes only
// async-signal-safe calls; an exec that fails is reported through a pipe, so
// that the caller sees NotStarted as with posix_spawn.
bool spawn_with_death_signal(pid_t* pid, const char* const* argv, const char* folder, char* const* environment,
                             int in_fd, int out_fd, int err_fd, bool own_group) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    int failure = 0;
    if (own_group) setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) failure = errno;
    if (failure == 0 && folder != nullptr && folder[0] != '\0' && chdir(folder) != 0) failure = errno;
    if (failure == 0) {
      execve(argv[0], const_cast<char* const*>(argv), environment);
      failure = errno;
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  if (own_group) setpgid(child, child);  // also here, so that the group exists before a kill can aim at it
  close(report[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  *pid = child;
  return true;
}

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

// How a captured child is started: by posix_spawn as before, or with a
// parent-death signal in a group of its own or in this process's group.
enum class GroupKind { Spawned, Own, Shared };

// The time `ms` milliseconds from now; the clock's last time when that lies
// beyond it (a deadline of any size is a long one, never one already past).
Clock::time_point time_after(uint64_t ms) {
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || ms >= uint64_t(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// Milliseconds left before `deadline` for poll (-1: no deadline; 0: passed).
int poll_timeout(bool timed, Clock::time_point deadline) {
  if (!timed) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 ? 1000 : static_cast<int>(left);
}

// Waits for the child until the deadline; false when it passed (the child is
// then still running) or waiting failed (`*failed`). With `sweep`, what is
// left of the child's process group is killed once the child has ended and
// before it is reaped (until then no other group can take its number).
bool wait_child_until(pid_t pid, int* status, bool timed, Clock::time_point deadline, bool* failed, bool sweep) {
  *failed = false;
  if (!timed && !sweep) {
    *failed = !wait_child(pid, status);
    return !*failed;
  }
  for (;;) {
    siginfo_t info{};
    int got = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (timed ? WNOHANG : 0));
    if (got == 0 && info.si_pid == pid) {
      if (sweep) kill(-pid, SIGKILL);
      *failed = !wait_child(pid, status);
      return !*failed;
    }
    if (got < 0 && errno != EINTR) {
      *failed = true;
      return false;
    }
    if (timed && Clock::now() >= deadline) return false;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildResult run_captured(const char* const* argv, const char* folder, const char* input, uint64_t input_length,
                         uint64_t limit, ByteBuffer& out, ByteBuffer& err, char* const* environment,
                         uint64_t deadline_ms, GroupKind group) {
  const bool own_group = group == GroupKind::Own;
  const bool timed = deadline_ms > 0;
  const Clock::time_point deadline = time_after(deadline_ms);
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
  pid_t pid = 0;
  bool started = false;
  if (group != GroupKind::Spawned) {
    started = spawn_with_death_signal(&pid, argv, folder, environment, input != nullptr ? in_pipe[0] : -1,
                                      out_pipe[1], err_pipe[1], own_group);
  } else {
    SpawnSetup setup;
    if (input != nullptr) {
      setup.dup(in_pipe[0], 0);
    } else {
      setup.open_null(0, O_RDONLY);
    }
    setup.dup(out_pipe[1], 1);
    setup.dup(err_pipe[1], 2);
    setup.chdir(folder);
    started = setup.spawn(&pid, argv, environment);
  }
  if (!started) {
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
  if (ok && !wait_child_until(pid, &status, timed, deadline, &wait_failed, own_group) && !wait_failed) {
    ok = false;  // the streams closed, but the child runs past its deadline
    late = true;
  }
  if (!ok) {
    // A child of its own group is ended with everything it started.
    if (!own_group || kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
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
  return run_captured(argv, folder, input, input_length, limit, out, err, environ, 0, GroupKind::Spawned);
}

ChildResult run_child_captured_until(const char* const* argv, const char* folder, char* const* environment,
                                     uint64_t deadline_ms, uint64_t limit, ByteBuffer& out, ByteBuffer& err,
                                     bool own_group) {
  return run_captured(argv, folder, nullptr, 0, limit, out, err, environment ? environment : environ, deadline_ms,
                      own_group ? GroupKind::Own : GroupKind::Shared);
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
