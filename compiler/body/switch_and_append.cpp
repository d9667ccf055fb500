// switch, the list-append statement and increments of list items.
#include "compiler/body/statements.h"

#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

namespace {

// The alternatives of a construct: the assigned set after the first one,
// narrowed by every further one.
struct PathMerge {
  // Holds no usable result until `any` is set by the first call of `take`.
  RegisterSet merged;
  bool any = false;
  void take(const RegisterSet& s) {
    // The first path is copied rather than intersected, so the result does not depend on what
    // `merged` starts out as.
    if (!any) {
      merged = s;
      any = true;
      return;
    }
    // A register stays in the set only if every path so far assigned it: 0110 merged with 0011
    // leaves 0010.
    for (int w = 0; w < 4; ++w) merged.words[w] &= s.words[w];
  }
};

// The register a list-append or an item increment writes into: a local's
// own, or a borrowed global. `*missing` is set when the name is unknown
// and the statement becomes a late read that fails when it runs.
Err list_base_register(ProgramBuilder& b, const SourceNode& base, uint8_t* reg, List<uint8_t>& borrowed,
                       bool* missing, bool append) {
  *missing = false;
  Text x = node_text(base);
  // An unknown name: a stop that reports R24 when the statement runs (with
  // the name for an append).
  auto unknown_name = [&]() -> Err {
    uint8_t t = 0;
    VESK_TRY(alloc_temp_register(b, &t));
    // The -1 stays for an increment, which reports no name.
    int32_t d = -1;
    if (append) {
      uint16_t id = 0;
      VESK_TRY(intern_name(b, x, &id));
      d = id;
    }
    *missing = true;
    return emit(b, op::r24, t, 0, 0, d);
  };
  // The two callers differ here: an append takes this way for any name without a dollar sign that
  // is no local, an increment only for an @name or an attribute of the class. The register is not
  // added to `borrowed`, so release_borrowed leaves it alone.
  if (b.eval_unit != nullptr && find_local(b, x) == nullptr &&
      (append ? !is_dollar_name(x) : ((x.size() >= 2 && x[0] == '@') || this_class_has_attribute(b, x)))) {
    // Eval text reaches a list that is no local of its own through its value.
    VESK_TRY(alloc_temp_register(b, reg));
    return compile_expression(b, base, *reg);
  }
  if (is_dollar_name(x) || is_top_level_free_name(b, x)) {
    uint32_t g = 0;
    if (!find_global_name(b, x, &g)) return unknown_name();
    VESK_TRY(alloc_temp_register(b, reg));
    VESK_TRY(emit(b, op::ggetw, *reg, 0, append ? 1 : 0, int32_t(g)));
    // Recorded so that release_borrowed overwrites the register once the statement is done with
    // the list.
    return borrowed.push(b.allocator, *reg) ? Err::Ok : Err::OutOfMemory;
  }
  // The lambda below captures this by reference, so it must hold a found answer before
  // borrow_attribute is called.
  SlotAnswer attribute;
  auto borrow_attribute = [&]() -> Err {
    VESK_TRY(alloc_temp_register(b, reg));
    VESK_TRY(emit(b, op::gattrw, *reg, 0, 0, int32_t(attribute.slot)));
    return borrowed.push(b.allocator, *reg) ? Err::Ok : Err::OutOfMemory;
  };
  if (x.size() >= 2 && x[0] == '@') {
    if ((attribute = find_class_attribute(b, x)).found) return borrow_attribute();
    if (append) return refuse_node(b, base);
    refuse_node_because(b, base, "@attribute outside a class");
    return Err::Unsupported;
  }
  // A local is used in its own register and never listed as borrowed, because releasing it would
  // overwrite the variable. The variable of an ended loop does not count as a local here and goes
  // on to the attribute and global lookups.
  if (find_local(b, x) != nullptr && !is_ended_loop_variable(b, x)) return compile_operand(b, base, reg);
  if ((attribute = find_inherited_attribute(b, x)).found) return borrow_attribute();
  if (x.empty() || x[0] == '$' || x[0] == '@') return refuse_node(b, base);
  // A bare name that matches a global is refused while compiling, whereas a name known nowhere
  // reaches unknown_name and fails when the statement runs.
  if (find_global_name(b, x, nullptr)) {
    refuse_node_because(b, base, append && in_top_level(b) ? "top-level bare name needs $ (Rule A)"
                                                           : "bare name is not a local (Rule A)");
    return Err::Unsupported;
  }
  return unknown_name();
}

// Overwrites every borrowed register with an immediate so that it no longer holds the list or
// item. It must come after the last instruction that uses one of them.
Err release_borrowed(ProgramBuilder& b, const List<uint8_t>& borrowed) {
  for (uint8_t r : borrowed) VESK_TRY(emit(b, op::loadi, r, 1, 0, 0));
  return Err::Ok;
}

}  // namespace

