// The services every cached file rests on: where the per-user cache folder
// is and whether it may be used, what identifies the running build, how
// cached files are named, how a source file is fingerprinted, and how a file
// is written under a temporary name before it takes its final one.
//
// Decisions: paths are never case-folded (Linux file names are
// case-sensitive), and the whole path enters a name, so two programs never
// share a cached file. A build identity that cannot be read means no cache at
// all. The cache folder is created private (0700) and used only when it is a
// folder owned by the user running vesk that no one else can write to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "image/encoding.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// The fixed Wyhash seed of source fingerprints and cache file names. Changing
// it renames every cached file.
inline constexpr uint64_t SOURCE_HASH_SEED = 0x5e5c0de7u;

// Wyhash of `bytes` with SOURCE_HASH_SEED.
uint64_t source_hash(const void* bytes, uint64_t length);
inline uint64_t source_hash(std::string_view text) { return source_hash(text.data(), text.size()); }

// The identity of the running executable: its byte size and last-write time
// in nanoseconds since 1970 (low 64 bits of the signed count).
struct BuildIdentity {
  uint64_t size = 0;
  uint64_t time = 0;
};

// The running build's identity; false when it cannot be read (then nothing
// may be cached: no images, no prefixes).
bool read_build_identity(BuildIdentity* out);

// Tests only: makes read_build_identity answer `identity` (or read the
// executable again with null).
void set_build_identity_for_testing(const BuildIdentity* identity);

// A source file's size and Wyhash.
struct SourceFingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
};
SourceFingerprint fingerprint_source(std::string_view bytes);

// One recorded source file: its path and fingerprint. In a file: u64 size,
// u64 hash, the path as a text.
struct SourceEntry {
  std::string_view path;
  uint64_t size = 0;
  uint64_t hash = 0;
};

// The cache folder path: VESK_CACHE when set and not empty, else
// $LOCALAPPDATA/vesk/images, else $HOME/.cache/vesk/images; false when none
// can be had. Nothing is created or checked here. `out` is a new text.
bool find_cache_dir(AllocatorRef allocator, std::string_view* out);

// Whether the cache folder may be used.
enum class CacheDirState : uint8_t {
  Usable,   // a folder of this user that no one else can write to
  Missing,  // nothing there (yet)
  Refused,  // something else: another owner, writable by others, not a folder
};

// Looks at the folder without changing anything.
CacheDirState check_cache_dir(std::string_view folder);

// Creates the folder when it is missing (mode 0700; missing parents too) and
// checks it; with VESK_IMAGE a refused folder is noted ("image: the cache
// folder <path> is not private to this user; nothing is cached").
bool ensure_cache_dir(std::string_view folder);

// The note of a refused cache folder (VESK_IMAGE only).
void note_cache_dir_refused(std::string_view folder);

// Whether an open cached file (an image or a prefix) may be read.
enum class CacheFileState : uint8_t {
  Usable,      // a regular file of this user that no one else can write to
  NotAFile,    // a folder, a pipe, a device, a socket (or its status is unknown)
  NotPrivate,  // another user's, or writable by others
};

// Looks at the open file `fd`; `size` receives its length when it is usable.
// A cached file is compiled code that runs as it stands (the trust model of
// image_file.h): it is taken only from where no one but this user can have
// put it.
CacheFileState check_cache_file(int fd, uint64_t* size);

// "image: <path> is not private to this user; not used" (VESK_IMAGE only).
void note_cache_file_refused(std::string_view path);

// A 16-digit cache key: the lower-case hexadecimal of a 64-bit hash.
using CacheKey = std::array<char, 16>;
CacheKey cache_key_of(uint64_t hash);

// The key that names a file after a path: Wyhash (SOURCE_HASH_SEED) of the
// whole path, byte for byte (no case folding, no separator rewriting).
CacheKey cache_path_key(std::string_view path);

// The image name of a main file: both the real path and the path as typed
// enter it, with the dialect (strict or not), so no two programs and no two
// readings of one file share an image.
CacheKey image_cache_key(std::string_view real_path, std::string_view typed_path, bool strict);

// "<folder>/<key><suffix>" (one "/" between them), a new text; false when out
// of memory.
bool cache_file_path(AllocatorRef allocator, std::string_view folder, std::string_view prefix, const CacheKey& key,
                     std::string_view suffix, std::string_view* out);

// Whether a file name is one the cache makes: an image ("<16 hex>.veski"),
// a prefix ("lib<16 hex>.veskp"), or a temporary file of either
// ("<name>.<pid>-<16 hex>.tmp").
bool is_image_file_name(std::string_view name);
bool is_prefix_file_name(std::string_view name);
bool is_cache_temp_name(std::string_view name);

// Writes `bytes` to `final_path` through a temporary file beside it:
// created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600) under
// "<final_path>.<pid>-<16 random hex>.tmp", written whole, closed and renamed
// over the final path. A failed write (a full disk, the file-size limit), a
// failed close and a failed rename delete the temporary file; only one whose
// writer was killed stays behind, for trimming to remove once it is an hour
// old. Errors: WriteFailed (name too long), the platform's codes.
ErrorCode write_file_atomically(std::string_view final_path, const void* bytes, uint64_t length);

// Reads the `count` source entries at the reader's position and tells whether
// every listed file is unchanged (same size and hash). Stops at the first
// changed or unreadable one (the reader then stands inside the list); true
// leaves it after the list. Any failure counts as "not fresh".
bool check_sources_fresh(AllocatorRef allocator, ImageReader& reader, uint64_t count);

// Appends the entries in their file form.
ErrorCode append_source_entries(ImageBuffer& buffer, const SourceEntry* entries, uint64_t count);

}  // namespace vesk
