// `vesk census`: how much of a program compiles, what was refused and why,
// and what the load and the compile cost; the program never runs.
//
// The common path has loaded the program and timed the load. The command
// compiles it with the report compile (no link), times that, and writes on
// the report writer, in this order: the natives list once per "--natives",
// the twelve statistics lines, the report proper, and with "--all" the
// refusal listing. A compile that stops prints its failure and nothing of
// the report (status 1); an error after some lines ends the command with
// that error once the driver has flushed what the writer holds.
#include <string_view>

#include "compiler/compile_stats.h"
#include "compiler/compiler.h"
#include "compiler/unit_files.h"
#include "driver/commands.h"
#include "driver/measure_run.h"
#include "driver/unit_roots.h"
#include "front/vantra/lift_stats.h"
#include "platform/arena.h"
#include "platform/counting_allocator.h"
#include "reports/census.h"

namespace vesk {

namespace {

// The thread's unit files point into the command's memory: emptied when
// the command ends.
struct CensusUnitFiles {
  ~CensusUnitFiles() { unit_file_table() = UnitFileTable{}; }
};

// The kind of the listing: the first non-empty argument after the first
// "--all" that is not "--all" itself; `listed` tells whether "--all" came.
std::string_view listing_kind(const CommandContext& context, bool* listed) {
  *listed = false;
  for (uint32_t i = 3; i < context.count; ++i) {
    std::string_view argument = context.args[i];
    if (argument == "--all") {
      *listed = true;
    } else if (*listed && !argument.empty()) {
      return argument;
    }
  }
  return {};
}

}  // namespace

ErrorCode census_command(CommandContext& context) {
  const LoadedProgram& program = *context.program;
  Writer& out = *context.report;
  CensusUnitFiles unit_files_scope;
  const SourceNode* roots = nullptr;
  if (ErrorCode error = unit_roots(context.allocator, program, &roots); error != ErrorCode::Ok) return error;

  MeasureClock clock;
  const uint64_t start = clock.read();
  ReportCompileResult result;
  if (Err e = compile_for_report(result, context.allocator, roots, program.files.count); e != Err::Ok) {
    print_compile_failure(e);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  const uint64_t census_nanoseconds = clock.read() - start;

  // The natives list, once per "--natives", sorted in a copy of its own.
  NativeCount* natives = nullptr;
  for (uint32_t i = 3; i < context.count; ++i) {
    if (std::string_view(context.args[i]) != "--natives") continue;
    if (natives == nullptr && result.native_count != 0) {
      natives = static_cast<NativeCount*>(context.allocator.alloc(result.native_count * sizeof(NativeCount), 3));
      if (natives == nullptr) return ErrorCode::OutOfMemory;
      for (uint64_t k = 0; k < result.native_count; ++k) natives[k] = result.natives[k];
    }
    VESK_TRY(sort_native_counts(context.allocator, natives, result.native_count));
    for (uint64_t k = 0; k < result.native_count; ++k) VESK_TRY(print_native_row(out, natives[k]));
  }

  const LiftStats lift = lift_stats();
  CensusStatistics statistics;
  statistics.files_loaded = program.files.count;
  statistics.arena_bytes = context.arena != nullptr ? arena_bytes_in_use(*context.arena) : 0;
  statistics.load_nanoseconds = context.load_nanoseconds;
  statistics.census_nanoseconds = census_nanoseconds;
  statistics.compile = &compile_stats();
  statistics.lift = &lift;
  statistics.allocation = &allocation_stats();
  VESK_TRY(write_census_statistics(out, statistics));
  VESK_TRY(write_census_report(result, out, context.allocator));

  bool listed = false;
  std::string_view kind = listing_kind(context, &listed);
  if (listed) {
    const UnitFileTable& table = unit_file_table();
    VESK_TRY(write_census_listing(out, result, table.files, table.count, kind));
  }
  VESK_TRY(writer_flush(out));
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace vesk
