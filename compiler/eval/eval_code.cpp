// The forms that compile differently inside eval text: names that reach the
// running program's attributes, globals and variables made by name, calls
// resolved by name when they run, and `new` of the running program's classes.
#include <string>

#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

// Compiles the reads, assignments, calls and `new` of eval text that reach into the running
// program through b.eval_unit. A name is tried as an attribute of This, then as a global, and last
// as a variable made by name. Functions with `handled` clear it first and emit nothing while it
// stays false, so the caller can take its ordinary path. Calls fill consecutive temporaries from a
// base register, raise the high-water mark, and move the result from the base to the target.
Err emit_unknown_class_stop(ProgramBuilder& b, const SourceNode& expression, const SourceNode& q);

namespace {

// Registers a call by name keeps free above its arguments for the callee.
constexpr uint32_t kCallRoom = 8;

// A lone `@` does not count: at least one more character must follow.
bool is_at_name(Text name) { return name.size() >= 2 && name[0] == '@'; }

// Eval code cannot know the kinds of what it reads: a stored list or object
// is copied, as in any assignment whose value's kind is unknown; what ref()
// hands out stays shared.
bool stored_value_needs_copy(const ProgramBuilder& b, const SourceNode& value) {
  Text type = node_type_name(value);
  // Has to come before the list of types: a ref() call is itself a call_expression, and the list
  // would have it copied.
  if (is_shared_reference_call(b, value)) return false;
  return type == "self" || type == "binary_expression" || type == "identifier" || type == "member_expression" ||
         type == "subscript_expression" || type == "call_expression";
}

// Raises the mark and never lowers it; a room past the register window is cut to the window's last
// register. A call with base 10 and 3 arguments asks for 10 + 3 + 8 = 21.
void raise_high_water(ProgramBuilder& b, uint32_t room) {
  if (room > kRegisterWindow - 1) room = kRegisterWindow - 1;
  if (b.temp_high_water < room) b.temp_high_water = uint8_t(room);
}

// Argument i must land in base + 1 + i, so the caller takes its base register immediately before
// this call. The registers stay taken on return; the caller frees them by restoring next_temp.
Err compile_arguments(ProgramBuilder& b, const SourceNode& args, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  return Err::Ok;
}

// Where an assignment in eval text stores.
enum class EvalTarget { Attribute, Global, Dynamic };

// `global` is used only for Global, and `read_mode` only when a compound assignment reads an
// Attribute; callers pass 0 where they do not apply. A null `compound` means a plain `=`.
Err emit_eval_store(ProgramBuilder& b, EvalTarget where, Text name, uint32_t global, uint8_t read_mode,
                    const SourceNode& value, const CompoundOp* compound) {
  TempMark mark(b);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  uint32_t k = 0;
  uint16_t id = 0;
  if (where == EvalTarget::Dynamic) VESK_TRY(intern_text_constant(b, name, &k));
  if (where == EvalTarget::Attribute) VESK_TRY(intern_name(b, name, &id));
  if (compound == nullptr) {
    VESK_TRY(compile_expression(b, value, t));
    if (stored_value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, t, 0, 0, 0));
  } else {
    uint8_t t2 = 0;
    VESK_TRY(alloc_temp_register(b, &t2));
    // The old value is read before the right side runs. In `x += f()`, with x at 1 and an f that
    // sets x to 10 and returns 2, the result is 3, not 12.
    if (where == EvalTarget::Dynamic) VESK_TRY(emit(b, op::dvget, t2, 0, 0, int32_t(k)));
    if (where == EvalTarget::Global) VESK_TRY(emit(b, op::gget, t2, 0, 0, int32_t(global)));
    if (where == EvalTarget::Attribute) VESK_TRY(emit(b, op::gattrn, t2, 0, read_mode, id));
    VESK_TRY(compile_expression(b, value, t));
    // t holds the right operand and then receives the result; t2 is the left operand, which
    // matters for operators such as minus.
    VESK_TRY(emit(b, compound->code, t, t2, t, compound_mark(*compound, false)));
  }
  switch (where) {
    case EvalTarget::Dynamic: return emit(b, op::dvset, t, 0, b.eval_unit->top_level, int32_t(k));
    case EvalTarget::Global: return emit(b, op::gset, t, 0, 0, int32_t(global));
    case EvalTarget::Attribute: return emit(b, op::sattrn, 0, t, 1, id);
  }
  return Err::Ok;
}

}  // namespace

// Also false outside eval text, outside a method and when the query is not supplied, so callers
// can ask about a name without testing for these first.
bool this_class_has_attribute(const ProgramBuilder& b, Text name) {
  const EvalUnitView* u = b.eval_unit;
  if (u == nullptr || !u->has_this || u->program.class_has_attribute == nullptr) return false;
  return u->program.class_has_attribute(u->program.context, u->this_class, name);
}

