// Locking a court folder, and forging into a temporary folder whose files
// are then renamed into place.
#include "forge/forge_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace vesk {

namespace {

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

uint64_t court_lock_patience_ms(uint64_t deadline_ms) {
  if (deadline_ms > (UINT64_MAX - kCourtLockMarginMs) / 2) return UINT64_MAX;
  return 2 * deadline_ms + kCourtLockMarginMs;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHolderTextLimit = 96;

// What a holder writes into the lock file: "<pid> <taken at> <deadline>".
// The time it took the lock (steady clock, nanoseconds) tells apart two
// holdings by one process.
void write_holder(int fd, uint64_t deadline_ms) {
  const auto taken = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  char text[kHolderTextLimit];
  const int n = std::snprintf(text, sizeof text, "%ld %lld %llu\n", static_cast<long>(getpid()),
                              static_cast<long long>(taken), static_cast<unsigned long long>(deadline_ms));
  if (n <= 0 || size_t(n) >= sizeof text) return;
  // A waiter that cannot read who holds the lock only counts its wait anew.
  if (pwrite(fd, text, size_t(n), 0) == n) (void)ftruncate(fd, n);
}

// The holder's text as the lock file holds it now (empty when unreadable).
std::string_view read_holder(int fd, char (&buffer)[kHolderTextLimit]) {
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string_view(buffer, size_t(n)) : std::string_view();
}

// The deadline a holder's text names; `otherwise` when it names none or
// its process is gone (a holder killed before it could clear its text).
uint64_t holder_deadline(std::string_view text, uint64_t otherwise) {
  long pid = 0;
  size_t at = 0;
  constexpr long kPidLimit = 100000000;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && pid < kPidLimit; ++at) {
    pid = pid * 10 + (text[at] - '0');
  }
  if (at == 0 || pid <= 0 || pid >= kPidLimit || (kill(pid_t(pid), 0) != 0 && errno == ESRCH)) return otherwise;
  at = 0;
  for (int field = 0; field < 2; ++field) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return otherwise;
    ++at;
  }
  uint64_t ms = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const uint64_t digit = uint64_t(text[at] - '0');
    ms = ms > (UINT64_MAX - digit) / 10 ? UINT64_MAX : ms * 10 + digit;
  }
  if (digits == 0 || at >= text.size() || text[at] != '\n' || ms == 0) return otherwise;
  return ms;
}

}  // namespace

CourtFolderLock::~CourtFolderLock() { release(); }

void CourtFolderLock::release() {
  if (fd_ < 0) return;
  // The text goes with the holder: a later holder that writes none is not
  // taken for this one.
  if (taken_) (void)ftruncate(fd_, 0);
  close(fd_);  // closing the only descriptor releases the lock
  fd_ = -1;
  taken_ = false;
}

CourtLockWait CourtFolderLock::take(std::string_view folder, uint64_t deadline_ms, uint64_t* held_ms) {
  release();
  try {
    const std::string path = joined(folder, "LOCK");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } catch (const std::bad_alloc&) {
    return CourtLockWait::Failed;
  }
  if (fd_ < 0) return CourtLockWait::Failed;
  // The holder last seen (its text) and since when it was seen.
  char seen_buffer[kHolderTextLimit];
  std::string_view seen;
  auto since = Clock::now();
  for (bool first = true;; first = false) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      write_holder(fd_, deadline_ms);
      taken_ = true;
      return CourtLockWait::Taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // A new holder (or a holder's text half written) starts the count again.
    char buffer[kHolderTextLimit];
    const std::string_view holder = read_holder(fd_, buffer);
    const auto now = Clock::now();
    if (first || holder != seen) {
      if (!holder.empty()) std::memcpy(seen_buffer, holder.data(), holder.size());
      seen = std::string_view(seen_buffer, holder.size());
      since = now;
    }
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    const uint64_t held_for = held > 0 ? uint64_t(held) : 0;
    if (held_for > court_lock_patience_ms(holder_deadline(seen, deadline_ms))) {
      if (held_ms != nullptr) *held_ms = held_for;
      release();
      return CourtLockWait::Stuck;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  release();
  return CourtLockWait::Failed;
}

bool make_forging_folder(std::string_view forged, std::string_view key, std::string* out) {
  try {
    std::string name = joined(forged, key);
    name += ".forging.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return false;  // made with mode 0700
    *out = std::move(name);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// The names of the regular files in `folder`; false when it cannot be read.
bool regular_files(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  try {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      if (lstat(joined(folder, name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names->push_back(std::move(name));
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool move_forged_files(const std::string& from, std::string_view into) {
  try {
    std::vector<std::string> names;
    if (!regular_files(from, &names)) return false;
    for (const std::string& name : names) {
      if (rename(joined(from, name).c_str(), joined(into, name).c_str()) != 0) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// Folders nest this deep at most below a forging folder; deeper ones stay.
constexpr int kRemovalDepth = 16;

// Removes the entry `name` of the folder open as `at`: a file or link by
// unlinking it (a link's target is never touched), a folder with what it
// holds, opened relative to `at` without following a link.
void remove_entry(int at, const char* name, int depth) {
  if (unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = depth > 0 ? openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd >= 0) {
    if (DIR* dir = fdopendir(fd)) {
      try {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
          const std::string_view entry_name = entry->d_name;
          if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
        }
        for (const std::string& inner : names) remove_entry(dirfd(dir), inner.c_str(), depth - 1);
      } catch (const std::bad_alloc&) {
        // What is left stays behind; the folder's name tells what it was.
      }
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(at, name, AT_REMOVEDIR);
}

// Whether `name` is one that make_forging_folder gives for `key`.
bool is_forging_name(std::string_view name, std::string_view key) {
  constexpr std::string_view kInfix = ".forging.";
  if (name.size() != key.size() + kInfix.size() + 6 || !name.starts_with(key)) return false;
  name.remove_prefix(key.size());
  if (!name.starts_with(kInfix)) return false;
  name.remove_prefix(kInfix.size());
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

void remove_forging_folder(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  try {
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const int at = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return;
    remove_entry(at, name.c_str(), kRemovalDepth);
    close(at);
  } catch (const std::bad_alloc&) {
    // Left behind: the next holder of the court folder's lock removes it.
  }
}

uint32_t remove_left_forging_folders(std::string_view forged, std::string_view key) {
  uint32_t removed = 0;
  std::string path;
  std::vector<std::string> names;
  try {
    path.assign(forged);
  } catch (const std::bad_alloc&) {
    return removed;
  }
  const int at = key.empty() ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return removed;
  const int listed = dup(at);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr && listed >= 0) close(listed);
  if (dir != nullptr) {
    try {
      while (dirent* entry = readdir(dir)) {
        if (is_forging_name(entry->d_name, key)) names.emplace_back(entry->d_name);
      }
    } catch (const std::bad_alloc&) {
      // Those listed are removed; the rest wait for the next holder.
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
      continue;
    remove_entry(at, name.c_str(), kRemovalDepth);
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
  }
  close(at);
  return removed;
}

}  // namespace vesk
