// What the measurement commands (`time`, `call`, `bench`, `run`) share: one
// run state per command over the compiled program, made fresh for every
// call of a measured function, the function lookup, the clock, reading
// integer arguments and the result lines on standard error.
//
// The register file and the call frames are made once per command and carry
// values from one call to the next; each call gets fresh globals, none of
// them defined, no open try handler and no pending error. No host hooks are
// stored: a measured function that calls eval finds no host.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "compiler/link/run_tables.h"
#include "platform/errors.h"
#include "runtime/value.h"
#include "vm/vm_state.h"

namespace vesk {

// The run state of one measurement command.
struct MeasureRun {
  const RunTables* tables = nullptr;
  VmState vm;
  bool made = false;
};

// Publishes the program's tables for the machine and makes the run state
// (register file, frames, globals) over the command's loaded program (its
// file names name the places of error reports and tell each instruction's
// rules). Fails with OutOfMemory.
ErrorCode make_measure_run(MeasureRun& run, const RunTables& tables);

// Gives the run state's values and memory back (at the end of the command).
void end_measure_run(MeasureRun& run);

// Makes the per-call parts fresh: the globals (their old values released),
// their defined bytes, the error state and the handler depth.
void fresh_call_state(MeasureRun& run);

// Puts `value` into register `index` (a heap value gains a reference) and
// releases what the register held before.
void put_register(MeasureRun& run, uint32_t index, const Value& value);

// Runs function `function` through its call stub from register base 0; the
// result is the Value of the halt (no reference of its own).
Value call_function(MeasureRun& run, uint32_t function);

// The first function whose name equals `name` ignoring ASCII case.
std::optional<uint32_t> find_function_by_name(const RunTables& tables, std::string_view name);

// A decimal integer: an optional sign, then digits, an underscore allowed
// between two digits. Nothing when the text does not read or does not fit.
std::optional<int64_t> read_decimal_integer(std::string_view text);
// The same without a sign, as an unsigned number.
std::optional<uint64_t> read_unsigned_integer(std::string_view text);

// Monotonic nanoseconds; a reading never goes below the previous one.
struct MeasureClock {
  uint64_t last = 0;
  uint64_t read();
};

// A best time in nanoseconds as milliseconds and two digits of hundredths,
// rounded half up (5,000 ns are added, wrapping in 64 bits).
struct ShownTime {
  uint64_t milliseconds = 0;
  uint64_t hundredths = 0;
};
ShownTime shown_time(uint64_t best_nanoseconds);

// The result lines; each group is written under one take of the standard-
// error lock.
void print_time_usage();
void print_call_usage();
void print_no_such_function(std::string_view name);
void print_unusable_function(std::string_view name);
void print_refused_call();
// "CHECK <name> <value>" and "TIME  <name> <ms>.<hh>".
void print_check_and_time(std::string_view name, int64_t value, ShownTime time);
// "CHECK <name> <text>".
void print_call_result(std::string_view name, std::string_view text);
// "CHECK <name> <value>" alone.
void print_check_value(std::string_view name, int64_t value);

}  // namespace vesk
