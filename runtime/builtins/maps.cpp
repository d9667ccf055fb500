// The map builtins of the strict dialect (map literal, Keys, Values,
// HasKey) through the maps of runtime/values.
#include "runtime/builtins/builtins.h"
#include "runtime/values/maps.h"

namespace vesk {

bool run_map_builtin(BuiltinCall& call) {
  Value out;
  RuntimeError error = run_map_builtin(call.id, call.args, out);
  if (error) {
    std::string_view m = error.message();
    size_t n = m.size() < sizeof call.message - 1 ? m.size() : sizeof call.message - 1;
    m.copy(call.message, n);
    return call.fail(std::string_view(call.message, n));
  }
  return call.give(out);
}

}  // namespace vesk
