// The interpreter loop: one handler per opcode, direct-threaded.
//
// Invariants of this file:
//  1. `R` points at registers[base]. The register file never moves during a
//     run, so R goes stale only when base changes (calls, ret, a caught
//     error); every such place goes through SET_BASE.
//  2. `code` points at vm.code and `ins` at the running instruction. Code
//     can be appended (and the array moved) only by a nested run or an
//     admission, i.e. inside bcall, ncall and the slow paths that may call
//     back into the VM; RELOAD_CODE follows each and keeps `ins` at the same
//     index.
//  3. A register that holds a heap Value owns one reference, unless the
//     compiler made it a borrowed view (vgetw, gattrw, ggetw, vset with the
//     retain bit clear); borrowed registers are reset by `loadi` b = 1 or
//     `nilr`, which overwrite without releasing.
//  4. Stores follow the store rule: retain the new Value, write it, release
//     the old one (so storing a Value into the slot that holds it is safe).
//     `move` c = 0 hands the reference over: the source keeps a copy that the
//     compiler never releases again.
//  5. Retain and release happen only in: the store helpers (value_bridge.h),
//     `ret` (the callee's registers by mask, and all registers of a frame
//     from slot 64 on), the raise sequence (registers of abandoned
//     activations, the caught error), and the list/object/global handlers.
//  6. A call never copies arguments: the callee's window starts at
//     base + a. A call is let in only when depth < kMaxCallDepth and
//     window + kActivationRegisters fits the register file, so no handler
//     checks a register operand against the file.
//  7. A handler that fails leaves its message in vm.error_message, leaves
//     R[a] unchanged and jumps to the raise sequence with pc at itself.
//  8. The integer paths of arithmetic, comparisons and loops are inline; every
//     other case calls one out-of-line function (arith.cpp, lists.cpp,
//     globals.cpp, objects.cpp, calls.cpp).
#include <cstring>

#include <emmintrin.h>

#include "vm/host.h"
#include "vm/interp_internal.h"
#include "vm/native_call.h"

#if defined(VESK_VM_SWITCH) || !(defined(__GNUC__) || defined(__clang__))
#define VESK_USE_SWITCH 1
#else
#define VESK_USE_SWITCH 0
#endif

namespace vesk {

namespace {

constexpr int64_t kSafeIntMax = (int64_t{1} << 53) - 1;

// Text, list or object (the tags 3 to 5), in one comparison.
inline bool heap_tag(ValueTag t) { return static_cast<uint32_t>(t) - 3u < 3u; }
static_assert(static_cast<uint32_t>(ValueTag::Text) == 3 && static_cast<uint32_t>(ValueTag::List) == 4 &&
                  static_cast<uint32_t>(ValueTag::Object) == 5,
              "the heap kinds are the tags 3 to 5");

// |v| <= 2^53 - 1, as one unsigned comparison.
inline bool fits_safe(int64_t v) {
  return static_cast<uint64_t>(v) + static_cast<uint64_t>(kSafeIntMax) <= 2 * static_cast<uint64_t>(kSafeIntMax);
}

// x % y with the sign of x (y != 0). A power-of-two divisor, as in halving
// and in wrapping to 32 bits, needs no hardware division.
inline int64_t remainder_of(int64_t x, int64_t y) {
  if (y > 0 && (y & (y - 1)) == 0) {
    int64_t r = x & (y - 1);
    return (x < 0 && r != 0) ? r - y : r;
  }
  return y == -1 ? 0 : x % y;
}

// Writes a register whole, in one 16-byte store. A register written in
// pieces (payload, tag, scale) and read back whole soon after, as the next
// instruction often does, cannot take its bytes from the pending stores and
// waits until they reach the cache; a whole write serves any read of it.
inline void write_whole(Value* slot, const Value& v) {
  const __m128i bits = _mm_set_epi64x(
      static_cast<long long>(uint64_t{static_cast<uint32_t>(v.tag)} | (uint64_t{v.scale} << 32)),
      static_cast<long long>(v.payload));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), bits);
}

// Stores a list item into a register (retain: the register takes its own
// reference); a plain copy when neither value is counted.
inline void store_item(VmState& vm, Value* slot, const Value& v, bool retain) {
  if (!heap_tag(v.tag) && !heap_tag(slot->tag)) {
    *slot = v;
  } else {
    store_value(vm, slot, v, retain);
  }
}

// Stores a number into a register: the plain forms release the old Value,
// the `_u` forms know it is a number and overwrite it.
// The item a whole index names in a plain list (not a map), or null when
// the general path must decide (another kind, an index out of range).
inline Value* plain_list_item(const Value& list, const Value& index) {
  if (list.tag != ValueTag::List || index.tag != ValueTag::Integer) return nullptr;
  ListHeader* l = as_list(list);
  if (l->is_map) return nullptr;
  uint64_t i = index.payload - 1;
  return i < l->count ? &l->items[i] : nullptr;
}

// Whether taking one more reference to the heap value v and giving it back
// leaves v as it was: false when the release would find the count at 2 and
// revert a list's or an object's reference flag (or find it at 1).
inline bool keeps_reference_flag(const Value& v) {
  switch (v.tag) {
    case ValueTag::Text: return as_text(v)->ref_count >= 1;
    case ValueTag::List: return as_list(v)->ref_count > 1 || (as_list(v)->ref_count == 1 && as_list(v)->ref_flag != 1);
    case ValueTag::Object:
      return as_object(v)->ref_count > 1 || (as_object(v)->ref_count == 1 && as_object(v)->ref_flag != 1);
    default: return true;
  }
}

inline void store_number(VmState& vm, Value* slot, Value v, bool in_place) {
  if (in_place || !heap_tag(slot->tag)) {
    write_whole(slot, v);
  } else {
    Value old = *slot;
    *slot = v;
    release_value(vm, &old);
  }
}

