// Calls, call frames, operator calls and function-name resolution.
#include <cstdio>
#include <string>

#include "runtime/print/print.h"
#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

namespace {

// The mask slot of function f (its index below 64, else none).
inline uint8_t mask_slot_of(uint32_t f) { return f < kMaskSlots ? static_cast<uint8_t>(f) : kNoMaskSlot; }

// Moves R[a+1] .. R[a+b] down one register; R[a+b] becomes none. The value
// that was in R[a] is released.
void shift_arguments_down(VmState& vm, Value* R, uint32_t a, uint32_t count) {
  // The loop copies values as they are, so the moved ones keep their reference counts and just the
  // dropped value is released, after the window is in order. With count 2, the registers f, x, y
  // become x, y, none. With count 0 the loop does nothing and R[a] is simply cleared and released.
  Value first = R[a];
  for (uint32_t i = 0; i < count; ++i) R[a + i] = R[a + i + 1];
  R[a + count] = Value{};
  release_value(vm, &first);
}

// Calls function f as a function value / resolved name.
Slow call_function(VmState& vm, RunPosition& pos, uint32_t a, uint32_t f) {
  // The index is checked here for every caller, including the UINT32_MAX that op_call passes for
  // an oversized function value. There is no name to show at this point, so the R3 message carries
  // "?".
  if (f >= vm.fn_entry.length || f >= vm.fn_frame.length) {
    raise_r3_named(vm, "?");
    return Slow::Raise;
  }
  if (!push_call(vm, pos, a, vm.fn_frame[f], mask_slot_of(f), vm.fn_entry[f], kReturnToWindow, pos.pc + 1)) {
    return Slow::Raise;
  }
  return Slow::Call;
}

// The dispatch table has one row per class, each dispatch_stride cells wide. With stride 10, class
// 2 and name 3 the cell is 23. A cell stores the entry index plus one, so 5 means
// dispatch_entries[4] and 0 means the class has no such method. The test of name_id against the
// stride keeps a large id from reading the next class's row.
const DispatchEntry* find_method(const ObjectHeader* object, uint32_t name_id) {
  const ProgramTables& t = program_tables();
  uint64_t cell = uint64_t{object->class_index} * t.dispatch_stride + name_id;
  if (name_id >= t.dispatch_stride || cell >= t.dispatch.length) return nullptr;
  uint32_t n = t.dispatch[cell];
  if (n == 0 || n - 1 >= t.dispatch_entries.length) return nullptr;
  return &t.dispatch_entries[n - 1];
}

// Calls the method named by ins.d on the receiver in R[a], with ins.b arguments above it. If no
// method is found, callmq continues at the next instruction and callmf skips, both without an
// error; callm alone goes on to the fallbacks below.
Slow call_method(VmState& vm, const Instruction& ins, RunPosition& pos) {
  Value* R = vm.registers + pos.base;
  Opcode op = static_cast<Opcode>(ins.op);
  uint32_t name_id = static_cast<uint32_t>(ins.d);
  const DispatchEntry* e = nullptr;
  if (R[ins.a].tag == ValueTag::Object) e = find_method(as_object(R[ins.a]), name_id);
  if (e == nullptr) {
    if (op == Opcode::callmq) return Slow::Next;
    if (op == Opcode::callmf) return Slow::Skip;
    if (R[ins.a].tag != ValueTag::Object) {
      // A receiver that is not an object may still be the text of a caught error. make_catch_value
      // then overwrites R[a] with the answer, so no frame is pushed and the run simply continues.
      if (make_catch_value(vm, &R[ins.a], ins.b, name_id)) return Slow::Next;
      vm.error_message = "Bad parameter type!";
      return Slow::Raise;
    }
    raise_named(vm, "Error (R14) : Calling Method without definition: ", name_or_unknown(vm, name_id),
                kMaxNameInMessage, "Error (R14) : Calling Method without definition");
    return Slow::Raise;
  }
  // An arg_count of 255 accepts any number of arguments. For a method with arg_count 2, one
  // argument raises R19 and three raise R20.
  if (e->arg_count != 255 && e->arg_count != ins.b) {
    vm.error_message = ins.b < e->arg_count ? "Error (R19) : Calling function with less number of parameters"
                                            : "Error (R20) : Calling function with extra number of parameters";
    return Slow::Raise;
  }
  DispatchEntry entry = *e;
  // push_call works on a copy, so when it fails pos is still the position of the call, which the
  // raise sequence needs to find the line and the handler.
  RunPosition probe = pos;
  if (!push_call(vm, probe, ins.a, entry.frame, entry.mask_slot, entry.entry, kReturnToWindow, pos.pc + 1)) {
    return Slow::Raise;
  }
  // Flag bit 0 marks a method that does not take its receiver: the arguments move down so that the
  // first is in register 0 of the callee's window. Without arguments nothing moves and the
  // receiver stays in R[a].
  if ((entry.flags & 1) && ins.b > 0) shift_arguments_down(vm, R, ins.a, ins.b);
  pos = probe;
  return Slow::Call;
}

}  // namespace

