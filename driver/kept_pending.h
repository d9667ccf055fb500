// Interim declarations of the prefix-file services, as their folder will
// give them (to be removed when it joins the build).
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/list.h"
#include "image/cache.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

struct ProgramBuilder;

struct PrefixSource {
  std::string_view path;
  uint64_t size = 0;
  uint64_t fingerprint = 0;
};

struct PrefixListing {
  List<PrefixSource> sources;
  List<std::string_view> recorded_names;
};

ErrorCode write_prefix(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                       const PrefixSource* sources, uint64_t source_count, const std::string_view* recorded_names,
                       uint64_t name_count, const ProgramBuilder& builder);
bool load_prefix_file(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                      ProgramBuilder& builder, PrefixListing* listing);

}  // namespace vesk