// b.eval_unit must be set, as has_this is read from it. The instruction carries the index of the
// name's constant, not a register or a global number.
Err compile_eval_late_read(ProgramBuilder& b, Text name, uint8_t target) {
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, name, &k));
  return emit(b, op::dvget, target, 0, b.eval_unit->has_this, int32_t(k));
}

Err compile_eval_name_read(ProgramBuilder& b, Text name, uint8_t target, bool* handled) {
  *handled = false;
  // Asked before the globals, so inside a method an attribute `n` of This hides a global `n`.
  if (this_class_has_attribute(b, name)) {
    *handled = true;
    uint16_t id = 0;
    VESK_TRY(intern_name(b, name, &id));
    return emit(b, op::gattrn, target, 0, 1, id);
  }
  uint32_t g = 0;
  if (find_global_name(b, name, &g)) {
    *handled = true;
    return emit(b, op::gget, target, 0, b.eval_unit->has_this, int32_t(g));
  }
  return Err::Ok;
}

Err compile_eval_assignment(ProgramBuilder& b, const SourceNode& n, bool* handled) {
  *handled = false;
  if (named_count(n) < 2) return Err::Ok;
  SourceNode target = named(n, 0);
  SourceNode value = named(n, 1);
  Text op_text = operator_of(n);
  // Stays null for `=`; any other operator must be found in kCompoundOps.
  const CompoundOp* compound = nullptr;
  if (op_text != "=") {
    for (const CompoundOp& c : kCompoundOps) {
      if (c.written == op_text) compound = &c;
    }
    if (compound == nullptr) return Err::Ok;  // the ordinary path refuses it
  }
  if (is_kind(target, NodeKind::MemberExpression)) {
    // Only a member of This is taken here; `other.n = 1` goes to the ordinary path.
    if (named_count(target) < 2 || !is_this_of_method(b, named(target, 0))) return Err::Ok;
    SourceNode member = named(target, 1);
    if (!is_kind(member, NodeKind::Identifier)) return Err::Ok;
    *handled = true;
    return emit_eval_store(b, EvalTarget::Attribute, node_text(member), 0, 0, value, compound);
  }
  if (!is_kind(target, NodeKind::Identifier)) return Err::Ok;
  Text name = node_text(target);
  if (is_at_name(name)) {
    *handled = true;
    if (!b.eval_unit->has_this) {
      refuse_node_because(b, target, "eval: @attribute outside a class");
      return Err::Unsupported;
    }
    return emit_eval_store(b, EvalTarget::Attribute, name, 0, 1, value, compound);
  }
  // A local, the caller's included, is left to the ordinary path and so hides an attribute or
  // global of the same name. The test for an empty name must precede the look at its first byte.
  if (name.empty() || name[0] == '$' || find_local(b, name) != nullptr) return Err::Ok;
  if (names_equal(name, "this") || names_equal(name, "self")) return Err::Ok;
  *handled = true;
  if (this_class_has_attribute(b, name)) return emit_eval_store(b, EvalTarget::Attribute, name, 0, 1, value, compound);
  uint32_t g = 0;
  if (find_global_name(b, name, &g)) return emit_eval_store(b, EvalTarget::Global, name, g, 0, value, compound);
  // An assignment to a name found nowhere is no refusal: `n = 1` creates or sets the variable by
  // name when it runs.
  return emit_eval_store(b, EvalTarget::Dynamic, name, 0, 0, value, compound);
}

Err compile_call_by_name(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args,
                         uint8_t target) {
  // The function's name sits in the base register, with the arguments above it, and calli leaves
  // its result in the base. With base 10 and 2 arguments, the name is in 10, the arguments are in
  // 11 and 12, and the high-water mark is at least 20, within the window.
  uint8_t saved = b.next_temp;
  uint32_t count = named_count(args);
  uint8_t base = 0;
  VESK_TRY(alloc_temp_register(b, &base));
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, name, &k));
  VESK_TRY(emit(b, op::loadk, base, 0, 0, int32_t(k)));
  VESK_TRY(compile_arguments(b, args, count));
  raise_high_water(b, uint32_t(base) + count + kCallRoom);
  // Set after the arguments, because compiling them can move the current position and the call
  // must carry its own.
  set_statement_position(b, call);
  VESK_TRY(emit(b, op::calli, base, count, 0, 0));
  VESK_TRY(emit(b, op::move, target, base, 1, 0));
  b.next_temp = saved;
  return Err::Ok;
}

