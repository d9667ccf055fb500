// Kept libraries on disk: the prefix file (".veskp", magic "VSKPFX",
// version 5).
//
// A prefix holds a library compiled into a `ProgramBuilder` and finished but
// not linked: the builder's own lists (code, call patches, names, globals,
// constants, functions with their locals, classes with their attributes and
// methods, and the compile-time facts a compile on top of it reads), not
// the linked tables an image holds. A run whose program loads the library
// reads it back into a fresh builder and compiles only its own files on top.
//
// Layout: a 72-byte header padded to 80 bytes, one source entry per file of
// the library (size, Wyhash fingerprint, path, recorded name), then the
// sections in a fixed order (see prefix_writer.cpp). Every number is
// little-endian and every item is padded to 16 bytes (image/encoding.h).
// The writer is deterministic: it copies no pointer, walks no map in an
// order that depends on addresses, and writes zero into every spare byte,
// so two writes of one builder give the same bytes.
//
// Trust model: the one of images (image_file.h). A prefix is compiled code,
// trusted as such; it is read from a file only when the cache folder and the
// file are this user's own, the file a regular file that no one else can
// write (load_prefix_file), and a checksum over everything after the header
// catches a damaged file. It is never a format for files from others.
// What the reader guarantees for any bytes: it reads nothing past the file,
// every count is bounded by the bytes that remain before anything is
// allocated, and every index is checked against its table (function entries
// and mask slots, call patches, jump targets, constant, name, global, class
// and attribute-slot operands, the register ranges and list rooms of
// code_check.h, attribute slots, class parents, methods, replacements). What
// it leaves to the compiler's invariants: what an instruction means for
// ownership, which registers of its frame it uses and what they hold (an
// attribute slot is one of some class, not necessarily of its object's),
// whether the library's code ends, and the mask slots of calls (a program
// compiled on top links them again). A file that fails is refused as a whole: what was read is
// freed, the builder is left empty, the process-wide register-mask table is
// untouched, and the caller compiles the whole program.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "front/load_program.h"
#include "image/cache.h"
#include "image/encoding.h"
#include "vm/limits.h"

namespace vesk {

inline constexpr uint64_t PREFIX_VERSION = 5;

// One file of a kept library: its path (as the caller gives it), the byte
// length and the Wyhash (SOURCE_HASH_SEED) of its contents when compiled.
struct PrefixSource {
  std::string_view path;
  uint64_t size = 0;
  uint64_t fingerprint = 0;
};
static_assert(sizeof(PrefixSource) == 32, "a source record is 32 bytes");

// The loads of a kept library as they resolved when it was kept, and the
// executable's folder and forge home the resolution saw: a prefix applies
// only while every load still resolves to the same file. A library that
// loads a declaration also rests on the forge home's programs that forged
// it, which it never loads: `forge_tools` lists them with their sizes and
// fingerprints, and a prefix applies only while each is unchanged.
struct PrefixLoads {
  const LoadResolution* items = nullptr;
  uint64_t count = 0;
  std::string_view exe_folder;
  std::string_view forge_home;
  const PrefixSource* forge_tools = nullptr;
  uint64_t forge_tool_count = 0;
};

// Serialises `builder` (read only) into `buffer`, which must be empty: the
// header with `identity`, one source entry per source (recorded name k, or
// the path again when k >= name_count), the loads, then the sections. Fails with
// OutOfMemory (the buffer is the caller's to free either way).
ErrorCode write_program_image(ImageBuffer& buffer, const BuildIdentity& identity, const PrefixSource* sources,
                              uint64_t source_count, const std::string_view* recorded_names, uint64_t name_count,
                              const ProgramBuilder& builder, const PrefixLoads& loads = {});

// What `read_prefix` found.
enum class PrefixRead : uint8_t {
  Applies,      // the builder holds the prefix
  NotApplying,  // another build, another version or format, or a changed source
};

// The sources and recorded names a prefix lists, filled by the reader.
struct PrefixListing {
  List<PrefixSource> sources;
  List<std::string_view> recorded_names;
  List<LoadResolution> loads;
  std::string_view exe_folder;
  std::string_view forge_home;
  List<PrefixSource> forge_tools;
  uint64_t masks[kMaskSlots] = {};  // the prefix's register masks (load_prefix_file publishes them)
};

// Reads a prefix into `builder` (a fresh builder whose `allocator` is set;
// everything read comes from `allocator`). With `check_sources`, every
// recorded source must still have its size and fingerprint (paths taken from
// the current folder). Returns an error code for a file that is damaged
// (Corrupt; OutOfMemory; a read error), else Ok with `*answer`. On anything
// but Applies, the blocks read are freed and `builder` and `listing` are
// reset to empty (the builder keeps its allocator). The prefix's register
// masks land in `listing->masks`; the process-wide table is not touched.
ErrorCode read_prefix(ImageReader& reader, AllocatorRef allocator, const BuildIdentity& expected,
                      bool check_sources, ProgramBuilder& builder, PrefixListing* listing, PrefixRead* answer);

// Writes the prefix of `builder` to `prefix_path`: serialises it, creates the
// folder when missing, writes an exclusive temporary file beside the target,
// flushes it and renames it over the target. With VESK_IMAGE prints "image:
// prefix written: ...". Fails with OutOfMemory, NameTooLong, or the error of
// creating, writing or renaming the file (the temporary file is removed).
ErrorCode write_prefix(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                       const PrefixSource* sources, uint64_t source_count, const std::string_view* recorded_names,
                       uint64_t name_count, const ProgramBuilder& builder, const PrefixLoads& loads = {});

// Reads the prefix at `prefix_path` into the fresh `builder` with the source
// check on, and the check that every load of the library still resolves to
// the file it did ("image: prefix: a load resolves elsewhere now" otherwise).
// The file is opened without blocking and read only when it is a private
// regular file (check_cache_file). True when the builder now holds the
// prefix; false otherwise, never an error: with VESK_IMAGE, "image: no
// prefix at <path>" when it cannot be opened or is not a regular file,
// "image: <path> is not private to this user; not used" when another user
// owns it or others can write it, "image: prefix unusable: <error>" when it
// is damaged, and the reader's own notes when it does not apply. On false the builder
// and the listing are empty. Only when it answers true, and only on the main
// thread, the process-wide register-mask table takes the prefix's masks.
bool load_prefix_file(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                      ProgramBuilder& builder, PrefixListing* listing);

// The test switch VESK_ONTO_THROUGH_PREFIX (kept_library_hook): writes
// `library` as a prefix twice (the bytes must agree), reads it back into a
// fresh builder, writes that one again (the bytes must agree with the first),
// and puts the fresh builder in place of `library`. A disagreement is printed
// ("prefix round trip: ...") and fails with Unexpected.
ErrorCode round_trip_kept_library(AllocatorRef allocator, ProgramBuilder& library, const std::string_view* names,
                                  uint32_t count);

}  // namespace vesk
