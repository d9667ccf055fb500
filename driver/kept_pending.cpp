// Interim: no cache until the cache services join the build.
#include "driver/kept_pending.h"

namespace vesk {

bool read_build_identity(BuildIdentity* out) {
  *out = BuildIdentity{};
  return false;
}
SourceFingerprint fingerprint_source(std::string_view bytes) { return SourceFingerprint{bytes.size(), 0}; }
bool prefix_file_path(AllocatorRef, std::string_view, std::string_view*) { return false; }
ErrorCode write_prefix(AllocatorRef, std::string_view, const BuildIdentity&, const SourceEntry*, uint64_t,
                       const std::string_view*, uint64_t, const ProgramBuilder&) {
  return ErrorCode::NotBuilt;
}
bool load_prefix_file(AllocatorRef, std::string_view, const BuildIdentity&, ProgramBuilder&, ArenaList<SourceEntry>*,
                      ArenaList<std::string_view>*) {
  return false;
}

}  // namespace vesk
