// Function bodies: set-up of a body's registers, the statement loop with
// its refusals, the implicit return, the frame and register mask, the entry
// prologue and the in-place arithmetic rewrite; and the two body passes of
// a compile (the first finds every local and global, the second compiles
// with all of them known) with the spread of the UNUSABLE flag after them.
#include "compiler/body/body.h"

#include <algorithm>
#include <cstring>

#include "compiler/body/line_marks.h"
#include "compiler/body/register_sharing.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/kinds/kinds.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

bool is_ordinary(const FunctionRecord& f) { return !f.is_top_level && !f.calls_eval && f.name != "@@attrs"; }

// The statements of the body: the definition's named children from
// `body_from_child` on, or the registered statement list.
Err body_statements(ProgramBuilder& b, const FunctionRecord& f, List<SourceNode>* out) {
  *out = f.statements;
  return Err::Ok;
}

// Rewrites arithmetic whose destination is also a source into the in-place
// forms.
void rewrite_in_place(ProgramBuilder& b, uint64_t from) {
  for (uint64_t i = from; i < b.code.count; ++i) {
    uint64_t w = b.code[i];
    uint8_t a = instr_a(w), bb = instr_b(w), c = instr_c(w);
    uint8_t to = 0;
    switch (instr_op(w)) {
      case op::add: to = (a == bb || a == c) ? op::add_u : 0; break;
      case op::sub: to = (a == bb || a == c) ? op::sub_u : 0; break;
      case op::mul: to = (a == bb || a == c) ? op::mul_u : 0; break;
      case op::addi: to = a == bb ? op::addi_u : 0; break;
      case op::muli: to = a == bb ? op::muli_u : 0; break;
      case op::modi: to = a == bb ? op::modi_u : 0; break;
      case op::idivi: to = a == bb ? op::idivi_u : 0; break;
      default: break;
    }
    if (to != 0) b.code[i] = with_op(w, to);
  }
}

// Whether the top level carries a file refusal that none of its statements
// will report: none of them is compiled under the strict rules (statements
// that a nested load places are compiled there, not here), or it has none.
bool carries_file_refusal_alone(const ProgramBuilder& b, const List<SourceNode>& statements) {
  if (b.pending_refusal.cause.empty() || !b.pending_file_refusal.pending || is_null(b.pending_file_refusal.root)) {
    return false;
  }
  for (const SourceNode& s : statements) {
    if (!is_moved_top_level_statement(b, s) && is_strict_file_node(b, s)) return false;
  }
  return true;
}

}  // namespace

// A bare return and its value on the same row, read by the parser as two
// statements.
static bool is_bare_return_with_value_after(const List<SourceNode>& statements, uint64_t i) {
  const SourceNode& s = statements[i];
  return is_kind(s, NodeKind::ReturnStatement) && named_count(s) == 0 && i + 1 < statements.count &&
         is_kind(statements[i + 1], NodeKind::ExpressionStatement) && named_count(statements[i + 1]) > 0 &&
         start_row(statements[i + 1]) == end_row(s);
}

