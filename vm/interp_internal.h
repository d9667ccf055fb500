// Shared between the interpreter loop and its out-of-line slow paths.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"
#include "vm/host.h"
#include "vm/value_bridge.h"
#include "vm/vm.h"

namespace vesk {

// Appends to a GrowList, doubling its room through the VmState's allocator.
template <typename T>
void grow_push(VmState& vm, GrowList<T>& list, const T& item) {
  if (list.length == list.capacity) {
    uint64_t room = list.capacity ? list.capacity * 2 : 8;
    T* data = static_cast<T*>(vm_alloc(vm, room * sizeof(T), 3));
    if (list.length) std::memcpy(static_cast<void*>(data), list.data, list.length * sizeof(T));
    if (list.data) vm_free(vm, list.data, list.capacity * sizeof(T), 3);
    list.data = data;
    list.capacity = room;
  }
  list.data[list.length++] = item;
}

template <typename T>
void grow_free(VmState& vm, GrowList<T>& list) {
  if (list.data) vm_free(vm, list.data, list.capacity * sizeof(T), 3);
  list = GrowList<T>{};
}

// names[id], or "?" outside the table.
inline std::string_view name_or_unknown(const VmState& vm, int64_t id) {
  return (id >= 0 && static_cast<uint64_t>(id) < vm.names.length) ? vm.names[id] : std::string_view("?");
}

// How a slow path tells the loop to go on.
enum class Slow : uint8_t {
  Next,      // continue with the next instruction
  Raise,     // raise error_message
  Operator,  // pending_operator is filled: continue at opcall
  Jump,      // take the instruction's jump (d)
  Skip,      // skip one instruction (callmf)
  Call,      // a frame was pushed: the position was updated
};

// The interpreter's locals, handed to slow paths that move them.
struct RunPosition {
  uint32_t pc;
  uint32_t base;
  uint32_t depth;
  uint32_t handlers;
};

// Prepares an operator call for `opcall`.
inline Slow prepare_operator(VmState& vm, const Value& left, const Value& right, std::string_view op,
                             uint8_t on_return) {
  OperatorCall& call = vm.pending_operator;
  call.left = left;
  call.right = right;
  call.op = op;
  call.entry = DispatchEntry{};
  call.on_return = on_return;
  call.direct = 0;
  return Slow::Operator;
}

// ---- raise sequence (errors.cpp) ----
// Raises error_message at pos. True: caught, pos is the handler's. False: the
// error left this nested run (parked in the VmState). Outermost: exits.
bool raise_sequence(VmState& vm, RunPosition& pos);
// `trap`: raises the Value of R[a] (b = 1 raise(); d > 0: cause R[d-1]).
bool trap_sequence(VmState& vm, RunPosition& pos, const Instruction& ins);
// The watchdog's stop at pos.
[[noreturn]] void watchdog_expired(VmState& vm, const RunPosition& pos);
// Frees an error record's slot; returns its cause (the caller releases it).
Value take_error_record_slot(VmState& vm, uint32_t link);
// Methods of a caught error text (code, message, span, cause).
bool make_catch_value(VmState& vm, Value* receiver, uint32_t arg_count, uint32_t name_id);

// ---- arithmetic slow paths (arith.cpp) ----
Slow slow_arith(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow slow_arith_imm(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow slow_compare_jump(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow slow_cmpv(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow slow_condition(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow op_forprep(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);
Slow slow_forloop(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);

// ---- lists and texts (lists.cpp) ----
Slow op_list(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);

// ---- globals, checks, named variables (globals.cpp) ----
Slow op_global(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, uint32_t depth);

// ---- objects (objects.cpp) ----
Slow op_object(VmState& vm, const Instruction& ins, uint32_t pc, Value* R);

// What `gattrn`/`sattrn` found when a site met an object of some class: the
// attribute's slot, and whether the class has a getter (gattrn) or setter
// (sattrn) for the name. The answer depends only on the class tables, the
// name id, the class and the direction, which together are the key, so a
// line never answers for another instruction. The sites share a small
// process-wide table, two lines per site index (a site that meets two
// classes keeps both); every change of the class or accessor tables empties
// it.
struct AttributeSiteLine {
  uint64_t key = 0;       // attribute_site_key; 0 empty
  uint32_t slot = 0;
  uint32_t accessor = 0;  // 1: an accessor applies unless the mode is 1
};
inline constexpr uint32_t kAttributeSiteSets = 1024;
extern AttributeSiteLine g_attribute_sites[kAttributeSiteSets][2];

inline uint64_t attribute_site_key(int32_t name_id, uint16_t cls, bool set) {
  return uint64_t{static_cast<uint32_t>(name_id)} | (uint64_t{cls} << 32) | (uint64_t{set ? 2u : 1u} << 48);
}
// The line of the site at `pc` with `key`, or null.
inline const AttributeSiteLine* find_attribute_site(uint32_t pc, uint64_t key) {
  const AttributeSiteLine* lines = g_attribute_sites[pc & (kAttributeSiteSets - 1)];
  if (lines[0].key == key) return &lines[0];
  if (lines[1].key == key) return &lines[1];
  return nullptr;
}
// Empties the lines.
void forget_attribute_sites();
// Empties the lines when the class or accessor tables are not the ones they
// were filled from (tables set directly between runs).
void check_attribute_sites();

// ---- calls (calls.cpp) ----
// The call instructions other than `call`, and opcall/ret's truth test.
Slow op_call(VmState& vm, const Instruction& ins, RunPosition& pos);
Slow op_opcall(VmState& vm, RunPosition& pos);
// `ret` at pos; returns Jump/Next with pos updated.
void trace_return(VmState& vm, const Instruction& ins, const RunPosition& pos, int piece, const Value& v);

// Pushes a frame for a call at pos (window = pos.base + window_offset) and
// moves pos into the callee. False, with R4 in error_message, when the depth
// limit is reached or the callee could reach past the register file.
inline bool push_call(VmState& vm, RunPosition& pos, uint32_t window_offset, uint8_t frame_size, uint8_t mask_slot,
               uint32_t entry, uint8_t on_return, uint32_t return_pc) {
  uint64_t window = uint64_t{pos.base} + window_offset;
  // Every activation may name 256 registers from its base: a call that would
  // let the callee reach past the register file is refused with R4, like a
  // call past the depth limit, so the program can catch it.
  if (pos.depth >= kMaxCallDepth || pos.depth >= vm.frames_capacity ||
      window + kActivationRegisters > vm.registers_capacity) {
    vm.error_message = "Error (R4) : Stack Overflow";
    return false;
  }
  if (window + kActivationRegisters > vm.registers_reach) vm.registers_reach = window + kActivationRegisters;
  CallFrame& frame = vm.frames[pos.depth];
  frame.return_pc = return_pc;
  frame.caller_base = pos.base;
  frame.count = frame_size;
  if (mask_slot == kNoMaskSlot || mask_slot >= kMaskSlots) {
    frame.mask = 0;
    frame.no_mask = 1;
  } else {
    frame.mask = program_tables().mask_table[mask_slot];
    frame.no_mask = 0;
  }
  frame.on_return = on_return;
  pos.base = static_cast<uint32_t>(window);
  pos.depth += 1;
  pos.pc = entry;
  return true;
}

// The function index a function value holds: a list whose first item is an
// integer of at least kFunctionValueBase. False for any other Value.
inline bool function_value_index(const Value& v, uint64_t* f) {
  if (v.tag != ValueTag::List) return false;
  const ListHeader* l = as_list(v);
  if (l->count == 0 || l->items[0].tag != ValueTag::Integer) return false;
  int64_t n = static_cast<int64_t>(l->items[0].payload);
  if (n < kFunctionValueBase) return false;
  *f = static_cast<uint64_t>(n - kFunctionValueBase);
  return true;
}

// ---- eval (nested.cpp) ----
Slow op_eval(VmState& vm, const Instruction& ins, const RunPosition& pos);

// ---- value classes (objects.cpp) ----
// The class indices of the value classes, -1 when absent.
struct ValueClassIds {
  int32_t sentence = -1;    // "vesksentence"
  int32_t place = -1;       // "veskplace"
  int32_t invocation = -1;  // "veskinvocation"
  int32_t endpoint = -1;    // "veskendpoint"
};
const ValueClassIds& value_classes();

// ---- one-letter texts ----
Value char_text(VmState& vm, uint8_t byte);

// The JumpLineLog (process-wide, one entry per call depth below 1,100).
struct JumpLineEntry {
  uint32_t jumping_line;
  uint32_t target;
  uint32_t reached_start;
  uint32_t reached_line;
};
extern JumpLineEntry g_jump_line_log[kJumpLineLogDepth];
void log_jump_line(uint32_t depth, const Instruction& jump, const Instruction& reached);
// The line of instruction q at depth k with the JumpLineLog correction.
uint32_t corrected_line(const VmState& vm, uint32_t q, uint32_t depth);

// The watchdog's event counter (process-wide).
extern uint32_t g_watchdog_ticks;

// Writes "prefix<name lower-cased, cut>" into error_text and points
// error_message at it; `bare` when it does not fit.
void raise_named(VmState& vm, std::string_view prefix, std::string_view name, uint32_t cut,
                 std::string_view bare);

}  // namespace vesk
