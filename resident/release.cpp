// Releasing the last admission: the checks that decide whether it may be
// released. Undoing an install is built on the marks each AdmissionEntry
// keeps; until it is, a release that passes every check is refused too.
#include <string>

#include "front/load_targets.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// A file's name as the release compares it: its real path (the text
// itself when it cannot be resolved), byte for byte.
bool comparable_path(AllocatorRef a, std::string_view name, std::string* out) {
  if (folded_identity(a, name, out) == ErrorCode::Ok) return true;
  *out = std::string(name);
  return true;
}

std::string_view worded(ResidentState& state, std::initializer_list<std::string_view> pieces,
                        std::string_view fallback) {
  uint64_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() > sizeof state.answer_message) return fallback;
    if (!piece.empty()) std::memcpy(state.answer_message + length, piece.data(), piece.size());
    length += piece.size();
  }
  return std::string_view(state.answer_message, length);
}

}  // namespace

std::string_view release_last_admission(std::string_view name, const InstallContext& context) {
  (void)context;
  ResidentState& state = resident_state();
  if (!state.has_admitted) return "nothing has been admitted";
  if (state.entries.count == 0) {
    return worded(state, {"the program's last admission cannot be released: ", state.unreleasable_reason},
                  "the last admission cannot be released");
  }
  const AdmissionEntry& last = state.entries.back();
  bool same = false;
  if (last.kind_named) {
    same = last.name == name;
  } else {
    Arena scratch = make_arena(runtime_allocator());
    std::string given;
    std::string recorded;
    same = comparable_path(arena_allocator(scratch), name, &given) &&
           comparable_path(arena_allocator(scratch), last.name, &recorded) && given == recorded;
    arena_deinit(scratch);
  }
  if (!same) {
    return worded(state, {"the program's last admission is ", last.name, ", and only the last can be released"},
                  "only the last admission can be released");
  }
  return "releasing an admission is not part of this build yet";
}

}  // namespace vesk
