// Interim declarations of the cache services until their folder joins the
// build (to be removed then).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/arena_list.h"
#include "platform/errors.h"

namespace vesk {

struct ProgramBuilder;

struct BuildIdentity {
  uint64_t size = 0;
  uint64_t time = 0;
};
bool read_build_identity(BuildIdentity* out);

struct SourceFingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
};
SourceFingerprint fingerprint_source(std::string_view bytes);

struct SourceEntry {
  std::string_view path;
  uint64_t size = 0;
  uint64_t hash = 0;
};

bool prefix_file_path(AllocatorRef allocator, std::string_view library_path, std::string_view* out);
ErrorCode write_prefix(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                       const SourceEntry* sources, uint64_t source_count, const std::string_view* names,
                       uint64_t name_count, const ProgramBuilder& builder);
bool load_prefix_file(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                      ProgramBuilder& builder, ArenaList<SourceEntry>* sources, ArenaList<std::string_view>* names);

}  // namespace vesk
