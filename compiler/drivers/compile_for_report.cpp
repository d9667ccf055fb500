// The compile of the census and migrate reports: the whole program through
// both body passes with every refusal collected and no link, timed phase by
// phase into the thread's compile statistics.
#include <cstring>

#include "compiler/body/body.h"
#include "compiler/compile_stats.h"
#include "compiler/compiler.h"
#include "compiler/core.h"
#include "compiler/drivers/driver_steps.h"
#include "compiler/front/front.h"
#include "compiler/kinds/kinds.h"
#include "compiler/reread.h"
#include "platform/arena.h"

namespace vesk {

namespace {

// The classify rounds the report states at most.
constexpr uint64_t kReportedClassifyRounds = 8;

// One phase's clock: the phase's time and the main arena's size at its end.
struct PhaseClock {
  StageClock clock;
  void end(uint64_t* nanoseconds, uint64_t* arena_bytes) {
    *nanoseconds = clock.lap();
    *arena_bytes = main_arena_capacity();
  }
};

// Room for the code: 12 instructions per statement of every function, and
// 1,024 more.
Err reserve_code(ProgramBuilder& b) {
  uint64_t statements = 0;
  for (const FunctionRecord& f : b.functions) statements += f.statements.count;
  uint64_t n = 1024 + 12 * statements;
  if (!b.code.reserve(b.allocator, n) || !b.instruction_lines.reserve(b.allocator, n) ||
      !b.instruction_files.reserve(b.allocator, n)) {
    return Err::OutOfMemory;
  }
  return Err::Ok;
}

// Everything the first body pass left that the second makes again.
void clear_first_body_pass(ProgramBuilder& b) {
  cut_code(b, 0);
  b.call_patches.truncate(0);
  b.refusal_records.count = 0;
  b.refusal_notes.count = 0;
  b.foreign_news.count = 0;
  b.native_call_names.count = 0;
  b.native_sites = 0;
  b.statements_compiled = 0;
  b.statements_refused = 0;
  b.unusable_count = 0;
  for (FunctionRecord& f : b.functions) {
    f.unusable = 0;
    f.direct_callees.count = 0;
    f.dispatch_names.count = 0;
    f.checked_names.count = 0;
  }
}

// The natives called, one row per distinct name id with its count, in the
// order the names were first called.
Err count_natives(ReportCompileResult& out, const ProgramBuilder& b, AllocatorRef allocator) {
  const List<uint16_t>& calls = b.native_call_names;
  if (calls.count == 0) return Err::Ok;
  // Row of each name id, plus one (0: no row yet).
  uint64_t ids = b.names.count > 0 ? b.names.count : 1;
  auto* row_of = static_cast<uint32_t*>(allocator.alloc(ids * sizeof(uint32_t), 2));
  if (row_of == nullptr) return Err::OutOfMemory;
  std::memset(row_of, 0, ids * sizeof(uint32_t));
  uint64_t distinct = 0;
  for (uint16_t id : calls) {
    if (id < ids && row_of[id] == 0) row_of[id] = uint32_t(++distinct);
  }
  auto* rows = static_cast<NativeCount*>(allocator.alloc(distinct * sizeof(NativeCount), 3));
  if (rows == nullptr) {
    allocator.free(row_of, ids * sizeof(uint32_t), 2);
    return Err::OutOfMemory;
  }
  for (uint64_t i = 0; i < distinct; ++i) rows[i] = NativeCount{};
  for (uint16_t id : calls) {
    if (id >= ids) continue;
    NativeCount& row = rows[row_of[id] - 1];
    row.name = id < b.names.count ? b.names[id] : Text();
    ++row.count;
  }
  allocator.free(row_of, ids * sizeof(uint32_t), 2);
  out.natives = rows;
  out.native_count = distinct;
  out.native_names = distinct;
  return Err::Ok;
}

// The five phases up to the end of the second body pass.
Err compile_phases(ProgramBuilder& b, const SourceNode* roots, uint32_t count) {
  CompileStats& stats = compile_stats();
  PhaseClock clock;

  Err e = Err::Ok;
  for (uint32_t i = 0; i < count && e == Err::Ok; ++i) e = compile_file(b, roots[i]);
  if (e == Err::Ok) e = resolve_class_parents(b);
  clock.end(&stats.collect_nanoseconds, &stats.collect_arena_bytes);
  VESK_TRY(e);

  if (order_top_level_by_loads(b, roots, count, 0) != Err::Ok) e = Err::OutOfMemory;
  if (e == Err::Ok) e = reserve_code(b);
  clock.end(&stats.splice_nanoseconds, &stats.splice_arena_bytes);
  VESK_TRY(e);

  e = compile_function_bodies(b);
  clock.end(&stats.pass_a_nanoseconds, &stats.pass_a_arena_bytes);
  VESK_TRY(e);

  // A failed analysis leaves the kinds it reached; only lost memory stops
  // the compile.
  e = classify_locals(b);
  stats.classify_rounds = b.classify_rounds < kReportedClassifyRounds ? b.classify_rounds : kReportedClassifyRounds;
  clock.end(&stats.classify_nanoseconds, &stats.classify_arena_bytes);
  if (e == Err::OutOfMemory) return e;

  clear_first_body_pass(b);
  e = compile_function_bodies(b);
  clock.end(&stats.pass_b_nanoseconds, &stats.pass_b_arena_bytes);
  return e;
}

}  // namespace

Err compile_for_report(ReportCompileResult& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count) {
  out = ReportCompileResult{};
  last_compile_failure() = CompileFailure{};
  // Every refusal is kept and no refused body stops the compile; a `new` of
  // a class the unit does not define is listed apart from the refusals.
  ProgramBuilder b;
  b.allocator = allocator;
  b.collect_refusals = 1;
  b.foreign_news_apart = 1;
  Err e = compile_phases(b, roots, count);
  if (e == Err::Ok) {
    CompileStats& stats = compile_stats();
    stats.code_instructions = b.code.count;
    stats.locals = 0;
    stats.local_capacity = 0;
    stats.statements = 0;
    for (const FunctionRecord& f : b.functions) {
      stats.locals += f.locals.count;
      stats.local_capacity += f.locals.capacity;
      stats.statements += f.statements.count;
    }
    e = count_natives(out, b, allocator);
  }
  release_reread_state(b);
  if (e != Err::Ok) {
    remember_first_refusal(b);
    out = ReportCompileResult{};
    out.error = e;
    return e;
  }
  out.native_sites = b.native_sites;
  out.classes = b.classes.count;
  out.functions = b.functions.count;
  out.refusals = b.refusal_records.items;
  out.refusal_count = b.refusal_records.count;
  out.foreign_news = b.foreign_news.items;
  out.foreign_new_count = b.foreign_news.count;
  out.compiled_statements = b.statements_compiled;
  out.refused_statements = b.statements_refused;
  out.failed_outside_statement = b.unusable_count;
  out.sharing_functions = b.functions_shared;
  out.registers_saved = b.registers_saved;
  out.error = Err::Ok;
  return Err::Ok;
}

}  // namespace vesk
