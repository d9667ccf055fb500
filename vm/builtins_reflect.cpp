// Builtins that read the interpreter's tables: the place prelude and
// reflection over classes, functions and globals.
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

namespace vesk {

bool run_reflect_builtin(VmState&, BuiltinCall& call, uint32_t) {
  return call.fail("Error (R3) : Calling Function without definition");
}

}  // namespace vesk
