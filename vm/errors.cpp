// Raising run-time errors: the raise sequence, try handlers, the error-record
// pool, errors that leave nested runs, and the methods of a caught error.
#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

namespace {

// Releases what the frames of the activations above the handler owned and
// clears their registers. Activation k (k >= 1) was made by frame k - 1;
// its base is frame k's caller base, or `base` for the innermost.
void clear_abandoned(VmState& vm, uint32_t handler_depth, uint32_t depth, uint32_t base) {
  for (uint32_t k = depth; k > handler_depth; --k) {
    const CallFrame& frame = vm.frames[k - 1];
    uint32_t start = k < depth ? vm.frames[k].caller_base : base;
    uint64_t end = uint64_t{start} + frame.count;
    if (end > vm.registers_capacity) end = vm.registers_capacity;
    Value* window = vm.registers + start;
    uint32_t size = static_cast<uint32_t>(end - start);
    // Every register of the window is cleared. What it owned is released:
    // that may be a value the caller left above the call window, in a
    // register the callee had not yet written, so the mask does not bound
    // it. Borrowed views and numbers are only dropped.
    for (uint32_t i = 0; i < size; ++i) {
      Value old = window[i];
      window[i] = Value{};
      if (old.scale != kBorrowedView) release_value(vm, &old);
    }
  }
}

// The message leaves this nested run: keep a copy that outlives it.
void park_message(VmState& vm, std::string_view message) {
  if (message.data() == vm.error_text && message.size() < kErrorTextCapacity) {
    vm.error_message = message;
  } else if (message.size() < kErrorTextCapacity) {
    std::memmove(vm.error_text, message.data(), message.size());
    vm.error_text[message.size()] = 0;
    vm.error_message = std::string_view(vm.error_text, message.size());
  } else {
    char* copy = static_cast<char*>(vm_alloc(vm, message.size(), 0));
    std::memcpy(copy, message.data(), message.size());
    if (vm.left_message) vm_free(vm, vm.left_message, vm.left_message_length, 0);
    vm.left_message = copy;
    vm.left_message_length = message.size();
    vm.error_message = std::string_view(copy, message.size());
  }
}

// Step 10 of the raise sequence: the error leaves the current nested run.
void leave_nested(VmState& vm, std::string_view message, const RunPosition& pos, bool raised_by_raise) {
  vm.left_depth = pos.depth;
  vm.left_base = pos.base;
  if (vm.report_nested && vm.eval_depth == 0 && vm.admission_calls == 0) {
    write_error_report(vm, message, pos.pc, pos.depth, raised_by_raise);
  }
  park_message(vm, message);
  vm.error_pending = 1;
}

// Steps 5 to 8: hand E to the innermost handler.
void land_in_handler(VmState& vm, RunPosition& pos, Value error) {
  const CatchHandler h = vm.handlers[--pos.handlers];
  clear_abandoned(vm, h.depth, pos.depth, pos.base);
  store_value(vm, &vm.registers[h.base + h.reg], error, true);
  store_value(vm, &vm.last_error, error, true);
  pos.pc = h.catch_index;
  pos.base = h.base;
  pos.depth = h.depth;
}

}  // namespace

void raise_named(VmState& vm, std::string_view prefix, std::string_view name, uint32_t cut, std::string_view bare) {
  if (name.size() > cut) name = name.substr(0, cut);
  if (prefix.size() + name.size() >= kErrorTextCapacity) {
    vm.error_message = bare;
    return;
  }
  std::memcpy(vm.error_text, prefix.data(), prefix.size());
  for (size_t i = 0; i < name.size(); ++i) vm.error_text[prefix.size() + i] = ascii_lower(name[i]);
  size_t n = prefix.size() + name.size();
  vm.error_text[n] = 0;
  vm.error_message = std::string_view(vm.error_text, n);
}

void raise_r24_named(VmState& vm, std::string_view name) {
  raise_named(vm, "Error (R24) : Using uninitialized variable: ", name, kMaxNameInMessage,
              "Error (R24) : Using uninitialized variable");
}

void raise_r3_named(VmState& vm, std::string_view name) {
  raise_named(vm, "Error (R3) : Calling Function without definition: ", name, kMaxNameInMessage,
              "Error (R3) : Calling Function without definition");
}

bool raise_sequence(VmState& vm, RunPosition& pos) {
  std::string_view message = vm.error_message;
  if (pos.handlers <= vm.handler_base) {
    if (pos.handlers == 0) report_error_and_exit(vm, message, pos.pc, pos.depth, false);
    leave_nested(vm, message, pos, false);
    return false;
  }
  Value text = text_value(vm, message);
  vm.error_message = std::string_view();
  vm.error_from_eval = 0;
  vm.error_from_native = 0;
  Value error = attach_error_record(vm, text, pos.pc, pos.depth, 0);
  land_in_handler(vm, pos, error);
  return true;
}