// Slow::Call is returned only after a frame was pushed and pos moved to the callee. On Next, Skip
// and Raise no call was entered.
Slow op_call(VmState& vm, const Instruction& ins, RunPosition& pos) {
  Value* R = vm.registers + pos.base;
  switch (static_cast<Opcode>(ins.op)) {
    case Opcode::callm:
    case Opcode::callmq:
    case Opcode::callmf: return call_method(vm, ins, pos);
    case Opcode::calli: {
      const Value callee = R[ins.a];
      if (callee.tag == ValueTag::Text) {
        uint32_t f;
        if (!resolve_function_name(vm, text_view(callee), pos.pc, &f)) {
          raise_named(vm, "Error (R3) : Calling Function without definition: ", text_view(callee),
                      kMaxNameInMessage, "Error (R3) : Calling Function without definition");
          return Slow::Raise;
        }
        // The name must stay in R[a] until the frame is accepted, so the shift waits for
        // Slow::Call and pos is updated last. The shift then drops the name and puts the first
        // argument in the callee's register 0.
        RunPosition probe = pos;
        Slow s = call_function(vm, probe, ins.a, f);
        if (s != Slow::Call) return s;
        shift_arguments_down(vm, R, ins.a, ins.b);
        pos = probe;
        return s;
      }
      uint64_t f;
      if (function_value_index(callee, &f)) {
        // An index too large for 32 bits is clamped instead of cut: cutting 2^32 + 1 would give 1
        // and call an unrelated function, while UINT32_MAX fails the range check in call_function.
        return call_function(vm, pos, ins.a, f > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(f));
      }
      vm.error_message = "Error (R32) : The CALL command expect a variable contains string";
      return Slow::Raise;
    }
    case Opcode::callp: {
      const Value object = R[ins.a];
      // Having nothing to initialise is not an error: a value that is not an object, or a class
      // whose class_init is 0xFFFFFFFF, continues at the next instruction with R[a] unchanged.
      if (object.tag != ValueTag::Object) return Slow::Next;
      const ProgramTables& t = program_tables();
      uint16_t cls = as_object(object)->class_index;
      if (cls >= t.class_init.length || t.class_init[cls] == 0xFFFFFFFF) return Slow::Next;
      return call_function(vm, pos, ins.a, t.class_init[cls]);
    }
    default: return Slow::Next;
  }
}

