// The cache folder, the build identity, cache names, fingerprints and the
// temporary-file write.
#include "image/cache.h"
#include "image/file_block.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include <wyhash/wyhash.h>

#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Finds and vets the cache folder, derives file names from hashes, and writes or checks what the
// cache rests on. One seeded hash feeds both the source fingerprints and the name keys; a key is
// such a hash spelled as 16 hex digits, and the name tests accept just that spelling. Paths arrive
// as unterminated views and are copied into fixed buffers before a system call. ensure_cache_dir
// has to come before a write into a new folder, as write_file_atomically creates none. The only
// state kept between calls is the build identity set for tests.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// `text` as a terminated path in `buffer`; false when it does not fit or
// holds a zero byte.
bool terminated(std::string_view text, char (&buffer)[PATH_MAX]) {
  // A text of exactly PATH_MAX bytes is already too long, since one byte is kept for the
  // terminator. An inner zero byte would make a system call see a shorter path than the one given.
  if (text.empty() || text.size() >= PATH_MAX || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

BuildIdentity g_test_identity;
bool g_test_identity_set = false;

// Upper-case digits are refused because cache_key_of writes lower case only.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// True for an empty text, so callers fix the length first.
bool all_hex(std::string_view text) {
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

}  // namespace

uint64_t source_hash(const void* bytes, uint64_t length) { return wyhash(bytes, length, SOURCE_HASH_SEED, _wyp); }

SourceFingerprint fingerprint_source(std::string_view bytes) {
  return SourceFingerprint{bytes.size(), source_hash(bytes.data(), bytes.size())};
}

bool read_build_identity(BuildIdentity* out) {
  if (g_test_identity_set) {
    *out = g_test_identity;
    return true;
  }
  // This link leads to the binary that is running, even when its path now holds a newer build.
  FdCloser file{::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat info;
  if (::fstat(file.fd, &info) != 0 || info.st_size <= 0) return false;
  out->size = uint64_t(info.st_size);
  // Seconds and nanoseconds join in one count: 2 s and 5 ns give 2000000005.
  int64_t nanos = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
  out->time = uint64_t(nanos);
  return true;
}

void set_build_identity_for_testing(const BuildIdentity* identity) {
  g_test_identity_set = identity != nullptr;
  if (identity != nullptr) g_test_identity = *identity;
}

bool find_cache_dir(AllocatorRef allocator, std::string_view* out) {
  // The override is taken as it stands, with no tail added; an empty value counts as unset.
  const char* cache = std::getenv("VESK_CACHE");
  if (cache != nullptr && *cache != '\0') return copy_text(allocator, cache, out);
  struct Place {
    const char* variable;
    std::string_view tail;
  };
  static const Place places[] = {{"LOCALAPPDATA", "vesk/images"}, {"HOME", ".cache/vesk/images"}};
  for (const Place& place : places) {
    const char* base = std::getenv(place.variable);
    if (base == nullptr || *base == '\0') continue;
    std::string_view head = base;
    bool slash = head.back() == '/';
    // HOME=/home/u gives 7 + 1 + 18 = 26 bytes; a base that ends in a slash gets no second one. No
    // terminator is counted or written.
    uint64_t length = head.size() + (slash ? 0 : 1) + place.tail.size();
    auto* text = static_cast<char*>(allocator.alloc(length, 0));
    if (text == nullptr) return false;
    std::memcpy(text, head.data(), head.size());
    uint64_t at = head.size();
    if (!slash) text[at++] = '/';
    std::memcpy(text + at, place.tail.data(), place.tail.size());
    *out = std::string_view(text, length);
    return true;
  }
  return false;
}

CacheDirState check_cache_dir(std::string_view folder) {
  char name[PATH_MAX];
  if (!terminated(folder, name)) return CacheDirState::Refused;
  struct stat info;
  // Only ENOENT means the folder may still be made; other failures, such as a parent that may not
  // be searched, refuse it.
  if (::stat(name, &info) != 0) return errno == ENOENT ? CacheDirState::Missing : CacheDirState::Refused;
  if (!S_ISDIR(info.st_mode)) return CacheDirState::Refused;
  if (info.st_uid != ::geteuid()) return CacheDirState::Refused;
  // Mode 0755 passes and 0775 is refused: others may read the folder but not write to it.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return CacheDirState::Refused;
  return CacheDirState::Usable;
}

void note_cache_dir_refused(std::string_view folder) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: the cache folder ");
  writer_write(lock.writer(), folder);
  writer_write(lock.writer(), " is not private to this user; nothing is cached\n");
}

CacheFileState check_cache_file(int fd, uint64_t* size) {
  struct stat info;
  // The status comes from the open descriptor, not from a path, so the answer holds for the very
  // file the caller has open, even if its name is given to another file meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return CacheFileState::NotAFile;
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return CacheFileState::NotPrivate;
  *size = uint64_t(info.st_size);
  return CacheFileState::Usable;
}

void note_cache_file_refused(std::string_view path) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: ");
  writer_write(lock.writer(), path);
  writer_write(lock.writer(), " is not private to this user; not used\n");
}

bool ensure_cache_dir(std::string_view folder) {
  CacheDirState state = check_cache_dir(folder);
  if (state == CacheDirState::Missing) {
    char name[PATH_MAX];
    if (!terminated(folder, name)) return false;
    // Every missing folder on the way, each private.
    for (size_t i = 1; name[i] != '\0'; ++i) {
      if (name[i] != '/') continue;
      // Cutting the path at each slash makes every prefix a path of its own: for /a/b/c the loop
      // creates /a and /a/b, and the call after it creates the last folder. The results of mkdir
      // are ignored because it also fails for a folder that exists; the second check decides.
      name[i] = '\0';
      ::mkdir(name, 0700);
      name[i] = '/';
    }
    ::mkdir(name, 0700);
    state = check_cache_dir(folder);
  }
  // A folder still missing here, because mkdir failed, gives false without a note.
  if (state == CacheDirState::Refused) note_cache_dir_refused(folder);
  return state == CacheDirState::Usable;
}

CacheKey cache_key_of(uint64_t hash) {
  static const char digits[] = "0123456789abcdef";
  CacheKey key;
  // Filled from the last place backwards, as the lowest four bits come out first: 0x1f gives
  // fourteen zeros and then 1f, so a key keeps its full width.
  for (int i = 15; i >= 0; --i) {
    key[size_t(i)] = digits[hash & 15];
    hash >>= 4;
  }
  return key;
}

CacheKey cache_path_key(std::string_view path) { return cache_key_of(source_hash(path.data(), path.size())); }

CacheKey image_cache_key(std::string_view real_path, std::string_view typed_path, bool strict) {
  // Each path is hashed alone and the results are hashed again with the dialect, so the border
  // between the paths counts: "ab" with "c" is other input than "a" with "bc".
  uint64_t h = source_hash(real_path.data(), real_path.size());
  uint64_t parts[3] = {h, source_hash(typed_path.data(), typed_path.size()), strict ? 1u : 0u};
  return cache_key_of(source_hash(parts, sizeof parts));
}

bool cache_file_path(AllocatorRef allocator, std::string_view folder, std::string_view prefix, const CacheKey& key,
                     std::string_view suffix, std::string_view* out) {
  bool slash = !folder.empty() && folder.back() == '/';
  // Must equal the sum of the parts put below, since put checks no bounds.
  uint64_t length = folder.size() + (slash ? 0 : 1) + prefix.size() + key.size() + suffix.size();
  auto* text = static_cast<char*>(allocator.alloc(length, 0));
  if (text == nullptr) return false;
  uint64_t at = 0;
  auto put = [&](std::string_view part) {
    std::memcpy(text + at, part.data(), part.size());
    at += part.size();
  };
  put(folder);
  if (!slash) put("/");
  put(prefix);
  put(std::string_view(key.data(), key.size()));
  put(suffix);
  *out = std::string_view(text, length);
  return true;
}

bool is_image_file_name(std::string_view name) {
  // 16 digits and 6 bytes of suffix make 22. The size test comes first because substr throws when
  // its position lies past the end.
  return name.size() == 22 && name.substr(16) == ".veski" && all_hex(name.substr(0, 16));
}

bool is_prefix_file_name(std::string_view name) {
  // 3 + 16 + 6 = 25, with the digits at 3 to 18 and the suffix from 19.
  return name.size() == 25 && name.substr(0, 3) == "lib" && name.substr(19) == ".veskp" && all_hex(name.substr(3, 16));
}

bool is_cache_temp_name(std::string_view name) {
  // "<cache name>.<pid>-<16 hex>.tmp"
  if (name.size() < 4 || name.substr(name.size() - 4) != ".tmp") return false;
  // Parts come off from the back: the random digits, the dash, the process id and its dot. What is
  // left must be a full cache name, which has a dot of its own, so a search for the first dot
  // would split it wrongly.
  std::string_view rest = name.substr(0, name.size() - 4);
  if (rest.size() < 17 || !all_hex(rest.substr(rest.size() - 16))) return false;
  rest.remove_suffix(16);
  if (rest.empty() || rest.back() != '-') return false;
  rest.remove_suffix(1);
  size_t digits = 0;
  while (digits < rest.size() && rest[rest.size() - 1 - digits] >= '0' && rest[rest.size() - 1 - digits] <= '9')
    ++digits;
  // No digits means no process id; nothing but digits means no dot before them, and back() below
  // needs a byte to read.
  if (digits == 0 || digits == rest.size()) return false;
  rest.remove_suffix(digits);
  if (rest.back() != '.') return false;
  rest.remove_suffix(1);
  return is_image_file_name(rest) || is_prefix_file_name(rest);
}

ErrorCode write_file_atomically(std::string_view final_path, const void* bytes, uint64_t length) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random)) {
    // No entropy source: the time and the address of a local still keep two
    // writers of one process tree apart in practice; O_EXCL catches the rest.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    random = uint64_t(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^ reinterpret_cast<uintptr_t>(&now);
  }
  CacheKey tail = cache_key_of(random);
  char temp[PATH_MAX];
  char pid[24];
  int pid_length = std::snprintf(pid, sizeof pid, ".%ld-", long(::getpid()));
  // A 40-byte path and process id 812 give 40 + 5 + 16 + 4 = 65. The terminator is not counted;
  // the strict limits leave room for it.
  uint64_t temp_length = final_path.size() + uint64_t(pid_length) + 16 + 4;
  if (temp_length >= 512 || temp_length >= PATH_MAX || final_path.find('\0') != std::string_view::npos)
    return ErrorCode::WriteFailed;
  std::memcpy(temp, final_path.data(), final_path.size());
  uint64_t at = final_path.size();
  std::memcpy(temp + at, pid, size_t(pid_length));
  at += uint64_t(pid_length);
  std::memcpy(temp + at, tail.data(), 16);
  at += 16;
  // Five bytes: the suffix and its terminator.
  std::memcpy(temp + at, ".tmp", 5);
  char target[PATH_MAX];
  if (!terminated(final_path, target)) return ErrorCode::WriteFailed;

  // The file lies beside the target, so the rename stays within one folder. A name that already
  // exists is an error here, with no second try under another name.
  int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error_from_errno(errno);
  const auto* data = static_cast<const uint8_t*>(bytes);
  uint64_t done = 0;
  while (done < length) {
    // One call asks for at most 1 GiB and may write less, so done moves on by what was really
    // written.
    uint64_t chunk = length - done < (1ull << 30) ? length - done : (1ull << 30);
    ssize_t w = ::write(fd, data + done, size_t(chunk));
    if (w < 0) {
      if (errno == EINTR) continue;
      // A full disk or the file-size limit: the half-written file goes.
      ErrorCode error = error_from_errno(errno);
      ::close(fd);
      ::unlink(temp);
      return error;
    }
    done += uint64_t(w);
  }
  // Some file systems report a failed write only at close, so the rename waits for it. The error
  // is saved before unlink, which may change errno.
  if (::close(fd) != 0) {
    ErrorCode error = error_from_errno(errno);
    ::unlink(temp);
    return error;
  }
  // An older file is replaced in one step: whoever opens the path gets the old file or the whole
  // new one.
  if (::rename(temp, target) != 0) {
    ErrorCode error = error_from_errno(errno);
    ::unlink(temp);
    return error;
  }
  return ErrorCode::Ok;
}

