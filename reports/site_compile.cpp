// The partial compile of the site reports: the front end and the class
// pass, and for `shadows` one compile of every body, in an arena that the
// report gives back as a whole.
#include "reports/site_compile.h"

#include "compiler/body/body.h"
#include "compiler/compiler.h"
#include "compiler/front/front.h"
#include "compiler/reread.h"

namespace vesk {

ErrorCode start_site_compile(SiteCompile& compile, AllocatorRef caller, const LoadedFile* files, uint32_t count,
                             bool bodies) {
  last_compile_failure() = CompileFailure{};
  compile.arena = make_arena(caller);
  ProgramBuilder& b = compile.builder;
  start_run_builder(b, arena_allocator(compile.arena));
  for (uint32_t i = 0; i < count; ++i) VESK_TRY(compile_file(b, files[i].root));
  VESK_TRY(resolve_class_parents(b));
  if (bodies) VESK_TRY(compile_function_bodies(b));
  return ErrorCode::Ok;
}

void end_site_compile(SiteCompile& compile, AllocatorRef caller, ErrorCode error) {
  ProgramBuilder& b = compile.builder;
  if (error != ErrorCode::Ok) {
    // The refusal's texts may live in the arena, which goes now.
    bool ok = true;
    CompileFailure failure;
    failure.cause = copy_text(caller, b.first_refusal.cause, &ok);
    if (ok) failure.statement = copy_text(caller, b.first_refusal.excerpt, &ok);
    if (ok) failure.function = copy_text(caller, b.first_refusal.function, &ok);
    failure.line = b.first_refusal.line;
    last_compile_failure() = ok ? failure : CompileFailure{};
  }
  release_reread_state(b);
  arena_deinit(compile.arena);
}

bool lies_in_loaded_source(const LoadedFile* files, uint32_t count, std::string_view text) {
  const char* p = text.data();
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view source = files[i].root.source;
    if (p >= source.data() && p + text.size() <= source.data() + source.size()) return true;
  }
  return false;
}

}  // namespace vesk
