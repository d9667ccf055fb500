#include "driver/unit_roots.h"

#include "compiler/unit_files.h"

namespace vesk {

ErrorCode unit_roots(AllocatorRef a, const LoadedProgram& program, const SourceNode** out) {
  uint32_t count = program.files.count;
  auto* files = static_cast<UnitFile*>(a.alloc(uint64_t(count ? count : 1) * sizeof(UnitFile), 3));
  auto* roots = static_cast<SourceNode*>(a.alloc(uint64_t(count ? count : 1) * sizeof(SourceNode), 3));
  if (files == nullptr || roots == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) {
    // With the loader's insertions, so that marks and refusals of a
    // rewritten file are placed in the text as written, as a run places them.
    files[i] = UnitFile{program.files[i].root.source, program.paths[i]};
    if (program.positions.count == count) {
      files[i].positions = program.positions[i].items;
      files[i].position_count = program.positions[i].count;
    }
    roots[i] = program.files[i].root;
  }
  unit_file_table() = UnitFileTable{files, count};
  *out = roots;
  return ErrorCode::Ok;
}

}  // namespace vesk
