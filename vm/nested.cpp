// Nested runs (eval), code and constants added at run time, the VmState's
// making and unmaking, the watchdog, and the process-wide tables.
#include "platform/page_allocator.h"
#include "runtime/environment.h"
#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

// One instance serves the whole process and is made at the first call, so every VmState reads the
// same tables.
ProgramTables& program_tables() {
  static ProgramTables tables;
  return tables;
}

// This pool is shared by the process too. push_konst adds at its end and run_vm_nested can cut it
// back to an earlier count.
KonstPool& konst_pool() {
  static KonstPool pool;
  return pool;
}

namespace {

// The count goes up for every nested run, but a record is written only while there is room, so
// g_nested_count can be larger than the array.
NestedRunRecord g_nested_runs[kMaxNestedRuns];
uint32_t g_nested_count = 0;

}  // namespace

uint32_t nested_run_count() { return g_nested_count; }

// Past the array's end this gives the last run that was recorded: with kMaxNestedRuns + 2 runs
// active, the record at index kMaxNestedRuns - 1.
const NestedRunRecord* innermost_nested_run() {
  if (g_nested_count == 0) return nullptr;
  uint32_t i = g_nested_count < kMaxNestedRuns ? g_nested_count : kMaxNestedRuns;
  return &g_nested_runs[i - 1];
}

void clear_nested_runs() { g_nested_count = 0; }

// Copies what was prepared in `pending` into the process-wide tables. Each group has its own flag,
// and a group whose flag is off keeps its present table.
void publish_tables(PendingPublication& pending) {
  ProgramTables& t = program_tables();
  for (uint64_t i = 0; i < pending.mask_ids.length && i < pending.masks.length; ++i) {
    if (pending.mask_ids[i] < kMaskSlots) t.mask_table[pending.mask_ids[i]] = pending.masks[i];
  }
  if (pending.class_tables_changed) {
    t.dispatch_stride = pending.dispatch_stride;
    t.dispatch = pending.dispatch;
    t.dispatch_entries = pending.dispatch_entries;
    t.class_slots = pending.class_slots;
    t.attr_from = pending.attr_from;
    t.attr_ent = pending.attr_ent;
    t.class_konst = pending.class_konst;
    t.class_parent = pending.class_parent;
    t.class_init = pending.class_init;
  }
  if (pending.has_fn_owner) t.fn_owner = pending.fn_owner;
  if (pending.accessors_changed) {
    t.getter_names = pending.getter_names;
    t.setter_names = pending.setter_names;
  }
  // The attribute sites hold slots and accessor marks read from these tables, so a line kept
  // across the change could give a slot of the old layout.
  if (pending.class_tables_changed || pending.accessors_changed) forget_attribute_sites();
  pending = PendingPublication{};
}

void watchdog_expired(VmState& vm, const RunPosition& pos) {
  report_error_and_exit(vm, "Vesk diagnostic: watchdog -- still running here", pos.pc, pos.depth, false);
}

namespace {

// The run time gives back the record of an error text whose last reference
// went; the cause comes back for the caller to release.
Value take_error_record(void* context, uint32_t link) {
  return take_error_record_slot(*static_cast<VmState*>(context), link);
}

}  // namespace

void init_vm_state(VmState& vm, AllocatorRef allocator, uint64_t global_count) {
  vm.allocator = allocator;
  forget_attribute_sites();  // the tables may have been set anew in place
  // The hooks have room for one context, so the VmState made last receives the records.
  // destroy_vm_state clears them only when they still point to the VmState it is unmaking.
  runtime_hooks().take_error_record = take_error_record;
  runtime_hooks().error_record_context = &vm;
  vm.registers_capacity = kRegisterFileSize;
  // Fresh pages from the system read as zero, which is the empty Value: the
  // file costs nothing until a call first reaches a page of it. The frame and
  // handler stacks come the same way, so a short run touches one page of each.
  vm.registers = static_cast<Value*>(page_allocator().alloc(kRegisterFileSize * sizeof(Value), 4));
  if (vm.registers == nullptr) vm_panic("oom");
  vm.registers_reach = kActivationRegisters;  // the top-level window
  vm.frames_capacity = kFrameCapacity;
  vm.frames = static_cast<CallFrame*>(page_allocator().alloc(kFrameCapacity * sizeof(CallFrame), 3));
  if (vm.frames == nullptr) vm_panic("oom");
  vm.handlers_capacity = kHandlerCapacity;
  vm.handlers = static_cast<CatchHandler*>(page_allocator().alloc(kHandlerCapacity * sizeof(CatchHandler), 3));
  if (vm.handlers == nullptr) vm_panic("oom");
  // The extra element means that neither array is empty, even for a program without globals.
  vm.globals_length = global_count + 1;
  vm.globals = static_cast<Value*>(vm_alloc(vm, vm.globals_length * sizeof(Value), 4));
  for (uint64_t i = 0; i < vm.globals_length; ++i) vm.globals[i] = Value{};
  vm.global_defined_length = vm.globals_length;
  vm.global_defined = static_cast<uint8_t*>(vm_alloc(vm, vm.globals_length, 0));
  std::memset(vm.global_defined, 0, vm.globals_length);
}

