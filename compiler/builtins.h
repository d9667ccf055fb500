// The builtins that calls by name reach, and the builtin ids that the
// compiler emits for fixed constructs.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// Builtin ids emitted for constructs rather than found by name.
enum : int32_t {
  kBuiltinSysargv = 11,
  kBuiltinIslist = 15,
  kBuiltinIsobject = 51,
  kBuiltinBye = 101,
  kBuiltinGiveline = 118,
  kBuiltinCatchlast = 194,
};

// The builtin that reads a standard stream by its name ("stdin", "stdout",
// "stderr"; in a strict file only in that spelling), or -1.
int32_t std_stream_builtin(std::string_view name, bool strict);

// The result of looking a call up in the builtin table.
struct BuiltinMatch {
  int32_t id = -1;         // the row's builtin id, -1 when no row fits
  bool name_known = false; // some row has the name (with another arity)
};

// Looks up name/arity; rows of the strict dialect's own builtins (ids
// 18..40) count only for calls in strict files. Names compare with ASCII
// case ignored; the first matching row wins.
BuiltinMatch find_builtin(std::string_view name, uint32_t arity, bool strict);

// Whether a call may reach the name without the program defining it,
// because Ziri, the system or a registered native supplies it. The name
// comes folded to ASCII lower case. Asked in order: makedir, systemcmd and
// systemrun; the function names of Ziri's standard library; the builtin
// table's rows (exact bytes); the canonical spellings of the underscored
// builtins (case ignored); the natives registry (the first native of the
// name answers, by whether it has a function). Allocates nothing.
bool is_builtin_name(std::string_view name);

}  // namespace vesk
