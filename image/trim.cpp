// Keeping the cache folder within its size limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "image/image_file.h"

namespace vesk {

namespace {

constexpr uint64_t kDefaultLimitMb = 4096;
// One hour. A younger temporary file may still be in the hands of a process that is writing it.
constexpr int64_t kTempFileAgeNanos = 3600ll * 1000000000;

struct Candidate {
  int64_t time;
  std::string name;
  uint64_t size;
};

int64_t nanos_of(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec); }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The test for zero also guards the division.
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

// Text that is not a whole number yields the default, not an error. Spaces at the ends, one sign
// and inner underscores are accepted: " +1_024 " gives 1024.
uint64_t cache_limit_mb(const char* text) {
  if (text == nullptr) return kDefaultLimitMb;
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return kDefaultLimitMb;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return kDefaultLimitMb;
  }
  if (s.front() == '_' || s.back() == '_') return kDefaultLimitMb;
  uint64_t value = 0;
  for (char c : s) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return kDefaultLimitMb;
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so `value` never wraps; a number too large for 64 bits yields the
    // default.
    if (value > (UINT64_MAX - digit) / 10) return kDefaultLimitMb;
    value = value * 10 + digit;
  }
  // "-0" counts as 0, while "-5" yields the default.
  if (negative && value != 0) return kDefaultLimitMb;
  return value;
}

void trim_image_cache(std::string_view folder, std::string_view new_name) {
  const uint64_t limit_mb = cache_limit_mb(std::getenv("VESK_CACHE_MB"));
  // A limit of 0 turns trimming off, the removal of old temporary files included.
  if (limit_mb == 0) return;
  const uint64_t limit = saturating_mul(limit_mb, 1048576);
  // Three quarters of the limit (786432 is 0.75 * 1048576). Deleting down to here leaves room, so
  // the next new image does not trigger another round at once.
  const uint64_t low_water = saturating_mul(limit_mb, 786432);
  std::string path(folder);
  int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  // On success the stream owns `dir_fd`, and closedir closes it; only the failure path closes it
  // directly.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  struct timespec now_time;
  ::clock_gettime(CLOCK_REALTIME, &now_time);
  const int64_t cutoff = nanos_of(now_time) - kTempFileAgeNanos;
  std::vector<Candidate> candidates;
  uint64_t total = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    struct stat info;
    // Links are not followed, so a symbolic link is no regular file and is skipped.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    const int64_t time = nanos_of(info.st_mtim);
    // Only names the cache makes are counted or deleted: a cache folder set
    // to a shared place loses nothing else.
    if (is_cache_temp_name(name)) {
      if (time < cutoff) ::unlinkat(dir_fd, entry->d_name, 0);
      continue;
    }
    if (!is_image_file_name(name)) continue;
    total = saturating_add(total, uint64_t(info.st_size));
    // The new image counts towards the total but is never a candidate for deletion.
    if (name != new_name) candidates.push_back(Candidate{time, std::string(name), uint64_t(info.st_size)});
  }
  if (total > limit) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
    uint64_t deleted = 0;
    for (const Candidate& c : candidates) {
      // Oldest first; a file that could not be deleted frees nothing and is not counted.
      if (::unlinkat(dir_fd, c.name.c_str(), 0) == 0) deleted = saturating_add(deleted, c.size);
      if (total - std::min(total, deleted) <= low_water) break;
    }
  }
  ::closedir(dir);
}

}  // namespace vesk
