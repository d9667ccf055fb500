// The eval hook: the machine's eval() builtin hands it a text; it compiles
// the text for the caller's register window, appends the code and constants
// to the running program, runs them in a nested run and gives back the value.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/allocator.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "resident/eval.h"
#include "resident/eval_internal.h"
#include "runtime/values/heap.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// Caps on entries and on their summed instructions. Nothing is evicted at either limit: later
// texts still run, but their code is dropped after the run.
constexpr uint64_t kMaxCacheEntries = 8192;
constexpr uint64_t kMaxCachedInstructions = 1048576;
// Registers kept free above eval code in the register file.
constexpr uint64_t kRegisterMargin = 16;
// As the caller's function it means that eval() was called from code run by another eval, so the
// frame comes from the innermost nested run.
constexpr uint32_t kNoFunction = 0xFFFFFFFF;
constexpr uint16_t kNoClass = 0xFFFF;

// A refusal message longer than the machine's error buffer stays here until
// the eval() call raises it.
char g_message[512];

// Only presence counts, so a variable set to "0" or to nothing still switches its option on.
bool env_present(const char* name) { return std::getenv(name) != nullptr; }

Value fail(Value* out, VmState& vm, std::string_view text) {
  set_vm_error(out, vm, text);
  return Value{};
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Sets tried before any step can fail, so a failed start is not repeated on each eval() call; only
// reset_eval_state allows another attempt.
bool initialise(EvalUnit& unit, VmState& vm) {
  unit.tried = 1;
  unit.trace = env_present("VESK_TRACE_EVAL");
  unit.no_cache = env_present("VESK_EVAL_NOCACHE");
  const ProgramTables& t = program_tables();
  if (!eval_intern_program(vm.names.data, vm.names.length, t.global_names.data, t.global_names.length)) return false;
  const KonstPool& pool = konst_pool();
  for (uint64_t j = 0; j < t.class_konst.length; ++j) {
    uint32_t k = t.class_konst[j];
    // Class entries without a text constant are skipped, but j still advances, so the stored
    // indices stay true class indices.
    if (k >= pool.count || pool.items[k].tag != ValueTag::Text) continue;
    const TextHeader* h = as_text(pool.items[k]);
    std::string name(reinterpret_cast<const char*>(h->bytes), h->length);
    for (char& c : name) c = lower_ascii(c);
    // emplace leaves an existing key alone, so of two classes whose names differ only in ASCII
    // case the lower index wins.
    unit.class_names.emplace(std::move(name), uint16_t(j));
  }
  return true;
}

// Runs only when a text is about to be compiled, since a cache hit returns earlier. The stderr
// lock is held for the whole record so it comes out in one piece; a star after a register marks a
// boxed local.
void trace_compile(VmState& vm, uint32_t function, uint8_t frame, uint32_t base, bool has_owner, uint16_t owner,
                   std::string_view text, const CallerLocal* locals, uint64_t local_count) {
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "eval: fid=");
  writer_write_u64(w, function);
  writer_write(w, " ");
  writer_write(w, function < vm.fn_names.length ? vm.fn_names[function] : std::string_view("?"));
  writer_write(w, " frame=");
  writer_write_u64(w, frame);
  writer_write(w, " base=");
  writer_write_u64(w, base);
  writer_write(w, " owner=");
  if (has_owner) {
    writer_write_u64(w, owner);
  } else {
    writer_write(w, "null");
  }
  writer_write(w, " src=`");
  writer_write(w, text);
  writer_write(w, "`\n  locals:");
  for (uint64_t i = 0; i < local_count; ++i) {
    const CallerLocal& l = locals[i];
    writer_write(w, " ");
    writer_write(w, l.name);
    writer_write(w, "=r");
    writer_write_u64(w, l.reg);
    if (l.boxed) writer_write(w, "*");
  }
  writer_write(w, "\n");
}

}  // namespace

EvalUnit& eval_unit() {
  static EvalUnit unit;
  return unit;
}

