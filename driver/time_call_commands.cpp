// `time <file> <Func> <int arg> [reps]`: calls one function with one integer
// argument several times and prints its result and the best time.
// `call <file> <Func> [int args...]`: runs the top level once, then calls one
// function with integer arguments and prints its result.
// Both compile the program whole (no image, no kept prefix), print their
// lines on standard error and flush the program's output before they end.
#include <cstdint>
#include <cstdio>

#include "compiler/link/run_tables.h"
#include "driver/commands.h"
#include "driver/measure_run.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"
#include "vm/limits.h"

namespace vesk {

namespace {

// Looks `name` up; prints why when it cannot be called.
std::optional<uint32_t> callable_function(const RunTables& tables, std::string_view name, bool from_call) {
  std::optional<uint32_t> function = find_function_by_name(tables, name);
  if (!function) {
    print_no_such_function(name);
    return std::nullopt;
  }
  if (tables.functions[*function].unusable) {
    print_unusable_function(name);
    if (from_call) print_refused_call();
    return std::nullopt;
  }
  return function;
}

ErrorCode time_command(const RunTables& tables, std::string_view name, int64_t argument, uint64_t repetitions) {
  std::optional<uint32_t> function = callable_function(tables, name, false);
  if (!function) return ErrorCode::Ok;
  MeasureRun run;
  MeasureClock clock;
  clock.read();
  if (ErrorCode error = make_measure_run(run, tables); error != ErrorCode::Ok) return error;
  uint64_t best = UINT64_MAX;
  int64_t value = 0;
  for (uint64_t i = 0; i < repetitions; ++i) {
    fresh_call_state(run);
    put_register(run, 0, make_integer(argument));
    uint64_t start = clock.read();
    Value result = call_function(run, *function);
    uint64_t end = clock.read();
    value = static_cast<int64_t>(result.payload);
    if (end - start < best) best = end - start;
  }
  // With no repetition the sum is 4,999 ns: 0.00 ms.
  print_check_and_time(name, value, shown_time(best));
  end_measure_run(run);
  return ErrorCode::Ok;
}

void print_result(std::string_view name, const Value& result) {
  switch (result.tag) {
    case ValueTag::Integer:
      print_check_value(name, static_cast<int64_t>(result.payload));
      return;
    case ValueTag::Float: {
      char buffer[40];
      print_call_result(name, format_number_text(result, buffer, sizeof buffer));
      return;
    }
    case ValueTag::Text:
      print_call_result(name, text_view(as_text(result)));
      return;
    case ValueTag::List: {
      char buffer[40];
      int length = snprintf(buffer, sizeof buffer, "<list of %u>", as_list(result)->count);
      print_call_result(name, std::string_view(buffer, static_cast<size_t>(length)));
      return;
    }
    default:
      print_call_result(name, "<nil>");
      return;
  }
}

ErrorCode call_command(const RunTables& tables, std::string_view name, const char* const* texts, uint32_t count) {
  std::optional<uint32_t> function = callable_function(tables, name, true);
  if (!function) return ErrorCode::Ok;
  MeasureRun run;
  if (ErrorCode error = make_measure_run(run, tables); error != ErrorCode::Ok) return error;
  fresh_call_state(run);
  // The top level first; the globals it sets stay for the call.
  if (std::optional<uint32_t> top = find_function_by_name(tables, "@@main")) {
    if (!tables.functions[*top].unusable) call_function(run, *top);
  }
  for (uint32_t j = 0; j < count; ++j) {
    std::optional<int64_t> argument = read_decimal_integer(texts[j]);
    if (!argument) {
      {
        StderrLock lock;
        writer_write(lock.writer(), "argument ");
        writer_write_u64(lock.writer(), j);
        writer_write(lock.writer(), " is not an integer: ");
        writer_write(lock.writer(), texts[j]);
        writer_write_byte(lock.writer(), '\n');
      }
      end_measure_run(run);
      return ErrorCode::Ok;
    }
    // A function reads at most one window of registers: arguments past it
    // are read (a bad one still stops the call) but not stored.
    if (j < kActivationRegisters) put_register(run, j, make_integer(*argument));
  }
  Value result = call_function(run, *function);
  print_result(name, result);
  end_measure_run(run);
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode time_road(CommandContext& context) {
  context.exit_status = 0;
  if (context.count < 5) {
    print_time_usage();
    return ErrorCode::Ok;
  }
  RunTables tables;
  if (!compile_or_refuse(context, tables)) return ErrorCode::Ok;
  int64_t argument = read_decimal_integer(context.args[4]).value_or(0);
  uint64_t repetitions = 3;
  if (context.count > 5) repetitions = read_unsigned_integer(context.args[5]).value_or(3);
  return finish_measure_command(context, time_command(tables, context.args[3], argument, repetitions));
}

ErrorCode call_road(CommandContext& context) {
  context.exit_status = 0;
  if (context.count == 3) {
    print_call_usage();
    return ErrorCode::Ok;
  }
  RunTables tables;
  if (!compile_or_refuse(context, tables)) return ErrorCode::Ok;
  return finish_measure_command(context, call_command(tables, context.args[3], context.args + 4, context.count - 4));
}

}  // namespace vesk