// The result of an integer +, -, * that left the safe range.
inline bool int_result(VmState& vm, uint32_t pc, bool overflow, int64_t exact, double float_op, char op,
                       Value* out) {
  if (is_strict_at(vm, pc)) {
    if (overflow) {
      vm.error_message = op == '+'   ? "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits"
                         : op == '-' ? "Error (INTEGER_OVERFLOW) : integer - integer leaves 64 bits"
                                     : "Error (INTEGER_OVERFLOW) : integer * integer leaves 64 bits";
      return false;
    }
    *out = int_value(exact);
  } else {
    *out = float_value(overflow ? float_op : static_cast<double>(exact));
  }
  return true;
}

// Leaves a register none, in one 16-byte store.
inline void clear_register(Value* slot) { _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), _mm_setzero_si128()); }

// Releases the registers whose bits `owned` sets and leaves them none. Out
// of line: most returns find no counted Value in their registers.
[[gnu::noinline]] void release_owned(VmState& vm, Value* R, uint64_t owned) {
  for (; owned != 0; owned &= owned - 1) {
    Value* slot = R + static_cast<uint32_t>(__builtin_ctzll(owned));
    release_value(vm, slot);
    clear_register(slot);
  }
}

// Releases the registers from..to-1 and leaves them none (a frame without
// a mask, and the registers past the reach of a mask).
[[gnu::noinline]] void release_range(VmState& vm, Value* from, Value* to) {
  for (Value* slot = from; slot < to; ++slot) {
    release_value(vm, slot);
    clear_register(slot);
  }
}

// Clears the registers that `mask` names and that hold no counted Value;
// returns the bits of those that do, which release_owned gives back. A mask
// is mostly one or two runs of neighbouring registers, each walked as a
// range; no call inside keeps the return's own values in machine registers.
inline uint64_t clear_plain_registers(Value* R, uint64_t mask) {
  uint64_t owned = 0;
  if (mask == 0) return 0;
  // One run from bit `low` up to the highest: the usual mask, walked
  // without the general loop's bookkeeping.
  uint32_t low = static_cast<uint32_t>(__builtin_ctzll(mask));
  uint32_t high = 64u - static_cast<uint32_t>(__builtin_clzll(mask));
  if ((mask >> low) == (~uint64_t{0} >> (64u - (high - low)))) [[likely]] {
    Value* slot = R + low;
    Value* end = R + high;
    do {
      if (heap_tag(slot->tag)) [[unlikely]] {
        owned |= uint64_t{1} << (slot - R);
      } else {
        clear_register(slot);
      }
    } while (++slot != end);
    return owned;
  }
  while (mask != 0) {
    // Adding the run's lowest bit carries through the run: the sum's lowest
    // bit is the one just above it (none when the run reaches bit 63).
    uint64_t past = mask + (mask & (0 - mask));
    Value* slot = R + static_cast<uint32_t>(__builtin_ctzll(mask));
    Value* end = R + (past != 0 ? static_cast<uint32_t>(__builtin_ctzll(past)) : 64u);
    do {
      if (heap_tag(slot->tag)) [[unlikely]] {
        owned |= uint64_t{1} << (slot - R);
      } else {
        clear_register(slot);
      }
    } while (++slot != end);
    mask &= past;
  }
  return owned;
}

}  // namespace

uint32_t g_watchdog_ticks = 0;

