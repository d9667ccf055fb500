// The whole-program compile: front end per file, class pass, bodies, link.
#include "compiler/compiler.h"

#include "compiler/body/body.h"
#include "compiler/drivers/driver_steps.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/link/link.h"
#include "compiler/reread.h"

namespace vesk {

// Drives a compile from parsed files to a linked program; each step runs only while no earlier one
// has failed. A whole compile goes through compile_all_files. A split one runs
// compile_library_files first, which leaves marks in the builder, and then compile_part_from on
// that same builder. compile_program and compile_files_from both hand their result to
// link_or_fail, which links it or keeps the first refusal. The failure record is per thread and is
// cleared when a compile starts, so it must be read before the next one on that thread.
CompileFailure& last_compile_failure() {
  thread_local CompileFailure failure;
  return failure;
}

void remember_first_refusal(const ProgramBuilder& b) {
  last_compile_failure() =
      CompileFailure{b.first_refusal.cause, b.first_refusal.excerpt, b.first_refusal.function, b.first_refusal.line};
}

namespace {

// Links the finished compile into `out`, or, after `e`, records the first
// refusal and sets only `out.error`.
void link_or_fail(CompiledProgram& out, ProgramBuilder& b, Err e) {
  // Linked into a local first, so that a link that fails part way leaves no half-filled tables in
  // `out`.
  CompiledProgram linked;
  if (e == Err::Ok) {
    link_program(linked, b);
    e = linked.error;
  }
  // Nothing of the compiled program refers to re-read text trees.
  release_reread_state(b);
  if (e != Err::Ok) {
    remember_first_refusal(b);
    out.error = e;
    return;
  }
  out = linked;
}

bool held_by_library(const ProgramBuilder& b, const SourceNode& root) {
  for (const char* held : b.library_sources) {
    // Compares the address of the source text, not its contents: the same text in another buffer
    // counts as a file the library does not hold.
    if (held == root.source.data()) return true;
  }
  return false;
}

}  // namespace

void start_run_builder(ProgramBuilder& b, AllocatorRef allocator) {
  b.allocator = allocator;
  b.keep_going = 1;
}

void compile_program(CompiledProgram& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count,
                     uint8_t analysis) {
  ProgramBuilder b;
  start_run_builder(b, allocator);
  // Only the lowest bit counts: an `analysis` of 1 or 3 turns all three switches on, 0 or 2 leaves
  // them off.
  b.usable_analysis = analysis & 1;
  b.collect_refusals = analysis & 1;
  b.analysis_trace = analysis & 1;
  last_compile_failure() = CompileFailure{};
  link_or_fail(out, b, compile_all_files(b, roots, count));
}

Err compile_all_files(ProgramBuilder& b, const SourceNode* roots, uint32_t count) {
  Err e = Err::Ok;
  for (uint32_t i = 0; i < count && e == Err::Ok; ++i) e = compile_file(b, roots[i]);
  if (e == Err::Ok) e = resolve_class_parents(b);
  if (e == Err::Ok && order_top_level_by_loads(b, roots, count, 0) != Err::Ok) e = Err::OutOfMemory;
  if (e == Err::Ok) e = finish_compile(b);
  return e;
}

Err compile_library_files(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t first) {
  last_compile_failure() = CompileFailure{};
  // With `first` 1 and a single file there is no library, and Ok comes back before any mark is
  // set; with `first` 0 a single file is compiled.
  if (count <= first || (first > 0 && count < 2)) return Err::Ok;
  Err e = Err::Ok;
  b.library_misses.recording = 1;
  for (uint32_t i = first; i < count && e == Err::Ok; ++i) e = compile_file(b, roots[i]);
  if (e == Err::Ok) e = resolve_class_parents(b);
  if (e == Err::Ok && order_top_level_by_loads(b, roots, count, first) != Err::Ok) e = Err::OutOfMemory;
  if (e == Err::Ok) e = finish_compile(b);
  // Reached after a failure too, since the steps above stop through `e` and do not return, so
  // recording does not stay on.
  b.library_misses.recording = 0;
  b.library_misses.global_count = b.global_names_seen.count;
  for (uint32_t i = first; i < count && e == Err::Ok; ++i) {
    if (!b.library_sources.push(b.allocator, roots[i].source.data())) e = Err::OutOfMemory;
  }
  if (e != Err::Ok) {
    remember_first_refusal(b);
    return e;
  }
  // The library's own calls are final; the program's part compiles above
  // these marks.
  patch_calls(b, 0);
  b.first_function = b.functions.count;
  b.classes_before = b.classes.count;
  b.first_instruction = b.code.count;
  b.first_call_patch = b.call_patches.count;
  b.library_top_level = b.top_level_function;
  // Emptied so that the part compiled next starts without a top level of its own; the library's
  // stays in library_top_level.
  b.top_level_function = Optional<uint32_t>{};
  return Err::Ok;
}

void compile_files_from(CompiledProgram& out, ProgramBuilder& b, const SourceNode* roots, uint32_t count,
                        uint32_t start) {
  last_compile_failure() = CompileFailure{};
  link_or_fail(out, b, compile_part_from(b, roots, count, start));
}

Err compile_part_from(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start) {
  Err e = Err::Ok;
  uint32_t compiled = 0;
  for (uint32_t i = start; i < count && e == Err::Ok; ++i) {
    if (held_by_library(b, roots[i])) continue;
    e = compile_file(b, roots[i]);
    ++compiled;
  }
  if (e == Err::Ok) e = resolve_class_parents(b);
  // One newly compiled file has nothing to be ordered against, as when the library holds all the
  // others.
  if (e == Err::Ok && compiled > 1) e = order_top_level_by_loads(b, roots, count, start);
  if (e == Err::Ok) e = split_top_level(b, roots, count, start, b.allocator);
  if (e == Err::Ok) e = finish_compile(b);
  if (e == Err::Ok) e = check_library_globals(b);
  return e;
}

}  // namespace vesk
