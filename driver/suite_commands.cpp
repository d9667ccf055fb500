// `bench <file>` and `run <file>`: a fixed suite of functions that the
// program defines, looked up by name with ASCII case ignored:
//
//   label      function      argument                      timed by bench
//   sieve      Sieve         300000                        3 runs
//   matmul     MatMul        80                            3 runs
//   fib        Fib           25                            3 runs
//   -          BuildData     8000                          no
//   mergesort  MergeSort     the BuildData result          3 runs
//   -          Sum32         the sorted data               no: its value is mergesort's
//   binsearch  BinSearchAll  the sorted data, then 6000    3 runs
//
// `bench` prints a CHECK and a TIME line per label and stops silently at the
// first missing function; `run` calls each once, prints the CHECK lines, a
// MISSING line per absent function, and "SUITE OK" when none was missing.
// Every line goes to standard error; the program's output is flushed at the
// end.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>

#include "compiler/link/run_tables.h"
#include "driver/commands.h"
#include "driver/measure_run.h"
#include "front/load_program.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"

namespace vesk {

namespace {

struct IntegerRow {
  std::string_view label;
  std::string_view function;
  int64_t argument;
};

constexpr IntegerRow kIntegerRows[] = {
    {"sieve", "Sieve", 300000},
    {"matmul", "MatMul", 80},
    {"fib", "Fib", 25},
};

constexpr int kTimedRuns = 3;

// One suite call: fresh call state, the arguments in registers 0, 1, ...,
// the function's result (a reference of its own, for the caller to
// release), or nothing when the program has no such function.
std::optional<Value> call_named_function(MeasureRun& run, std::string_view name, const Value* arguments,
                                         uint32_t count) {
  std::optional<uint32_t> function = find_function_by_name(*run.tables, name);
  if (!function) return std::nullopt;
  fresh_call_state(run);
  for (uint32_t i = 0; i < count; ++i) put_register(run, i, arguments[i]);
  Value result = call_function(run, *function);
  retain_value(result);
  return result;
}

void print_missing(std::string_view name) {
  StderrLock lock;
  writer_write(lock.writer(), "MISSING ");
  writer_write(lock.writer(), name);
  writer_write_byte(lock.writer(), '\n');
}

std::optional<Value> run_suite_function(MeasureRun& run, std::string_view name, const Value* arguments,
                                        uint32_t count) {
  std::optional<Value> result = call_named_function(run, name, arguments, count);
  if (!result) print_missing(name);
  return result;
}

int64_t payload_of(const Value& value) { return static_cast<int64_t>(value.payload); }

// Results the suite keeps, released when the suite ends.
struct KeptValues {
  Value items[4];
  uint32_t count = 0;
  void keep(const Value& value) { items[count++] = value; }
  ~KeptValues() {
    for (uint32_t i = 0; i < count; ++i) release_value(&items[i]);
  }
};

// Three timed calls; the last result (kept) and the best time.
struct TimedResult {
  Value last;
  uint64_t best = UINT64_MAX;
};

std::optional<TimedResult> timed_calls(MeasureRun& run, MeasureClock& clock, std::string_view name,
                                       const Value* arguments, uint32_t count) {
  TimedResult timed;
  for (int i = 0; i < kTimedRuns; ++i) {
    uint64_t start = clock.read();
    std::optional<Value> result = call_named_function(run, name, arguments, count);
    uint64_t end = clock.read();
    if (!result) {
      if (i > 0) release_value(&timed.last);
      return std::nullopt;
    }
    if (i > 0) release_value(&timed.last);
    timed.last = *result;
    if (end - start < timed.best) timed.best = end - start;
  }
  return timed;
}

ErrorCode bench_suite(MeasureRun& run, MeasureClock& clock) {
  for (const IntegerRow& row : kIntegerRows) {
    Value argument = make_integer(row.argument);
    std::optional<TimedResult> timed = timed_calls(run, clock, row.function, &argument, 1);
    if (!timed) return ErrorCode::Ok;
    print_check_and_time(row.label, payload_of(timed->last), shown_time(timed->best));
    release_value(&timed->last);
  }
  KeptValues kept;
  Value size = make_integer(8000);
  std::optional<Value> data = call_named_function(run, "BuildData", &size, 1);
  if (!data) return ErrorCode::Ok;
  kept.keep(*data);
  std::optional<TimedResult> sorted = timed_calls(run, clock, "MergeSort", &*data, 1);
  if (!sorted) return ErrorCode::Ok;
  kept.keep(sorted->last);
  std::optional<Value> sum = call_named_function(run, "Sum32", &sorted->last, 1);
  if (!sum) return ErrorCode::Ok;
  kept.keep(*sum);
  print_check_and_time("mergesort", payload_of(*sum), shown_time(sorted->best));
  Value search[2] = {sorted->last, make_integer(6000)};
  std::optional<TimedResult> found = timed_calls(run, clock, "BinSearchAll", search, 2);
  if (!found) return ErrorCode::Ok;
  kept.keep(found->last);
  print_check_and_time("binsearch", payload_of(found->last), shown_time(found->best));
  write_stderr_line("SUITE OK");
  return ErrorCode::Ok;
}

ErrorCode run_check_suite(MeasureRun& run) {
  bool missing = false;
  for (const IntegerRow& row : kIntegerRows) {
    Value argument = make_integer(row.argument);
    std::optional<Value> result = run_suite_function(run, row.function, &argument, 1);
    if (!result) {
      missing = true;
      continue;
    }
    print_check_value(row.label, payload_of(*result));
    release_value(&*result);
  }
  KeptValues kept;
  Value size = make_integer(8000);
  std::optional<Value> data = run_suite_function(run, "BuildData", &size, 1);
  if (!data) return ErrorCode::Ok;
  kept.keep(*data);
  std::optional<Value> sorted = run_suite_function(run, "MergeSort", &*data, 1);
  if (!sorted) return ErrorCode::Ok;
  kept.keep(*sorted);
  if (std::optional<Value> sum = run_suite_function(run, "Sum32", &*sorted, 1)) {
    kept.keep(*sum);
    print_check_value("mergesort", payload_of(*sum));
  } else {
    missing = true;
  }
  Value search[2] = {*sorted, make_integer(6000)};
  if (std::optional<Value> found = run_suite_function(run, "BinSearchAll", search, 2)) {
    kept.keep(*found);
    print_check_value("binsearch", payload_of(*found));
  } else {
    missing = true;
  }
  // A suite with a missing function has not been checked whole.
  if (!missing) write_stderr_line("SUITE OK");
  return ErrorCode::Ok;
}


bool main_file_has_parse_errors() {
  LoadedProgram& loaded = command_loaded_program();
  if (loaded.trees.count == 0 || loaded.trees[0].tree == nullptr) return true;
  return ts_node_has_error(ts_tree_root_node(loaded.trees[0].tree));
}

}  // namespace

ErrorCode bench_road(CommandContext& context) {
  MeasureClock clock;
  clock.read();
  RunTables tables;
  if (!compile_or_refuse(context, tables)) return ErrorCode::Ok;
  MeasureRun run;
  if (ErrorCode error = make_measure_run(run, tables); error != ErrorCode::Ok) return error;
  ErrorCode error = bench_suite(run, clock);
  end_measure_run(run);
  return finish_measure_command(context, error);
}

ErrorCode run_command(CommandContext& context) {
  if (main_file_has_parse_errors()) {
    StderrLock lock;
    writer_write(lock.writer(), "parse errors in ");
    writer_write(lock.writer(), context.file);
    writer_write_byte(lock.writer(), '\n');
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  RunTables tables;
  if (!compile_or_refuse(context, tables)) return ErrorCode::Ok;
  {
    StderrLock lock;
    writer_write(lock.writer(), "compiled ");
    writer_write_u64(lock.writer(), tables.function_count);
    writer_write(lock.writer(), " functions, ");
    writer_write_u64(lock.writer(), tables.code_length);
    writer_write(lock.writer(), " instructions\n\n");
  }
  MeasureRun run;
  if (ErrorCode error = make_measure_run(run, tables); error != ErrorCode::Ok) return error;
  ErrorCode error = run_check_suite(run);
  end_measure_run(run);
  return finish_measure_command(context, error);
}

}  // namespace vesk
