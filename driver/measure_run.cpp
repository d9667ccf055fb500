// The run state, lookup, clock, argument reading and result lines of the
// measurement commands.
#include "driver/measure_run.h"

#include <time.h>

#include <cstring>

#include "driver/commands.h"
#include "front/load_program.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"
#include "resident/eval.h"
#include "vm/vm.h"

namespace vesk {

// Runs single functions of a compiled program for the measurement commands and prints their
// results. One MeasureRun serves a whole command: make_measure_run comes first, then
// fresh_call_state and put_register prepare each call_function, and end_measure_run closes it.
// Registers are left alone between calls, while globals and error state start anew. The remaining
// functions read integer arguments, look up functions, take times and settle the command's exit
// status.
ErrorCode make_measure_run(MeasureRun& run, const RunTables& tables) {
  run.tables = &tables;
  VmState& vm = run.vm;
  make_program_vm(vm, tables, command_loaded_program());
  run.made = true;
  vm.top_fn = 0;
  // What eval compiled and cached belonged to an earlier program's tables.
  reset_eval_state();
  vm.eval_hook = eval_hook;
  return ErrorCode::Ok;
}

void end_measure_run(MeasureRun& run) {
  // A run that was never made, or was already ended, is left alone; clearing the flag below makes
  // a second call do nothing.
  if (!run.made) return;
  destroy_vm_state(run.vm);
  run.made = false;
}

void fresh_call_state(MeasureRun& run) {
  VmState& vm = run.vm;
  for (uint64_t i = 0; i < vm.globals_length; ++i) {
    Value old = vm.globals[i];
    // The slot is emptied before the old value is released, so it never refers to a value whose
    // reference was already given back. The last error below follows the same order.
    vm.globals[i] = Value{};
    release_value(&old);
  }
  // Without this, a global defined by the previous call would still count as defined in the next
  // one.
  std::memset(vm.global_defined, 0, vm.global_defined_length);
  Value last = vm.last_error;
  vm.last_error = Value{};
  release_value(&last);
  vm.error_message = {};
  vm.error_pending = 0;
  vm.handler_base = 0;
  vm.eval_depth = 0;
}

void put_register(MeasureRun& run, uint32_t index, const Value& value) {
  store_value(&run.vm.registers[index], value, true);
}

Value call_function(MeasureRun& run, uint32_t function) {
  Value out;
  run_vm(out, run.vm, run.tables->functions[function].call_stub, 0, 0, 0);
  return out;
}

std::optional<uint32_t> find_function_by_name(const RunTables& tables, std::string_view name) {
  // Only the letters A to Z are folded; all other bytes must match exactly.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    std::string_view candidate = tables.functions[i].name;
    // Equal lengths also keep the index into the candidate within its bounds in the loop below.
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = fold(candidate[k]) == fold(name[k]);
    if (same) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

namespace {

// Digits with single underscores between two digits, as a magnitude.
std::optional<uint64_t> read_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // The text 1_000 reads as 1000, while _1, 1_ and 1__0 are refused.
      bool between = i > 0 && i + 1 < text.size() && text[i - 1] != '_' && text[i + 1] >= '0' && text[i + 1] <= '9';
      if (!between) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, which could wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the largest 64-bit number and passes, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<int64_t> read_decimal_integer(std::string_view text) {
  bool negative = false;
  // Only one sign is taken off. A lone sign leaves an empty text and a second sign leaves a
  // non-digit, and read_digits refuses both.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<uint64_t> magnitude = read_digits(text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // only after a minus. Negating it as an unsigned number avoids signed overflow.
    if (*magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - *magnitude);
  }
  if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> read_unsigned_integer(std::string_view text) { return read_digits(text); }

uint64_t MeasureClock::read() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t reading = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  // Holding the reading at the previous one keeps an unsigned difference between two successive
  // readings from wrapping.
  if (reading < last) reading = last;
  last = reading;
  return reading;
}

ShownTime shown_time(uint64_t best_nanoseconds) {
  uint64_t sum = best_nanoseconds + 5000;  // wraps: no run leaves the largest number plus 5,000 ns
  // Rounding comes before the split, so it carries into the milliseconds: 1,995,000 ns become
  // 2,000,000 and show as 2.00, while 1,234,567 ns become 1,239,567 and show as 1.23.
  return ShownTime{sum / 1000000, (sum / 10000) % 100};
}

void print_time_usage() { write_stderr_line("usage: vesk time <file.vesk> <Func> <int arg> [reps]"); }

void print_call_usage() { write_stderr_line("usage: vesk call <file.vesk> <Func> [int args...]"); }

void print_no_such_function(std::string_view name) {
  StderrLock lock;
  writer_write(lock.writer(), "no such function: ");
  writer_write(lock.writer(), name);
  writer_write_byte(lock.writer(), '\n');
}

void print_unusable_function(std::string_view name) {
  StderrLock lock;
  writer_write(lock.writer(), name);
  writer_write(lock.writer(), " is UNUSABLE: part of its body did not compile\n");
}

void print_refused_call() { write_stderr_line("    running it would give a wrong answer, so it is refused"); }

void print_check_and_time(std::string_view name, int64_t value, ShownTime time) {
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "CHECK ");
  writer_write(w, name);
  writer_write_byte(w, ' ');
  writer_write_i64(w, value);
  // The second space after TIME lines the name up with the one after CHECK.
  writer_write(w, "\nTIME  ");
  writer_write(w, name);
  writer_write_byte(w, ' ');
  writer_write_u64(w, time.milliseconds);
  writer_write_byte(w, '.');
  // Hundredths run from 0 to 99 and always take two digits, so 5 is written as 05.
  writer_write_byte(w, static_cast<char>('0' + time.hundredths / 10));
  writer_write_byte(w, static_cast<char>('0' + time.hundredths % 10));
  writer_write_byte(w, '\n');
}

void print_call_result(std::string_view name, std::string_view text) {
  StderrLock lock;
  writer_write(lock.writer(), "CHECK ");
  writer_write(lock.writer(), name);
  writer_write_byte(lock.writer(), ' ');
  writer_write(lock.writer(), text);
  writer_write_byte(lock.writer(), '\n');
}

void print_check_value(std::string_view name, int64_t value) {
  StderrLock lock;
  writer_write(lock.writer(), "CHECK ");
  writer_write(lock.writer(), name);
  writer_write_byte(lock.writer(), ' ');
  writer_write_i64(lock.writer(), value);
  writer_write_byte(lock.writer(), '\n');
}

// On false the failure is already printed, the buffered output flushed and the exit status set to
// 1, so the caller has only to return.
bool compile_or_refuse(CommandContext& context, RunTables& tables) {
  ErrorCode error = compile_command_program(context, tables);
  if (error == ErrorCode::Ok) return true;
  print_compile_failure(error);
  flush_stdout();
  context.exit_status = 1;
  return false;
}

ErrorCode finish_measure_command(CommandContext& context, ErrorCode error) {
  // Flushed even when the command failed, so that earlier output still appears. The command's own
  // error goes before a flush error, and the status becomes 0 only when there is neither.
  ErrorCode flushed = flush_stdout();
  if (error != ErrorCode::Ok) return error;
  if (flushed != ErrorCode::Ok) return flushed;
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace vesk