Err compile_function_body(ProgramBuilder& b, uint32_t index) {
  FunctionRecord* f = &b.functions[index];
  b.current_function = f;
  b.current_function_index = index;
  b.temp_high_water = 0;
  b.register_floor = 0;
  b.nesting = 0;
  b.loops.count = 0;
  b.loop_depth = 0;
  b.active_loop_variables.count = 0;
  b.ended_loop_variables.count = 0;
  b.latest_refusal = RefusalSlot{};
  b.pending_refusal = PendingRefusal{};
  for (Text p : f->param_names) {
    LocalRecord* local = nullptr;
    VESK_TRY(find_or_add_local(b, p, &local));
    f = &b.functions[index];
  }
  b.next_temp = uint8_t(f->local_registers);
  uint64_t first_instruction = b.code.count;
  f->entry = code_length(b);
  f->body_compiled = 1;
  bool ordinary = is_ordinary(*f);
  b.init_prologue = ordinary ? 1 : 0;
  b.assigned_registers.reset();
  b.unassigned_reads.reset();
  b.unreachable = 0;
  for (Text p : f->param_names) {
    if (LocalRecord* local = find_local(b, p)) b.assigned_registers.set(local->reg);
  }
  b.current_line = start_row(f->definition) + 1;
  b.current_file = file_index_of(b, f->definition.source);
  uint32_t placeholder = 0;
  if (ordinary) VESK_TRY(emit_instruction(b, op::jmp, 0, 0, 0, 0, &placeholder));
  // Variables that eval text made in an earlier call at this depth are not
  // this call's: a function that calls eval starts without any.
  if (f->calls_eval && !f->is_top_level && f->name != "@@attrs") {
    uint64_t params = f->param_names.count;
    uint64_t locals = f->locals.count;
    uint8_t a = static_cast<uint8_t>(std::min<uint64_t>(params, 255));
    uint8_t others = locals > params ? static_cast<uint8_t>(std::min<uint64_t>(locals - params, 255)) : 0;
    VESK_TRY(emit_instruction(b, op::dvclr, a, others, 0, 0));
  }

  VESK_TRY(check_function_head(b, index));
  f = &b.functions[index];
  // A class whose parent's initialisers compiled in an earlier admission
  // (their statements are gone with its trees) runs the parent's "@@attrs"
  // on the new object first, as the inherited statements would have.
  if (f->is_method() && f->class_index.value < b.classes.count) {
    const ClassRecord& k = b.classes[f->class_index.value];
    if (k.attrs_function.present && k.attrs_function.value == index && k.parent_attrs_function.present) {
      uint8_t saved = b.next_temp;
      uint8_t u = 0;
      VESK_TRY(alloc_temp_register(b, &u));
      VESK_TRY(emit_instruction(b, op::move, u, 0, 1, 0));
      uint32_t reach = uint32_t(u) + 8 > 199 ? 199 : uint32_t(u) + 8;
      if (b.temp_high_water < reach) b.temp_high_water = uint8_t(reach);
      uint32_t at = 0;
      VESK_TRY(emit_instruction(b, op::call, u, 0, 0, 0, &at));
      if (!b.call_patches.push(b.allocator, CallPatch{at, k.parent_attrs_function.value, index})) {
        return Err::OutOfMemory;
      }
      ++compile_stats().func_index;
      b.next_temp = saved;
      f = &b.functions[index];
    }
  }

  List<SourceNode> statements;
  VESK_TRY(body_statements(b, *f, &statements));
  b.statement_depth = 0;
  b.if_chain = 0;
  b.fresh_jump_slot = PendingJumpSlot{};
  b.held_jump_slot = PendingJumpSlot{};
  Optional<uint64_t> share_record = statements.count > 0 ? record_share_statement(b, statements[0]) : Optional<uint64_t>{};
  // One compile step with its refusal handling; `refused` stands for the
  // statement whose code a refusal replaces.
  auto step = [&](const SourceNode& refused, const SourceNode& node, bool value) -> Err {
    uint64_t code_before = b.code.count;
    uint64_t patches_before = b.call_patches.count;
    uint64_t records_before = b.refusal_records.count;
    Err e = compile_statement_checked(b, refused, node, value);
    f = &b.functions[index];
    if (e == Err::Ok) {
      ++b.statements_compiled;
      return Err::Ok;
    }
    if (e != Err::Unsupported || !(b.keep_going || b.collect_refusals)) return e;
    record_fallback_refusal(b, refused, records_before);
    ++b.statements_refused;
    f->unusable = 1;
    // The stop is emitted with the registers of the statement's start.
    b.next_temp = uint8_t(b.register_floor > f->local_registers ? b.register_floor : f->local_registers);
    return report_refused_statement(b, refused, code_before, patches_before);
  };
  if (f->is_top_level && carries_file_refusal_alone(b, statements)) {
    // No statement takes the file refusal: it stops the run before the top
    // level's first statement, standing for the refused file.
    const SourceNode root = b.pending_file_refusal.root;
    VESK_TRY(step(root, root, false));
  }
  for (uint64_t i = 0; i < statements.count;) {
    const SourceNode& s = statements[i];
    if (f->is_top_level && is_moved_top_level_statement(b, s)) {
      ++i;
      continue;
    }
    b.more_statements_follow = i + 1 < statements.count;
    GlueResult glued = split_glued_statement(b, statements.items, statements.count, i);
    // Register sharing measures each step over every statement it takes.
    uint64_t last = i;
    if (glued.present) {
      last = i + glued.consumed - 1;
    } else if (is_bare_return_with_value_after(statements, i)) {
      last = i + 1;
    }
    record_share_span(b, share_record, s, statements[last]);
    VESK_TRY(reset_shared_registers(b, s));
    if (glued.present) {
      for (uint64_t p = 0; p < glued.count; ++p) {
        const GluedPiece& piece = glued.pieces[p];
        set_reread_context(b, s.source, start_byte(s), start_row(s) + piece.line_offset + 1);
        b.more_statements_follow = 1;
        if (piece.returned_value) resolve_pending_jumps(b, piece.node);
        Err e = step(s, piece.node, piece.returned_value != 0);
        clear_reread_context(b);
        VESK_TRY(e);
      }
      i += glued.consumed;
      continue;
    }
    if (is_bare_return_with_value_after(statements, i)) {
      // A bare return and its value on the same row: one return of a value.
      resolve_pending_jumps(b, s);
      VESK_TRY(step(statements[i + 1], named(statements[i + 1], 0), true));
      i += 2;
      continue;
    }
    VESK_TRY(step(s, s, false));
    ++i;
  }

  flush_pending_jumps(b);
  shorten_jmpl_chains(b, first_instruction);

  // The implicit return: the empty text (none for a function declared maybe).
  f = &b.functions[index];
  uint32_t t = f->local_registers;
  b.next_temp = uint8_t(t);
  if (t < kRegisterWindow) {
    b.next_temp = uint8_t(t + 1);
    if (b.temp_high_water < t) b.temp_high_water = uint8_t(t);
    if (f->declared_maybe) {
      VESK_TRY(emit_instruction(b, op::ldnone, uint8_t(t), 0, 0, 0));
    } else {
      uint32_t k = 0;
      VESK_TRY(intern_text_constant(b, "\"\"", &k));
      VESK_TRY(emit_instruction(b, op::loadk, uint8_t(t), 0, 0, int32_t(k)));
    }
    VESK_TRY(emit_instruction(b, op::ret, uint8_t(t), 0, 0, 0));
  } else {
    f->window_full = 1;
    VESK_TRY(emit_instruction(b, op::loadi, 0, 0, 0, 0));
    VESK_TRY(emit_instruction(b, op::ret, 0, 0, 0, 0));
  }
  f = &b.functions[index];
  f->frame_size = uint8_t(b.temp_high_water + 1);
  uint64_t mask = 0;
  for (uint32_t r = 0; r <= b.temp_high_water && r < 64; ++r) {
    bool numbers_only = false;
    for (const LocalRecord& local : f->locals) {
      if (local.reg != r) continue;
      numbers_only = (local.kind & 7) == kKindNumber;
      if (!numbers_only) break;
    }
    if (!numbers_only) mask |= uint64_t(1) << r;
  }
  f->register_mask = mask;
  if (ordinary) {
    if (b.unassigned_reads.empty()) {
      f->entry = placeholder + 1;
    } else {
      patch_d(b, placeholder, int32_t(code_length(b)));
      for (uint32_t r = 0; r < 256; ++r) {
        if (b.unassigned_reads.has(r)) VESK_TRY(emit_instruction(b, op::nilr, uint8_t(r), 0, 0, 0));
      }
      VESK_TRY(emit_instruction(b, op::jmp, 0, 0, 0, int32_t(placeholder + 1)));
    }
  }
  b.init_prologue = 0;
  rewrite_in_place(b, first_instruction);
  return Err::Ok;
}

