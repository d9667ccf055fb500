/*
 * Finds the target of a call by name at run time and starts or performs the call. op_ncall asks
 * program_function, then call_invocation_method, then find_cached_native, and the first match
 * decides, so a program function hides a native of the same name. The ins.c arguments lie in
 * registers from R[ins.b] on. Natives once found stay in a cache on the VmState, indexed by name
 * id, which native_exists also reads and fills.
 */
#include "vm/native_call.h"

#include "runtime/natives/native_call.h"
#include "runtime/natives/system_commands.h"
#include "runtime/natives_registry.h"
#include "vm/value_bridge.h"

namespace vesk {

namespace {

bool is_object_of(const Value& v, int32_t class_index) {
  return class_index >= 0 && v.tag == ValueTag::Object &&
         as_object(v)->class_index == static_cast<uint32_t>(class_index);
}

// The program function named by name id d (directly, or by the part after
// its last "::"), or -1.
int64_t program_function(const VmState& vm, uint32_t d) {
  if (d < vm.name_fn.length && vm.name_fn[d] != -1) return vm.name_fn[d];
  // The exact name has been tried by now; name_up gives the id of the shorter name, with
  // UINT32_MAX for none.
  if (d < vm.name_up.length && vm.name_up[d] != UINT32_MAX) {
    uint32_t up = vm.name_up[d];
    if (up < vm.name_fn.length && vm.name_fn[up] != -1) return vm.name_fn[up];
  }
  return -1;
}

Slow call_program_function(VmState& vm, const Instruction& ins, RunPosition& pos, uint32_t f) {
  // A parameter count of 0xFF turns the check off. For a function with 2 parameters, 1 argument
  // raises R19 and 3 raise R20.
  if (f < vm.fn_nparams.length && vm.fn_nparams[f] != 0xFF && vm.fn_nparams[f] != ins.c) {
    vm.error_message = ins.c < vm.fn_nparams[f] ? "Error (R19) : Calling function with less number of parameters"
                                                 : "Error (R20) : Calling function with extra number of parameters";
    return Slow::Raise;
  }
  // Both tables are indexed by f below, so an id past either end is raised as an undefined
  // function first.
  if (f >= vm.fn_entry.length || f >= vm.fn_frame.length) {
    raise_r3_named(vm, name_or_unknown(vm, ins.d));
    return Slow::Raise;
  }
  uint8_t mask_slot = f < kMaskSlots ? static_cast<uint8_t>(f) : kNoMaskSlot;
  if (!push_call(vm, pos, ins.b, vm.fn_frame[f], mask_slot, vm.fn_entry[f], kReturnStore, pos.pc + 1)) {
    return Slow::Raise;
  }
  return Slow::Call;
}

// The run methods of an invocation; false when the call is not one of them.
bool call_invocation_method(VmState& vm, const Instruction& ins, const RunPosition& pos, Slow* outcome) {
  Value* R = vm.registers + pos.base;
  std::string_view name = name_or_unknown(vm, ins.d);
  if ((ins.c != 1 && ins.c != 2) || !is_object_of(R[ins.b], value_classes().invocation)) return false;
  bool run = equal_ignoring_ascii_case(name, "systemrun");
  bool command = equal_ignoring_ascii_case(name, "systemcmd");
  // A two-argument systemcmd is not taken here; op_ncall then looks for a native of that name.
  if (!(run || (command && ins.c == 1))) return false;
  std::string message;
  bool ok;
  if (ins.c == 1) {
    ok = run_invocation(R[ins.b], run ? RunMode::Run : RunMode::Command, &R[ins.a], &message);
  } else if (!is_object_of(R[ins.b + 1], value_classes().place)) {
    ok = false;
    // The invocation itself is checked first.
    message = invocation_is_runnable(R[ins.b]) ? run_input_message(R[ins.b + 1]) : "Bad parameter type!";
  } else {
    std::string path;
    // The && keeps the invocation from running when the place does not resolve; whichever step
    // fails leaves its text in message.
    ok = resolve_place_for_reading(vm, R[ins.b + 1], &path, &message) &&
         run_invocation_with_input(R[ins.b], path, &R[ins.a], &message);
  }
  if (!ok) set_error_message(vm, message);
  *outcome = ok ? Slow::Next : Slow::Raise;
  return true;
}

// The native for name id d through the VmState's cache; null when none.
NativeFunction find_cached_native(VmState& vm, uint32_t d) {
  // The cache is made at the first lookup with one slot per name known then. A name id past that
  // length is still found, but looked up anew each time.
  if (vm.native_cache.data == nullptr && vm.names.length > 0) {
    uint64_t bytes = vm.names.length * sizeof(const void*);
    auto* slots = static_cast<const void**>(vm_alloc(vm, bytes));
    for (uint64_t i = 0; i < vm.names.length; ++i) slots[i] = nullptr;
    vm.native_cache.data = slots;
    vm.native_cache.length = vm.names.length;
  }
  if (d < vm.native_cache.length && vm.native_cache[d] != nullptr) {
    return reinterpret_cast<NativeFunction>(const_cast<void*>(vm.native_cache[d]));
  }
  NativeFunction f = find_native(name_or_unknown(vm, d));
  // Only hits are stored. A name without a native keeps its null slot and is searched for again at
  // the next call.
  if (f != nullptr && d < vm.native_cache.length) {
    const_cast<const void**>(vm.native_cache.data)[d] = reinterpret_cast<const void*>(f);
  }
  return f;
}

}  // namespace

Slow op_ncall(VmState& vm, const Instruction& ins, RunPosition& pos) {
  auto d = static_cast<uint32_t>(ins.d);
  int64_t f = program_function(vm, d);
  if (f >= 0) return call_program_function(vm, ins, pos, static_cast<uint32_t>(f));
  Slow outcome = Slow::Next;
  if (call_invocation_method(vm, ins, pos, &outcome)) return outcome;

  std::string_view name = name_or_unknown(vm, d);
  NativeFunction native = find_cached_native(vm, d);
  if (native == nullptr) {
    vm.error_from_native = 0;
    raise_r3_named(vm, name);
    return Slow::Raise;
  }
  Value* R = vm.registers + pos.base;
  std::string message;
  // Only Failed marks the error as coming from the native; Refused leaves error_from_native as it
  // was.
  switch (call_native(&vm, name, native, &R[ins.b], ins.c, &R[ins.a], vm_trace_native(), is_strict_at(vm, pos.pc),
                      &message)) {
    case NativeCallOutcome::Done: return Slow::Next;
    case NativeCallOutcome::Failed: vm.error_from_native = 1; break;
    case NativeCallOutcome::Refused: break;
  }
  set_error_message(vm, message);
  return Slow::Raise;
}

bool native_exists(VmState& vm, uint32_t name_id) { return find_cached_native(vm, name_id) != nullptr; }

}  // namespace vesk
