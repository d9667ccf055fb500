// The checks that the bcall instruction runs before the bodies of builtin
// ids below 118, and the float value of a numeric argument.
#include <cmath>

#include "runtime/builtins/builtins.h"
#include "runtime/numbers/numbers.h"

namespace vesk {

// Screens the arguments of a builtin call before its body runs. check_builtin_arguments sorts the
// id into a group, tests the count before it reads an argument, then the tags, and last the
// numeric ranges through numeric_float. Ids in no group pass unchecked.
double numeric_float(const Value& v) { return number_as_double(v); }

namespace {

bool is_text(const Value& v) { return v.tag == ValueTag::Text; }

bool first_is_text(uint16_t id) {
  switch (id) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 68: case 69: case 70: case 71:
    case 72: case 73: case 74: case 75: case 92: case 99: case 115: case 117:
      return true;
    default:
      return false;
  }
}

bool is_math_one(uint16_t id) { return (id >= 65 && id <= 67) || (id >= 78 && id <= 83) || (id >= 85 && id <= 90); }

}  // namespace

bool check_builtin_arguments(BuiltinCall& call) {
  uint16_t id = call.id;
  if (id >= 118) return true;
  const Value* a = call.args;
  if (first_is_text(id)) {
    if (call.count < 1 || !is_text(a[0])) return call.fail(kMsgBadParameterType);
    // left, right and copystr also need a number second.
    if ((id == 4 || id == 5 || id == 6) && (call.count < 2 || !is_number(a[1]))) {
      return call.fail(kMsgBadParameterType);
    }
    return true;
  }
  // These are char, fabs and web_serve.
  if (id == 0 || id == 7 || id == 114) {
    if (call.count < 1 || !is_number(a[0])) return call.fail(kMsgBadParameterType);
    return true;
  }
  if (id == 8 || id == 9 || id == 84 || id == 91) {
    if (call.count < 2 || !is_number(a[0]) || !is_number(a[1])) return call.fail(kMsgBadParameterType);
    if (id == 91) {
      double x = numeric_float(a[0]);
      double y = numeric_float(a[1]);
      // pow: -8 to the 0.5 fails because trunc(0.5) is 0, and 0 to the -1 fails too; -8 to the 2
      // passes.
      if ((x < 0 && std::trunc(y) != y) || (x == 0 && y < 0)) return call.fail(kMsgValueError);
    }
    return true;
  }
  if (is_math_one(id)) {
    if (call.count < 1 || !is_number(a[0])) return call.fail(kMsgBadParameterType);
    double x = numeric_float(a[0]);
    // asin and acos accept -1 to 1, both ends included.
    if ((id == 81 || id == 82) && std::fabs(x) > 1) return call.fail(kMsgValueError);
    // log and log10 refuse 0 as well, while sqrt below accepts it.
    if ((id == 88 || id == 89) && x <= 0) return call.fail(kMsgValueError);
    if (id == 67 && x < 0) return call.fail(kMsgValueError);
    return true;
  }
  if (id == 10) {
    if (call.count < 1) return call.fail(kMsgBadParameterType);
    const Value& v = a[0];
    // number takes a boolean only in a call that is not strict.
    bool ok = is_number(v) || is_text(v) || (v.tag == ValueTag::Boolean && !call.strict);
    if (!ok) return call.fail(kMsgBadParameterType);
  }
  return true;
}

}  // namespace vesk
