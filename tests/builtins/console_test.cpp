// Console builtins through a pseudo-terminal: raw key input and key names,
// the window size, and plain byte reads when input is not a terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

namespace {

// Writes to the descriptor directly, because the child leaves through _exit, which does not flush
// stdio buffers.
void say(const std::string& s) { (void)!::write(STDOUT_FILENO, s.data(), s.size()); }

}  // namespace

// The child runs the builtins with the pseudo-terminal as its input and output, while the parent
// plays the keyboard and collects the output through the master side.
TEST(ConsoleBuiltins, KeysAndSizeOnATerminal) {
  int master;
  winsize size{};
  size.ws_col = 77;
  size.ws_row = 22;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    say("init=" + call_builtin(110, {}) + "\n");
    // One read for each key the parent types; a key sent as several bytes must come back as one
    // name.
    for (int i = 0; i < 7; ++i) say("[" + call_builtin(111, {}) + "]");
    say("\nsize=" + call_builtin(112, {}) + "\n");
    say("done=" + call_builtin(113, {}) + call_builtin(113, {}) + "\n");
    _exit(0);
  }
  std::string output;
  char buffer[512];
  // Wait for raw mode, then type.
  while (output.find("init=") == std::string::npos || output.find('\n') == std::string::npos) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  // Seven keys in eleven more bytes than a plain count suggests: f12 alone is the five bytes ESC [
  // 2 4 ~, and the two bytes c3 a9 are one UTF-8 character.
  const std::string keys = std::string("\x01") + "\r" + "\x7f" + "\x1b[24~" + "\xc3\xa9" + "\x1b[A" + "q";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    // A read can end in the middle of the last line, so the loop goes on until a line break has
    // arrived after "done=".
    if (output.find("done=") != std::string::npos && output.rfind('\n') > output.find("done=")) break;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_NE(output.find("init=i:1"), std::string::npos) << output;
  EXPECT_NE(output.find("[t:<ctrl-a>][t:<enter>][t:<backspace>][t:<f12>][t:\xc3\xa9][t:<up>][t:q]"), std::string::npos)
      << output;
  EXPECT_NE(output.find("size=l[i:77,i:22]"), std::string::npos) << output;
  EXPECT_NE(output.find("done=i:0i:0"), std::string::npos) << output;
}

TEST(ConsoleBuiltins, PlainBytesWhenInputIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  // With the write end closed, the third read below meets the end of input and gives an empty text
  // instead of blocking.
  close(fds[1]);
  int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  std::string init = call_builtin(110, {});
  std::string a = call_builtin(111, {});
  std::string b = call_builtin(111, {});
  std::string end = call_builtin(111, {});
  // Standard input is put back before the checks, so later tests in this process find it as it
  // was.
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  EXPECT_EQ(init, "i:0");
  EXPECT_EQ(a, "t:a");
  EXPECT_EQ(b, "t:b");
  EXPECT_EQ(end, "t:");
}

}  // namespace vesk::testing
