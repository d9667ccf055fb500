// The run state, lookup, clock, argument reading and result lines of the
// measurement commands.
#include "driver/measure_run.h"

#include <time.h>

#include <cstring>

#include "driver/commands.h"
#include "front/load_program.h"
#include "platform/stderr_lock.h"
#include "platform/writer.h"
#include "vm/vm.h"

namespace vesk {

ErrorCode make_measure_run(MeasureRun& run, const RunTables& tables) {
  run.tables = &tables;
  // The tables the machine reads besides its state.
  ProgramTables& published = program_tables();
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    const RunFunction& f = tables.functions[i];
    if (f.mask_id < kMaskSlots) published.mask_table[f.mask_id] = f.register_mask;
  }
  published.global_names = Slice<std::string_view>{tables.global_names, tables.global_count};
  KonstPool& pool = konst_pool();
  pool.items = tables.constants;
  pool.count = tables.constant_count;
  pool.capacity = tables.constant_count;

  VmState& vm = run.vm;
  init_vm_state(vm, runtime_allocator(), tables.global_count);
  run.made = true;
  vm.code = const_cast<Instruction*>(tables.code);
  vm.code_length = tables.code_length;
  // Lines, files and names are filled as on the run road, so that an error
  // report names its place and each instruction follows its file's rules.
  vm.line_of = Slice<uint32_t>{tables.line_of, tables.code_length};
  vm.file_of = Slice<uint16_t>{tables.file_of, tables.code_length};
  vm.fn_of = Slice<uint32_t>{tables.fn_of, tables.fn_of_length};
  vm.fn_entry = Slice<uint32_t>{tables.fn_entry, tables.function_count};
  vm.fn_frame = Slice<uint8_t>{tables.fn_frame, tables.function_count};
  vm.fn_method = Slice<uint8_t>{tables.fn_method, tables.function_count};
  vm.fn_names = Slice<std::string_view>{tables.fn_names, tables.function_count};
  vm.names = Slice<std::string_view>{tables.names, tables.name_count};
  vm.fn_local_from = Slice<uint32_t>{tables.fn_local_from, tables.function_count + 1};
  uint64_t locals = tables.fn_local_from[tables.function_count];
  vm.local_names = Slice<std::string_view>{tables.local_names, locals};
  vm.local_regs = Slice<uint8_t>{tables.local_regs, locals};
  vm.local_boxed = Slice<uint8_t>{tables.local_boxed, locals};
  const LoadedProgram& loaded = command_loaded_program();
  vm.file_names = Slice<std::string_view>{loaded.display_names.items, loaded.display_names.count};
  vm.top_fn = 0;
  return ErrorCode::Ok;
}

void end_measure_run(MeasureRun& run) {
  if (!run.made) return;
  destroy_vm_state(run.vm);
  run.made = false;
}

void fresh_call_state(MeasureRun& run) {
  VmState& vm = run.vm;
  for (uint64_t i = 0; i < vm.globals_length; ++i) {
    Value old = vm.globals[i];
    vm.globals[i] = Value{};
    release_value(&old);
  }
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
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    std::string_view candidate = tables.functions[i].name;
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
      bool between = i > 0 && i + 1 < text.size() && text[i - 1] != '_' && text[i + 1] >= '0' && text[i + 1] <= '9';
      if (!between) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<int64_t> read_decimal_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<uint64_t> magnitude = read_digits(text);
  if (!magnitude) return std::nullopt;
  if (negative) {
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
  if (reading < last) reading = last;
  last = reading;
  return reading;
}

ShownTime shown_time(uint64_t best_nanoseconds) {
  uint64_t sum = best_nanoseconds + 5000;  // wraps: no run leaves the largest number plus 5,000 ns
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
  writer_write(w, "\nTIME  ");
  writer_write(w, name);
  writer_write_byte(w, ' ');
  writer_write_u64(w, time.milliseconds);
  writer_write_byte(w, '.');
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

}  // namespace vesk
