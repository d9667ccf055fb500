// The link step: calls patched to their callees' entries, call stubs, the
// start code that runs main, and the tables of the compiled program.
#include "compiler/link/link.h"

#include <algorithm>

#include "compiler/core.h"
#include "compiler/function_tables.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

// Only ids 0 to 63 are passed on; every larger one becomes 255 in the call instruction.
uint8_t clamped_mask_id(const FunctionRecord& f) { return f.mask_id <= 63 ? uint8_t(f.mask_id) : 255; }

// Follows the replacements to the function that finally stands in for `index`, so that a call
// compiled against an older definition reaches the latest one.
uint32_t final_function(const ProgramBuilder& b, uint32_t index) {
  // Replacement chains are short; the bound keeps a broken chain finite.
  for (int steps = 0; steps < 1 << 20 && b.functions[index].replaced_by.present; ++steps) {
    index = b.functions[index].replaced_by.value;
  }
  return index;
}

// Writes the entry and frame size straight into the instruction and records no patch, so the
// callee's entry must already be final. The index is used as given, without following
// replacements.
Err emit_call_of(ProgramBuilder& b, uint32_t index) {
  const FunctionRecord& f = b.functions[index];
  return emit_instruction(b, op::call, 0, f.frame_size, clamped_mask_id(f), int32_t(f.entry));
}

}  // namespace

void patch_calls(ProgramBuilder& b, uint64_t from) {
  for (uint64_t i = from; i < b.call_patches.count; ++i) {
    const CallPatch& p = b.call_patches[i];
    const FunctionRecord& f = b.functions[final_function(b, p.callee)];
    uint64_t w = b.code[p.instruction];
    // Keeps the opcode and the first operand that the body compile chose and rewrites only what
    // depends on the callee: frame size, mask id and entry.
    b.code[p.instruction] =
        encode_instruction(instr_op(w), instr_a(w), f.frame_size, clamped_mask_id(f), int32_t(f.entry));
  }
}

