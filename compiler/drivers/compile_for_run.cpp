// The compile of the run road: a loaded program compiled whole, or on top of
// a kept library, and laid out as the tables a run reads.
#include "compiler/compiler.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/unit_files.h"

namespace vesk {

KeptLibraryHook& kept_library_hook() {
  static KeptLibraryHook hook = nullptr;
  return hook;
}

ErrorCode compile_for_run(AllocatorRef allocator, AllocatorRef run_allocator, const SourceNode* roots, uint32_t count,
                          const std::string_view* file_names, bool onto, RunTables* out,
                          const PositionTable* positions, KeptLibraryUnit kept) {
  *out = RunTables{};
  auto* files = static_cast<UnitFile*>(allocator.alloc((count == 0 ? 1 : count) * sizeof(UnitFile), 3));
  if (files == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) {
    files[i] = UnitFile{roots[i].source, file_names[i]};
    if (positions != nullptr) {
      files[i].positions = positions[i].items;
      files[i].position_count = positions[i].count;
    }
  }
  unit_file_table() = UnitFileTable{files, count};

  CompiledProgram p;
  bool compiled = false;
  if (kept.builder != nullptr) {
    compile_files_from(p, *kept.builder, roots, count, kept.file_count);
    if (p.error == ErrorCode::PrefixInapplicable) out->onto_reason = onto_reason();
    if (p.error != ErrorCode::Ok) return p.error;
    out->library_as_prefix = 1;
    compiled = true;
  } else if (onto && count >= 2) {
    // The files the main file loads first, as a kept library, then the
    // program on top of them; a whole compile when that does not apply.
    ProgramBuilder library;
    start_run_builder(library, allocator);
    if (Err e = compile_library_files(library, roots, count); e != Err::Ok) return e;
    if (KeptLibraryHook hook = kept_library_hook()) {
      if (ErrorCode e = hook(allocator, library, file_names, count); e != ErrorCode::Ok) return e;
    }
    compile_files_from(p, library, roots, count, 0);
    if (p.error == ErrorCode::Ok) {
      out->library_as_prefix = 1;
      compiled = true;
    } else if (p.error == ErrorCode::PrefixInapplicable) {
      out->onto_refused = 1;
      out->onto_reason = onto_reason();
      p = CompiledProgram{};
    } else {
      return p.error;
    }
  }
  if (!compiled) {
    compile_program(p, allocator, roots, count, 0);
    if (p.error != ErrorCode::Ok) return p.error;
  }
  return lay_out_run_tables(allocator, run_allocator, p, out);
}

}  // namespace vesk
