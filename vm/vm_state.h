// The interpreter's records: VmState, CallFrame, CatchHandler, ErrorRecord,
// OperatorCall, DynamicVariable, EvalCallSite; and the process-wide tables
// the interpreter reads (ProgramTables, the constant pool).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/allocator.h"
#include "runtime/value.h"
#include "vm/limits.h"
#include "vm/opcodes.h"

namespace vesk {

struct VmState;

// A pointer with a length: a read-only table handed to the VM.
template <typename T>
struct Slice {
  const T* data = nullptr;
  uint64_t length = 0;
  const T& operator[](uint64_t i) const { return data[i]; }
  bool contains(uint64_t i) const { return i < length; }
};

// A growable array whose memory comes from the VmState's allocator.
template <typename T>
struct GrowList {
  T* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
};

// One method (or getter/setter) a class answers.
struct DispatchEntry {
  uint32_t entry = 0;        // entry instruction index
  uint8_t frame = 0;         // registers of its frame
  uint8_t mask_slot = 255;   // index into mask_table, 255 none
  uint8_t flags = 0;         // bit 0: the object is not passed
  uint8_t arg_count = 255;   // expected arguments, 255 any
};
static_assert(sizeof(DispatchEntry) == 8);

// One row of a class's attribute entries: the slot and the name id.
struct AttributeRow {
  uint32_t slot = 0;
  uint16_t name_id = 0;
};

// The tables the compiler publishes for the interpreter (publish_tables).
// Process-wide, read without locks on the main thread.
struct ProgramTables {
  uint64_t mask_table[kMaskSlots] = {};  // register mask per function index < 64
  Slice<uint32_t> dispatch;              // rows of dispatch_stride cells per class: 0 none, n entry n-1
  uint32_t dispatch_stride = 0;
  Slice<DispatchEntry> dispatch_entries;
  Slice<uint32_t> class_slots;           // attribute count per class
  Slice<uint32_t> attr_from;             // per class + end mark: first attr_ent entry
  Slice<AttributeRow> attr_ent;
  Slice<uint32_t> class_konst;           // constant index of each class's name text
  Slice<uint16_t> class_parent;          // parent class, 0xFFFF none
  Slice<uint32_t> class_init;            // initialiser function per class, 0xFFFFFFFF none
  Slice<uint16_t> fn_owner;              // owning class per function, 0xFFFF none
  Slice<uint32_t> getter_names;          // per name id: getter's name id, 0xFFFFFFFF none
  Slice<uint32_t> setter_names;
  Slice<std::string_view> global_names;  // one name per global index
  // Per class: the starting values of its attribute slots (filled by the
  // resident program when an admission gives a class more attributes).
  Slice<Slice<Value>> class_defaults;
};

// The tables a compile (or an admission) hands over for publishing: the
// compiler fills one and calls publish_tables, which copies what changed
// into program_tables() and clears it.
struct PendingPublication {
  // Register masks of the functions not yet published: (mask id, mask);
  // ids of 64 and above are skipped.
  Slice<uint32_t> mask_ids;
  Slice<uint64_t> masks;
  bool class_tables_changed = false;
  uint32_t dispatch_stride = 0;
  Slice<uint32_t> dispatch;
  Slice<DispatchEntry> dispatch_entries;
  Slice<uint32_t> class_slots;
  Slice<uint32_t> attr_from;
  Slice<AttributeRow> attr_ent;
  Slice<uint32_t> class_konst;
  Slice<uint16_t> class_parent;
  Slice<uint32_t> class_init;
  bool has_fn_owner = false;
  Slice<uint16_t> fn_owner;
  bool accessors_changed = false;
  Slice<uint32_t> getter_names;
  Slice<uint32_t> setter_names;
};

// Publishes a compile's tables (see PendingPublication) and clears it.
void publish_tables(PendingPublication& pending);

// The process-wide tables.
ProgramTables& program_tables();

// The process-wide constant pool: texts in it are static (never freed).
struct KonstPool {
  Value* items = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  bool items_owned = false;  // items came from growing the pool (not the compiled program's)
};
KonstPool& konst_pool();

// One active call.
struct CallFrame {
  uint64_t mask = 0;        // bit i: window register i is released by ret
  uint32_t return_pc = 0;   // where the caller goes on
  uint32_t caller_base = 0; // the caller's register base
  uint8_t count = 0;        // registers of the callee's frame
  uint8_t no_mask = 0;      // 1: ret releases registers 0..count-1
  uint8_t on_return = 0;    // 0 hand back, 1 store in R[a] of the call, 2/3 jump on truth, 4 discard
};

// What ret does with the returned value.
enum OnReturn : uint8_t {
  kReturnToWindow = 0,
  kReturnStore = 1,
  kReturnJumpTrue = 2,
  kReturnJumpFalse = 3,
  kReturnDiscard = 4,
};

// A call an instruction prepares for `opcall`.
struct OperatorCall {
  Value left;                 // the receiver object (a reference held until the call)
  Value right;                // the other operand or the value to set
  std::string_view op;        // "+", "<", "r<", ...; empty for accessors (static text)
  DispatchEntry entry;        // the accessor, when direct != 0
  uint8_t on_return = 0;
  uint8_t direct = 0;         // 0 operator method, 1 getter, 2 setter
};

// One open try.
struct CatchHandler {
  uint32_t catch_index = 0;  // where the catch code begins
  uint32_t depth = 0;        // call depth when the try began
  uint32_t base = 0;         // register base of that activation
  uint8_t reg = 0;           // register (from base) receiving the error
};

// The record a caught error text carries.
struct ErrorRecord {
  Value cause;               // the attached cause, none at first
  uint32_t line = 0;
  uint16_t file_index = 0;
  uint8_t raised_by_raise = 0;
};

// A variable made by name at run time (eval code).
struct DynamicVariable {
  char* name = nullptr;      // lower-cased, owned
  uint64_t name_length = 0;
  Value value;               // owns a reference
  uint32_t depth = 0;        // call depth of its activation
};

// An eval() call in progress.
struct EvalCallSite {
  uint32_t index = 0;  // the eval() instruction
  uint32_t depth = 0;  // its call depth
};

// The three host hooks, stored by the driver.
using WaitHook = int (*)(VmState& vm, int64_t timeout_ms);
using AdmissionHook = void (*)(VmState& vm, void* request);

// What an admission builtin hands the admission hook (its `request`): the
// name, the code text (code and app builtins), the op byte (verb in the low
// 4 bits, 0x10 in the background, exactly 0x20 for admitfinish) and where
// the call runs. The hook leaves its answer: empty for success, else the
// text the builtin raises.
struct AdmissionRequest {
  std::string_view name;
  std::string_view code;
  uint8_t has_code = 0;
  uint8_t op = 0;
  uint32_t base = 0;
  uint32_t depth = 0;
  uint32_t handler_depth = 0;
  uint32_t index = 0;
  std::string_view answer;
};
using EvalHook = void (*)(Value* out, VmState& vm, const char* text, uint64_t length, uint32_t caller_fn,
                          uint32_t base, uint32_t depth, uint32_t handler_count);

// The interpreter state of one run (or one resident program). The driver
// fills the tables and hooks; every other field starts zero or empty.
struct VmState {
  WaitHook wait_hook = nullptr;
  Slice<uint32_t> name_up;                 // per name id: id of the part after the last "::"
  CallFrame* frames = nullptr;             // kFrameCapacity frames
  uint64_t frames_capacity = 0;
  AllocatorRef allocator;                  // every run-time allocation
  Slice<std::string_view> program_args;
  Value last_error;                        // last caught error (owns a reference)
  GrowList<ErrorRecord> error_records;
  GrowList<uint32_t> error_record_free;
  Slice<std::string_view> file_names;
  // 1: code appended at run time (eval text), which has no file, follows the
  // strict rules; the eval compiler then compiled it under them too (the
  // main file is Vantra), so that its `else` and map reads mean what they
  // mean in a file.
  uint8_t appended_code_strict = 0;
  OperatorCall pending_operator;
  void* char_texts[256] = {};              // TextHeader* per byte, made on first use
  uint8_t* global_defined = nullptr;       // per global: assigned
  uint64_t global_defined_length = 0;
  std::string_view error_message;          // the error being raised
  GrowList<char> error_builder;            // long message builder
  GrowList<DynamicVariable> dyn_vars;
  Slice<std::string_view> local_names;
  Slice<uint8_t> fn_method;
  std::unordered_map<std::string, uint32_t>* name_index_map = nullptr;
  uint8_t name_index_map_built = 0;
  Slice<const void*> native_cache;
  Slice<int32_t> name_fn;
  Slice<int32_t> name_cls;
  Slice<uint8_t> local_boxed;
  Slice<uint8_t> fn_nparams;
  std::unordered_map<std::string, uint32_t>* fn_name_map = nullptr;
  uint8_t fn_name_map_built = 0;
  Slice<std::string_view> fn_names;
  Slice<uint32_t> fn_of;
  AdmissionHook admission_hook = nullptr;
  Value* registers = nullptr;              // kRegisterFileSize Values
  uint64_t registers_capacity = 0;
  // One past the highest register any activation so far could have written
  // (a window's base + 256): registers from here on were never touched.
  uint64_t registers_reach = 0;
  Instruction* code = nullptr;
  uint64_t code_length = 0;
  EvalHook eval_hook = nullptr;
  GrowList<char> scratch;
  Slice<std::string_view> names;
  Value* globals = nullptr;                // global count + 1 slots
  uint64_t globals_length = 0;
  Slice<uint16_t> file_of;
  Slice<uint32_t> line_of;
  CatchHandler* handlers = nullptr;        // kHandlerCapacity handlers
  uint64_t handlers_capacity = 0;
  Slice<uint32_t> fn_entry;
  Slice<uint8_t> fn_frame;
  Slice<uint32_t> fn_local_from;
  uint64_t code_capacity = 0;              // set once append_code owns `code`
  Slice<uint8_t> local_regs;
  uint32_t handler_base = 0;
  uint32_t admission_calls = 0;
  Value admission_exports;                 // admitapp's export list during the hook (borrowed), else none
  EvalCallSite eval_sites[kMaxEvalSites] = {};
  uint32_t eval_depth = 0;
  uint32_t left_base = 0;
  uint32_t left_depth = 0;
  uint32_t operator_name_id = 0xFFFFFFFF;
  uint8_t operator_name_known = 0;
  uint32_t top_fn = 0;
  char error_text[kErrorTextCapacity] = {};
  char admission_text[kErrorTextCapacity] = {};
  uint8_t error_pending = 0;
  uint8_t copy_marks_shared = 0;
  uint8_t say_strict = 0;
  uint8_t say_zuze_form = 0;
  uint8_t report_nested = 0;
  uint8_t error_from_eval = 0;
  uint8_t error_from_native = 0;
  // Not part of the driver's contract: a long message that left a nested run
  // is kept here (owned) instead of pointing at storage that may be freed.
  char* left_message = nullptr;
  uint64_t left_message_length = 0;
};

// Whether the instruction at `index` runs under the strict rules (its file
// name ends in ".vesk"); appended eval code follows Ziri's rules.
inline bool is_strict_at(const VmState& vm, uint32_t index) {
  if (index >= vm.file_of.length) return vm.appended_code_strict != 0;
  uint16_t f = vm.file_of[index];
  if (f >= vm.file_names.length) return false;
  std::string_view n = vm.file_names[f];
  return n.size() >= 5 && n.substr(n.size() - 5) == ".vesk";
}

// Whether any file of the run is strict (is_strict_at can be true at all).
inline bool any_strict_file(const VmState& vm) {
  for (uint64_t f = 0; f < vm.file_names.length; ++f) {
    std::string_view n = vm.file_names[f];
    if (n.size() >= 5 && n.substr(n.size() - 5) == ".vesk") return true;
  }
  return false;
}

}  // namespace vesk