bool trap_sequence(VmState& vm, RunPosition& pos, const Instruction& ins) {
  Value v = vm.registers[pos.base + ins.a];
  if (ins.d > 0) v = attach_error_cause(vm, v, vm.registers[pos.base + static_cast<uint32_t>(ins.d - 1)]);
  bool flag = ins.b == 1;
  if (v.tag == ValueTag::Text && as_text(v)->error_link != 0) {
    flag = vm.error_records.data[as_text(v)->error_link - 1].raised_by_raise & 1;
  }
  // c = 1 marks the stop of a refused statement: no handler takes it, so a
  // run never goes past a statement that was not compiled.
  bool stop = ins.c == 1;
  if (pos.handlers <= vm.handler_base || stop) {
    std::string_view message = v.tag == ValueTag::Text ? text_view(v) : std::string_view("raised");
    if (pos.handlers == 0 || (stop && vm.handler_base == 0)) {
      report_error_and_exit(vm, message, pos.pc, pos.depth, flag);
    }
    leave_nested(vm, message, pos, flag);
    return false;
  }
  Value error = attach_error_record(vm, v, pos.pc, pos.depth, ins.b == 1 ? 1 : 0);
  // A fresh copy made by attach_error_record has no holder yet; the handler's
  // register and last_error take their references below. A raised list or
  // object may be held only by a register of an abandoned frame: hold it
  // while those frames are cleared.
  retain_value(error);
  land_in_handler(vm, pos, error);
  release_value(vm, &error);
  return true;
}

Value attach_error_record(VmState& vm, Value v, uint32_t index, uint32_t depth, uint8_t raised_by_raise) {
  if (v.tag != ValueTag::Text || as_text(v)->error_link != 0) return v;
  if (as_text(v)->ref_count != 0) v = text_value(vm, text_view(v));
  uint32_t p = index;
  if (p >= vm.line_of.length) {
    for (uint32_t e = vm.eval_depth < kMaxEvalSites ? vm.eval_depth : kMaxEvalSites; e > 0; --e) {
      if (vm.eval_sites[e - 1].depth == depth) p = vm.eval_sites[e - 1].index;
      if (p < vm.line_of.length) break;
    }
  }
  ErrorRecord record;
  record.file_index = p < vm.file_of.length ? vm.file_of[p] : 0;
  record.line = corrected_line(vm, p, depth);
  record.raised_by_raise = raised_by_raise & 1;
  uint32_t slot;
  if (vm.error_record_free.length > 0) {
    slot = vm.error_record_free.data[--vm.error_record_free.length];
    vm.error_records.data[slot] = record;
  } else {
    slot = static_cast<uint32_t>(vm.error_records.length);
    grow_push(vm, vm.error_records, record);
  }
  as_text(v)->error_link = slot + 1;
  return v;
}

Value take_error_record_slot(VmState& vm, uint32_t link) {
  uint32_t slot = link - 1;
  if (slot >= vm.error_records.length) return Value{};
  Value cause = vm.error_records.data[slot].cause;
  vm.error_records.data[slot] = ErrorRecord{};
  grow_push(vm, vm.error_record_free, slot);
  return cause;
}

void free_error_record(VmState& vm, uint32_t link) {
  Value cause = take_error_record_slot(vm, link);
  release_value(vm, &cause);
}

Value attach_error_cause(VmState& vm, Value error, const Value& cause) {
  if (error.tag != ValueTag::Text || as_text(error)->error_link == 0 || cause.tag != ValueTag::Text) return error;
  ErrorRecord& record = vm.error_records.data[as_text(error)->error_link - 1];
  if (record.cause.tag != ValueTag::None) return error;
  Value current = cause;
  while (current.tag == ValueTag::Text && as_text(current)->error_link != 0) {
    if (current.payload == error.payload) return error;
    current = vm.error_records.data[as_text(current)->error_link - 1].cause;
  }
  retain_value(cause);
  vm.error_records.data[as_text(error)->error_link - 1].cause = cause;
  return error;
}

bool make_catch_value(VmState& vm, Value* receiver, uint32_t arg_count, uint32_t name_id) {
  const Value v = *receiver;
  if (v.tag != ValueTag::Text || as_text(v)->error_link == 0 || arg_count != 0 || name_id >= vm.names.length) {
    return false;
  }
  const ErrorRecord& record = vm.error_records.data[as_text(v)->error_link - 1];
  // The name table keeps a name as first written (`e.Message()` may come
  // before any `e.message()`), so the method is matched ignoring case.
  std::string_view method = vm.names[name_id];
  auto is = [method](std::string_view lower) { return equal_ignoring_ascii_case(method, lower); };
  std::string_view text = text_view(v);
  Value result;
  if (is("code")) {
    std::string_view code;
    if (text.size() >= 7 && text.substr(0, 7) == "Error (") {
      size_t close = text.find(')', 7);
      if (close != std::string_view::npos) code = text.substr(7, close - 7);
    }
    result = text_value(vm, code);
  } else if (is("message")) {
    result = text_value(vm, text);
  } else if (is("span")) {
    ListHeader* outer = new_list_object(2);
    ListHeader* file = new_list_object(2);
    std::string_view file_name =
        record.file_index < vm.file_names.length ? vm.file_names[record.file_index] : std::string_view("?");
    vm_list_append(file, text_value(vm, "file"), true);
    vm_list_append(file, text_value(vm, file_name), true);
    ListHeader* line = new_list_object(2);
    vm_list_append(line, text_value(vm, "line"), true);
    vm_list_append(line, int_value(record.line), true);
    vm_list_append(outer, list_value(file), true);
    vm_list_append(outer, list_value(line), true);
    result = list_value(outer);
  } else if (is("cause")) {
    result = record.cause.tag != ValueTag::None ? record.cause : text_value(vm, "");
  } else {
    return false;
  }
  store_value(vm, receiver, result, true);
  return true;
}

}  // namespace vesk
