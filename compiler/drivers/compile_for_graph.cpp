// The compile of `graph`: the whole compile up to the end of the bodies,
// without the link step, for the call structure it leaves in the builder.
#include "compiler/compiler.h"

#include "compiler/drivers/driver_steps.h"
#include "compiler/reread.h"

namespace vesk {

Err compile_for_graph(GraphCompile& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count) {
  out = GraphCompile{};
  ProgramBuilder b;
  start_run_builder(b, allocator);
  last_compile_failure() = CompileFailure{};
  Err e = compile_all_files(b, roots, count);
  // Nothing the listing reads refers to re-read text trees.
  release_reread_state(b);
  if (e != Err::Ok) {
    remember_first_refusal(b);
    out.error = e;
    return e;
  }
  out.functions = b.functions.items;
  out.function_count = b.functions.count;
  out.classes = b.classes.items;
  out.class_count = b.classes.count;
  out.call_edges = b.call_patches.items;
  out.call_edge_count = b.call_patches.count;
  out.names = b.names.items;
  out.name_count = b.names.count;
  return Err::Ok;
}

}  // namespace vesk