ErrorCode append_source_entries(ImageBuffer& buffer, const SourceEntry* entries, uint64_t count) {
  ErrorCode error = ErrorCode::Ok;
  for (uint64_t i = 0; i < count && error == ErrorCode::Ok; ++i) {
    // Size, hash, path: check_sources_fresh reads them in this order, so the two must change
    // together. After an error, what was already appended stays in the buffer.
    error = append_image_u64(buffer, entries[i].size);
    if (error == ErrorCode::Ok) error = append_image_u64(buffer, entries[i].hash);
    if (error == ErrorCode::Ok) error = append_image_text(buffer, entries[i].path);
  }
  return error;
}

bool check_sources_fresh(AllocatorRef allocator, ImageReader& reader, uint64_t count) {
  uint8_t* buffer = nullptr;
  uint64_t capacity = 0;
  bool fresh = true;
  for (uint64_t i = 0; i < count && fresh; ++i) {
    uint64_t size = 0, hash = 0;
    std::string_view path;
    if (read_image_u64(reader, &size) != ErrorCode::Ok || read_image_u64(reader, &hash) != ErrorCode::Ok) {
      fresh = false;
      break;
    }
    // The path is read as a view when the file is in memory; else copied.
    ImageReader& r = reader;
    // Tells who owns the path text: a borrowed view lies in the reader's memory and must not be
    // freed, while a copy is freed as soon as it stands in name.
    bool borrowed = r.memory != nullptr && r.borrow;
    if (read_image_text(r, allocator, &path) != ErrorCode::Ok) {
      fresh = false;
      break;
    }
    char name[PATH_MAX];
    bool named = terminated(path, name);
    if (!borrowed && !path.empty()) allocator.free(const_cast<char*>(path.data()), path.size() ? path.size() : 1, 0);
    if (!named) {
      fresh = false;
      break;
    }
    // Without blocking: a path that names a pipe is simply not a source file.
    FdCloser file{::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info;
    // The size is compared first, so a file of another length is found without reading it.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != size) {
      fresh = false;
      break;
    }
    // The buffer is reused and only grows: sizes 10, 50 and 20 allocate twice. Capacity drops to 0
    // when allocation fails, to match the null buffer freed after the loop.
    if (size > capacity) {
      file_block_free(buffer, capacity);
      buffer = static_cast<uint8_t*>(file_block_alloc(size));
      capacity = buffer != nullptr ? size : 0;
      if (buffer == nullptr) {
        fresh = false;
        break;
      }
    }
    uint64_t got = 0;
    while (got < size) {
      ssize_t r2 = ::read(file.fd, buffer + got, size_t(size - got));
      if (r2 < 0 && errno == EINTR) continue;
      // An error or an early end leaves got short, which the test below turns into "not fresh".
      if (r2 <= 0) break;
      got += uint64_t(r2);
    }
    // A file that grew since the status was read is another file.
    char extra;
    if (got != size || ::read(file.fd, &extra, 1) != 0 || source_hash(buffer, size) != hash) fresh = false;
  }
  // The breaks above land here too, so the buffer has one place of release.
  file_block_free(buffer, capacity);
  return fresh;
}

}  // namespace vesk
