// The compiles of the check command: the program compiled as a run would
// compile it, whole or on top of a kept library, with every refusal
// collected and no link, and the refusals whose stop stands in the code.
#include "compiler/compiler.h"

#include <cstring>

#include "compiler/core.h"
#include "compiler/drivers/driver_steps.h"
#include "compiler/front/front.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"

namespace vesk {

namespace {

// After the compile: the result, or on failure only the error, and the
// first refusal for the failure's message. Nothing of the result refers to
// re-read text trees, which go now.
Err conclude_check_compile(CheckCompile& out, ProgramBuilder& b, Err e, AllocatorRef allocator) {
  if (e == Err::Ok) e = find_standing_refusals(out, b, allocator);
  release_reread_state(b);
  if (e != Err::Ok) {
    remember_first_refusal(b);
    out = CheckCompile{};
    out.error = e;
    if (e == Err::PrefixInapplicable) out.onto_reason = onto_reason();
  }
  return e;
}

}  // namespace

Err find_standing_refusals(CheckCompile& out, const ProgramBuilder& b, AllocatorRef allocator) {
  // The message constants that a stop in the code loads: loadk k, then trap.
  uint64_t constant_count = b.constants.count == 0 ? 1 : b.constants.count;
  auto* stops = static_cast<uint8_t*>(allocator.alloc(constant_count, 0));
  if (stops == nullptr) {
    out.error = Err::OutOfMemory;
    return out.error;
  }
  std::memset(stops, 0, constant_count);
  for (uint64_t i = 1; i < b.code.count; ++i) {
    if (instr_op(b.code[i]) != op::trap || instr_op(b.code[i - 1]) != op::loadk) continue;
    int32_t k = instr_d(b.code[i - 1]);
    if (k >= 0 && uint64_t(k) < constant_count) stops[k] = 1;
  }
  uint64_t standing = 0;
  for (const RefusalNote& note : b.refusal_notes) standing += note.message < constant_count && stops[note.message];
  RefusalNote* notes = nullptr;
  if (standing != 0) {
    notes = static_cast<RefusalNote*>(allocator.alloc(standing * sizeof(RefusalNote), 3));
    if (notes == nullptr) {
      allocator.free(stops, constant_count, 0);
      out.error = Err::OutOfMemory;
      return out.error;
    }
    uint64_t n = 0;
    for (const RefusalNote& note : b.refusal_notes) {
      if (note.message < constant_count && stops[note.message]) notes[n++] = note;
    }
  }
  allocator.free(stops, constant_count, 0);

  out.functions = b.functions.items;
  out.function_count = b.functions.count;
  out.classes = b.classes.items;
  out.class_count = b.classes.count;
  out.call_sites = b.call_patches.items;
  out.call_site_count = b.call_patches.count;
  out.names = b.names.items;
  out.name_count = b.names.count;
  out.refusal_records = b.refusal_records.items;
  out.refusal_record_count = b.refusal_records.count;
  out.standing_refusals = notes;
  out.standing_refusal_count = standing;
  out.error = Err::Ok;
  return Err::Ok;
}

Err compile_for_check(CheckCompile& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count) {
  out = CheckCompile{};
  last_compile_failure() = CompileFailure{};
  // A run's builder that keeps every refusal and goes on past refused
  // bodies; the usable analysis belongs to the link, which does not run.
  ProgramBuilder b;
  start_run_builder(b, allocator);
  b.collect_refusals = 1;
  b.usable_analysis = 0;
  return conclude_check_compile(out, b, compile_all_files(b, roots, count), allocator);
}

Err compile_for_check_onto(CheckCompile& out, ProgramBuilder& library, const SourceNode* roots, uint32_t count,
                           uint32_t start, AllocatorRef allocator) {
  out = CheckCompile{};
  last_compile_failure() = CompileFailure{};
  library.collect_refusals = 1;
  library.usable_analysis = 0;
  return conclude_check_compile(out, library, compile_part_from(library, roots, count, start), allocator);
}

}  // namespace vesk