Err compile_function_bodies(ProgramBuilder& b) {
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    uint64_t records_before = b.refusal_records.count;
    Err e = compile_function_body(b, uint32_t(i));
    VESK_TRY(try_register_sharing(b, uint32_t(i), &e));
    if (e == Err::Ok) continue;
    if (e == Err::Unsupported && (b.keep_going || b.collect_refusals)) {
      // Refused outside any of its statements: the body as a whole.
      b.current_function = &b.functions[i];
      record_fallback_refusal(b, b.functions[i].definition, records_before);
      b.functions[i].unusable = 1;
      ++b.unusable_count;
      continue;
    }
    return e;
  }
  b.current_function = nullptr;
  return Err::Ok;
}

Err finish_compile(ProgramBuilder& b) {
  uint64_t code_start = b.code.count;
  uint64_t patches_start = b.call_patches.count;
  // First pass: every local and global of the program becomes known.
  VESK_TRY(compile_function_bodies(b));
  // The kinds of the locals, read by the second pass.
  VESK_TRY(classify_locals(b));
  // Second pass over the same statements, with all of them known.
  cut_code(b, code_start);
  b.call_patches.truncate(patches_start);
  b.refusal_records.count = 0;
  b.refusal_notes.count = 0;
  b.statements_compiled = 0;
  b.statements_refused = 0;
  b.unusable_count = 0;
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    f.unusable = 0;
    f.direct_callees.count = 0;
    f.dispatch_names.count = 0;
    f.checked_names.count = 0;
  }
  VESK_TRY(compile_function_bodies(b));
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    f.failed_own_body = f.unusable;
    if (f.unusable) ++b.own_failures;
  }
  if (!b.admission_compile) propagate_unusable(b);
  return Err::Ok;
}

void propagate_unusable(ProgramBuilder& b) {
  uint64_t name_count = b.names.count == 0 ? 1 : b.names.count;
  auto* poisoned_names = static_cast<uint8_t*>(b.allocator.alloc(name_count, 0));
  if (poisoned_names == nullptr) return;
  uint64_t through_methods = 0;
  // Every pass marks at least one more function or ends the spread, so the
  // loop runs at most once per function (and once more).
  for (bool changed = true; changed;) {
    changed = false;
    std::memset(poisoned_names, 0, name_count);
    for (const FunctionRecord& f : b.functions) {
      if (f.is_method() && f.unusable && f.name_id < name_count) poisoned_names[f.name_id] = 1;
    }
    for (const CallPatch& p : b.call_patches) {
      if (b.functions[p.callee].unusable && !b.functions[p.caller].unusable) {
        b.functions[p.caller].unusable = 1;
        changed = true;
      }
    }
    for (FunctionRecord& f : b.functions) {
      if (f.unusable) continue;
      for (uint32_t c : f.direct_callees) {
        if (c < b.functions.count && b.functions[c].unusable) {
          f.unusable = 1;
          changed = true;
          break;
        }
      }
    }
    for (FunctionRecord& f : b.functions) {
      if (f.unusable) continue;
      for (uint16_t n : f.dispatch_names) {
        if (n < b.names.count && poisoned_names[n]) {
          f.unusable = 1;
          ++through_methods;
          changed = true;
          break;
        }
      }
    }
  }
  b.dispatch_poisoned = through_methods;
}

}  // namespace vesk
