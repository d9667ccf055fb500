// The builtin functions that need no interpreter state: texts, numbers and
// math, type predicates, the strict dialect's numbers, maps, lists, files,
// folders and the system, the console and time.
//
// The `bcall` instruction (vm/bcall.cpp) decodes its operands, runs the
// shared argument checks (`check_builtin_arguments`), then hands a
// `BuiltinCall` to the family's body. A body reads its arguments in place,
// never takes references of its own, and either fills `result` (a new text
// or list made with count 0, or one of its arguments as it is; the caller
// raises the count when it stores it) or returns false with `error` set to
// the message to raise. A refused call changes nothing the program can see,
// with one exception: a random draw happens before the check that refuses it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/builtins/builtin_ids.h"
#include "runtime/builtins/builtin_table.h"
#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// Shared messages.
inline constexpr const char* kMsgBadParameterValue = "Bad parameter value!";
inline constexpr const char* kMsgBadRange = "Bad parameters value, error in range!";
inline constexpr const char* kMsgBadLength = "Bad parameters value, error in length!";
inline constexpr const char* kMsgValueError = "Error (R51) : Value Error";

// Room for a message a body builds (names cut to 128 bytes fit).
inline constexpr uint32_t kBuiltinMessageCapacity = 256;

// One call of a builtin.
struct BuiltinCall {
  uint16_t id = 0;
  const Value* args = nullptr;  // `count` argument Values, read in place
  uint32_t count = 0;
  bool strict = false;          // the bcall lies in a strict (".vesk") file
  Value result;                 // set by a body that succeeds
  std::string_view error;       // set by a body that fails
  // Storage for a message a body builds; `error` may point into it.
  char message[kBuiltinMessageCapacity] = {};
  // Program arguments for sysargv (the driver's program_args).
  const std::string_view* program_args = nullptr;
  uint64_t program_arg_count = 0;

  bool fail(std::string_view message_text) {
    error = message_text;
    return false;
  }
  bool give(const Value& v) {
    result = v;
    return true;
  }
};

// The float value of a numeric argument (integer, float or decimal).
double numeric_float(const Value& v);

// The shared checks that run before the bodies of ids below 118. False with
// `call.error` set when a check refuses.
bool check_builtin_arguments(BuiltinCall& call);

// Family bodies; each returns true on success (result set) or false (error set).
bool run_text_builtin(BuiltinCall& call);
bool run_number_builtin(BuiltinCall& call);
bool run_type_builtin(BuiltinCall& call);
bool run_strict_number_builtin(BuiltinCall& call);
bool run_map_builtin(BuiltinCall& call);
bool run_list_builtin(BuiltinCall& call);
bool run_file_builtin(BuiltinCall& call);
bool run_system_builtin(BuiltinCall& call);
bool run_console_builtin(BuiltinCall& call);
bool run_time_builtin(BuiltinCall& call);

// Whether giveline has met the end of standard input (feof(stdin) answers 1).
bool console_input_has_ended();

// The builtin random generator (0..32767), seeded by srandom and at start-up.
void seed_builtin_random(uint32_t seed);
int32_t next_builtin_random();

}  // namespace vesk