// Short texts are copied into the machine's own buffer, so the caller may pass temporary storage.
// Longer ones are only referenced and must outlive the pending error, as literals and g_message
// do. A null out is accepted.
void set_vm_error(Value* out, VmState& vm, std::string_view text) {
  if (text.size() <= kErrorTextCapacity) {
    std::memcpy(vm.error_text, text.data(), text.size());
    vm.error_message = std::string_view(vm.error_text, text.size());
  } else {
    vm.error_message = text;
  }
  vm.error_pending = 1;
  if (out != nullptr) *out = Value{};
}

bool format_eval_error(char* buffer, uint64_t capacity, std::string_view cause, std::string_view construct,
                       std::string_view* out) {
  constexpr std::string_view kHead = "Error (E1) : ";
  // Counts the space and two backquotes besides the parts: the 13-byte head, a 3-byte cause and a
  // 1-byte construct need 13 + 3 + 2 + 1 + 1 = 20 bytes. Nothing is written if that exceeds the
  // capacity.
  uint64_t n = kHead.size() + cause.size() + 2 + construct.size() + 1;
  if (n > capacity) return false;
  char* p = buffer;
  std::memcpy(p, kHead.data(), kHead.size());
  p += kHead.size();
  if (!cause.empty()) std::memcpy(p, cause.data(), cause.size());
  p += cause.size();
  *p++ = ' ';
  *p++ = '`';
  if (!construct.empty()) std::memcpy(p, construct.data(), construct.size());
  p += construct.size();
  *p++ = '`';
  *out = std::string_view(buffer, n);
  return true;
}

// Cached entries are positions in the program's code and class_names holds its class indices, so
// neither may be carried over to another program. Clearing tried makes the next eval() read the
// tables and the environment switches again.
void reset_eval_state() {
  EvalUnit& unit = eval_unit();
  if (!unit.tried) return;
  unit.cache.clear();
  unit.cached_total = 0;
  unit.class_names.clear();
  eval_forget_compiler_state();
  unit.tried = 0;
  unit.ready = 0;
  clear_nested_runs();
}