// Runs the operator call left in vm.pending_operator. With direct 0 the left operand's class is
// searched for a method named "operator"; otherwise the entry to call is already in the request.
// The outcome is either a pushed frame or, for equality without such a method, a result computed
// on the spot.
Slow op_opcall(VmState& vm, RunPosition& pos) {
  OperatorCall call = vm.pending_operator;
  const ProgramTables& t = program_tables();
  DispatchEntry entry{};
  bool found = false;
  if (call.direct == 0) {
    // The name is looked up once and the result kept, with 0xFFFFFFFF recording that the program
    // has no such name, so later operators skip the search.
    if (!vm.operator_name_known) {
      uint32_t id;
      vm.operator_name_id = lookup_runtime_function(vm, "operator", &id) ? id : 0xFFFFFFFF;
      vm.operator_name_known = 1;
    }
    if (vm.operator_name_id != 0xFFFFFFFF && call.left.tag == ValueTag::Object) {
      const ObjectHeader* o = as_object(call.left);
      uint64_t cell = uint64_t{o->class_index} * t.dispatch_stride + vm.operator_name_id;
      if (cell < t.dispatch.length && t.dispatch[cell] != 0 && t.dispatch[cell] - 1 < t.dispatch_entries.length) {
        entry = t.dispatch_entries[t.dispatch[cell] - 1];
        found = true;
      }
    }
    if (!found) {
      // Only operators that begin with '=' or '!' have a built-in meaning for objects; others
      // raise R50. No method runs here, so the code must itself do what on_return would have asked
      // of the return. For "!=" on equal values the result is false: a store writes 0,
      // kReturnJumpFalse jumps and kReturnJumpTrue continues.
      if (!call.op.empty() && (call.op[0] == '=' || call.op[0] == '!')) {
        bool result = vm_values_equal(vm, call.left, call.right);
        if (call.op[0] == '!') result = !result;
        const Instruction& ins = vm.code[pos.pc];
        if (call.on_return == kReturnStore) {
          store_value(vm, &vm.registers[pos.base + ins.a], int_value(result ? 1 : 0), false);
          return Slow::Next;
        }
        if ((call.on_return == kReturnJumpTrue && result) || (call.on_return == kReturnJumpFalse && !result)) {
          return Slow::Jump;
        }
        return Slow::Next;
      }
      vm.error_message = "Error (R50) : Object does not support operator overloading";
      return Slow::Raise;
    }
  } else {
    entry = call.entry;
  }
  // The method's window begins after the running function's registers. At
  // depth 0 no frame records them: the running function's own frame size is
  // used (the top level has up to 200 registers, so a fixed 64 would let the
  // method overwrite them); code without a function entry gets all 255.
  uint32_t frame_count;
  if (pos.depth > 0) {
    frame_count = vm.frames[pos.depth - 1].count;
  } else {
    uint32_t f = pos.pc < vm.fn_of.length ? vm.fn_of[pos.pc] : UINT32_MAX;
    frame_count = f < vm.fn_frame.length ? vm.fn_frame[f] : 255;
    if (frame_count < kMaskSlots) frame_count = kMaskSlots;
  }
  RunPosition probe = pos;
  if (!push_call(vm, probe, frame_count, entry.frame, entry.mask_slot, entry.entry, call.on_return, pos.pc + 1)) {
    return Slow::Raise;
  }
  // The window comes from probe, since pos still has the caller's base. The operands can be
  // written only now that push_call has accepted the frame.
  Value* window = vm.registers + probe.base;
  // The register layout depends on the kind of call. The general method receives left, operator
  // text, right; direct 1 receives the left operand alone. Other direct calls receive both
  // operands, or only the right one if flag bit 0 says the method takes no receiver.
  if (call.direct == 0) {
    store_value(vm, &window[0], call.left, true);
    store_value(vm, &window[1], text_value(vm, call.op), true);
    store_value(vm, &window[2], call.right, true);
  } else if (call.direct == 1) {
    store_value(vm, &window[0], call.left, true);
  } else if (entry.flags & 1) {
    store_value(vm, &window[0], call.right, true);
  } else {
    store_value(vm, &window[0], call.left, true);
    store_value(vm, &window[1], call.right, true);
  }
  pos = probe;
  return Slow::Call;
}

// ---- name lookups ----