void destroy_vm_state(VmState& vm) {
  // The records go with the VmState: error texts still alive after it keep
  // no link the run time could follow.
  uint64_t reach = vm.registers_reach < vm.registers_capacity ? vm.registers_reach : vm.registers_capacity;
  for (uint64_t i = 0; i < reach; ++i) {
    Value old = vm.registers[i];
    // The register is emptied before its old value is released, so it does not hold a value that
    // is being freed.
    vm.registers[i] = Value{};
    release_value(vm, &old);
  }
  for (uint64_t i = 0; i < vm.globals_length; ++i) release_value(vm, &vm.globals[i]);
  release_value(vm, &vm.last_error);
  vm.last_error = Value{};
  for (uint64_t i = 0; i < vm.dyn_vars.length; ++i) {
    release_value(vm, &vm.dyn_vars.data[i].value);
    vm_free(vm, vm.dyn_vars.data[i].name, vm.dyn_vars.data[i].name_length ? vm.dyn_vars.data[i].name_length : 1, 0);
  }
  grow_free(vm, vm.dyn_vars);
  for (void*& t : vm.char_texts) {
    if (t) {
      Value v = text_value(static_cast<TextHeader*>(t));
      release_value(vm, &v);
      t = nullptr;
    }
  }
  // The causes are released before the arrays holding them are freed, and the hook is taken down
  // only afterwards, since releasing an error text can call back for its record.
  for (uint64_t i = 0; i < vm.error_records.length; ++i) release_value(vm, &vm.error_records.data[i].cause);
  grow_free(vm, vm.error_records);
  grow_free(vm, vm.error_record_free);
  if (runtime_hooks().error_record_context == &vm) {
    runtime_hooks().take_error_record = nullptr;
    runtime_hooks().error_record_context = nullptr;
  }
  grow_free(vm, vm.error_builder);
  grow_free(vm, vm.scratch);
  if (vm.left_message) vm_free(vm, vm.left_message, vm.left_message_length, 0);
  vm.left_message = nullptr;
  page_allocator().free(vm.registers, kRegisterFileSize * sizeof(Value), 4);
  page_allocator().free(vm.frames, kFrameCapacity * sizeof(CallFrame), 3);
  page_allocator().free(vm.handlers, kHandlerCapacity * sizeof(CatchHandler), 3);
  vm_free(vm, vm.globals, vm.globals_length * sizeof(Value), 4);
  vm_free(vm, vm.global_defined, vm.globals_length, 0);
  // A capacity of 0 means append_code has not yet made an array of its own; vm.code then still
  // belongs to the compile arena and is not freed here.
  if (vm.code_capacity) vm_free(vm, vm.code, vm.code_capacity * sizeof(Instruction), 3);
  if (vm.native_cache.data != nullptr) {
    vm_free(vm, const_cast<const void**>(vm.native_cache.data), vm.native_cache.length * sizeof(const void*));
  }
  vm.native_cache = {};
  delete vm.name_index_map;
  delete vm.fn_name_map;
  vm.registers = nullptr;
  vm.frames = nullptr;
  vm.handlers = nullptr;
  vm.globals = nullptr;
  vm.global_defined = nullptr;
  vm.name_index_map = nullptr;
  vm.fn_name_map = nullptr;
  vm.code_capacity = 0;
}

