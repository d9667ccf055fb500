/*
 * Turns literal arguments into Values, runs one builtin on them and renders the outcome as a
 * string, so that tests compare plain texts. Text and list arguments carry a reference of their
 * own, which call_builtin gives up at its end, so a test that needs such an argument afterwards
 * must retain it first. Refusals by the argument check and by the builtin's body come out in the
 * same "e:" form.
 */
#include "tests/builtins/builtin_harness.h"

#include <cstdio>

#include "runtime/values/heap.h"

namespace vesk::testing {

Arg arg_int(int64_t i) { return Arg{make_integer(i)}; }
Arg arg_float(double x) { return Arg{make_float(x)}; }
Arg arg_bool(bool b) { return Arg{make_boolean(b)}; }
Arg arg_decimal(int64_t digits, uint32_t scale) { return Arg{make_decimal(digits, scale)}; }
Arg arg_none() { return Arg{}; }
Arg arg_text(std::string_view s) {
  // A new text starts at count 0, so the Arg takes the first reference itself.
  Value v = make_text(new_text(s));
  retain_value(v);
  return Arg{v};
}
Arg arg_list(std::initializer_list<Arg> items) {
  ListHeader* list = new_list_object(0);
  for (const Arg& a : items) {
    (void)list_append(list, a.v, false);  // the list takes the item's reference
  }
  Value v = make_list(list);
  retain_value(v);
  return Arg{v};
}

std::string show(const Value& v) {
  char buffer[64];
  switch (v.tag) {
    case ValueTag::None: return "none";
    case ValueTag::Integer: return "i:" + std::to_string(as_integer(v));
    // 17 significant digits tell any two doubles apart, so even a last-bit difference shows in a
    // comparison.
    case ValueTag::Float: std::snprintf(buffer, sizeof buffer, "f:%.17g", as_float(v)); return buffer;
    case ValueTag::Text: return "t:" + std::string(text_view(as_text(v)));
    case ValueTag::Boolean: return v.payload ? "b:1" : "b:0";
    case ValueTag::Decimal:
      std::snprintf(buffer, sizeof buffer, "d:%lld/%u", static_cast<long long>(as_integer(v)), v.scale);
      return buffer;
    case ValueTag::List: {
      std::string out = "l[";
      ListHeader* l = as_list(v);
      for (uint32_t i = 0; i < l->count; ++i) out += (i ? "," : "") + show(l->items[i]);
      return out + "]";
    }
    case ValueTag::Pointer: return "p:" + std::to_string(v.payload);
    default: return "?";
  }
}

std::string call_builtin(uint16_t id, std::initializer_list<Arg> args, bool strict) {
  std::vector<Value> values;
  for (const Arg& a : args) values.push_back(a.v);
  BuiltinCall call;
  call.id = id;
  call.args = values.data();
  call.count = static_cast<uint32_t>(values.size());
  call.strict = strict;
  std::string out;
  // A refusal here skips the body but still reaches the release loop at the end.
  if (!check_builtin_arguments(call)) {
    out = "e:" + std::string(call.error);
  } else {
    bool ok;
    switch (kBuiltinFamily[id]) {
      case BuiltinFamily::Text: ok = run_text_builtin(call); break;
      case BuiltinFamily::Number: ok = run_number_builtin(call); break;
      case BuiltinFamily::Type: ok = run_type_builtin(call); break;
      case BuiltinFamily::Strict: ok = run_strict_number_builtin(call); break;
      case BuiltinFamily::Map: ok = run_map_builtin(call); break;
      case BuiltinFamily::List: ok = run_list_builtin(call); break;
      case BuiltinFamily::File:
      case BuiltinFamily::Place: ok = run_file_builtin(call); break;
      case BuiltinFamily::System: ok = run_system_builtin(call); break;
      case BuiltinFamily::Console: ok = run_console_builtin(call); break;
      case BuiltinFamily::Time: ok = run_time_builtin(call); break;
      default: ok = call.fail("not a runtime family"); break;
    }
    if (ok) {
      Value held;
      // The result can be a new object with count 0 or one of the arguments; storing it takes a
      // reference that holds it while it is shown.
      store_value(&held, call.result);
      out = show(held);
      release_value(&held);
    } else {
      out = "e:" + std::string(call.error);
    }
  }
  // This comes after the result is shown, because the result may be one of these arguments or
  // share items with them.
  for (Value& v : values) release_value(&v);
  return out;
}

}  // namespace vesk::testing
