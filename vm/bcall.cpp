// The `bcall` instruction: runs builtin d (low 16 bits) on the c argument
// registers from b and stores its result in register a.
//
// Steps: the place prelude (a place object as the first argument of the
// file builtins is resolved to its path), the shared argument checks of ids
// below 118, the body chosen by the id's family, and the store (the result
// retained, the old Value released). A refusal leaves its message in the
// VmState and the destination register unchanged; the interpreter raises it.
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/builtins/builtins.h"
#include "runtime/builtins/cpointers.h"
#include "runtime/values/heap.h"
#include "vm/host.h"
#include "vm/native_builtins.h"
#include "vm/value_bridge.h"
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

namespace vesk {

// Whether a pointer Value's entry holds a live pointer (truth of pointers).
bool cpointer_is_live(uint64_t index) {
  CPointerEntry* e = c_pointer_entry(index);
  return e != nullptr && e->pointer != 0;
}

namespace {

constexpr const char* kMsgNeedsResidentStart =
    "Error : admitstart(), admitstate() and admitfinish() need a resident program (vesk resident)";

// Copies a message that lives in the call record into the VmState.
void set_error(VmState& vm, std::string_view message) {
  if (message.size() >= kErrorTextCapacity) {
    // Answers of the admission hook run to 640 bytes: kept whole.
    auto* copy = static_cast<char*>(vm_alloc(vm, message.size(), 0));
    std::memcpy(copy, message.data(), message.size());
    if (vm.left_message) vm_free(vm, vm.left_message, vm.left_message_length, 0);
    vm.left_message = copy;
    vm.left_message_length = message.size();
    vm.error_message = std::string_view(copy, message.size());
    return;
  }
  size_t n = message.size() < kErrorTextCapacity - 1 ? message.size() : kErrorTextCapacity - 1;
  std::memmove(vm.error_text, message.data(), n);
  vm.error_text[n] = 0;
  vm.error_message = std::string_view(vm.error_text, n);
}

// admitstate([ms]): looks (or waits up to ms) for a background admission.
bool admission_state(VmState& vm, BuiltinCall& call) {
  int64_t timeout = 0;
  if (call.id == 218) {
    const Value& v = call.args[0];
    if (v.tag == ValueTag::Integer) {
      timeout = as_integer(v) < 0 ? 0 : as_integer(v);
    } else if (v.tag == ValueTag::Float) {
      double x = as_float(v);
      timeout = (x >= 0 && x < 1e12) ? static_cast<int64_t>(x) : 0;
    } else {
      return call.fail(kMsgBadParameterType);
    }
  }
  if (vm.wait_hook == nullptr) return call.fail(kMsgNeedsResidentStart);
  int state = vm.wait_hook(vm, timeout);
  if (state == 0) return call.give(make_text(static_empty_text()));
  return call.give(make_text(new_text(state == 1 ? "compiling" : "compiled")));
}

// chdir(path): a background admission finishes before the folder changes.
bool change_folder(VmState& vm, BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  if (vm.wait_hook != nullptr) vm.wait_hook(vm, -1);
  std::string path(text_view(as_text(call.args[0])));
  bool ok = path.find('\0') == std::string::npos && chdir(path.c_str()) == 0;
  return call.give(make_integer(ok ? 0 : -1));
}

bool run_family(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t base, uint32_t depth, uint32_t handlers) {
  if (call.id == 129) return change_folder(vm, call);
  if (call.id == 101) {
    // bye: the program's output is flushed and the process ends with status 0.
    vm_exit_process(0);
  }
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
    case BuiltinFamily::Reflect: return run_reflect_builtin(vm, call, index, base, depth);
    case BuiltinFamily::Admission:
      if (call.id == 217 || call.id == 218) return admission_state(vm, call);
      return run_admission_builtin(vm, call, index, base, depth, handlers);
    case BuiltinFamily::Eval: return call.fail("Error (R42) : Error in eval() function");
    case BuiltinFamily::Native:
      break;  // run by run_builtin itself, straight into the destination
  }
  return call.fail("Error (R3) : Calling Function without definition");
}

}  // namespace

bool run_builtin(VmState& vm, const Instruction& ins, uint32_t index, uint32_t base, uint32_t depth,
                 uint32_t handlers) {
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
  if (!check_builtin_arguments(call)) {
    set_error(vm, call.error);
    return false;
  }
  // LoadLib, the page server and system store their results by the store
  // rule themselves and leave their refusals in the VmState.
  if (kBuiltinFamily[id] == BuiltinFamily::Native) {
    return run_native_builtin_values(vm, id, call.args, call.count, vm.registers + base + ins.a);
  }
  if (!run_family(vm, call, index, base, depth, handlers)) {
    set_error(vm, call.error);
    return false;
  }
  // cmdguard stores nothing: the argument stays for the system call that follows.
  if (id == 41) return true;
  // The store rule; registers may have moved if a body ran program code.
  Value* target = vm.registers + base + ins.a;
  store_value(target, call.result);
  return true;
}

}  // namespace vesk
