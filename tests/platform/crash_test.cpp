// Crash handling and the emergency flush, each in a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "fd_capture.h"
#include "platform/crash.h"
#include "platform/panic.h"
#include "platform/stdout_buffer.h"

namespace vesk {
namespace {

// A child ended by a signal keeps status at -1, and one that exited keeps signal at 0. Either both
// is filled, or out and err are.
struct ChildResult {
  int signal = 0;      // the signal that ended the child, 0 when it exited
  int status = -1;     // its exit status when it exited
  std::string out;     // what it wrote on standard output
  std::string err;     // what it wrote on standard error
  std::string both;    // both streams, as they were written, when `merged`
};

// Runs `body` in a child with standard output and standard error captured;
// with `merged`, both go to one file so their order shows.
ChildResult run_child(const std::function<void()>& body, bool merged = false) {
  // Files rather than pipes: the child can write any amount while the parent only waits, and the
  // text is still there after a crash.
  int out_fd = testing::make_temporary_file();
  // When merged, both streams share one open file and its offset, so neither overwrites the other.
  int err_fd = merged ? out_fd : testing::make_temporary_file();
  // Text still pending in stdio would be copied into the child by fork and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    body();
    // Leaves without exit handlers or stdio flushes, so output that the body left in a buffer is
    // not written here.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (merged) {
    result.both = testing::read_whole_file(out_fd);
  } else {
    result.out = testing::read_whole_file(out_fd);
    result.err = testing::read_whole_file(err_fd);
    close(err_fd);
  }
  // When merged, err_fd is this same descriptor, so it is closed only once.
  close(out_fd);
  return result;
}

// A real bad access: a page without any access rights.
void touch_forbidden_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Volatile keeps the compiler from dropping a read whose value is not used.
  volatile char* bad = static_cast<volatile char*>(page);
  (void)*bad;
}

// Deep enough to run off the end of the stack.
int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  // Adding frame[0] after the call keeps this from being a tail call, so each level holds its
  // kilobyte. With a stack of 8 MiB, about 8000 levels are enough.
  return recurse(depth + 1) + frame[0];
}

TEST(CrashHandling, OutputBeforeAFaultReachesStdoutBeforeTheReport) {
  ChildResult r = run_child(
      [] {
        install_crash_handlers();
        write_stdout("printed before the fault\n");
        touch_forbidden_page();
      },
      true);
  // The child ends by SIGABRT, not SIGSEGV: the handler reports the fault and then aborts.
  EXPECT_EQ(r.signal, SIGABRT);
  size_t printed = r.both.find("printed before the fault\n");
  size_t report = r.both.find("Segmentation fault at address 0x");
  ASSERT_NE(printed, std::string::npos) << r.both;
  ASSERT_NE(report, std::string::npos) << r.both;
  EXPECT_LT(printed, report);
  EXPECT_EQ(r.both.find("printed before the fault", printed + 1), std::string::npos) << "flushed once";
}

TEST(CrashHandling, NoOutputMeansNothingOnStdout) {
  ChildResult r = run_child([] {
    install_crash_handlers();
    touch_forbidden_page();
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Segmentation fault at address"), std::string::npos) << r.err;
}

// With the normal stack used up, a handler has no room to run there; the flushed text and the
// report show that it ran elsewhere.
TEST(CrashHandling, StackOverflowIsReportedFromTheAlternateStack) {
  ChildResult r = run_child([] {
    install_crash_handlers();
    write_stdout("before overflow\n");
    recurse(1);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "before overflow\n");
  EXPECT_NE(r.err.find("Segmentation fault at address"), std::string::npos) << r.err;
}

TEST(CrashHandling, AnEarlierEmergencyFlushIsNotRepeated) {
  ChildResult r = run_child([] {
    install_crash_handlers();
    write_stdout("first\n");
    flush_stdout_once();
    write_stdout("second\n");
    // The first call used up the only emergency flush, so "second" stays in the buffer here and in
    // the crash handler too.
    flush_stdout_once();
    touch_forbidden_page();
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "first\n");
}

TEST(Panic, FlushesOnceThenReportsAndAborts) {
  ChildResult r = run_child([] {
    write_stdout("program output\n");
    // No crash handlers are installed here: the panic does its own flush and abort.
    panic_hook("oom");
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "program output\n");
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^thread [0-9]+ panic: oom\n"))) << r.err;
}

// A panic shares the single emergency flush with the crash path, so "two" is dropped while the
// message is still reported.
TEST(Panic, AfterACrashFlushTheBufferIsNotFlushedAgain) {
  ChildResult r = run_child([] {
    write_stdout("one\n");
    flush_stdout_once();
    write_stdout("two\n");
    panic_hook("register overflow");
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "one\n");
  EXPECT_NE(r.err.find(" panic: register overflow\n"), std::string::npos) << r.err;
}

void panic_again(int) { panic_hook("second"); }

TEST(Panic, APanicDuringAPanicAbortsAtOnce) {
  ChildResult r = run_child([] {
    // The first panic's abort raises SIGABRT, whose handler panics again.
    struct sigaction action = {};
    action.sa_handler = panic_again;
    // The default action is restored as the handler is entered, so an abort inside it ends the
    // child instead of calling panic_again once more.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &action, nullptr);
    write_stdout("once\n");
    panic_hook("first");
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "once\n");
  EXPECT_NE(r.err.find(" panic: first\n"), std::string::npos) << r.err;
  // The nested panic does not print its own message, only the fixed line about recursion.
  EXPECT_EQ(r.err.find("panic: second"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("aborting due to recursive panic\n")) << r.err;
}

TEST(StdoutBuffer, IsMadeAtTheFirstWriteAndFlushedOnRequest) {
  ChildResult r = run_child([] {
    // Each check has its own exit status, so a failure tells which step went wrong.
    if (stdout_buffer_created()) _exit(3);
    // Flushing before anything was written counts as success.
    if (flush_stdout() != ErrorCode::Ok) _exit(4);
    write_stdout("kept in the buffer\n");
    if (!stdout_buffer_created()) _exit(5);
    write_stdout("until the flush\n");
    flush_stdout();
    _exit(0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kept in the buffer\nuntil the flush\n");
}

TEST(StdoutBuffer, LostOutputMakesTheExitStatusOne) {
  ChildResult r = run_child([] {
    int full = open("/dev/full", O_WRONLY);
    // Status 0 tells the parent to skip the test, as a write that fails turns the 0 passed to
    // exit_process into 1.
    if (full < 0) _exit(0);
    dup2(full, 1);
    write_stdout("nowhere to go\n");
    exit_process(0);
  });
  if (r.status == 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: NoSpaceLeft\n");
}

TEST(StdoutBuffer, AClosedPipeIsAnErrorNotASignal) {
  ChildResult r = run_child([] {
    // Without this, writing to the closed pipe would raise SIGPIPE, whose default action ends the
    // child before it can report an error.
    survive_broken_pipes();
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) _exit(9);
    // With the only read end closed, the flush in exit_process fails.
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 1);
    write_stdout("into a closed pipe\n");
    exit_process(0);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: BrokenPipe\n");
}

}  // namespace
}  // namespace vesk