Slow op_eval(VmState& vm, const Instruction& ins, const RunPosition& pos) {
  Value* R = vm.registers + pos.base;
  const Value arg = R[ins.b];
  if (ins.c < 1 || arg.tag != ValueTag::Text) {
    vm.error_message = "Bad parameter type!";
    return Slow::Raise;
  }
  if (vm.eval_hook == nullptr) {
    vm.error_message = "Error (R3) : Calling Function without definition: eval";
    return Slow::Raise;
  }
  // A pc outside fn_of is passed on as 0xFFFFFFFF, meaning no known calling function.
  uint32_t caller_fn = pos.pc < vm.fn_of.length ? vm.fn_of[pos.pc] : 0xFFFFFFFF;
  // The hook may append code or free the argument's holders: keep the text alive.
  Value text = arg;
  retain_value(text);
  Value result;
  // The depth is counted even when eval_sites is full, so the decrement after the hook stays
  // balanced; only the record of the site is left out.
  bool recorded = vm.eval_depth < kMaxEvalSites;
  if (recorded) vm.eval_sites[vm.eval_depth] = EvalCallSite{pos.pc, pos.depth};
  ++vm.eval_depth;
  vm.eval_hook(&result, vm, reinterpret_cast<const char*>(as_text(text)->bytes), as_text(text)->length, caller_fn, pos.base, pos.depth,
               pos.handlers);
  --vm.eval_depth;
  release_value(vm, &text);
  // An error left by the hook becomes this instruction's own Raise. The flag is cleared here so
  // that the same error is not taken as pending a second time.
  if (vm.error_pending) {
    vm.error_pending = 0;
    return Slow::Raise;
  }
  store_value(vm, &vm.registers[pos.base + ins.a], result, false);
  return Slow::Next;
}

// Runs code from `start` in the register window at `base`, then restores the handler base, the
// frame's count and the nesting count before it cleans up. After an error, `out` is the empty
// Value and error_pending stays set for the caller to see.
void run_vm_nested(Value& out, VmState& vm, uint32_t function, uint32_t base, uint32_t depth, uint32_t handler_count,
                   uint8_t release_from, uint32_t start, uint8_t high_water, NestedRunMarks marks) {
  if (g_nested_count < kMaxNestedRuns) g_nested_runs[g_nested_count] = NestedRunRecord{function, base, high_water};
  ++g_nested_count;
  uint32_t saved_handler_base = vm.handler_base;
  // Handlers already on the stack lie below handler_base during this run. The saved base is put
  // back afterwards, so nested runs can themselves nest.
  vm.handler_base = handler_count;
  uint8_t saved_count = 0;
  if (depth > 0) {
    CallFrame& frame = vm.frames[depth - 1];
    saved_count = frame.count;
    // Registers 0 to high_water need high_water + 1 places: 9 gives 10. For 255 the sum is 256,
    // which does not fit the one-byte count, so it is held at 255. The frame's count is only
    // raised, never lowered.
    uint32_t wanted = uint32_t{high_water} + 1;
    if (wanted > 255) wanted = 255;
    if (wanted > frame.count) frame.count = static_cast<uint8_t>(wanted);
  }
  Value result;
  run_vm(result, vm, start, base, depth, handler_count);
  if (depth > 0) vm.frames[depth - 1].count = saved_count;
  vm.handler_base = saved_handler_base;
  --g_nested_count;
  // The result may also sit in one of the registers released below, so it needs its own reference
  // first, or it could be freed before it is handed out.
  if (!vm.error_pending) retain_value(result);
  // Both ends are included: release_from 3 and high_water 5 clear base + 3 to base + 5, and a
  // release_from above high_water clears nothing. The counter is wider than a byte, so the loop
  // also ends when high_water is 255.
  if (release_from <= high_water) {
    for (uint32_t i = release_from; i <= high_water && uint64_t{base} + i < vm.registers_capacity; ++i) {
      Value old = vm.registers[base + i];
      vm.registers[base + i] = Value{};
      release_value(vm, &old);
    }
  }
  // Takes away code and constants added since the marks were set. The code length only shrinks,
  // and each constant dropped gives back the reference push_konst took.
  if (marks.truncate) {
    if (marks.code_length < vm.code_length) vm.code_length = marks.code_length;
    KonstPool& pool = konst_pool();
    while (pool.count > marks.konst_count) {
      --pool.count;
      release_value(vm, &pool.items[pool.count]);
      pool.items[pool.count] = Value{};
    }
  }
  if (vm.error_pending) {
    out = Value{};
  } else {
    out = result;
  }
}