// When no attribute is found this returns Ok without emitting anything, so the caller must look at
// `*declared` and not just at the result.
Err compile_attribute_declaration(ProgramBuilder& b, const SourceNode& name, bool* declared) {
  *declared = false;
  Text w = node_text(name);
  SlotAnswer attribute = !w.empty() && w[0] == '@' ? find_class_attribute(b, w) : find_inherited_attribute(b, w);
  if (!attribute.found) return Err::Ok;
  uint32_t slot = attribute.slot;
  TempMark mark(b);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"NULL\"", &k));
  VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
  VESK_TRY(emit(b, op::sattr, 0, t, 0, int32_t(slot)));
  *declared = true;
  return Err::Ok;
}

// `value_reg` is an input here: the caller has already chosen the register, and its number is
// read, not set.
Err compile_attribute_increment(ProgramBuilder& b, const SourceNode& name, int32_t step, uint8_t* value_reg) {
  Text x = node_text(name);
  SlotAnswer attribute = find_class_attribute(b, x);
  // Inherited attributes are looked up only when the increment is used as a value; as a statement,
  // a name that find_class_attribute does not know is refused below.
  if (!attribute.found && value_reg != nullptr) attribute = find_inherited_attribute(b, x);
  uint32_t slot = attribute.slot;
  if (!attribute.found) {
    if (value_reg != nullptr) {
      refuse_node_because(b, name, in_top_level(b) ? "top-level bare name needs $ (Rule A)"
                                                    : "bare name is not a local (Rule A)");
      return Err::Unsupported;
    }
    if (find_global_name(b, x, nullptr)) {
      refuse_node_because(b, name, "bare name is not a local (Rule A)");
      return Err::Unsupported;
    }
    return refuse_node(b, name);
  }
  uint8_t t = 0;
  if (value_reg != nullptr) {
    t = *value_reg;
  } else {
    VESK_TRY(alloc_temp_register(b, &t));
  }
  VESK_TRY(emit(b, op::gattr, t, 0, 0, int32_t(slot)));
  // The step is added in place, so `t` ends up with the new value: an attribute of 4 with step -1
  // leaves 3 both in the register and in the object.
  VESK_TRY(emit(b, op::addi, t, t, 1, step));
  return emit(b, op::sattr, 0, t, 0, int32_t(slot));
}

// Works in place on `reg`, so it belongs after the value is compiled and before the register is
// stored. A value of unknown kind is copied too.
Err emit_copy_on_assign(ProgramBuilder& b, const SourceNode& value, uint8_t reg) {
  uint8_t k = expression_kind(b, value);
  if (k == kKindNumber || k == kKindText) return Err::Ok;
  return emit(b, op::copyv, reg, is_kind(value, NodeKind::ListLiteral) ? 1 : 0, 0, 0);
}