void run_vm(Value& out, VmState& vm, uint32_t start, uint32_t base, uint32_t depth, uint32_t handler_count) {
  const uint32_t entry_depth = depth;
  uint32_t handlers = handler_count;
  Value* const registers = vm.registers;  // never moves during a run
  Value* R = registers + base;
  const Instruction* code = vm.code;
  // The running instruction; its index in the code is PC().
  const Instruction* ins = code + start;
  const uint64_t deadline = vm_watchdog_deadline_ms();  // 0: the watchdog is off
  const bool tracing = !vm_trace_ret_name().empty();    // VESK_TRACE_RET
  // The file names are fixed for the run: without a strict file no
  // instruction needs the per-instruction test.
  const bool any_strict = any_strict_file(vm);
  // What the calls check and read: the tables' place is fixed (their
  // contents may be republished), the limits are fixed for the run.
  const ProgramTables& tables = program_tables();
  const uint64_t* const mask_table = tables.mask_table;
  // (A register file smaller than one activation lets no call in.)
  const uint32_t depth_limit = vm.registers_capacity < kActivationRegisters ? 0
                               : vm.frames_capacity < kMaxCallDepth       ? static_cast<uint32_t>(vm.frames_capacity)
                                                                          : kMaxCallDepth;
  const uint64_t window_limit =
      vm.registers_capacity >= kActivationRegisters ? vm.registers_capacity - kActivationRegisters : 0;
  CallFrame* const frames = vm.frames;
  check_attribute_sites();

#define SET_BASE(b)           \
  do {                        \
    base = (b);               \
    R = registers + base;     \
  } while (0)
#define PC() static_cast<uint32_t>(ins - code)
#define RELOAD_CODE()              \
  do {                             \
    uint32_t at_ = PC();           \
    code = vm.code;                \
    ins = code + at_;              \
  } while (0)
#define POSITION() RunPosition{PC(), base, depth, handlers}
#define ADOPT(pos)          \
  do {                      \
    ins = code + (pos).pc;  \
    SET_BASE((pos).base);   \
    depth = (pos).depth;    \
    handlers = (pos).handlers; \
  } while (0)
#define WATCHDOG_TICK()                                                                      \
  do {                                                                                       \
    if (deadline != 0 && ((++g_watchdog_ticks) & 0xFF) == 0 && vm_wall_clock_ms() >= deadline) \
      watchdog_expired(vm, POSITION());                                                      \
  } while (0)
#define RAISE() goto raise_error
#define STRICT_AT(index) (any_strict && is_strict_at(vm, (index)))
#define TAKE_JUMP(target)                   \
  do {                                      \
    const Instruction* target_ = code + (target); \
    if (target_ <= ins) WATCHDOG_TICK();    \
    ins = target_;                          \
    VM_NEXT();                              \
  } while (0)
#define STEP() \
  do {         \
    ++ins;     \
    VM_NEXT(); \
  } while (0)
  // After an instruction that left in R[a] a value that is no list and no
  // object: a copyv of R[a] next changes nothing and is passed over.
#define STEP_PAST_COPYV()                                                               \
  do {                                                                                  \
    if (ins[1].op == static_cast<uint8_t>(Opcode::copyv) && ins[1].a == ins->a) {       \
      ins += 2;                                                                         \
      VM_NEXT();                                                                        \
    }                                                                                   \
    STEP();                                                                             \
  } while (0)
  // Pushes the frame of a call whose window begins at base + offset and goes
  // on at entry; past the depth limit or the register file it raises R4.
  // The mask slot names no mask from 64 on.
#define PUSH_FRAME(offset, frame_size, mask_slot, entry)                                            \
  do {                                                                                              \
    const uint64_t window_ = uint64_t{base} + (offset);                                             \
    const uint8_t size_ = (frame_size);                                                             \
    const uint32_t slot_ = (mask_slot);                                                             \
    const uint32_t entry_ = (entry);                                                                \
    if (depth >= depth_limit || window_ > window_limit) [[unlikely]] {                              \
      vm.error_message = "Error (R4) : Stack Overflow";                                             \
      RAISE();                                                                                      \
    }                                                                                               \
    if (window_ + kActivationRegisters > vm.registers_reach)                                        \
      vm.registers_reach = window_ + kActivationRegisters;                                          \
    CallFrame& frame_ = frames[depth];                                                              \
    frame_.return_pc = PC() + 1;                                                                    \
    frame_.caller_base = base;                                                                      \
    frame_.count = size_;                                                                           \
    if (slot_ < kMaskSlots) [[likely]] {                                                            \
      frame_.mask = mask_table[slot_];                                                              \
      frame_.no_mask = 0;                                                                           \
    } else {                                                                                        \
      frame_.mask = 0;                                                                              \
      frame_.no_mask = 1;                                                                           \
    }                                                                                               \
    frame_.on_return = kReturnToWindow;                                                             \
    SET_BASE(static_cast<uint32_t>(window_));                                                       \
    ++depth;                                                                                        \
    ins = code + entry_;                                                                            \
    VM_NEXT();                                                                                      \
  } while (0)
  // The outcome of a slow path.
#define FINISH(slow)                                        \
  do {                                                      \
    switch (slow) {                                         \
      case Slow::Next: STEP();                              \
      case Slow::Raise: RAISE();                            \
      case Slow::Operator: goto do_opcall;                  \
      case Slow::Jump: TAKE_JUMP(static_cast<uint32_t>(ins->d)); \
      case Slow::Skip: ins += 2; VM_NEXT();                 \
      case Slow::Call: VM_NEXT();                           \
    }                                                       \
    STEP();                                                 \
  } while (0)

#if VESK_USE_SWITCH
#define VM_NEXT() goto dispatch
#define VM_CASE(name) case Opcode::name:
#define VM_DISPATCH_BEGIN \
  dispatch:               \
  switch (static_cast<Opcode>(ins->op)) {
#define VM_DISPATCH_END \
  }                     \
  __builtin_unreachable();
#else
  static void* const labels[kOpcodeCount] = {
#define VESK_OPCODE_LABEL(name, ops, dk, flags, meaning) &&L_##name,
      VESK_OPCODES(VESK_OPCODE_LABEL)
#undef VESK_OPCODE_LABEL
  };
#define VM_NEXT()          \
  do {                     \
    goto* labels[ins->op]; \
  } while (0)
#define VM_CASE(name) L_##name:
#define VM_DISPATCH_BEGIN VM_NEXT();
#define VM_DISPATCH_END
#endif

  VM_DISPATCH_BEGIN

  VM_CASE(halt) {
    out = R[ins->a];
    return;
  }

  VM_CASE(loadi) {
    Value* dst = &R[ins->a];
    if (ins->b == 1) {
      write_whole(dst, int_value(ins->d));
    } else {
      store_number(vm, dst, int_value(ins->d), false);
    }
    STEP();
  }

  VM_CASE(move) {
    Value v = R[ins->b];
    if (!heap_tag(v.tag) && !heap_tag(R[ins->a].tag)) [[likely]] {
      R[ins->a] = v;  // nothing to count on either side
      STEP();
    }
    if (ins->a == ins->b) STEP();  // a value moved onto itself keeps its reference
    if (ins->c != 0) {
      store_value(vm, &R[ins->a], v, true);
    } else {
      store_value(vm, &R[ins->a], v, false);
      write_whole(&R[ins->b], borrowed_view(v));  // the source keeps a copy it no longer owns
    }
    STEP();
  }

  // add, sub, mul and their `_u` forms: the integer path inline.
#define VM_ARITH_CASE(name, op_char, builtin_op, float_expr, in_place)                        \
  VM_CASE(name) {                                                                            \
    const Value& l = R[ins->b];                                                              \
    const Value& r = R[ins->c];                                                              \
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer) {                          \
      int64_t x = static_cast<int64_t>(l.payload), y = static_cast<int64_t>(r.payload), s;   \
      bool overflow = builtin_op(x, y, &s);                                                  \
      Value result;                                                                          \
      if (!overflow && fits_safe(s)) {                                                       \
        result = int_value(s);                                                               \
      } else if (!int_result(vm, PC(), overflow, s, float_expr, op_char, &result)) {           \
        RAISE();                                                                             \
      }                                                                                      \
      store_number(vm, &R[ins->a], result, in_place);                                        \
      STEP();                                                                                \
    }                                                                                        \
    FINISH(slow_arith(vm, *ins, PC(), R));                                                     \
  }

  VM_ARITH_CASE(add, '+', __builtin_add_overflow, double(x) + double(y), false)
  VM_ARITH_CASE(sub, '-', __builtin_sub_overflow, double(x) - double(y), false)
  VM_ARITH_CASE(mul, '*', __builtin_mul_overflow, double(x) * double(y), false)
  VM_ARITH_CASE(add_u, '+', __builtin_add_overflow, double(x) + double(y), true)
  VM_ARITH_CASE(sub_u, '-', __builtin_sub_overflow, double(x) - double(y), true)
  VM_ARITH_CASE(mul_u, '*', __builtin_mul_overflow, double(x) * double(y), true)
