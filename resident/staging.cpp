// Staging: right after the link, the parts of the unit that the install
// keeps are copied out of the arenas into run-time memory. Best effort: a
// piece that cannot be made is left for the install to make itself.
#include <new>
#include <string>

#include <wyhash/wyhash.h>

#include "front/load_targets.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// The fixed seed of source fingerprints.
constexpr uint64_t kSourceHashSeed = 0x7665736b;

AllocatorRef run_allocator() { return runtime_allocator(); }

}  // namespace

void free_staged(StagedUnit* staged) {
  if (staged == nullptr) return;
  for (const SourceRecord& r : staged->sources) free_run_text(r.path);
  for (std::string_view t : staged->folded_paths) free_run_text(t);
  for (std::string_view t : staged->display_names) free_run_text(t);
  staged->sources.release(run_allocator());
  staged->folded_paths.release(run_allocator());
  staged->display_names.release(run_allocator());
  staged->~StagedUnit();
  runtime_allocator().free(staged, sizeof(StagedUnit), 3);
}

void stage_admission(ResidentState& /*state*/, Admission& admission) {
  void* block = runtime_allocator().alloc(sizeof(StagedUnit), 3);
  if (block == nullptr) return;
  auto* staged = new (block) StagedUnit();
  admission.staged = staged;
  const LoadedProgram& loaded = *admission.loaded;
  AllocatorRef a = run_allocator();
  if (!staged->sources.reserve(a, loaded.files.count) || !staged->folded_paths.reserve(a, loaded.files.count) ||
      !staged->display_names.reserve(a, loaded.files.count)) {
    return;
  }
  for (uint32_t i = 0; i < loaded.files.count; ++i) {
    std::string_view path = i < loaded.paths.count ? loaded.paths[i] : std::string_view();
    std::string_view text = i < loaded.read_texts.count ? loaded.read_texts[i] : loaded.files[i].root.source;
    SourceRecord record;
    if (!copy_run_text(path, &record.path)) return;
    record.size = text.size();
    record.hash = wyhash(text.data(), text.size(), kSourceHashSeed, _wyp);
    staged->sources.push(a, record);
    // The canonical path: the folded real path (the path as given when it
    // cannot be resolved), as the loader compares files.
    std::string identity;
    std::string_view folded = path;
    if (folded_identity(arena_allocator(admission.arenas[0]), path, &identity) == ErrorCode::Ok) folded = identity;
    std::string_view copy;
    if (!copy_run_text(folded, &copy)) return;
    staged->folded_paths.push(a, copy);
    std::string_view shown = i < loaded.display_names.count ? loaded.display_names[i] : path;
    if (!copy_run_text(shown, &copy)) return;
    staged->display_names.push(a, copy);
  }
  staged->files_staged = 1;
}

}  // namespace vesk