Err compile_switch(ProgramBuilder& b, const SourceNode& n) {
  TempMark mark(b);
  if (named_count(n) == 0) return refuse_node(b, n);
  uint8_t s = 0;
  VESK_TRY(alloc_temp_register(b, &s));
  VESK_TRY(compile_expression(b, named(n, 0), s));
  // Raises the floor above the subject's register, so resetting next_temp to the floor below frees
  // the temporaries of the case values but never `s`, which every later test still reads.
  FloorGuard floor(b, uint8_t(s + 1));
  // Taken after the subject is compiled, so registers it assigned count as assigned in every
  // clause.
  RegisterSet before = b.assigned_registers;
  PathMerge paths;
  bool other_seen = false;
  List<uint32_t> exits;
  ReleaseOnExit<uint32_t> scratch_exits(b.allocator, exits);
  for (uint32_t i_at = 0; SourceNode k : named_children(n)) {
    uint32_t i = i_at++;
    // Child 0 is the subject, already compiled above.
    if (i < 1) continue;
    if (is_kind(k, NodeKind::Comment)) continue;
    if (is_kind(k, NodeKind::CaseClause)) {
      SourceNode values = named(k, 0);
      if (named_count(k) == 0 || !is_kind(values, NodeKind::CaseValues) || named_count(values) == 0) {
        return refuse_node(b, k);
      }
      // Each clause starts from the state before the switch, since what an earlier clause assigned
      // did not happen when this one runs.
      b.assigned_registers = before;
      List<uint32_t> matches;
      ReleaseOnExit<uint32_t> scratch_matches(b.allocator, matches);
      uint32_t miss = 0;
      uint32_t count = named_count(values);
      for (uint32_t v = 0; v < count; ++v) {
        b.next_temp = b.register_floor;
        uint8_t r = 0;
        VESK_TRY(alloc_temp_register(b, &r));
        VESK_TRY(compile_expression(b, named(values, v), r));
        // Every value but the last jumps to the body on a match; the last jumps past the body on a
        // mismatch. Three values give jeq, jeq, jne, and a match on the third falls straight into
        // the body.
        if (v + 1 < count) {
          uint32_t j = 0;
          VESK_TRY(emit(b, op::jeq, s, r, 0, 0, &j));
          if (!matches.push(b.allocator, j)) return Err::OutOfMemory;
        } else {
          VESK_TRY(emit(b, op::jne, s, r, 0, 0, &miss));
        }
      }
      b.next_temp = b.register_floor;
      patch_jumps(b, matches, code_length(b));
      // The body can be reached after the first test alone, so nothing assigned while computing
      // later values may count as assigned in it.
      b.assigned_registers = before;
      // Child 0 holds the case values, so the body starts at child 1.
      VESK_TRY(compile_block_children(b, k, 1));
      paths.take(b.assigned_registers);
      uint32_t j = 0;
      VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
      if (!exits.push(b.allocator, j)) return Err::OutOfMemory;
      // Patched after the exit jump is emitted, so a mismatch lands on the code that follows it
      // and not on the jump itself.
      patch_d(b, miss, int32_t(code_length(b)));
    } else if (is_kind(k, NodeKind::OtherClause)) {
      b.assigned_registers = before;
      VESK_TRY(compile_block_children(b, k, 0));
      paths.take(b.assigned_registers);
      other_seen = true;
    } else {
      return refuse_node(b, k);
    }
  }
  patch_jumps(b, exits, code_length(b));
  // Without an other clause the subject may match nothing, and that path assigns nothing new. A
  // register assigned in every case is then still not certain afterwards. This also gives `paths`
  // a value when there are no clauses at all.
  if (!other_seen) paths.take(before);
  b.assigned_registers = paths.merged;
  return Err::Ok;
}