#undef VM_ARITH_CASE

  VM_CASE(mod) {
    const Value& l = R[ins->b];
    const Value& r = R[ins->c];
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer && r.payload != 0) {
      int64_t v = remainder_of(static_cast<int64_t>(l.payload), static_cast<int64_t>(r.payload));
      store_number(vm, &R[ins->a], int_value(v), false);
      STEP();
    }
    FINISH(slow_arith(vm, *ins, PC(), R));
  }

  // Two integers that divide exactly, in a Ziri file: the whole quotient.
  VM_CASE(div) {
    const Value& l = R[ins->b];
    const Value& r = R[ins->c];
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer) {
      int64_t x = static_cast<int64_t>(l.payload), y = static_cast<int64_t>(r.payload);
      if (y != 0 && fits_safe(x) && fits_safe(y) && remainder_of(x, y) == 0 && !STRICT_AT(PC())) {
        // Exact: a power of two divides by a shift.
        int64_t q = (y > 0 && (y & (y - 1)) == 0) ? x >> __builtin_ctzll(static_cast<uint64_t>(y)) : x / y;
        store_number(vm, &R[ins->a], int_value(q), false);
        STEP();
      }
    }
    FINISH(slow_arith(vm, *ins, PC(), R));
  }

  VM_CASE(idiv) {
    const Value& l = R[ins->b];
    const Value& r = R[ins->c];
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer && r.payload != 0) {
      int64_t x = static_cast<int64_t>(l.payload), y = static_cast<int64_t>(r.payload);
      int64_t q;
      if (y == -1) {
        // The smallest integer divided by -1 wraps instead of trapping.
        q = static_cast<int64_t>(0 - static_cast<uint64_t>(x));
      } else {
        q = x / y;
        if ((x % y != 0) && ((x % y < 0) != (y < 0))) --q;
      }
      store_number(vm, &R[ins->a], int_value(q), false);
      STEP();
    }
    FINISH(slow_arith(vm, *ins, PC(), R));
  }

  // The immediate forms: integer path inline.
  VM_CASE(addi)
  VM_CASE(addi_u) {
    const Value& l = R[ins->b];
    if (l.tag == ValueTag::Integer) {
      int64_t x = static_cast<int64_t>(l.payload), s;
      bool overflow = __builtin_add_overflow(x, static_cast<int64_t>(ins->d), &s);
      Value result;
      if (!overflow && fits_safe(s)) {
        result = int_value(s);
      } else if (!int_result(vm, PC(), overflow, s, double(x) + double(ins->d), '+', &result)) {
        RAISE();
      }
      store_number(vm, &R[ins->a], result, ins->op == static_cast<uint8_t>(Opcode::addi_u));
      STEP();
    }
    FINISH(slow_arith_imm(vm, *ins, PC(), R));
  }

  VM_CASE(muli)
  VM_CASE(muli_u) {
    const Value& l = R[ins->b];
    if (l.tag == ValueTag::Integer) {
      int64_t x = static_cast<int64_t>(l.payload), p;
      bool overflow = __builtin_mul_overflow(x, static_cast<int64_t>(ins->d), &p);
      Value result;
      if (!overflow && fits_safe(p)) {
        result = int_value(p);
      } else if (!int_result(vm, PC(), overflow, p, double(x) * double(ins->d), '*', &result)) {
        RAISE();
      }
      store_number(vm, &R[ins->a], result, ins->op == static_cast<uint8_t>(Opcode::muli_u));
      STEP();
    }
    FINISH(slow_arith_imm(vm, *ins, PC(), R));
  }

  VM_CASE(modi)
  VM_CASE(modi_u) {
    const Value& l = R[ins->b];
    if (l.tag == ValueTag::Integer && ins->d != 0) {
      int64_t v = remainder_of(static_cast<int64_t>(l.payload), ins->d);
      store_number(vm, &R[ins->a], int_value(v), ins->op == static_cast<uint8_t>(Opcode::modi_u));
      STEP();
    }
    FINISH(slow_arith_imm(vm, *ins, PC(), R));
  }

  VM_CASE(idivi)
  VM_CASE(idivi_u) {
    const Value& l = R[ins->b];
    if (l.tag != ValueTag::Integer) {
      vm.error_message = "Bad parameter type!";
      RAISE();
    }
    int64_t x = static_cast<int64_t>(l.payload), y = ins->d, q;
    if (y == 0) {
      vm.error_message = "Error (R1) : Can't divide by zero";
      RAISE();
    }
    if (y == -1) {
      q = static_cast<int64_t>(0 - static_cast<uint64_t>(x));
    } else {
      q = x / y;
      if ((x % y != 0) && ((x % y < 0) != (y < 0))) --q;
    }
    store_number(vm, &R[ins->a], int_value(q), ins->op == static_cast<uint8_t>(Opcode::idivi_u));
    STEP();
  }

  VM_CASE(jmp) { TAKE_JUMP(static_cast<uint32_t>(ins->d)); }

  // Compare-and-jump: two integers inline.
#define VM_CMPJ_CASE(name, cond)                                                    \
  VM_CASE(name) {                                                                   \
    const Value& l = R[ins->a];                                                     \
    const Value& r = R[ins->b];                                                     \
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer) {                 \
      int64_t x = static_cast<int64_t>(l.payload), y = static_cast<int64_t>(r.payload); \
      if (cond) TAKE_JUMP(static_cast<uint32_t>(ins->d));                           \
      STEP();                                                                       \
    }                                                                               \
    FINISH(slow_compare_jump(vm, *ins, PC(), R));                                     \
  }
  VM_CMPJ_CASE(jlt, x < y)
  VM_CMPJ_CASE(jle, x <= y)
  VM_CMPJ_CASE(jgt, x > y)
  VM_CMPJ_CASE(jge, x >= y)
  VM_CMPJ_CASE(jeq, x == y)
  VM_CMPJ_CASE(jne, x != y)
