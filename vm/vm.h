// The virtual machine: runs the instructions of a published program over the
// register file of a VmState.
//
// Trade-off: direct-threaded dispatch with the instruction index, register
// base, call depth and handler count in locals; a call moves the register
// window instead of copying arguments; every run-time error goes through one
// raise sequence that either lands in a try handler, leaves a nested run, or
// ends the process with the Ziri-style report.
//
// To run a program's top level (the driver's part):
//   1. fill program_tables() and konst_pool() (the compiler's publish step);
//   2. VmState vm; init_vm_state(vm, allocator, global_count); then set vm.code,
//      code_length, line_of, file_of, fn_of, fn_entry, fn_frame, fn_method,
//      names, fn_names, file_names, fn_local_from, local_names, local_regs,
//      local_boxed, top_fn (the "@@main" function), program_args, eval_hook;
//   3. arm_watchdog() (platform/watchdog.h); Value out; run_vm(out, vm, fn_entry[main], 0, 0, 0);
//      flush_stdout(); destroy_vm_state(vm).
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/opcodes.h"
#include "vm/vm_state.h"

namespace vesk {

// Allocates the register file (kRegisterFileSize, all none), kFrameCapacity
// frames, kHandlerCapacity handlers and global_count + 1 global slots (all
// none, none defined) from `allocator`; every other field empty.
void init_vm_state(VmState& vm, AllocatorRef allocator, uint64_t global_count);

// Releases everything init_vm_state and the run allocated (registers,
// globals, last error, named variables, one-letter texts, error records).
void destroy_vm_state(VmState& vm);

// Runs from instruction `start` until a `halt`; `out` receives the halt's
// Value (no new reference). An uncaught error ends the process in an
// outermost run (handler_base 0, no handlers below), and in a nested run
// parks the error in the VmState (error_pending) and returns none.
void run_vm(Value& out, VmState& vm, uint32_t start, uint32_t base, uint32_t depth, uint32_t handler_count);

// One nested run in progress (the eval hook reads the innermost).
struct NestedRunRecord {
  uint32_t function = 0;   // the function whose locals the eval text sees
  uint32_t base = 0;       // register base of the run
  uint8_t high_water = 0;  // highest register the run uses, from that base
};
// The nested runs in progress (at most kMaxNestedRuns are recorded).
uint32_t nested_run_count();
const NestedRunRecord* innermost_nested_run();
// Empties the stack (reset_eval_state, when the program's tables change).
void clear_nested_runs();

// What code and constants are cut back to after a nested run.
struct NestedRunMarks {
  uint64_t code_length = 0;
  uint64_t konst_count = 0;
  uint8_t truncate = 0;
};

// Runs code in a nested activation (eval): only handlers opened inside it
// catch its errors; the caller's frame is widened to high_water + 1 for the
// duration; registers release_from..high_water are released afterwards.
void run_vm_nested(Value& out, VmState& vm, uint32_t function, uint32_t base, uint32_t depth,
                   uint32_t handler_count, uint8_t release_from, uint32_t start, uint8_t high_water,
                   NestedRunMarks marks);

// Appends instructions to the running program; returns the first new index.
uint32_t append_code(VmState& vm, const Instruction* instructions, uint64_t count);

// Appends a Value to the constant pool (taking a reference).
void push_konst(VmState& vm, const Value& value);

// The form in which a compiled unit describes a constant.
struct ConstRecord {
  uint64_t value = 0;
  uint64_t item_count = 0;
  uint8_t kind = 0;  // 0 integer, 1 constant index, 2 list of item_count records at `value`
};
Value materialize_konst(VmState& vm, const ConstRecord& record);

// Copies a constant table for a run: texts become static copies (count
// kStaticTextCount); other Values are copied as they are.
Value* copy_konst_table(AllocatorRef allocator, const Value* items, uint64_t count);

// The Ziri-style report of an uncaught error (to the stdout buffer, flushed).
void write_error_report(VmState& vm, std::string_view message, uint32_t index, uint32_t depth,
                        bool raised_by_raise);
// The report, the optional closing line on stderr, exit status 1.
[[noreturn]] void report_error_and_exit(VmState& vm, std::string_view message, uint32_t index,
                                        uint32_t depth, bool raised_by_raise);

// The name the report shows for a builtin id, or null for none.
const char* builtin_display_name(uint32_t id);

// The class index of "vesksentence" (-1 none); the other value classes
// ("veskplace", "veskinvocation", "veskendpoint") are kept beside it and
// recomputed when the class table changes length.
int32_t value_class_ids();

// Grows an object to its class's current attribute count, filling new slots
// with deep copies of class_defaults (resident programs only).
void widen_object(VmState& vm, ObjectHeader* object);

// The refusal of a write into a fixed value-class object (a sentence, place,
// invocation or endpoint whose fixed flag is set), or null when it may be
// written.
const char* fixed_object_refusal(const ObjectHeader* object);

// The function a call of `name` from the instruction at `index` means.
bool resolve_function_name(VmState& vm, std::string_view name, uint32_t index, uint32_t* function);

// Lower-cased name lookups (built on first use).
bool lookup_runtime_function(VmState& vm, std::string_view name, uint32_t* name_id);
bool find_function_ignoring_case(VmState& vm, std::string_view name, uint32_t* function);

// The error-record pool (texts carrying an error_link).
Value attach_error_record(VmState& vm, Value v, uint32_t index, uint32_t depth, uint8_t raised_by_raise);
Value attach_error_cause(VmState& vm, Value error, const Value& cause);
void free_error_record(VmState& vm, uint32_t link);

// Builds "Error (R24) : Using uninitialized variable: <name>" /
// "Error (R3) : Calling Function without definition: <name>" in error_text
// and points error_message at it.
void raise_r24_named(VmState& vm, std::string_view name);
void raise_r3_named(VmState& vm, std::string_view name);

// Reference count of a list or object less the temporary registers of the
// active frames that hold it (for refcount and copyv).
uint32_t count_outside_references(VmState& vm, const Value& value, uint32_t depth, uint32_t index, uint32_t base);

// The methods addmethod attached to classes while the program ran, in the
// order attached: the lower-cased method name, the 1-based number of its
// entry in the published dispatch entries, and the class. A resident program
// that publishes new dispatch tables carries them over and renumbers them.
struct AttachedMethod {
  std::string_view name;
  uint32_t entry = 0;
  uint16_t cls = 0;
};
uint64_t attached_method_count();
AttachedMethod attached_method(uint64_t index);
void set_attached_method_entry(uint64_t index, uint32_t entry);
// Forgets every attached method and frees the dispatch entries addmethod
// made; only once no published table points at them (the program's end).
void forget_attached_methods();

}  // namespace vesk
