// The platform wrappers under the natives: paths of libraries, child
// processes and loopback sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/child_process.h"
#include "platform/dynlib.h"
#include "platform/page_allocator.h"
#include "platform/socket.h"

namespace vesk {
namespace {

// Folding works on the text alone, so the paths need not exist. A ".." at the top stays at the
// root, and a relative path is put after the current folder.
TEST(LibraryPaths, AbsoluteAndFolded) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  std::string cwd = here;
  struct Case {
    std::string path, folded;
  } cases[] = {{"/a/./b//c/../d.so", "/a/b/d.so"},
               {"/../x.so", "/x.so"},
               {"lib.so", cwd + "/lib.so"},
               {"./sub/../lib.so", cwd + "/lib.so"},
               {"/", "/"}};
  for (const Case& c : cases) EXPECT_EQ(absolute_path(c.path), c.folded) << c.path;
  // The length is given because the literal holds a zero byte. Such a path yields an empty string;
  // passed on as a C string, it would silently become "a".
  EXPECT_EQ(absolute_path(std::string("a\0b", 3)), "");
  // open_library does not complete a path itself, so callers make it absolute first.
  EXPECT_EQ(open_library("relative.so"), nullptr);
}

// A buffer must have its allocator before a child's output can be stored in it.
ByteBuffer page_buffer() {
  ByteBuffer b;
  b.allocator = page_allocator();
  return b;
}

TEST(ChildProcesses, OutcomesAndExitCodes) {
  // Argument vectors end in a null pointer, as the exec functions expect.
  const char* exits[] = {"/bin/sh", "-c", "exit 7", nullptr};
  EXPECT_EQ(run_child_inherited(exits, nullptr, true).exit_code, 7);
  const char* missing[] = {"no-such-program-anywhere", nullptr};
  EXPECT_EQ(run_child_inherited(missing, nullptr, false).outcome, ChildOutcome::NotStarted);
  const char* folder[] = {"pwd", nullptr};
  // pwd itself exists; the missing folder is what keeps the child from starting, and that is
  // reported as an outcome and not as an exit code.
  EXPECT_EQ(run_child_inherited(folder, "/no/such/folder", true).outcome, ChildOutcome::NotStarted);

  ByteBuffer out = page_buffer(), err = page_buffer();
  EXPECT_EQ(run_child_captured(missing, nullptr, nullptr, 0, 100, out, err).outcome, ChildOutcome::NotStarted);
  // More output than the limit: the child is stopped and the run fails.
  const char* flood[] = {"/bin/sh", "-c", "yes", nullptr};
  // yes does not stop by itself, so returning from this call at all shows that the child was
  // stopped at the limit.
  EXPECT_EQ(run_child_captured(flood, nullptr, nullptr, 0, 100000, out, err).outcome, ChildOutcome::OutputFailed);
  // Drops whatever the stopped run left behind, so the check below sees the next run's output
  // alone.
  byte_buffer_clear(out);
  // Standard input is the null device when none is given.
  const char* reader[] = {"/bin/sh", "-c", "cat; echo done", nullptr};
  ChildResult r = run_child_captured(reader, nullptr, nullptr, 0, 100, out, err);
  EXPECT_EQ(r.outcome, ChildOutcome::Finished);
  // cat meets the end of its input at once and the shell goes on to echo. The line end is still
  // there: trimming is left to the natives above this layer.
  EXPECT_EQ(out.view(), "done\n");
  byte_buffer_release(out);
  byte_buffer_release(err);
}

TEST(ChildProcesses, ShellCommandLines) {
  EXPECT_EQ(run_shell_command("exit 4"), 4);
  ByteBuffer out = page_buffer();
  EXPECT_TRUE(read_shell_command_output("printf abc", out));
  EXPECT_EQ(out.view(), "abc");
  byte_buffer_release(out);
}

TEST(LoopbackSockets, ListenWaitAndTimeOut) {
  int fd = listen_loopback(0, 4);
  ASSERT_GE(fd, 0);
  uint16_t port = socket_port(fd);
  EXPECT_GT(port, 0);
  // A time-out of 0 just looks and returns; no client has connected yet.
  EXPECT_EQ(wait_readable(fd, 0), WaitOutcome::TimedOut);
  // The system completes the connection and queues it on the listener, so connecting works before
  // accept_connection is called, even on one thread.
  int client = connect_loopback(port);
  ASSERT_GE(client, 0);
  EXPECT_EQ(wait_readable(fd, 5000), WaitOutcome::Ready);
  int connection = -1;
  ASSERT_EQ(accept_connection(fd, &connection), AcceptOutcome::Accepted);
  char byte;
  EXPECT_EQ(receive_some(connection, &byte, 1, 50), -1);  // nothing sent: the read times out
  EXPECT_TRUE(send_all(client, "x", 1));
  EXPECT_EQ(receive_some(connection, &byte, 1, 5000), 1);
  close_socket(client);
  // 0 means the peer has closed, as opposed to the -1 of a time-out above.
  EXPECT_EQ(receive_some(connection, &byte, 1, 5000), 0);  // the peer closed
  close_socket(connection);
  close_socket(fd);
}

TEST(LoopbackSockets, SendGivesUpAtItsDeadline) {
  int fd = listen_loopback(0, 4);
  ASSERT_GE(fd, 0);
  int client = connect_loopback(socket_port(fd));
  ASSERT_GE(client, 0);
  int connection = -1;
  ASSERT_EQ(accept_connection(fd, &connection), AcceptOutcome::Accepted);
  // The deadline is a point on the monotonic clock, not a duration, so the current time is added.
  EXPECT_TRUE(send_all(connection, "ab", 2, monotonic_ms() + 5000));
  char two[2];
  EXPECT_EQ(receive_some(client, two, 2, 5000), 2);
  // The client reads no more: more than the system can queue never goes.
  std::string lots(64 << 20, 'x');
  int64_t start = monotonic_ms();
  EXPECT_FALSE(send_all(connection, lots.data(), lots.size(), start + 200));
  int64_t took = monotonic_ms() - start;
  // The lower bound shows that the send really waited for its deadline, with some slack for the
  // clock; the upper one shows that it did not hang.
  EXPECT_GE(took, 150);
  EXPECT_LT(took, 5000);
  reset_socket(connection);
  close_socket(client);
  close_socket(fd);
}

}  // namespace
}  // namespace vesk