Err compile_list_append(ProgramBuilder& b, const SourceNode& plus) {
  TempMark mark(b);
  // Unfold the left-nested chain of "+" into its base and its operands.
  SourceNode operands[16];
  uint32_t count = 0;
  SourceNode x = plus;
  // L + a + b is read as (L + a) + b, so the operands are collected from the right: operands[0] is
  // b, operands[1] is a, and L remains as the base.
  while (is_kind(x, NodeKind::BinaryExpression) && operator_of(x) == "+" && named_count(x) == 2) {
    if (count == 16) return refuse_node(b, x);
    operands[count++] = named(x, 1);
    x = named(x, 0);
  }
  SourceNode base = x;
  // With any other base there is no list to append to, so the whole sum is computed into a
  // temporary and its result dropped.
  if (!is_kind(base, NodeKind::Identifier) && !is_kind(base, NodeKind::SubscriptExpression)) {
    uint8_t t = 0;
    VESK_TRY(alloc_temp_register(b, &t));
    return compile_expression(b, plus, t);
  }
  List<uint8_t> borrowed;
  ReleaseOnExit<uint8_t> scratch_borrowed(b.allocator, borrowed);
  // Counts down to append in source order, a before b. The base is resolved anew for each operand,
  // so in L[i] + a + b the index i is compiled twice.
  for (uint32_t k = count; k-- > 0;) {
    uint8_t list = 0;
    bool missing = false;
    if (is_kind(base, NodeKind::Identifier)) {
      VESK_TRY(list_base_register(b, base, &list, borrowed, &missing, true));
    } else {
      SourceNode levels[8];
      uint32_t depth = 0;
      SourceNode object = base;
      // For a[i][j], levels[0] is the whole expression and levels[1] is a[i]. The loop below runs
      // from the highest level down and so applies i before j.
      while (is_kind(object, NodeKind::SubscriptExpression)) {
        if (depth == 8 || named_count(object) < 2) return refuse_node(b, object);
        levels[depth++] = object;
        object = named(object, 0);
      }
      if (!is_kind(object, NodeKind::Identifier)) return refuse_node(b, object);
      VESK_TRY(list_base_register(b, object, &list, borrowed, &missing, false));
      if (!missing) {
        for (uint32_t level = depth; level-- > 0;) {
          uint8_t index = 0, item = 0;
          VESK_TRY(alloc_temp_register(b, &index));
          VESK_TRY(compile_expression(b, named(levels[level], 1), index));
          VESK_TRY(alloc_temp_register(b, &item));
          VESK_TRY(emit(b, op::vgetw, item, list, index, 0));
          if (!borrowed.push(b.allocator, item)) return Err::OutOfMemory;
          list = item;
        }
      }
    }
    // The stop is already emitted, so the remaining operands are not compiled; lists borrowed for
    // earlier operands are still released.
    if (missing) return release_borrowed(b, borrowed);
    uint8_t v = 0;
    VESK_TRY(alloc_temp_register(b, &v));
    VESK_TRY(compile_expression(b, operands[k], v));
    VESK_TRY(emit_copy_on_assign(b, operands[k], v));
    VESK_TRY(emit(b, op::vpush, list, v, 1, 0));
  }
  return release_borrowed(b, borrowed);
}

// Expects a subscript expression: levels[0], used for the final read and write, is filled only by
// the loop over subscripts.
Err compile_item_increment(ProgramBuilder& b, const SourceNode& operand, int32_t step) {
  TempMark mark(b);
  SourceNode levels[8];
  uint32_t depth = 0;
  SourceNode object = operand;
  while (is_kind(object, NodeKind::SubscriptExpression)) {
    if (depth == 8 || named_count(object) < 2) return refuse_node(b, object);
    levels[depth++] = object;
    object = named(object, 0);
  }
  if (!is_kind(object, NodeKind::Identifier)) return refuse_node(b, object);
  List<uint8_t> borrowed;
  ReleaseOnExit<uint8_t> scratch_borrowed(b.allocator, borrowed);
  uint8_t list = 0;
  bool missing = false;
  VESK_TRY(list_base_register(b, object, &list, borrowed, &missing, false));
  // Nothing has been borrowed when the name is unknown, so there is nothing to release.
  if (missing) return Err::Ok;
  // Stops before level 0, because the innermost list must stay in `list` for the write. For
  // a[i][j]++ this fetches a[i]; for a[i]++ it does not run.
  for (uint32_t level = depth; level-- > 1;) {
    uint8_t index = 0, item = 0;
    VESK_TRY(compile_operand(b, named(levels[level], 1), &index));
    VESK_TRY(alloc_temp_register(b, &item));
    VESK_TRY(emit(b, op::vgetw, item, list, index, 0));
    if (!borrowed.push(b.allocator, item)) return Err::OutOfMemory;
    list = item;
  }
  uint8_t index = 0, v = 0;
  // The last index is compiled once and its register serves both the read and the write, so an
  // index with side effects runs them once. With a[3] holding 7, ++ reads 7, makes it 8 and stores
  // it at 3.
  VESK_TRY(compile_operand(b, named(levels[0], 1), &index));
  VESK_TRY(alloc_temp_register(b, &v));
  VESK_TRY(emit(b, op::vget, v, list, index, 1));
  VESK_TRY(emit(b, op::addi, v, v, 1, step));
  // Written back with its reference taken (d = 1): the item need not be a
  // number, and a text + 1 is a new text that the register also holds.
  VESK_TRY(emit(b, op::vset, list, index, v, 1));
  return release_borrowed(b, borrowed);
}

}  // namespace vesk