namespace {

// Both name maps are keyed by this form, so a lookup must pass its name through it as well.
std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

// The map is built on first use and reused while name_index_map_built stays set. emplace keeps the
// first entry, so of two names that differ only in case the lower id wins. On false, name_id is
// left unwritten.
bool lookup_runtime_function(VmState& vm, std::string_view name, uint32_t* name_id) {
  if (!vm.name_index_map_built) {
    if (!vm.name_index_map) vm.name_index_map = new std::unordered_map<std::string, uint32_t>();
    for (uint64_t i = 0; i < vm.names.length; ++i) {
      std::string_view n = vm.names[i];
      if (n.empty() || n.size() > kMaxLookupName) continue;
      vm.name_index_map->emplace(lower_copy(n), static_cast<uint32_t>(i));
    }
    vm.name_index_map_built = 1;
  }
  if (name.empty() || name.size() > kMaxLookupName) return false;
  auto it = vm.name_index_map->find(lower_copy(name));
  if (it == vm.name_index_map->end()) return false;
  *name_id = it->second;
  return true;
}

bool find_function_ignoring_case(VmState& vm, std::string_view name, uint32_t* function) {
  if (!vm.fn_name_map_built) {
    if (!vm.fn_name_map) vm.fn_name_map = new std::unordered_map<std::string, uint32_t>();
    for (uint64_t i = 0; i < vm.fn_names.length; ++i) {
      vm.fn_name_map->emplace(lower_copy(vm.fn_names[i]), static_cast<uint32_t>(i));
    }
    vm.fn_name_map_built = 1;
  }
  if (name.size() > kMaxLookupName) return false;
  auto it = vm.fn_name_map->find(lower_copy(name));
  if (it == vm.fn_name_map->end()) return false;
  *function = it->second;
  return true;
}

namespace {

// The prefix alone does not count: "@@lambda12" is internal, "@@lambda" and "@@lambda1x" are not.
bool is_internal_name(std::string_view n) {
  if (n == "@@main" || n == "@@eval" || n == "@@attrs") return true;
  if (n.size() > 8 && n.substr(0, 8) == "@@lambda") {
    for (char c : n.substr(8))
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

}  // namespace

// Looks a name up as seen from the code at index. Code whose owner name is "shop::cart" has the
// qualifier "shop", so "total" is tried as "shop::total" first and as plain "total" only after
// that.
bool resolve_function_name(VmState& vm, std::string_view name, uint32_t index, uint32_t* function) {
  const ProgramTables& t = program_tables();
  std::string_view qualifier;
  bool has_qualifier = false;
  if (index < vm.fn_of.length) {
    uint32_t f = vm.fn_of[index];
    std::string_view owner_name;
    bool have_name = false;
    // A function owned by a class takes its qualifier from the class name constant, and its own
    // name is not tried even if that constant is unusable. 0xFFFF means no owner.
    if (f < t.fn_owner.length && t.fn_owner[f] != 0xFFFF) {
      uint16_t cls = t.fn_owner[f];
      if (cls < t.class_konst.length && t.class_konst[cls] < konst_pool().count &&
          konst_pool().items[t.class_konst[cls]].tag == ValueTag::Text) {
        owner_name = text_view(konst_pool().items[t.class_konst[cls]]);
        have_name = true;
      }
    } else if (f < vm.fn_names.length && !is_internal_name(vm.fn_names[f])) {
      owner_name = vm.fn_names[f];
      have_name = true;
    }
    size_t sep = owner_name.find("::");
    if (have_name && sep != std::string_view::npos) {
      qualifier = owner_name.substr(0, sep);
      has_qualifier = true;
    }
  }
  size_t sep = name.find("::");
  if (sep != std::string_view::npos) {
    // Code with a qualifier reaches only names under the same one, whereas code without a
    // qualifier may use any.
    if (has_qualifier && !equal_ignoring_ascii_case(name.substr(0, sep), qualifier)) return false;
    return find_function_ignoring_case(vm, name, function);
  }
  if (has_qualifier && qualifier.size() + 2 + name.size() <= kMaxLookupName) {
    std::string full(qualifier);
    full += "::";
    full += name;
    if (find_function_ignoring_case(vm, full, function)) return true;
  }
  // A dotted name is settled by the name table alone: a negative name_fn means no function, and
  // there is no fallback to the function names.
  if (name.find('.') != std::string_view::npos) {
    uint32_t id;
    if (!lookup_runtime_function(vm, name, &id) || id >= vm.name_fn.length || vm.name_fn[id] < 0) return false;
    *function = static_cast<uint32_t>(vm.name_fn[id]);
    return true;
  }
  return find_function_ignoring_case(vm, name, function);
}

// Starts from the full reference count and takes off one for each register of a called activation
// that holds this same object and is not a named local. With a count of 3 and one temporary
// register holding it, the result is 2. Registers of the depth 0 code are not scanned, so
// references from there remain counted.
uint32_t count_outside_references(VmState& vm, const Value& value, uint32_t depth, uint32_t index, uint32_t base) {
  if (value.tag != ValueTag::List && value.tag != ValueTag::Object) return 0;
  int64_t count = ref_count_of(value);
  // Activation k + 1 was made by frame k: its base is the caller base that
  // frame k + 1 recorded (the current base for the innermost), its size
  // frame k's count, cut where activation k + 2 begins.
  for (uint32_t k = 0; k < depth; ++k) {
    // An outer activation is paused in a call, so the instruction before its return address
    // identifies its function.
    uint32_t pc = k + 1 < depth ? vm.frames[k + 1].return_pc - 1 : index;
    uint32_t size = vm.frames[k].count;
    uint32_t act_base = k + 1 < depth ? vm.frames[k + 1].caller_base : base;
    if (k + 1 < depth) {
      uint32_t next = k + 2 < depth ? vm.frames[k + 2].caller_base : base;
      // A callee's window may begin inside its caller's registers, and the shared part must not be
      // counted twice. With base 100, size 20 and the next window at 112, only 12 registers are
      // scanned here.
      if (next > act_base && next - act_base < size) size = next - act_base;
    }
    uint32_t f = pc < vm.fn_of.length ? vm.fn_of[pc] : UINT32_MAX;
    uint32_t local_from = 0, local_to = 0;
    // The locals of f are the local_regs entries from fn_local_from[f] up to fn_local_from[f + 1],
    // so both must exist. Without locals every matching register counts as temporary.
    bool known = f < vm.fn_local_from.length && f + 1 < vm.fn_local_from.length;
    if (known) {
      local_from = vm.fn_local_from[f];
      local_to = vm.fn_local_from[f + 1];
      known = local_to > local_from;
    }
    for (uint32_t i = 0; i < size && act_base + i < vm.registers_capacity; ++i) {
      const Value& r = vm.registers[act_base + i];
      if (r.tag != value.tag || r.payload != value.payload) continue;
      bool is_local = false;
      if (known) {
        for (uint32_t l = local_from; l < local_to && l < vm.local_regs.length; ++l)
          if (vm.local_regs[l] == i) is_local = true;
      }
      // The guard keeps the count from going below zero, which the unsigned return type would turn
      // into a huge number.
      if (!is_local && count > 0) --count;
    }
  }
  return static_cast<uint32_t>(count);
}

// ---- return trace ----

void trace_return(VmState& vm, const Instruction& ins, const RunPosition& pos, int piece, const Value& v) {
  uint32_t f = pos.pc < vm.fn_of.length ? vm.fn_of[pos.pc] : vm.top_fn;
  std::string_view name = f < vm.fn_names.length ? vm.fn_names[f] : std::string_view();
  if (!equal_ignoring_ascii_case(name, vm_trace_ret_name())) return;
  const CallFrame& frame = vm.frames[pos.depth - 1];
  std::string debug(value_debug_text(v));
  // Pending program output goes out first, so the trace appears after what was printed before it.
  vm_flush_stdout();
  char line[512];
  if (piece == 1) {
    std::snprintf(line, sizeof line, "\nTRACE ret: pc=%u a=%u base=%u size=%u full=%s -> caller pc=%u\n", pos.pc,
                  ins.a, pos.base, frame.count, frame.no_mask ? "true" : "false", frame.return_pc);
    vm_write_stderr(line);
    std::snprintf(line, sizeof line, "      returning   %s\n", debug.c_str());
    vm_write_stderr(line);
    const Instruction& next = vm.code[frame.return_pc < vm.code_length ? frame.return_pc : 0];
    std::string op(opcode_name(next.op));
    std::snprintf(line, sizeof line, "      caller next %s a=%u b=%u c=%u d=%d   (its base=%u)\n", op.c_str(), next.a,
                  next.b, next.c, next.d, frame.caller_base);
    vm_write_stderr(line);
    // Compares the two sides of the hand-over: with base 120, caller base 100 and b=20 in the next
    // instruction, both numbers are 120.
    std::snprintf(line, sizeof line, "      result lands at regs[%u]; caller will read regs[%u]\n", pos.base,
                  frame.caller_base + next.b);
    vm_write_stderr(line);
  } else {
    std::snprintf(line, sizeof line, "      after write regs[%u] = %s\n", pos.base, debug.c_str());
    vm_write_stderr(line);
  }
}

}  // namespace vesk