// Returns the index of the first instruction added. The array may move when it grows, so a pointer
// into vm.code taken before this call must not be used after it.
uint32_t append_code(VmState& vm, const Instruction* instructions, uint64_t count) {
  uint64_t needed = vm.code_length + count;
  if (vm.code_capacity < needed) {
    // The first growth leaves the compiled array with 65536 places to spare: a length of 1000
    // gives a capacity of 66536. Later growths double it, here to 133072.
    uint64_t capacity = vm.code_capacity ? vm.code_capacity * 2 : vm.code_length + 65536;
    while (capacity < needed) capacity *= 2;
    // The element count is bounded before it is multiplied into bytes, so that the product does
    // not wrap.
    if (capacity > (uint64_t{1} << 61) - 1) vm_panic("oom");
    Instruction* code = static_cast<Instruction*>(vm_alloc(vm, capacity * sizeof(Instruction), 3));
    if (vm.code_length) std::memcpy(code, vm.code, vm.code_length * sizeof(Instruction));
    // The compiled program's array belongs to the compile arena; ours is freed.
    if (vm.code_capacity) vm_free(vm, vm.code, vm.code_capacity * sizeof(Instruction), 3);
    vm.code = code;
    vm.code_capacity = capacity;
  }
  std::memcpy(vm.code + vm.code_length, instructions, count * sizeof(Instruction));
  uint32_t first = static_cast<uint32_t>(vm.code_length);
  vm.code_length = needed;
  return first;
}

void push_konst(VmState& vm, const Value& value) {
  KonstPool& pool = konst_pool();
  if (pool.count >= pool.capacity) {
    uint64_t capacity = pool.capacity ? pool.capacity * 2 : pool.count + 4096;
    while (capacity <= pool.count) capacity *= 2;
    if (capacity > (uint64_t{1} << 60) - 1) vm_panic("oom");
    Value* items = static_cast<Value*>(vm_alloc(vm, capacity * sizeof(Value), 4));
    // The values move bit for bit and take their references with them, so nothing is retained or
    // released here.
    if (pool.count) std::memcpy(items, pool.items, pool.count * sizeof(Value));
    // The compiled program's array is left to it; one the pool grew is freed.
    if (pool.items_owned) vm_free(vm, pool.items, pool.capacity * sizeof(Value), 4);
    pool.items = items;
    pool.capacity = capacity;
    pool.items_owned = true;
  }
  // The pool holds a reference of its own, which is released when run_vm_nested truncates the
  // pool.
  retain_value(value);
  pool.items[pool.count++] = value;
}

// Kind 0 carries an integer in the record and kind 1 an index into the pool, with the empty Value
// for an index past its end. In any other kind, value is the address of item_count further
// records, built recursively into a list that is new at each call.
Value materialize_konst(VmState& vm, const ConstRecord& record) {
  if (record.kind == 0) return int_value(static_cast<int64_t>(record.value));
  if (record.kind == 1) {
    uint32_t k = static_cast<uint32_t>(record.value);
    return k < konst_pool().count ? konst_pool().items[k] : Value{};
  }
  const ConstRecord* items = reinterpret_cast<const ConstRecord*>(record.value);
  ListHeader* list = new_list_object(static_cast<uint32_t>(record.item_count));
  for (uint64_t i = 0; i < record.item_count; ++i) vm_list_append(list, materialize_konst(vm, items[i]), true);
  return list_value(list);
}

// Texts get a new constant text in the copy, while other values are copied as they are, without a
// retain. An empty table still asks for one element, so a null pointer means that the allocation
// failed.
Value* copy_konst_table(AllocatorRef allocator, const Value* items, uint64_t count) {
  Value* copy = static_cast<Value*>(allocator.alloc((count ? count : 1) * sizeof(Value), 4));
  if (!copy) vm_panic("oom");
  for (uint64_t i = 0; i < count; ++i) {
    copy[i] = items[i];
    if (items[i].tag != ValueTag::Text) continue;
    std::string_view s = text_view(items[i]);
    copy[i] = text_value(new_constant_text(s.data(), s.size()));
  }
  return copy;
}

}  // namespace vesk
