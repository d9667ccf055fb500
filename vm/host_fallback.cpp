// Weak stand-ins for the host functions of vm/host.h. The driver and the
// builtins define the real ones; these keep the VM usable on its own and
// in unit tests (which may override them too).
#include "vm/host.h"
#include "vm/vm_state.h"

#define VESK_WEAK __attribute__((weak))

namespace vesk {

VESK_WEAK bool run_builtin(VmState& vm, const Instruction&, uint32_t, uint32_t, uint32_t, uint32_t) {
  vm.error_message = "Error (R3) : Calling Function without definition";
  return false;
}

VESK_WEAK bool run_native_call(VmState& vm, const Instruction&, uint32_t, uint32_t, uint32_t, uint32_t) {
  vm.error_message = "Error (R3) : Calling Function without definition";
  return false;
}

VESK_WEAK bool native_exists(VmState&, uint32_t) { return false; }

VESK_WEAK const char* builtin_id_name(uint32_t) { return nullptr; }

}  // namespace vesk
