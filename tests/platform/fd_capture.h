// Test helper: captures what is written to a file descriptor (standard
// output or standard error) into a temporary file while it lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::testing {

inline std::string read_whole_file(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  return text;
}

// A temporary file, removed at once; only its descriptor remains.
inline int make_temporary_file() {
  char name[] = "/tmp/vesk-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) std::abort();
  unlink(name);
  return fd;
}

class FdCapture {
 public:
  explicit FdCapture(int target) : target_(target), file_(make_temporary_file()), saved_(dup(target)) {
    dup2(file_, target_);
  }
  ~FdCapture() { finish(); }

  // Restores the descriptor and returns what was written to it.
  std::string finish() {
    if (saved_ >= 0) {
      dup2(saved_, target_);
      close(saved_);
      saved_ = -1;
      text_ = read_whole_file(file_);
      close(file_);
    }
    return text_;
  }

 private:
  int target_;
  int file_;
  int saved_;
  std::string text_;
};

}  // namespace vesk::testing
