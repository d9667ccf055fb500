// Calls builtins directly, the way the bcall instruction does (shared
// checks, then the body), and shows results as short texts for tables of
// cases: "i:4", "f:2.5", "t:abc", "e:Bad parameter type!".
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/builtins/builtins.h"

namespace vesk::testing {

// An argument: made with arg_int, arg_float, arg_text, ...; owns a reference.
struct Arg {
  Value v;
};
Arg arg_int(int64_t i);
Arg arg_float(double x);
Arg arg_text(std::string_view s);
Arg arg_bool(bool b);
Arg arg_decimal(int64_t digits, uint32_t scale);
Arg arg_none();
Arg arg_list(std::initializer_list<Arg> items);

// Runs builtin `id` on the arguments; the result shown as above (texts in
// full, lists as "l[...]" of their items' forms).
std::string call_builtin(uint16_t id, std::initializer_list<Arg> args, bool strict = false);

// The text form of a Value.
std::string show(const Value& v);

}  // namespace vesk::testing
