// The register window: locals take the lowest registers in the order they
// are first met, temporaries the registers above them.
#include "compiler/core.h"

namespace vesk {

namespace {

void note_window_full(ProgramBuilder& b) {
  if (b.eval_marker == 0 && b.current_function != nullptr &&
      b.current_function->local_registers >= kWindowFullLocals) {
    b.current_function->window_full = 1;
  }
}

}  // namespace

LocalRecord* find_local(ProgramBuilder& b, Text name) {
  FunctionRecord* f = b.current_function;
  if (f == nullptr) return nullptr;
  uint64_t& examined = compile_stats().lookup;
  for (uint64_t i = f->locals.count; i-- > 0;) {
    ++examined;
    if (!names_equal(f->locals[i].name, name)) continue;
    // A strict file spells a name one way only.
    check_one_spelling_per_name(b, name, f->locals[i].name, Text());
    return &f->locals[i];
  }
  return nullptr;
}

Err find_or_add_local(ProgramBuilder& b, Text name, LocalRecord** out) {
  if (LocalRecord* found = find_local(b, name)) {
    *out = found;
    return Err::Ok;
  }
  FunctionRecord* f = b.current_function;
  uint32_t r = f->local_registers;
  if (b.eval_marker != 0) {
    // Eval text meets its variables while it compiles: one first met inside
    // a loop or a protected block must not take a register that the
    // enclosing statement still holds (a loop's limit, a caught error).
    if (r < b.next_temp) r = b.next_temp;
    if (r < b.register_floor) r = b.register_floor;
  }
  if (b.share_records != nullptr && f->locals.count >= f->param_names.count) {
    // While the body is measured, new locals wrap around a smaller window.
    LocalRecord local;
    local.name = name;
    local.reg = measuring_register(*f, f->locals.count);
    if (!f->locals.push(b.allocator, local)) return Err::OutOfMemory;
    if (f->local_registers < local.reg + 1u) f->local_registers = uint16_t(local.reg + 1);
    if (b.temp_high_water < local.reg) b.temp_high_water = local.reg;
    *out = &f->locals.back();
    return Err::Ok;
  }
  if (r >= kRegisterWindow) {
    f->window_full = 1;
    return Err::Unsupported;
  }
  LocalRecord local;
  local.name = name;
  local.reg = uint8_t(r);
  if (b.eval_marker != 0) {
    // Eval text cannot know how its variables are used: they hold anything.
    local.kind = kKindMixed;
    local.kind_fixed = 1;
  }
  if (!f->locals.push(b.allocator, local)) return Err::OutOfMemory;
  f->local_registers = uint16_t(r + 1);
  if (b.eval_marker != 0 && b.next_temp < r + 1) b.next_temp = uint8_t(r + 1);
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
  *out = &f->locals.back();
  return Err::Ok;
}

Err alloc_temp_register(ProgramBuilder& b, uint8_t* reg) {
  uint32_t a = b.next_temp;
  if (a >= kRegisterWindow) {
    note_window_full(b);
    return Err::Unsupported;
  }
  b.next_temp = uint8_t(a + 1);
  if (b.temp_high_water < a) b.temp_high_water = uint8_t(a);
  *reg = uint8_t(a);
  return Err::Ok;
}

Err check_register(ProgramBuilder& b, uint32_t reg) {
  if (reg >= kRegisterWindow) {
    note_window_full(b);
    return Err::Unsupported;
  }
  if (b.temp_high_water < reg) b.temp_high_water = uint8_t(reg);
  return Err::Ok;
}

uint8_t measuring_register(const FunctionRecord& f, uint64_t position) {
  uint64_t p = f.param_names.count;
  if (position < p) return uint8_t(position);
  return uint8_t(p + (position - p) % (kMeasuringRegisters - p));
}

LocalRecord* find_dollar_parameter(ProgramBuilder& b, Text name) {
  if (!is_dollar_name(name) || b.current_function == nullptr) return nullptr;
  for (Text p : b.current_function->param_names) {
    if (names_equal(p, name)) return find_local(b, name);
  }
  return nullptr;
}

}  // namespace vesk