// Each failure leaves a pending machine error and an empty value in out. The order matters: caller
// frame and owner first, since they form the cache key, then the lookup, the compile, and only
// after every check the appending to the program.
void eval_hook(Value* out, VmState& vm, const char* text_bytes, uint64_t length, uint32_t caller_fn, uint32_t base,
               uint32_t depth, uint32_t handler_count) {
  std::string_view text(text_bytes, length);
  EvalUnit& unit = eval_unit();
  *out = Value{};
  if (!unit.tried) {
    if (initialise(unit, vm)) unit.ready = 1;
  }
  if (!unit.ready) {
    fail(out, vm, "Error (E1) : eval could not initialise");
    return;
  }
  if (nested_run_count() >= kMaxNestedRuns) {
    fail(out, vm, "Error (R4) : Stack Overflow");
    return;
  }

  // The caller's frame.
  uint32_t function = caller_fn;
  uint8_t frame = 0;
  if (function != kNoFunction) {
    // The local table is read at function and function + 1, so both must exist. Widening to 64
    // bits keeps the addition from wrapping to 0.
    if (uint64_t{function} + 1 >= vm.fn_local_from.length || function >= vm.fn_frame.length) {
      fail(out, vm, "Error (E1) : eval: no frame table for the caller");
      return;
    }
    frame = vm.fn_frame[function];
  } else {
    const NestedRunRecord* inner = innermost_nested_run();
    if (inner == nullptr) {
      fail(out, vm, "Error (E1) : eval: nested eval with no frame");
      return;
    }
    function = inner->function;
    if (uint64_t{function} + 1 >= vm.fn_local_from.length) {
      fail(out, vm, "Error (E1) : eval: no frame table for the caller");
      return;
    }
    // Eval code starts just above the highest register of the run around it: a high water of 12
    // gives frame 13. At 255 it stays there, as one more would wrap to 0 in eight bits.
    frame = inner->high_water == 255 ? 255 : uint8_t(inner->high_water + 1);
  }

  // The owner: the method's class, or the class of the object it runs for.
  const ProgramTables& tables = program_tables();
  bool has_owner = false;
  uint16_t owner = kNoClass;
  if (tables.fn_owner.contains(function) && tables.fn_owner[function] != kNoClass) {
    has_owner = true;
    owner = tables.fn_owner[function];
    // For a method the register at base may hold the object it runs for, whose class then replaces
    // the declaring one. A method declared in class 3 and run for an object of class 5 gets owner
    // 5.
    if (base < vm.registers_capacity && vm.registers[base].tag == ValueTag::Object) {
      owner = as_object(vm.registers[base])->class_index;
    }
  }

  // The key and the caller's locals are built in the compile arena, emptied
  // here for this call; running out of memory there is eval's own error.
  AllocatorRef arena = begin_eval_compile();
  // A known caller has a fixed frame size, so the function in the key covers it; a nested caller's
  // frame varies with the run around it. Code appended inside a nested run could also be cut off
  // when that run drops its own code, leaving a cache entry pointing at nothing.
  bool cacheable = caller_fn != kNoFunction && !unit.no_cache && nested_run_count() == 0;
  std::string_view key;
  if (cacheable) {
    auto* bytes = static_cast<char*>(arena.alloc(6 + text.size(), 0));
    if (bytes == nullptr) {
      fail(out, vm, "Error (E1) : eval: out of memory");
      return;
    }
    // Function and owner take six fixed bytes, low byte first, so no separator is needed before
    // the text. Function 258 gives 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[i] = char((function >> (8 * i)) & 0xFF);
    bytes[4] = char(owner & 0xFF);
    bytes[5] = char(owner >> 8);
    if (!text.empty()) std::memcpy(bytes + 6, text.data(), text.size());
    key = std::string_view(bytes, 6 + text.size());
    auto hit = unit.cache.find(key);
    if (hit != unit.cache.end()) {
      // The low 32 bits are the entry and the next eight the register count: 7 << 32 | 500 unpacks
      // to entry 500 and count 7.
      uint32_t entry = uint32_t(hit->second);
      uint8_t count = uint8_t(hit->second >> 32);
      // Checked again on a hit because base is not part of the key. With base 100 and count 20,
      // the capacity must be at least 137.
      if (uint64_t{base} + count + kRegisterMargin >= vm.registers_capacity) {
        fail(out, vm, "Error (E1) : eval: register overflow");
        return;
      }
      // Empty marks: this code belongs to the cache and has to stay in the program after the run.
      run_vm_nested(*out, vm, function, base, depth, handler_count, frame, entry, count, NestedRunMarks{});
      return;
    }
  }

  uint32_t local_from = vm.fn_local_from[function];
  uint32_t local_to = vm.fn_local_from[function + 1];
  if (local_to > vm.local_names.length) local_to = uint32_t(vm.local_names.length);
  if (local_to > vm.local_regs.length) local_to = uint32_t(vm.local_regs.length);
  // The locals are the half-open range from local_from to local_to. If clipping to the shorter
  // tables puts the end at or before the start, the count is 0 instead of wrapping around.
  uint64_t local_count = local_to > local_from ? local_to - local_from : 0;
  CallerLocal* locals = nullptr;
  if (local_count > 0) {
    locals = static_cast<CallerLocal*>(arena.alloc(local_count * sizeof(CallerLocal), 3));
    if (locals == nullptr) {
      fail(out, vm, "Error (E1) : eval: out of memory");
      return;
    }
    for (uint64_t j = 0; j < local_count; ++j) {
      uint64_t i = local_from + j;
      new (&locals[j]) CallerLocal{vm.local_names[i], vm.local_regs[i],
                                   uint8_t(i < vm.local_boxed.length ? vm.local_boxed[i] : 1)};
    }
  }
  if (unit.trace) trace_compile(vm, function, frame, base, has_owner, owner, text, locals, local_count);

  EvalContext context;
  fill_program_queries(context, vm);
  // Code refers to its constants by final pool index, so the pool must still have this length when
  // the constants are pushed below.
  context.constant_base = uint32_t(konst_pool().count);
  context.owner = owner;
  context.has_owner = has_owner ? 1 : 0;
  context.frame_size = frame;
  context.top_level = function == vm.top_fn ? 1 : 0;
  EvalCompileResult compiled;
  if (compile_eval(&compiled, text, context, locals, local_count) != 0) {
    // Syntax errors go to standard output as a full report, while the raised error carries only a
    // fixed text.
    if (unit.cause == "eval-syntax") {
      unit.cause = {};
      write_stdout(unit.report);
      vm.error_from_eval = 1;
      fail(out, vm, "Error (R42) : Error in eval() function");
      return;
    }
    std::string_view cause = unit.cause.empty() ? std::string_view("eval: could not compile") : unit.cause;
    std::string_view message;
    // The buffer is static because a long message is referenced, not copied, after this function
    // returns. Cause and excerpt together may take 496 of its 512 bytes; beyond that the generic
    // message is used.
    if (!format_eval_error(g_message, sizeof g_message, cause, unit.excerpt, &message)) {
      message = "Error (E1) : eval: could not compile";
    }
    // Cleared only after formatting has copied them, so a later failure that sets no cause gets
    // the generic text and not this one.
    unit.cause = {};
    unit.excerpt = {};
    fail(out, vm, message);
    return;
  }
  uint8_t count = compiled.register_count;
  if (uint64_t{base} + count + kRegisterMargin >= vm.registers_capacity) {
    fail(out, vm, "Error (E1) : eval: register overflow");
    return;
  }

  // Constants land at the indices the code was compiled with.
  uint64_t konst_mark = konst_pool().count;
  for (uint64_t i = 0; i < compiled.constant_count; ++i) {
    Value v = compiled.constants[i];
    if (v.tag == ValueTag::Text) {
      // The compiler's constant texts have the run time's header layout.
      const TextHeader* h = as_text(v);
      // The compiled text lives only until the next compile, while the constant may stay in the
      // pool with cached code, so it gets a text of its own.
      v = make_text(new_text(h->bytes, h->length));
    }
    push_konst(vm, v);
  }
  uint64_t code_mark = vm.code_length;
  std::vector<Instruction> code(compiled.code_count);
  if (compiled.code_count) std::memcpy(static_cast<void*>(code.data()), compiled.code, compiled.code_count * sizeof(Instruction));
  // The compiler numbers instructions from 0, but the code lands at code_mark: with a mark of
  // 1000, its instruction 3 sits at 1003. This has to happen before the code is appended.
  relocate_jumps(code.data(), code.size(), int32_t(code_mark));
  uint32_t entry = append_code(vm, code.data(), code.size());

  if (cacheable && unit.cache.size() < kMaxCacheEntries &&
      unit.cached_total + compiled.code_count <= kMaxCachedInstructions) {
    // The cache owns a copy of the key; without memory for it the code runs
    // uncached and is dropped afterwards.
    bool cached = false;
    try {
      cached = unit.cache.emplace(std::string(key), uint64_t{entry} | (uint64_t{count} << 32)).second;
    } catch (const std::bad_alloc&) {
      cached = false;
    }
    if (cached) {
      // Counted only once the entry is really in the cache, so the total matches the code that
      // stays.
      unit.cached_total += compiled.code_count;
      run_vm_nested(*out, vm, function, base, depth, handler_count, frame, entry, count, NestedRunMarks{});
      return;
    }
  }
  // Both marks were taken before anything was appended, so they tell the nested run where this
  // text's code and constants begin.
  run_vm_nested(*out, vm, function, base, depth, handler_count, frame, entry, count,
                NestedRunMarks{code_mark, konst_mark, 1});
}

}  // namespace vesk
