#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

// Blocks of text need no alignment.
constexpr uint8_t kTextAlign = 0;

// Closes a descriptor on every way out of a function.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool copy_text(AllocatorRef allocator, std::string_view text, std::string_view* out) {
  if (text.empty()) {
    *out = std::string_view();
    return true;
  }
  char* block = static_cast<char*>(allocator.alloc(text.size(), kTextAlign));
  if (!block) return false;
  std::memcpy(block, text.data(), text.size());
  *out = std::string_view(block, text.size());
  return true;
}

bool path_exists(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  struct stat info;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

ErrorCode real_path(AllocatorRef allocator, std::string_view path, std::string_view* out) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return ErrorCode::FileNotFound;
  if (path.size() >= PATH_MAX) return ErrorCode::NameTooLong;
  char name[PATH_MAX];
  std::memcpy(name, path.data(), path.size());
  name[path.size()] = '\0';
  char resolved[PATH_MAX];
  if (!::realpath(name, resolved)) return error_from_errno(errno);
  return copy_text(allocator, resolved, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

ErrorCode current_folder(AllocatorRef allocator, std::string_view* out) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer)) return copy_text(allocator, buffer, out) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  if (errno != ERANGE) return error_from_errno(errno);
  char* folder = ::getcwd(nullptr, 0);  // deeper than PATH_MAX
  if (!folder) return error_from_errno(errno);
  bool copied = copy_text(allocator, folder, out);
  std::free(folder);
  return copied ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

std::string executable_path() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  buffer[length] = '\0';
  char* resolved = ::realpath(buffer, nullptr);
  if (!resolved) return std::string(buffer, static_cast<size_t>(length));
  std::string result(resolved);
  std::free(resolved);
  return result;
}

FileText read_whole_file(AllocatorRef allocator, std::string_view path, uint64_t limit) {
  FileText result;
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    result.error = ErrorCode::FileNotFound;
    return result;
  }
  // Opened without blocking, so that a pipe named like a source file is
  // refused at once instead of waiting for a writer that never comes.
  FdCloser file{::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    result.error = error_from_errno(errno);
    return result;
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0) {
    result.error = error_from_errno(errno);
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.error = ErrorCode::IsDir;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.error = ErrorCode::NotRegularFile;
    return result;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    result.error = ErrorCode::FileTooBig;
    return result;
  }
  // The size is a hint only (/proc files report 0): read until the end,
  // growing the block, and never past the limit. One byte more than the
  // size lets the end show without growing the block.
  uint64_t capacity = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) + 1 : 4096;
  if (capacity > limit) capacity = limit > 0 ? limit : 1;
  char* block = static_cast<char*>(allocator.alloc(capacity, kTextAlign));
  if (!block) {
    result.error = ErrorCode::OutOfMemory;
    return result;
  }
  uint64_t length = 0;
  for (;;) {
    if (length == capacity) {
      if (capacity >= limit) {
        // Full at the limit: one more byte means the file is too big.
        char probe;
        ssize_t extra = ::read(file.fd, &probe, 1);
        if (extra == 0) break;
        allocator.free(block, capacity, kTextAlign);
        result.error = extra < 0 ? error_from_errno(errno) : ErrorCode::FileTooBig;
        return result;
      }
      uint64_t grown = capacity * 2 < limit ? capacity * 2 : limit;
      char* bigger = static_cast<char*>(allocator.remap(block, capacity, grown, kTextAlign));
      if (!bigger) {
        bigger = static_cast<char*>(allocator.alloc(grown, kTextAlign));
        if (!bigger) {
          allocator.free(block, capacity, kTextAlign);
          result.error = ErrorCode::OutOfMemory;
          return result;
        }
        std::memcpy(bigger, block, length);
        allocator.free(block, capacity, kTextAlign);
      }
      block = bigger;
      capacity = grown;
    }
    ssize_t got = ::read(file.fd, block + length, capacity - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      allocator.free(block, capacity, kTextAlign);
      result.error = error_from_errno(errno);
      return result;
    }
    if (got == 0) break;
    length += static_cast<uint64_t>(got);
  }
  // The block stays at its capacity; the text is its first `length` bytes.
  result.text = std::string_view(block, length);
  return result;
}

}  // namespace vesk
