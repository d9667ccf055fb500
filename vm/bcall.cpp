// The `bcall` instruction: runs builtin d (low 16 bits) on the c argument
// registers from b and stores its result in register a.
//
// Steps: the place prelude (a place object as the first argument of the
// file builtins is resolved to its path), the shared argument checks of ids
// below 118, the body chosen by the id's family, and the store (the result
// retained, the old Value released). A refusal leaves its message in the
// VmState and the destination register unchanged; the interpreter raises it.
#include <cstring>

#include "runtime/builtins/builtins.h"
#include "runtime/values/heap.h"
#include "vm/host.h"
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

#define VESK_WEAK __attribute__((weak))

namespace vesk {

// Stand-in for the builtins the native-library code carries (LoadLib, the
// page server, system): until it is linked they are functions without a
// definition.
VESK_WEAK bool run_native_builtin(VmState& vm, BuiltinCall&, uint32_t) {
  vm.error_message = "Error (R3) : Calling Function without definition";
  return false;
}

namespace {

constexpr const char* kMsgNeedsResidentStart =
    "Error : admitstart(), admitstate() and admitfinish() need a resident program (vesk resident)";
constexpr const char* kMsgNeedsResident =
    "Error : admitfile(), admitcode(), replacefile(), replacecode(), releasefile() and releasecode() need a "
    "resident program (vesk resident)";

// Copies a message that lives in the call record into the VmState.
void set_error(VmState& vm, std::string_view message) {
  size_t n = message.size() < kErrorTextCapacity - 1 ? message.size() : kErrorTextCapacity - 1;
  std::memmove(vm.error_text, message.data(), n);
  vm.error_text[n] = 0;
  vm.error_message = std::string_view(vm.error_text, n);
}

bool run_family(VmState& vm, BuiltinCall& call, uint32_t index) {
  switch (kBuiltinFamily[call.id]) {
    case BuiltinFamily::Text: return run_text_builtin(call);
    case BuiltinFamily::Number: return run_number_builtin(call);
    case BuiltinFamily::Type: return run_type_builtin(call);
    case BuiltinFamily::Strict: return run_strict_number_builtin(call);
    case BuiltinFamily::Map: return run_map_builtin(call);
    case BuiltinFamily::List: return run_list_builtin(call);
    case BuiltinFamily::File: return run_file_builtin(call);
    case BuiltinFamily::Place: return run_file_builtin(call);
    case BuiltinFamily::System: return run_system_builtin(call);
    case BuiltinFamily::Console: return run_console_builtin(call);
    case BuiltinFamily::Time: return run_time_builtin(call);
    case BuiltinFamily::Reflect: return run_reflect_builtin(vm, call, index);
    case BuiltinFamily::Admission:
      if (call.id == 217 || call.id == 218) {
        // Without a resident program nothing is ever pending.
        if (vm.wait_hook == nullptr) return call.give(make_integer(0));
        int64_t timeout = 0;
        if (call.id == 218) {
          if (!is_number(call.args[0])) return call.fail(kMsgBadParameterType);
          timeout = static_cast<int64_t>(numeric_float(call.args[0]));
        }
        return call.give(make_integer(vm.wait_hook(vm, timeout)));
      }
      return call.fail(call.id >= 214 ? kMsgNeedsResidentStart : kMsgNeedsResident);
    case BuiltinFamily::Eval: return call.fail("Error (R42) : Error in eval() function");
    case BuiltinFamily::Native: {
      bool ok = run_native_builtin(vm, call, index);
      if (!ok && call.error.empty()) call.error = vm.error_message;
      return ok;
    }
  }
  return call.fail("Error (R3) : Calling Function without definition");
}

}  // namespace

bool run_builtin(VmState& vm, const Instruction& ins, uint32_t index, uint32_t base, uint32_t, uint32_t) {
  uint16_t id = static_cast<uint16_t>(static_cast<uint32_t>(ins.d) & 0xFFFF);
  if (id >= kBuiltinCount) {
    vm.error_message = "Error (R3) : Calling Function without definition";
    return false;
  }
  Value* R = vm.registers + base;
  BuiltinCall call;
  call.id = id;
  call.args = R + ins.b;
  call.count = ins.c;
  call.strict = is_strict_at(vm, index);
  call.program_args = vm.program_args.data;
  call.program_arg_count = vm.program_args.length;

  if (call.count != 0 && resolve_place_argument(vm, call, index) == PlaceStep::Refused) return false;
  if (!check_builtin_arguments(call) || !run_family(vm, call, index)) {
    set_error(vm, call.error);
    return false;
  }
  // The store rule; registers may have moved if a body ran program code.
  Value* target = vm.registers + base + ins.a;
  store_value(target, call.result);
  return true;
}

}  // namespace vesk