#undef VM_CMPJ_CASE

  VM_CASE(jeqi)
  VM_CASE(jnei)
  VM_CASE(jgti) {
    const Value& v = R[ins->a];
    int64_t x;
    if (v.tag == ValueTag::Integer || v.tag == ValueTag::Boolean) {
      x = static_cast<int64_t>(v.payload);
    } else if (is_number(v)) {
      x = number_as_int(v);
    } else {
      x = INT64_MIN;  // no meaning is given to other kinds; compare as the smallest integer
    }
    int64_t k = ins->c;
    bool taken = ins->op == static_cast<uint8_t>(Opcode::jeqi)   ? x == k
                 : ins->op == static_cast<uint8_t>(Opcode::jnei) ? x != k
                                                                 : x > k;
    if (taken) TAKE_JUMP(static_cast<uint32_t>(ins->d));
    STEP();
  }

  VM_CASE(forprep) { FINISH(op_forprep(vm, *ins, PC(), R)); }

  VM_CASE(forloop) {
    Value* counter = &R[ins->a];
    const Value& limit = R[ins->b];
    if (counter->tag == ValueTag::Integer && limit.tag == ValueTag::Integer) {
      int64_t before = static_cast<int64_t>(counter->payload);
      if (before < static_cast<int64_t>(limit.payload)) {
        counter->payload = static_cast<uint64_t>(before + 1);
        TAKE_JUMP(static_cast<uint32_t>(ins->d));
      }
      // The last step: the counter passes the limit by one. Past the largest
      // integer it follows the file's overflow rule.
      if (before != INT64_MAX) {
        counter->payload = static_cast<uint64_t>(before + 1);
      } else if (!int_result(vm, PC(), true, 0, double(before) + 1.0, '+', counter)) {
        RAISE();
      }
      STEP();
    }
    FINISH(slow_forloop(vm, *ins, PC(), R));
  }

  VM_CASE(forloops) {
    Value* counter = &R[ins->a];
    const Value& limit = R[ins->b];
    const Value& step = R[ins->c];
    if (counter->tag == ValueTag::Integer && step.tag == ValueTag::Integer && limit.tag == ValueTag::Integer) {
      int64_t s = static_cast<int64_t>(step.payload), next;
      int64_t lim = static_cast<int64_t>(limit.payload);
      if (__builtin_add_overflow(static_cast<int64_t>(counter->payload), s, &next)) {
        // Past the 64-bit range the counter follows the file's overflow
        // rule: INTEGER_OVERFLOW in strict code, a float in Ziri code.
        // The exact sum lies beyond every integer limit: the loop is over.
        double f = double(static_cast<int64_t>(counter->payload)) + double(s);
        if (!int_result(vm, PC(), true, 0, f, '+', counter)) RAISE();
        STEP();
      }
      counter->payload = static_cast<uint64_t>(next);
      if ((s > 0 && next <= lim) || (s < 0 && next >= lim)) TAKE_JUMP(static_cast<uint32_t>(ins->d));
      STEP();
    }
    FINISH(slow_forloop(vm, *ins, PC(), R));
  }

  // The usual cases of the list instructions inline: a positional list (no
  // map) and an integer index inside it. Everything else, errors included,
  // goes to op_list, which does the same for these cases.
  VM_CASE(vpush) {
    const Value& target = R[ins->a];
    if (target.tag == ValueTag::List) {
      ListHeader* l = as_list(target);
      if (l->count < l->capacity) {
        const Value& v = R[ins->b];
        if (ins->c != 0 && heap_tag(v.tag)) retain_value(v);
        l->items[l->count++] = v;
        if (l->key_index != nullptr) drop_key_index(l);
        STEP();
      }
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  VM_CASE(vset) {
    if (Value* item = plain_list_item(R[ins->a], R[ins->b])) {
      ListHeader* l = as_list(R[ins->a]);
      if (l->key_index != nullptr) drop_key_index(l);
      if (ins->d & 1) {
        store_item(vm, item, R[ins->c], true);
      } else {
        *item = R[ins->c];
        write_whole(&R[ins->c], borrowed_view(R[ins->c]));
      }
      STEP();
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  // An item of a plain list by a whole index; maps, texts and the rest go
  // through the general path.
  VM_CASE(vget)
  VM_CASE(dget) {
    if (const Value* item = plain_list_item(R[ins->b], R[ins->c])) {
      store_item(vm, &R[ins->a], *item, ins->d != 0);
      if (R[ins->a].tag != ValueTag::List && R[ins->a].tag != ValueTag::Object) STEP_PAST_COPYV();
      STEP();
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  VM_CASE(vgetw) {
    const Value& list = R[ins->b];
    const Value& index = R[ins->c];
    if (list.tag == ValueTag::List && index.tag == ValueTag::Integer) {
      ListHeader* l = as_list(list);
      uint64_t i = index.payload - 1;
      if (i < l->count && ins->a != ins->b) {
        const Value item = l->items[i];
        release_value(vm, &R[ins->a]);
        write_whole(&R[ins->a], borrowed_view(item));
        STEP();
      }
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  // The for-in write-back. A loop variable that still holds the very item
  // it was read from would take one more reference and give one back: left
  // as it is, unless that release would be the one that reverts a reference
  // flag.
  VM_CASE(vsetq) {
    if (Value* item = plain_list_item(R[ins->a], R[ins->b])) {
      const Value& v = R[ins->c];
      if (!heap_tag(v.tag) && !heap_tag(item->tag)) {
        *item = v;
      } else if (v.tag != item->tag || v.payload != item->payload || !keeps_reference_flag(v)) {
        store_value(vm, item, v, true);
      } else if (v.scale != kBorrowedView) {
        item->scale = v.scale;
      } else {
        item->scale = 0;
      }
      ListHeader* l = as_list(R[ins->a]);
      if (l->key_index != nullptr) drop_key_index(l);
      STEP();
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  // The length of a text or a list; objects and other kinds go through the
  // general path.
  VM_CASE(dlen) {
    const Value& v = R[ins->b];
    if (v.tag == ValueTag::List) {
      store_number(vm, &R[ins->a], int_value(as_list(v)->count), false);
      STEP();
    }
    if (v.tag == ValueTag::Text) {
      store_number(vm, &R[ins->a], int_value(as_text(v)->length), false);
      STEP();
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  VM_CASE(vnew)
  VM_CASE(sgetb)
  VM_CASE(sgets)
  VM_CASE(range)
  VM_CASE(hget)
  VM_CASE(hset)
  VM_CASE(vdel)
  VM_CASE(sfind)
  VM_CASE(substr2d)
  VM_CASE(vins) { FINISH(op_list(vm, *ins, PC(), R)); }

  VM_CASE(iget) {
    const Value& list = R[ins->b];
    const Value& index = R[ins->c];
    if (list.tag == ValueTag::List && index.tag == ValueTag::Integer) {
      ListHeader* l = as_list(list);
      uint64_t i = index.payload - 1;
      if (i < l->count) {
        store_value(vm, &R[ins->a], l->items[i], true);
        STEP();
      }
    }
    FINISH(op_list(vm, *ins, PC(), R));
  }

  VM_CASE(vlen) {
    const Value& list = R[ins->b];
    if (list.tag != ValueTag::List) {
      vm.error_message = "Bad parameter type!";
      RAISE();
    }
    store_number(vm, &R[ins->a], int_value(as_list(list)->count), false);
    STEP();
  }

  VM_CASE(slen) {
    const Value& text = R[ins->b];
    if (text.tag != ValueTag::Text) {
      vm.error_message = "Bad parameter type!";
      RAISE();
    }
    store_number(vm, &R[ins->a], int_value(as_text(text)->length), false);
    STEP();
  }

  // The frame push of push_call, with the limits and the mask table read
  // once per run.
  VM_CASE(call) {
    WATCHDOG_TICK();
    PUSH_FRAME(ins->a, ins->b, ins->c, static_cast<uint32_t>(ins->d));
  }

  // A method of an object's class, found through the dispatch table, whose
  // arity fits and which takes the object in its first register: pushed
  // here. A missing method, a wrong arity, a method that is not passed the
  // object and anything that is not an object take op_call's road.
  VM_CASE(callm)
  VM_CASE(callmq)
  VM_CASE(callmf) {
    WATCHDOG_TICK();
    const Value& receiver = R[ins->a];
    if (receiver.tag == ValueTag::Object) [[likely]] {
      uint32_t name_id = static_cast<uint32_t>(ins->d);
      uint64_t cell = uint64_t{as_object(receiver)->class_index} * tables.dispatch_stride + name_id;
      if (name_id < tables.dispatch_stride && cell < tables.dispatch.length) [[likely]] {
        uint32_t n = tables.dispatch[cell];
        if (n != 0 && n - 1 < tables.dispatch_entries.length) [[likely]] {
          const DispatchEntry& e = tables.dispatch_entries[n - 1];
          if ((e.arg_count == 255 || e.arg_count == ins->b) && !((e.flags & 1) && ins->b > 0)) [[likely]] {
            PUSH_FRAME(ins->a, e.frame, e.mask_slot, e.entry);
          }
        }
      }
    }
    goto call_slow;
  }

  // A function value: its function's frame is pushed here; a name to
  // resolve and every error take op_call's road.
  VM_CASE(calli) {
    WATCHDOG_TICK();
    uint64_t f;
    if (function_value_index(R[ins->a], &f) && f < vm.fn_entry.length && f < vm.fn_frame.length) [[likely]] {
      PUSH_FRAME(ins->a, vm.fn_frame[f], f, vm.fn_entry[f]);
    }
    goto call_slow;
  }

  // A new object's initialiser, pushed as calli pushes a function value (no
  // watchdog event).
  VM_CASE(callp) {
    const Value& object = R[ins->a];
    if (object.tag != ValueTag::Object) STEP();
    uint16_t cls = as_object(object)->class_index;
    if (cls >= tables.class_init.length || tables.class_init[cls] == 0xFFFFFFFF) STEP();
    uint32_t f = tables.class_init[cls];
    if (f < vm.fn_entry.length && f < vm.fn_frame.length) [[likely]] {
      PUSH_FRAME(ins->a, vm.fn_frame[f], f, vm.fn_entry[f]);
    }
    goto call_slow;
  }

  VM_CASE(ret) {
    if (depth <= entry_depth) [[unlikely]] {
      // No frame of this activation to return to: end it like halt.
      out = R[ins->a];
      return;
    }
    Value v = R[ins->a];
    const CallFrame& frame = frames[depth - 1];
    if (v.tag == ValueTag::Float && ins->b == 1) [[unlikely]] {
      uint32_t caller = frame.return_pc ? frame.return_pc - 1 : 0;
      if (STRICT_AT(caller)) {
        Value converted;
        if (float_to_decimal_shortest(float_of(v), converted)) v = converted;
      }
    }
    if (tracing) [[unlikely]] trace_return(vm, *ins, POSITION(), 1, v);
    if (heap_tag(v.tag)) retain_value(v);
    // Release what the frame owned: its mask (or every register), and
    // registers from slot 64 on, which no mask covers. Releasing never
    // reaches the frames, which are read again afterwards.
    if (!frame.no_mask) [[likely]] {
      uint64_t owned = clear_plain_registers(R, frame.mask);
      if (owned != 0) [[unlikely]] release_owned(vm, R, owned);
      if (frame.count > kMaskSlots) [[unlikely]] release_range(vm, R + kMaskSlots, R + frame.count);
    } else {
      release_range(vm, R, R + frame.count);
    }
    R[0] = v;
    if (tracing) [[unlikely]] trace_return(vm, *ins, POSITION(), 3, v);
    const uint32_t return_pc = frame.return_pc;
    const uint8_t on_return = frame.on_return;
    Value* result_slot = &R[0];
    SET_BASE(frame.caller_base);
    --depth;
    ins = code + return_pc;
    if (on_return == kReturnToWindow) [[likely]] VM_NEXT();
    *result_slot = Value{};
    const Instruction& caller = code[return_pc - 1];
    if (on_return == kReturnStore) {
      store_value(vm, &R[caller.a], v, false);
      VM_NEXT();
    }
    if (on_return == kReturnJumpTrue || on_return == kReturnJumpFalse) {
      bool truth = vm_truth(vm, v);
      release_value(vm, &v);
      if (truth == (on_return == kReturnJumpTrue)) {
        uint32_t target = static_cast<uint32_t>(caller.d);
        if (target <= return_pc - 1) WATCHDOG_TICK();
        ins = code + target;
      }
      VM_NEXT();
    }
    release_value(vm, &v);
    VM_NEXT();
  }

  VM_CASE(bcall) {
    if ((ins->d & 0xFFFF) == 195) {
      Slow s = op_eval(vm, *ins, POSITION());
      RELOAD_CODE();
      FINISH(s);
    }
    bool ok = run_builtin(vm, *ins, PC(), base, depth, handlers);
    RELOAD_CODE();
    if (!ok) RAISE();
    STEP();
  }

  VM_CASE(ncall) {
    WATCHDOG_TICK();
    vm.error_from_native = 0;
    RunPosition pos = POSITION();
    Slow s = op_ncall(vm, *ins, pos);
    RELOAD_CODE();
    if (s == Slow::Call) ADOPT(pos);
    FINISH(s);
  }

  VM_CASE(jfalsy)
  VM_CASE(jtruthy) {
    const Value& v = R[ins->a];
    bool truth;
    if (v.tag == ValueTag::Boolean || (v.tag == ValueTag::Integer && ins->c == 0)) {
      truth = v.payload != 0;
    } else {
      Slow s = slow_condition(vm, *ins, PC(), R);
      if (s == Slow::Raise) RAISE();
      truth = s == Slow::Jump;
    }
    if (truth == (ins->op == static_cast<uint8_t>(Opcode::jtruthy))) TAKE_JUMP(static_cast<uint32_t>(ins->d));
    STEP();
  }

  VM_CASE(truth)
  VM_CASE(lnot) { FINISH(slow_condition(vm, *ins, PC(), R)); }

  VM_CASE(say) {
    vm_say(vm, PC(), R[ins->a], ins->c == 0);
    STEP();
  }

  VM_CASE(loadk) {
#ifndef NDEBUG
    if (static_cast<uint64_t>(static_cast<uint32_t>(ins->d)) >= konst_pool().count) vm_panic("bad constant index");
#endif
    store_value(vm, &R[ins->a], konst_pool().items[ins->d], true);
    STEP();
  }

  // Attributes by slot: an object whose slot is in range (and, for gattr,
  // holds a value that was assigned). Widening, the R24 test and the errors
  // are op_object's.
  VM_CASE(gattr) {
    const Value& target = R[ins->b];
    if (target.tag == ValueTag::Object) {
      const ObjectHeader* o = as_object(target);
      uint32_t slot = static_cast<uint32_t>(ins->d);
      if (slot < o->count) {
        const Value v = o->attributes[slot];
        if (v.tag != ValueTag::None || v.payload == kExplicitNone) {
          store_item(vm, &R[ins->a], v, true);
          STEP();
        }
      }
    }
    FINISH(op_object(vm, *ins, PC(), R));
  }

  VM_CASE(sattr) {
    const Value& target = R[ins->a];
    if (target.tag == ValueTag::Object) {
      ObjectHeader* o = as_object(target);
      uint32_t slot = static_cast<uint32_t>(ins->d);
      if (slot < o->count) {
        store_item(vm, &o->attributes[slot], R[ins->b], true);
        STEP();
      }
    }
    FINISH(op_object(vm, *ins, PC(), R));
  }

  // Attributes by name: a site that met this class before, with no accessor
  // to call, goes straight to the slot. The rest (accessors, attributes
  // added to one object, errors, widening) is op_object's, which fills the
  // site's line.
  VM_CASE(gattrn) {
    const Value& target = R[ins->b];
    if (target.tag == ValueTag::Object) {
      const ObjectHeader* o = as_object(target);
      const AttributeSiteLine* line = find_attribute_site(PC(), attribute_site_key(ins->d, o->class_index, false));
      if (line != nullptr && (line->accessor == 0 || ins->c == 1) && line->slot < o->count) {
        store_item(vm, &R[ins->a], o->attributes[line->slot], true);
        STEP();
      }
    }
    FINISH(op_object(vm, *ins, PC(), R));
  }

  VM_CASE(sattrn) {
    const Value& target = R[ins->a];
    if (target.tag == ValueTag::Object) {
      ObjectHeader* o = as_object(target);
      const AttributeSiteLine* line = find_attribute_site(PC(), attribute_site_key(ins->d, o->class_index, true));
      if (line != nullptr && (line->accessor == 0 || ins->c == 1) && line->slot < o->count) {
        store_item(vm, &o->attributes[line->slot], R[ins->b], true);
        STEP();
      }
    }
    FINISH(op_object(vm, *ins, PC(), R));
  }

  // A borrowed view of an attribute (see invariant 3).
  VM_CASE(gattrw) {
    const Value& target = R[ins->b];
    if (target.tag == ValueTag::Object) {
      const ObjectHeader* o = as_object(target);
      uint32_t slot = static_cast<uint32_t>(ins->d);
      if (slot < o->count) {
        const Value item = o->attributes[slot];
        release_value(vm, &R[ins->a]);
        write_whole(&R[ins->a], borrowed_view(item));
        STEP();
      }
    }
    FINISH(op_object(vm, *ins, PC(), R));
  }

  VM_CASE(newobj)
  VM_CASE(istag)
  VM_CASE(clsname)
  VM_CASE(newn) { FINISH(op_object(vm, *ins, PC(), R)); }

  VM_CASE(ptry) {
    // A try in every level of a deep recursion can use up the handlers before
    // the call depth runs out: the try that finds none left raises the stack
    // overflow a call past the depth limit raises, which the open handlers can
    // catch, instead of ending the process.
    if (handlers >= vm.handlers_capacity) {
      vm.error_message = "Error (R4) : Stack Overflow";
      RAISE();
    }
    vm.handlers[handlers++] = CatchHandler{static_cast<uint32_t>(ins->d), depth, base, ins->a};
    STEP();
  }

  VM_CASE(pend) {
    if (handlers > 0) --handlers;
    STEP();
  }

  // copyv of a value that is no list and no object changes nothing; nor
  // does it for a list or object that no other holder shares and that no
  // reference flag marks, when no nested reference is to be marked.
  VM_CASE(copyv) {
    const Value& v = R[ins->a];
    if (v.tag == ValueTag::List) {
      const ListHeader* l = as_list(v);
      if (l->ref_count < 2 && l->ref_flag == 0 && ins->b != 1) STEP();
    } else if (v.tag == ValueTag::Object) {
      const ObjectHeader* o = as_object(v);
      if (o->ref_count < 2 && o->ref_flag == 0 && ins->b != 1) STEP();
    } else {
      STEP();
    }
    FINISH(op_global(vm, *ins, PC(), R, depth));
  }

  VM_CASE(gget)
  VM_CASE(gset)
  VM_CASE(ggeta)
  VM_CASE(ggetw)
  VM_CASE(isglob)
  VM_CASE(gorc)
  VM_CASE(r24)
  VM_CASE(nchk)
  VM_CASE(chkl)
  VM_CASE(lchk)
  VM_CASE(dvget)
  VM_CASE(dvset)
  VM_CASE(dvclr) { FINISH(op_global(vm, *ins, PC(), R, depth)); }

  VM_CASE(trap) {
    RunPosition pos = POSITION();
    if (!trap_sequence(vm, pos, *ins)) {
      out = Value{};
      return;
    }
    ADOPT(pos);
    VM_NEXT();
  }

  VM_CASE(raise) { RAISE(); }

  VM_CASE(opcall) { goto do_opcall; }

  VM_CASE(cmpv) {
    const Value& l = R[ins->b];
    const Value& r = R[ins->c];
    if (l.tag == ValueTag::Integer && r.tag == ValueTag::Integer) {
      int64_t x = static_cast<int64_t>(l.payload), y = static_cast<int64_t>(r.payload);
      bool result;
      switch (ins->d) {
        case 0: result = x == y; break;
        case 1: result = x != y; break;
        case 2: result = x < y; break;
        case 3: result = x <= y; break;
        case 4: result = x > y; break;
        default: result = x >= y; break;
      }
      Value v = STRICT_AT(PC()) ? bool_value(result) : int_value(result ? 1 : 0);
      store_number(vm, &R[ins->a], v, false);
      STEP();
    }
    FINISH(slow_cmpv(vm, *ins, PC(), R));
  }

  VM_CASE(band)
  VM_CASE(bor)
  VM_CASE(bxor)
  VM_CASE(shl)
  VM_CASE(shr) {
    const Value& l = R[ins->b];
    const Value& r = R[ins->c];
    if (is_number(l) && is_number(r)) {
      int64_t x = l.tag == ValueTag::Integer ? static_cast<int64_t>(l.payload) : number_as_int(l);
      int64_t y = r.tag == ValueTag::Integer ? static_cast<int64_t>(r.payload) : number_as_int(r);
      uint64_t ux = static_cast<uint64_t>(x);
      unsigned count = static_cast<unsigned>(y) & 63u;
      int64_t v;
      switch (static_cast<Opcode>(ins->op)) {
        case Opcode::band: v = x & y; break;
        case Opcode::bor: v = x | y; break;
        case Opcode::bxor: v = x ^ y; break;
        case Opcode::shl: v = static_cast<int64_t>(ux << count); break;
        default: v = x >> count; break;
      }
      store_number(vm, &R[ins->a], int_value(v), false);
      STEP();
    }
    FINISH(slow_arith(vm, *ins, PC(), R));
  }

  VM_CASE(nilr) {
    clear_register(&R[ins->a]);
    STEP();
  }

  VM_CASE(ldnone) {
    store_value(vm, &R[ins->a], Value{kExplicitNone, ValueTag::None, 0}, false);
    STEP();
  }

  VM_CASE(jnone) {
    if (R[ins->a].tag == ValueTag::None) {
      ins = code + static_cast<uint32_t>(ins->d);
      VM_NEXT();
    }
    STEP();
  }

  VM_CASE(jmpl) {
    if (depth < kJumpLineLogDepth) {
      Instruction reached = PC() + 1 < vm.code_length ? ins[1] : Instruction{};
      log_jump_line(depth, *ins, reached);
    }
    ins = code + static_cast<uint32_t>(ins->d);
    VM_NEXT();
  }

  VM_CASE(lnhi) { STEP(); }

  VM_DISPATCH_END

call_slow: {
  RunPosition pos = POSITION();
  Slow s = op_call(vm, *ins, pos);
  if (s == Slow::Call) ADOPT(pos);
  FINISH(s);
}

do_opcall: {
  RunPosition pos = POSITION();
  Slow s = op_opcall(vm, pos);
  if (s == Slow::Call) {
    ADOPT(pos);
    VM_NEXT();
  }
  FINISH(s);
}

raise_error: {
  RunPosition pos = POSITION();
  if (!raise_sequence(vm, pos)) {
    out = Value{};
    return;
  }
  ADOPT(pos);
  RELOAD_CODE();
  VM_NEXT();
}

#undef SET_BASE
#undef RELOAD_CODE
#undef POSITION
#undef PC
#undef ADOPT
#undef WATCHDOG_TICK
#undef RAISE
#undef STRICT_AT
#undef TAKE_JUMP
#undef STEP
#undef PUSH_FRAME
#undef FINISH
#undef VM_NEXT
#undef VM_CASE
#undef VM_DISPATCH_BEGIN
#undef VM_DISPATCH_END
}

}  // namespace vesk