void link_program(CompiledProgram& out, ProgramBuilder& b) {
  // Touches nothing but the error; the rest of `out` is first written after the last step that can
  // fail.
  auto fail = [&](Err e) { out.error = e; };
  // Calls of functions known at compile time.
  patch_calls(b, b.first_call_patch);
  // One stub per function: call it, then halt.
  uint64_t stubs_from = b.code.count;
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    // Noted before the call is emitted, so it points at the stub's first instruction.
    b.functions[i].call_stub = code_length(b);
    if (Err e = emit_call_of(b, uint32_t(i)); e != Err::Ok) return fail(e);
    if (Err e = emit_instruction(b, op::halt, 0, 0, 0, 0); e != Err::Ok) return fail(e);
  }
  // A kept library's functions and code count with the program's; an
  // admission adds to a running program's and looks at its own only.
  uint64_t functions_from = b.admission_compile ? b.first_function : 0;
  uint64_t fn_of_from = b.admission_compile ? b.first_instruction : 0;
  // main: a plain, compiled function named main (ASCII case ignored).
  Optional<uint32_t> main;
  // The search stops at the first match, so the lowest index wins when several functions qualify.
  for (uint64_t i = functions_from; i < b.functions.count && !main.present; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (!f.is_method() && !f.is_top_level && !f.is_lambda && f.body_compiled && names_equal(f.name, "main")) {
      main = Optional<uint32_t>::of(uint32_t(i));
    }
  }
  uint32_t start_code_entry = 0;
  // A top-level function of the program does not bring about start code by itself; its index is
  // handed out in `top_level_function` either way.
  bool has_start_code = b.library_top_level.present || main.present;
  if (has_start_code) {
    start_code_entry = code_length(b);
    if (b.library_top_level.present) {
      if (Err e = emit_call_of(b, b.library_top_level.value); e != Err::Ok) return fail(e);
    }
    // The order matters: the library's top level runs first, then the program's own, and main
    // last, so main finds what both have set up.
    if (b.top_level_function.present) {
      if (Err e = emit_call_of(b, b.top_level_function.value); e != Err::Ok) return fail(e);
    }
    if (main.present) {
      const FunctionRecord& m = b.functions[main.value];
      b.current_line = (is_null(m.definition) ? m.kept_row : start_row(m.definition)) + 1;
      int32_t fi = b.eval_marker != 0 ? -1 : function_file_index(m);
      b.current_file = fi < 0 ? 0 : uint16_t(fi);
      // The start code has no arguments to pass, so a main with parameters is not called: the
      // error text is loaded into register 0 and a trap follows in place of the call.
      if (m.param_names.empty()) {
        if (Err e = emit_call_of(b, main.value); e != Err::Ok) return fail(e);
      } else {
        uint32_t k = 0;
        if (Err e = intern_text_constant(b, "\"Error (R19) : Calling function with less number of parameters\"", &k);
            e != Err::Ok) {
          return fail(e);
        }
        if (Err e = emit_instruction(b, op::loadk, 0, 0, 0, int32_t(k)); e != Err::Ok) return fail(e);
        if (Err e = emit_instruction(b, op::trap, 0, 0, 0, 0); e != Err::Ok) return fail(e);
      }
    }
    if (Err e = emit_instruction(b, op::halt, 0, 0, 0, 0); e != Err::Ok) return fail(e);
  }

  // fn_of: per instruction of the function code, the function holding it.
  uint64_t span = stubs_from > fn_of_from ? stubs_from - fn_of_from : 0;
  // Running out of memory here does not fail the link: the map stays null and its count is handed
  // out as 0.
  uint32_t* fn_of = static_cast<uint32_t*>(b.allocator.alloc(span == 0 ? 4 : span * 4, 2));
  if (fn_of != nullptr) {
    // Instructions that no compiled function covers keep kNoIndex.
    for (uint64_t i = 0; i < span; ++i) fn_of[i] = kNoIndex;
    List<uint32_t> order;
    for (uint64_t i = functions_from; i < b.functions.count; ++i) {
      const FunctionRecord& f = b.functions[i];
      if (f.body_compiled && f.entry < stubs_from && !order.push(b.allocator, uint32_t(i))) return fail(Err::OutOfMemory);
    }
    // The sort is stable, so functions sharing an entry stay in index order and the one with the
    // highest index, written last, owns the range.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return b.functions[x].entry < b.functions[y].entry; });
    for (uint64_t k = 0; k < order.count; ++k) {
      uint64_t from = b.functions[order[k]].entry;
      uint64_t to = stubs_from;
      // A function reaches up to the next strictly greater entry, or to the stubs. Entries 0, 40,
      // 40 and 90 with stubs from 120 give the ranges 0 to 39, 40 to 89 twice, and 90 to 119.
      for (uint64_t m = k + 1; m < order.count; ++m) {
        if (b.functions[order[m]].entry > from) {
          to = b.functions[order[m]].entry;
          break;
        }
      }
      for (uint64_t at = from; at < to; ++at) {
        // In an admission compile the map begins at the first new instruction, so positions are
        // stored relative to `fn_of_from`.
        if (at >= fn_of_from) fn_of[at - fn_of_from] = order[k];
      }
    }
  }
  uint32_t* class_attrs = static_cast<uint32_t*>(b.allocator.alloc(b.classes.count == 0 ? 4 : b.classes.count * 4, 2));
  if (class_attrs == nullptr) return fail(Err::OutOfMemory);
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    class_attrs[i] = b.classes[i].attrs_function.present ? b.classes[i].attrs_function.value : kNoIndex;
  }

  // The class, owner and accessor tables; the name columns are as many as
  // the names once every attribute name is interned.
  for (const ClassRecord& k : b.classes) {
    for (const AttributeEntry& a : k.attributes) {
      uint16_t id = 0;
      if (Err e = intern_name(b, a.name, &id); e != Err::Ok) return fail(e);
    }
  }
  ClassTables class_tables;
  if (Err e = build_class_tables(b, b.allocator, b.names.count, &class_tables); e != Err::Ok) return fail(e);
  uint16_t* fn_owner = static_cast<uint16_t*>(b.allocator.alloc(b.functions.count == 0 ? 2 : b.functions.count * 2, 1));
  if (fn_owner == nullptr) return fail(Err::OutOfMemory);
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    // kNoParentClass doubles here as the mark of a function that belongs to no class.
    fn_owner[i] = b.functions[i].is_method() ? b.functions[i].class_index.value : kNoParentClass;
  }
  AccessorTables accessor_tables;
  if (Err e = build_accessor_tables(b, b.allocator, &accessor_tables); e != Err::Ok) return fail(e);

  // Must come before `out` is filled, because the ranking lists it produces are handed out by
  // pointer below.
  if (b.usable_analysis) {
    if (Err e = rank_usable_roots(b); e != Err::Ok) return fail(e);
  }

  // From here on nothing can fail. The pointers are taken only now that the lists have their final
  // contents; appending to one of them later could move its items and leave `out` pointing at the
  // old place.
  out = CompiledProgram{};
  out.class_tables = class_tables;
  out.accessor_tables = accessor_tables;
  out.fn_owner = fn_owner;
  out.functions = b.functions.items;
  out.function_count = b.functions.count;
  out.code = b.code.items;
  out.code_count = b.code.count;
  out.instruction_lines = b.instruction_lines.items;
  out.instruction_files = b.instruction_files.items;
  out.fn_of = fn_of;
  out.fn_of_count = fn_of == nullptr ? 0 : span;
  out.names = b.names.items;
  out.name_count = b.names.count;
  out.global_names = b.global_names_seen.items;
  out.global_count = b.global_names_seen.count;
  out.constants = b.constants.items;
  out.constant_count = b.constants.count;
  out.classes = b.classes.items;
  out.class_count = b.classes.count;
  out.class_attrs_functions = class_attrs;
  out.refusal_notes = b.refusal_notes.items;
  out.refusal_note_count = b.refusal_notes.count;
  out.root_ranking = b.root_ranking.items;
  out.root_rank_count = b.root_ranking.count;
  out.label_ranking = b.label_ranking.items;
  out.label_rank_count = b.label_ranking.count;
  out.own_failures = b.own_failures;
  out.dispatch_poisoned = b.dispatch_poisoned;
  out.first_function = b.first_function;
  out.first_instruction = b.first_instruction;
  out.stubs_from = stubs_from;
  out.top_level_function = b.top_level_function.present ? b.top_level_function.value : kNoIndex;
  // An entry of 0 is ambiguous by itself, so readers must look at `has_start_code` first.
  out.start_code_entry = start_code_entry;
  out.has_start_code = has_start_code ? 1 : 0;
  out.error = Err::Ok;
}

}  // namespace vesk