Err compile_eval_call(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args, uint8_t target,
                      bool* handled) {
  *handled = false;
  const EvalUnitView* u = b.eval_unit;
  // Both queries are needed, even outside a method, where only has_function would be asked.
  if (u == nullptr || u->program.class_has_method == nullptr || u->program.has_function == nullptr) {
    return Err::Ok;
  }
  uint32_t count = named_count(args);
  if (u->has_this) {
    // A method of This's class, called on This.
    if (u->program.class_has_method(u->program.context, u->this_class, name)) {
      *handled = true;
      uint8_t saved = b.next_temp;
      uint8_t base = 0;
      VESK_TRY(alloc_temp_register(b, &base));
      // Register 0 holds This and must keep it; callm puts its result in the base register, so the
      // call works on a copy.
      VESK_TRY(emit(b, op::move, base, 0, 1, 0));
      VESK_TRY(compile_arguments(b, args, count));
      raise_high_water(b, uint32_t(base) + count + kCallRoom);
      uint16_t name_id = 0;
      VESK_TRY(intern_name(b, name, &name_id));
      set_statement_position(b, call);
      VESK_TRY(emit(b, op::callm, base, count, 0, name_id));
      VESK_TRY(emit(b, op::move, target, base, 1, 0));
      b.next_temp = saved;
      return Err::Ok;
    }
  }
  if (u->program.has_function(u->program.context, name)) {
    *handled = true;
    return compile_call_by_name(b, call, name, args, target);
  }
  return Err::Ok;
}

Err compile_eval_new(ProgramBuilder& b, const SourceNode& n, const SourceNode& q, bool parens, uint8_t target) {
  const EvalUnitView* u = b.eval_unit;
  Text name = node_text(q);
  if (name.size() > 256) return Err::Unsupported;
  // The table's keys are lower case, so `new Foo` looks up "foo". Only ASCII letters are folded.
  std::string lowered(name);
  for (char& c : lowered) c = char(ascii_lower(static_cast<unsigned char>(c)));
  if (u->class_names == nullptr) return emit_unknown_class_stop(b, n, q);
  auto found = u->class_names->find(lowered);
  if (found == u->class_names->end()) return emit_unknown_class_stop(b, n, q);
  // Comes after the lookup, so an unknown class written with braces gets the unknown-class stop
  // and not this refusal.
  if (has_child_token(n, "{")) {
    refuse_node_because(b, n, "eval: `new K { ... }` inside eval");
    return Err::Unsupported;
  }
  uint16_t class_index = found->second;
  TempMark mark(b);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(emit(b, op::newobj, t, 0, 0, class_index));
  uint32_t entry = 0, f = 0;
  uint8_t frame = 0;
  if (u->program.class_initialiser != nullptr &&
      u->program.class_initialiser(u->program.context, class_index, &entry, &frame, &f)) {
    // The initialiser is called on a copy in w, since t must still hold the new object for `init`
    // and the final move.
    uint8_t saved = b.next_temp;
    uint8_t w = 0;
    VESK_TRY(alloc_temp_register(b, &w));
    VESK_TRY(emit(b, op::move, w, t, 1, 0));
    raise_high_water(b, uint32_t(w) + kCallRoom);
    // A function index of 63 is passed as it is; from 64 on, 255 is passed instead.
    VESK_TRY(emit(b, op::call, w, frame, f < 64 ? f : 255, int32_t(entry)));
    b.next_temp = saved;
  }
  // Without parentheses, `new K` ends after the attribute initialiser and `init` is not called.
  if (parens) {
    SourceNode args;
    for (SourceNode c : named_children(n)) {
      if (is_kind(c, NodeKind::Arguments)) args = c;
    }
    // The arguments may hang one level down, in a call_expression that is the first child; its own
    // first child is skipped.
    if (is_null(args) && named_count(n) > 0 && is_kind(named(n, 0), NodeKind::CallExpression)) {
      SourceNode c = named(n, 0);
      for (uint32_t i_at = 0; SourceNode item : named_children(c)) {
        uint32_t i = i_at++;
        if (i < 1) continue;
        if (is_kind(item, NodeKind::Arguments)) args = item;
      }
    }
    uint32_t count = named_count(args);
    uint16_t init = 0;
    Err e = intern_name(b, "init", &init);
    // The one error forgiven here; its refusal is wiped so that it is not reported later. The
    // arguments are not compiled either, so in `new K(f())` f is not called.
    if (e == Err::Unsupported) {
      // No class of the running program has an `init`: nothing to call.
      b.first_refusal = RefusalSlot{};
    } else {
      VESK_TRY(e);
      uint8_t saved = b.next_temp;
      uint8_t w = 0;
      VESK_TRY(alloc_temp_register(b, &w));
      VESK_TRY(emit(b, op::move, w, t, 1, 0));
      VESK_TRY(compile_arguments(b, args, count));
      raise_high_water(b, uint32_t(w) + count + kCallRoom);
      VESK_TRY(emit(b, op::callmq, w, count, 0, init));
      b.next_temp = saved;
    }
  }
  // The value of `new` is the object in t, whatever `init` returned in w.
  return emit(b, op::move, target, t, 1, 0);
}

}  // namespace vesk
