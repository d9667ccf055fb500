// The whole-program compile: front end per file, class pass, bodies, link.
#include "compiler/compiler.h"

#include "compiler/bodies.h"
#include "compiler/class_layout.h"
#include "compiler/core.h"
#include "compiler/definitions.h"
#include "compiler/link.h"
#include "compiler/reread.h"
#include "compiler/top_level_order.h"

namespace vesk {

// Each thread has its own record, so a failure must be read on the thread that compiled.
CompileFailure& last_compile_failure() {
  thread_local CompileFailure failure;
  return failure;
}

// Runs the stages in order, each only if those before it succeeded. On failure only `out.error` is
// written and the details go to last_compile_failure().
void compile_program(CompiledProgram& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count,
                     uint8_t analysis) {
  ProgramBuilder b;
  b.allocator = allocator;
  b.usable_analysis = analysis & 1;
  b.collect_refusals = analysis & 1;
  b.analysis_trace = analysis & 1;
  b.keep_going = 1;
  // Cleared first, so a successful compile does not leave an older failure behind.
  last_compile_failure() = CompileFailure{};
  Err e = Err::Ok;
  for (uint32_t i = 0; i < count && e == Err::Ok; ++i) e = compile_file(b, roots[i]);
  if (e == Err::Ok) e = resolve_class_parents(b);
  if (e == Err::Ok) e = order_top_level_by_loads(b, roots, count, 0);
  if (e == Err::Ok) e = finish_compile(b);
  CompiledProgram linked;
  if (e == Err::Ok) {
    link_program(linked, b);
    // The linker reports through its result, so its error is brought into the same check as the
    // other stages.
    e = linked.error;
  }
  // Nothing of the compiled program refers to re-read text trees.
  release_reread_state(b);
  if (e != Err::Ok) {
    last_compile_failure() =
        CompileFailure{b.first_refusal.cause, b.first_refusal.excerpt, b.first_refusal.function, b.first_refusal.line};
    out.error = e;
    return;
  }
  out = linked;
}

// An exact "@@main" wins wherever it stands. Otherwise, and only with start code, the first plain
// function named main in any letter case is taken; methods and lambdas do not count.
uint32_t find_entry_function(const CompiledProgram& p) {
  for (uint64_t i = 0; i < p.function_count; ++i) {
    if (p.functions[i].name == "@@main") return uint32_t(i);
  }
  if (p.has_start_code) {
    for (uint64_t i = 0; i < p.function_count; ++i) {
      const FunctionRecord& f = p.functions[i];
      if (!f.is_method() && !f.is_lambda && names_equal(f.name, "main")) return uint32_t(i);
    }
  }
  return kNoIndex;
}

}  // namespace vesk
