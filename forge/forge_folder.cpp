// Locking a court folder, and forging into a temporary folder whose files
// are then renamed into place.
#include "forge/forge_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

CourtFolderLock::~CourtFolderLock() { release(); }

void CourtFolderLock::release() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the lock
  fd_ = -1;
}

bool CourtFolderLock::take(std::string_view folder, uint64_t wait_ms) {
  try {
    const std::string path = joined(folder, "LOCK");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (fd_ < 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd_);
  fd_ = -1;
  return false;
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

void remove_forging_folder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    try {
      std::vector<std::string> names;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
      }
      for (const std::string& name : names) unlink(joined(folder, name).c_str());
    } catch (const std::bad_alloc&) {
      // What is left stays behind; the folder's name tells what it was.
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

}  // namespace vesk
