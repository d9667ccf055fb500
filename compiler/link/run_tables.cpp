// Laying out a compiled program for the run road and the listing.
#include "compiler/link/run_tables.h"

#include <cstring>

#include "compiler/core.h"

namespace vesk {

namespace {

// Flattens a linked program's function records into parallel arrays indexed by function number,
// and picks where a run begins. Arrays the program already holds flat, such as the code and its
// lines, are passed on by pointer. The locals are counted first to size their arrays and then
// filled in function order. After that the constants are copied, the entry point is chosen, and a
// walk over direct callees tells whether the top level depends on an unusable function. A failed
// allocation returns early with `out` only partly filled.
template <typename T>
T* alloc_array(AllocatorRef a, uint64_t n) {
  // The last argument is the alignment as a power of two. Zero items still ask for room for one,
  // so a null result can be read as out of memory.
  void* p = a.alloc((n == 0 ? 1 : n) * sizeof(T), alignof(T) >= 8 ? 3 : 2);
  return static_cast<T*>(p);
}

}  // namespace

uint32_t find_entry_function(const CompiledProgram& p) {
  for (uint64_t i = 0; i < p.function_count; ++i) {
    if (p.functions[i].name == "@@main") return uint32_t(i);
  }
  // `main` counts only in a program with start code, and only as a plain function; unlike "@@main"
  // above, its letter case is ignored.
  if (p.has_start_code) {
    for (uint64_t i = 0; i < p.function_count; ++i) {
      const FunctionRecord& f = p.functions[i];
      if (!f.is_method() && !f.is_lambda && names_equal(f.name, "main")) return uint32_t(i);
    }
  }
  return kNoIndex;
}

ErrorCode lay_out_run_tables(AllocatorRef allocator, AllocatorRef run_allocator, const CompiledProgram& p,
                             RunTables* out) {
  static_assert(sizeof(Instruction) == sizeof(uint64_t), "instruction words have one layout");
  // Borrowed, not copied: the program's arrays must live as long as `out` is read.
  out->code = reinterpret_cast<const Instruction*>(p.code);
  out->code_length = p.code_count;
  out->line_of = p.instruction_lines;
  out->file_of = p.instruction_files;
  out->fn_of = p.fn_of;
  out->fn_of_length = p.fn_of_count;
  out->names = p.names;
  out->name_count = p.name_count;
  out->global_names = p.global_names;
  out->global_count = p.global_count;
  out->class_tables = p.class_tables;
  out->class_init = p.class_attrs_functions;
  out->fn_owner = p.fn_owner;
  out->accessor_tables = p.accessor_tables;

  uint64_t n = p.function_count;
  auto* functions = alloc_array<RunFunction>(allocator, n);
  auto* fn_entry = alloc_array<uint32_t>(allocator, n);
  auto* fn_frame = alloc_array<uint8_t>(allocator, n);
  auto* fn_method = alloc_array<uint8_t>(allocator, n);
  auto* fn_names = alloc_array<std::string_view>(allocator, n);
  // Function i owns the locals from entry i up to entry i + 1, hence the extra entry. Local counts
  // 2, 0 and 3 give 0, 2, 2, 5.
  auto* fn_local_from = alloc_array<uint32_t>(allocator, n + 1);
  uint64_t total_locals = 0;
  for (uint64_t i = 0; i < n; ++i) total_locals += p.functions[i].locals.count;
  auto* local_names = alloc_array<std::string_view>(allocator, total_locals);
  auto* local_regs = alloc_array<uint8_t>(allocator, total_locals);
  auto* local_boxed = alloc_array<uint8_t>(allocator, total_locals);
  auto* run_locals = alloc_array<RunLocal>(allocator, total_locals);
  if (functions == nullptr || fn_entry == nullptr || fn_frame == nullptr || fn_method == nullptr ||
      fn_names == nullptr || fn_local_from == nullptr || local_names == nullptr || local_regs == nullptr ||
      local_boxed == nullptr || run_locals == nullptr) {
    return ErrorCode::OutOfMemory;
  }
  uint64_t at = 0;
  bool some_function_unusable = false;
  for (uint64_t i = 0; i < n; ++i) {
    const FunctionRecord& f = p.functions[i];
    fn_local_from[i] = uint32_t(at);
    for (const LocalRecord& l : f.locals) {
      local_names[at] = l.name;
      local_regs[at] = l.reg;
      // The kind sits in the low three bits; any kind other than number is marked boxed.
      local_boxed[at] = (l.kind & 7) != kKindNumber;
      run_locals[at] = RunLocal{l.name, l.reg, uint8_t(l.kind & 7)};
      ++at;
    }
    functions[i] = RunFunction{f.name, f.entry, f.call_stub, f.mask_id, f.register_mask, f.frame_size,
                               f.return_kind, uint8_t(f.is_method() ? 1 : 0), f.unusable,
                               run_locals + fn_local_from[i], f.locals.count};
    fn_entry[i] = f.entry;
    fn_frame[i] = f.frame_size;
    fn_method[i] = f.is_method() ? 1 : 0;
    fn_names[i] = f.name;
    // The top level is left out because its own flags are read separately below; this flag only
    // decides whether the callee walk is worth doing.
    if (f.unusable && !f.is_top_level) some_function_unusable = true;
  }
  fn_local_from[n] = uint32_t(at);
  out->functions = functions;
  out->function_count = n;
  out->fn_entry = fn_entry;
  out->fn_frame = fn_frame;
  out->fn_method = fn_method;
  out->fn_names = fn_names;
  out->fn_local_from = fn_local_from;
  out->local_names = local_names;
  out->local_regs = local_regs;
  out->local_boxed = local_boxed;

  Value* constants = nullptr;
  VESK_TRY(copy_konst_table(run_allocator, p.constants, p.constant_count, &constants));
  out->constants = constants;
  out->constant_count = p.constant_count;

  uint32_t entry = find_entry_function(p);
  // Start code wins over the entry function's stub. `has_entry` is only ever set to 1 here, so
  // `out` must arrive with it at 0.
  if (p.has_start_code) {
    out->start = p.start_code_entry;
    out->has_entry = 1;
  } else if (entry != kNoIndex) {
    out->start = p.functions[entry].call_stub;
    out->has_entry = 1;
  }
  out->entry_function = entry == kNoIndex ? 0 : entry;
  if (p.top_level_function != kNoIndex) {
    // The top level of a kept library is a function "@@main" too.
    auto is_top_level = [&](uint64_t i) { return i == p.top_level_function || names_equal(p.functions[i].name, "@@main"); };
    bool failed_own_body = false;
    bool unusable = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (!is_top_level(i)) continue;
      failed_own_body |= p.functions[i].failed_own_body != 0;
      unusable |= p.functions[i].unusable != 0;
    }
    out->top_level_incomplete = failed_own_body;
    // The two notes exclude each other: a top level refused in its own body is reported as
    // incomplete only.
    out->calls_uncompiled = !failed_own_body && unusable;
    // Whether a function that the top level reaches through its calls holds
    // a refused statement.
    if (!failed_own_body && !unusable && some_function_unusable) {
      auto* seen = alloc_array<uint8_t>(allocator, n);
      // A function is marked seen when it is pushed, so it enters the list at most once and n
      // slots are enough, even with call cycles.
      auto* work = alloc_array<uint32_t>(allocator, n);
      if (seen == nullptr || work == nullptr) return ErrorCode::OutOfMemory;
      std::memset(seen, 0, n);
      uint64_t pending = 0;
      for (uint64_t i = 0; i < n; ++i) {
        if (!is_top_level(i)) continue;
        work[pending++] = uint32_t(i);
        seen[i] = 1;
      }
      // One unusable callee settles the answer. If the top level calls 2 and 2 calls an unusable
      // 5, taking 2 off the list sets the note and the walk ends.
      while (pending > 0 && !out->calls_uncompiled) {
        const FunctionRecord& f = p.functions[work[--pending]];
        for (uint32_t callee : f.direct_callees) {
          if (callee >= n || seen[callee]) continue;
          seen[callee] = 1;
          if (p.functions[callee].unusable) out->calls_uncompiled = 1;
          work[pending++] = callee;
        }
      }
    }
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
