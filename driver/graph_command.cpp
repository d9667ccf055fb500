// `graph`: the call-graph listing of a program and its summary.
#include "compiler/compiler.h"
#include "driver/analysis_commands.h"
#include "driver/unit_roots.h"
#include "platform/stderr_lock.h"
#include "reports/call_graph.h"

#include <initializer_list>

namespace vesk {

namespace {

// One summary line on standard error, its pieces texts or numbers; a write
// that fails drops the rest of the line.
struct SummaryPiece {
  std::string_view text;
  uint64_t number = 0;
  bool is_number = false;
  // Both constructors are implicit so that one braced list can mix string literals and counters.
  // The text is a view, not a copy, so it must outlive the call.
  SummaryPiece(const char* t) : text(t) {}  // NOLINT(google-explicit-constructor)
  SummaryPiece(uint64_t n) : number(n), is_number(true) {}  // NOLINT(google-explicit-constructor)
};

void write_summary_line(std::initializer_list<SummaryPiece> pieces) {
  // The lock lives until the function returns, the early return included, so all pieces of a line
  // go out under one hold.
  StderrLock lock;
  for (const SummaryPiece& piece : pieces) {
    ErrorCode e = piece.is_number ? writer_write_u64(lock.writer(), piece.number) : writer_write(lock.writer(), piece.text);
    if (e != ErrorCode::Ok) return;
  }
  writer_write_byte(lock.writer(), '\n');
}

}  // namespace

// Turns the loaded files into roots, compiles them for the graph, then writes the listing to
// `context.report` and the totals to standard error.
ErrorCode graph_command(CommandContext& context) {
  const LoadedProgram& program = *context.program;
  const SourceNode* roots = nullptr;
  VESK_TRY(unit_roots(context.allocator, program, &roots));
  GraphCompile compiled;
  // A compile failure is printed here, so the command itself returns Ok and only the exit status
  // of 1 tells of it.
  if (Err e = compile_for_graph(compiled, context.allocator, roots, program.files.count); e != Err::Ok) {
    print_compile_failure(e);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  // Filled by position: each pointer is followed by its count, in the order `GraphTables` expects.
  GraphTables tables{compiled.functions, compiled.function_count, compiled.classes,  compiled.class_count,
                     compiled.call_edges, compiled.call_edge_count, compiled.names, compiled.name_count};
  GraphCounts c;
  VESK_TRY(write_call_graph(c, context.allocator, tables, roots, program.files.count, program.paths.items,
                            program.paths.count, *context.report));
  // Flushed ahead of the summary, so the listing has left the buffer before the totals appear.
  VESK_TRY(writer_flush(*context.report));
  if (c.late_calls != 0) {
    write_summary_line({"graph: ", c.late_calls,
                        " call(s) by a name built or a text run (Eval) when the program runs, in ",
                        c.late_call_functions, " function(s)"});
  }
  write_summary_line({"graph: ", c.files, " file(s), ", c.classes, " class(es), ", c.methods, " method(s), ",
                      c.functions, " function(s); ", c.static_edges, " static and ", c.dynamic_edges,
                      " dynamic call edge(s); ", c.unfinished, " function(s) the compiler could not finish"});
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace vesk
