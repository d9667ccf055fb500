// `usable` and `poison`: the whole compile, then the reports of which
// functions a run can call.
#include "compiler/compiler.h"
#include "driver/analysis_commands.h"
#include "driver/unit_roots.h"
#include "reports/usable_report.h"

namespace vesk {

namespace {

// Compiles the loaded program whole (with the usable analysis when
// `analysis`) and writes the report. A failed compile: its report, status 1.
ErrorCode compile_and_report(CommandContext& context, uint8_t analysis,
                             ErrorCode (*write_report)(Writer&, const UsableView&)) {
  const LoadedProgram& program = *context.program;
  const SourceNode* roots = nullptr;
  VESK_TRY(unit_roots(context.allocator, program, &roots));
  CompiledProgram compiled;
  compile_program(compiled, context.allocator, roots, program.files.count, analysis);
  if (compiled.error != Err::Ok) {
    print_compile_failure(compiled.error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  UsableView view;
  view.functions = compiled.functions;
  view.function_count = compiled.function_count;
  view.file_count = program.files.count;
  view.own_failures = compiled.own_failures;
  view.dispatch_poisoned = compiled.dispatch_poisoned;
  view.label_ranking = compiled.label_ranking;
  view.label_rank_count = compiled.label_rank_count;
  view.root_ranking = compiled.root_ranking;
  view.root_rank_count = compiled.root_rank_count;
  VESK_TRY(write_report(*context.report, view));
  VESK_TRY(writer_flush(*context.report));
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode usable_command(CommandContext& context) { return compile_and_report(context, 0, write_usable_report); }

ErrorCode poison_command(CommandContext& context) { return compile_and_report(context, 1, write_poison_report); }

}  // namespace vesk
