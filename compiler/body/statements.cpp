// Statements: see, return, assignments, increments, if, while, do-again,
// for, exit and loop, bye and give; every other form is refused.
#include "compiler/body/statements.h"

#include "compiler/body/call_values.h"
#include "compiler/body/emit_helpers.h"
#include "compiler/body/line_marks.h"
#include "compiler/body/objects.h"
#include "compiler/body/protected_blocks.h"
#include "compiler/body/register_sharing.h"
#include "compiler/builtins.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/front/front.h"
#include "compiler/front/lambdas.h"
#include "compiler/kinds/kinds.h"
#include "compiler/function_tables.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

// Assignments inside a branch or a loop body do not count after it, except
// what every branch of an if assigns: the path state is saved and merged.
struct PathGuard {
  // The guard holds a reference, not a copy, so the builder must outlive it. `saved` below is a
  // full copy of the set, which lets guards of nested loops stack up and undo their effect from
  // the inside out.
  ProgramBuilder& b;
  RegisterSet saved;
  explicit PathGuard(ProgramBuilder& builder) : b(builder), saved(builder.assigned_registers) {}
  // Runs on failure as well as on success. A loop body may run zero times, so a local first
  // assigned there must count as unassigned after the loop; a later `x += 1` then gets its `chkl`
  // check again.
  ~PathGuard() { b.assigned_registers = saved; }
};

bool strict_node(const ProgramBuilder& b, const SourceNode& n) { return is_strict_source(b, n.source); }

// When the grammar gives the node no such field, the result wraps tree-sitter's null node, so
// callers test it with is_null. The source is carried along because a node's text can be read only
// against the text it was parsed from.
SourceNode field(const SourceNode& n, const char* name) {
  return SourceNode{ts_node_child_by_field_name(n.node, name, uint32_t(std::char_traits<char>::length(name))),
                    n.source};
}

// The index of a named child within its parent's named children.
uint32_t named_index_of(const SourceNode& parent, const SourceNode& c) {
  for (uint32_t i_at = 0; SourceNode item : named_children(parent)) {
    uint32_t i = i_at++;
    if (ts_node_eq(item.node, c.node)) return i;
  }
  // Not found gives the count, one past the last index. compile_if adds one to the answer and
  // starts its walk there, so a miss makes it walk no statements instead of the wrong ones.
  return named_count(parent);
}

// Prints the first named child that is not a comment; a statement without one emits nothing. The
// temporary is not released here, because compile_statement puts `next_temp` back after the
// statement.
Err compile_see(ProgramBuilder& b, const SourceNode& n) {
  if (named_count(n) == 0) return Err::Ok;
  SourceNode value;
  for (SourceNode child_node : named_children(n)) {
    if (!is_null(value)) break;
    if (!is_kind(child_node, NodeKind::Comment)) value = child_node;
  }
  if (is_null(value)) return Err::Ok;
  // The c operand of `say` is 0 for the statement written with `?` and 1 for any other spelling.
  uint32_t c = first_token_child_type(n) == "?" ? 0 : 1;
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(compile_expression(b, value, t));
  return emit(b, op::say, t, 0, c, 0);
}

// Three forms share the register `t`: a lambda that is returned, no value at all, and a value on
// the statement's header line. The lambda test comes before the empty form, since both have a null
// `value` and the lambda would otherwise be lost.
Err compile_return(ProgramBuilder& b, const SourceNode& n) {
  SourceNode value = statement_on_header_line(n);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  if (is_null(value) && is_returned_lambda(b, n)) return compile_returned_lambda(b, n, t);
  if (is_null(value)) {
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, "\"\"", &k));
    VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
    // The result is in `t` before the unwind code is emitted, and `t` is handed over so that this
    // code knows which register must survive until the `halt` or `ret`.
    VESK_TRY(emit_unwind_for_return(b, t));
    // Eval text ends its nested run with the value.
    if (b.eval_marker != 0) return emit(b, op::halt, t, 0, 0, 0);
    VESK_TRY(emit(b, op::ret, t, 0, 0, 0));
  } else {
    // The value is compiled ahead of the unwind code, so the expression still runs inside the
    // protected blocks that surround the return.
    VESK_TRY(compile_expression(b, value, t));
    VESK_TRY(emit_unwind_for_return(b, t));
    if (b.eval_marker != 0) return emit(b, op::halt, t, 0, 0, 0);
    // The b operand is 0 when the return stands in strict source and 1 elsewhere. It goes by the
    // source of this node, so functions from both kinds of source can live in one program.
    VESK_TRY(emit(b, op::ret, t, strict_node(b, n) ? 0 : 1, 0, 0));
  }
  return Err::Ok;
}

// Walks the tree with an explicit stack, so deep expressions do not use up the native one. The
// returned bool tells whether the walk could finish, not what it found: false means out of memory,
// and the answer is in `*mentions`. An identifier with the same name counts wherever it stands in
// the tree, even as a member's name, which errs towards using a temporary.
bool expression_mentions_name(ProgramBuilder& b, const SourceNode& start, Text name, bool* mentions) {
  *mentions = false;
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, start)) return false;
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    if (is_kind(n, NodeKind::Identifier) && names_equal(node_text(n), name)) {
      *mentions = true;
      return true;
    }
    for (SourceNode c : named_children(n)) {
      if (!stack.push(b.allocator, c)) return false;
    }
  }
  return true;
}

}  // namespace

// True for a call of `ref` or `reference` that the program has not defined itself.
// value_needs_copy relies on it to leave such a value uncopied, so that both names go on holding
// one container.
bool is_shared_reference_call(const ProgramBuilder& b, const SourceNode& value) {
  if (!is_kind(value, NodeKind::CallExpression) || named_count(value) == 0 || !is_kind(named(value, 0), NodeKind::Identifier)) {
    return false;
  }
  Text callee = node_text(named(value, 0));
  if (!names_equal(callee, "ref") && !names_equal(callee, "reference")) return false;
  // Eval text asks the running program; a file's compile has the program's functions at hand.
  if (b.eval_unit != nullptr) {
    const RunningProgramQueries& program = b.eval_unit->program;
    // Without a query to ask, no such function is assumed to exist, and the call counts as the
    // built-in one.
    return program.has_function == nullptr || !program.has_function(program.context, callee);
  }
  return !find_program_function(b, callee).present;
}

// Decides whether a stored value needs a `copyv` so that two variables do not share one container.
// `a = b` copies when b may hold a list or an object. Forms outside the list below, such as a list
// literal, are left as they are. The `ref` test must stay ahead of the test for call expressions,
// which would otherwise ask for a copy.
bool value_needs_copy(const ProgramBuilder& b, const SourceNode& value) {
  Text type = node_type_name(value);
  if (type == "self") return true;
  if (is_shared_reference_call(b, value)) return false;
  if (type == "binary_expression" || type == "identifier" || type == "member_expression" ||
      type == "subscript_expression" || type == "call_expression") {
    // The kind sits in the low three bits, so the mask drops whatever else the byte carries.
    // Numbers and texts need no copy; an unknown kind gets one.
    uint8_t k = expression_kind(b, value) & 7;
    return k != kKindNumber && k != kKindText;
  }
  return false;
}

namespace {

// Tells whether running the value might change a variable that an already chosen index register
// belongs to. Plain calls do not count; `eval`, `new`, braces and postfix operators do. The walk
// covers unnamed tokens too.
bool has_effectful_construct(ProgramBuilder& b, const SourceNode& start) {
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, start)) return true;  // without memory, the safe answer
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    Text type = node_type_name(n);
    if ((type == "identifier" && names_equal(node_text(n), "eval")) || type == "new_expression" ||
        type == "brace_expression" || type == "postfix_expression") {
      return true;
    }
    for (SourceNode c : all_children(n)) {
      if (!stack.push(b.allocator, c)) return true;
    }
  }
  return false;
}

// base[i]... = value, plain or compound: the containers on the way are
// borrowed with the "w" loads and cleared after the store.
Err compile_element_assignment(ProgramBuilder& b, const SourceNode& target, const SourceNode& value,
                               const CompoundOp* compound) {
  // For `a[1][2][3]` the loop below collects 3, 2, 1 and ends with `node` at `a`. Entry 0 is thus
  // the index of the element that is stored, and the higher entries lead to its container.
  List<SourceNode> indices;  // outermost first
  ReleaseOnExit<SourceNode> scratch_indices(b.allocator, indices);
  SourceNode node = target;
  while (is_kind(node, NodeKind::SubscriptExpression)) {
    // Eight subscripts are accepted; the check runs when a further one is met, so a ninth is
    // refused.
    if (indices.count == 8) return refuse_node(b, node);
    if (named_count(node) < 2) return refuse_node(b, node);
    if (!indices.push(b.allocator, named(node, 1))) return Err::OutOfMemory;
    node = named(node, 0);
  }
  List<uint8_t> borrowed;
  ReleaseOnExit<uint8_t> scratch_borrowed(b.allocator, borrowed);
  uint8_t container = 0;
  bool local_base = false;  // the text a letter is written into is a local's own
  // Used when the base name resolves to nothing. The whole assignment then becomes this one `r24`
  // instruction: the function returns at once, so neither the indices nor the value are compiled.
  auto late_read = [&]() -> Err {
    uint8_t t = 0;
    VESK_TRY(alloc_temp_register(b, &t));
    return emit(b, op::r24, t, 0, 0, -1);
  };
  // The order of these cases decides what a name means: global first, then `@` attribute, local,
  // and attribute reached by its bare name. A local therefore hides an attribute of the same name.
  // A bare name that matches just a global is refused.
  if (is_kind(node, NodeKind::Identifier)) {
    Text name = node_text(node);
    if (is_dollar_name(name) || is_top_level_free_name(b, name)) {
      uint32_t g = 0;
      // The global is looked up, not created as a plain assignment would do, because storing an
      // element needs a container that exists already.
      if (!find_global_name(b, name, &g)) return late_read();
      VESK_TRY(alloc_temp_register(b, &container));
      VESK_TRY(emit(b, op::ggetw, container, 0, 0, int32_t(g)));
      if (!borrowed.push(b.allocator, container)) return Err::OutOfMemory;
    } else if (name.size() >= 2 && name[0] == '@') {
      SlotAnswer attribute = find_class_attribute(b, name);
      if (!attribute.found) {
        refuse_node_because(b, node, "@attribute outside a class");
        return Err::Unsupported;
      }
      VESK_TRY(alloc_temp_register(b, &container));
      VESK_TRY(emit(b, op::gattrw, container, 0, 0, int32_t(attribute.slot)));
      if (!borrowed.push(b.allocator, container)) return Err::OutOfMemory;
    } else if (LocalRecord* local = find_local(b, name)) {
      if (is_ended_loop_variable(b, name)) return refuse_node(b, node);
      // The operand is the local's own register, not a copy. It is left out of `borrowed` on
      // purpose: clearing it after the store would wipe the variable.
      VESK_TRY(compile_operand(b, node, &container));
      local_base = true;
      (void)local;
    } else if (SlotAnswer attribute = find_inherited_attribute(b, name); attribute.found) {
      VESK_TRY(alloc_temp_register(b, &container));
      VESK_TRY(emit(b, op::gattrw, container, 0, 0, int32_t(attribute.slot)));
      if (!borrowed.push(b.allocator, container)) return Err::OutOfMemory;
    } else if (find_global_name(b, name, nullptr)) {
      refuse_node_because(b, node, "bare name is not a local (Rule A)");
      return Err::Unsupported;
    } else {
      return late_read();
    }
  } else {
    VESK_TRY(alloc_temp_register(b, &container));
    VESK_TRY(compile_expression(b, node, container));
  }
  // Walks from the innermost index to entry 1. With 3, 2, 1 collected from `a[1][2][3]`, k = 2
  // loads `a[1]` and k = 1 loads `a[1][2]`; entry 0, the index 3, is left for the store.
  for (uint64_t k = indices.count; k-- > 1;) {
    uint8_t index = 0, inner = 0;
    VESK_TRY(compile_operand(b, indices[k], &index));
    VESK_TRY(alloc_temp_register(b, &inner));
    VESK_TRY(emit(b, op::vgetw, inner, container, index, 0));
    container = inner;
    if (!borrowed.push(b.allocator, inner)) return Err::OutOfMemory;
  }
  uint8_t index = 0;
  // compile_operand may answer with a local's own register. In `a[i] = i++` with i = 2, the value
  // would raise that register to 3 before the store, and slot 3 would be written. A copy in a
  // temporary keeps the 2.
  if (has_effectful_construct(b, value)) {
    VESK_TRY(alloc_temp_register(b, &index));
    VESK_TRY(compile_expression(b, indices[0], index));
  } else {
    VESK_TRY(compile_operand(b, indices[0], &index));
  }
  uint8_t v = 0;
  VESK_TRY(alloc_temp_register(b, &v));
  VESK_TRY(compile_expression(b, value, v));
  uint8_t stored = v;
  if (compound != nullptr) {
    uint8_t o = 0;
    VESK_TRY(alloc_temp_register(b, &o));
    // The old element is read after the value has run, so a change the value makes to that element
    // is seen. The result goes to a register of its own, and `v` stays the right operand.
    VESK_TRY(emit(b, op::vget, o, container, index, 1));
    VESK_TRY(emit(b, compound->code, o, o, v, compound_mark(*compound, false)));
    stored = o;
  } else if (value_needs_copy(b, value)) {
    VESK_TRY(emit(b, op::copyv, v, 0, 0, 0));
  }
  // An index known at compile time to be text goes to `hset`, any other to `vset`. For `vset`,
  // `a[2] = x` on a local gives d = 3, while `$a[2] = x` and `a[1][2] = x` give 1: the first has
  // no local base and the second stores into an inner container.
  if (expression_kind(b, indices[0]) == kKindText) {
    VESK_TRY(emit(b, op::hset, container, index, stored, 1));
  } else {
    // d bit 1 tells that the container is held by a local, so that a letter
    // written into a text lands in that local; a text reached any other way
    // (a member, a call's result) is held elsewhere and is refused at run time
    // rather than changed in a copy that nothing keeps.
    VESK_TRY(emit(b, op::vset, container, index, stored, indices.count == 1 && local_base ? 3 : 1));
  }
  // Ends the loans taken by the "w" loads. This must follow the store, which still needs the last
  // container in its register.
  for (uint8_t r : borrowed) VESK_TRY(emit(b, op::loadi, r, 1, 0, 0));
  if (indices.count >= 2) VESK_TRY(emit(b, op::loadi, container, 1, 0, 0));
  return Err::Ok;
}

// f(x) = v: the call and the value run, and nothing is stored. When the call
// gives a list or an object that is all; any other result stops the run, as
// there is no variable to assign.
Err compile_call_result_assignment(ProgramBuilder& b, const SourceNode& n) {
  // The three registers are taken one after another, each before the next expression compiles, so
  // the call's result survives the value's temporaries and is still there for both tests.
  uint8_t result = 0, value = 0, test = 0;
  VESK_TRY(alloc_temp_register(b, &result));
  VESK_TRY(compile_expression(b, named(n, 0), result));
  VESK_TRY(alloc_temp_register(b, &value));
  VESK_TRY(compile_expression(b, named(n, 1), value));
  VESK_TRY(alloc_temp_register(b, &test));
  uint32_t not_list = 0, list_done = 0, not_object = 0, object_done = 0;
  VESK_TRY(emit(b, op::bcall, test, result, 1, kBuiltinIslist));
  // A false answer jumps to the object test; a true one falls into the `jmp` that leaves for the
  // end. The second test has the same shape, so the trap is reached only when both answers are
  // false.
  VESK_TRY(emit(b, op::jfalsy, test, 0, 0, 0, &not_list));
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &list_done));
  patch_d(b, not_list, int32_t(code_length(b)));
  VESK_TRY(emit(b, op::bcall, test, result, 1, kBuiltinIsobject));
  VESK_TRY(emit(b, op::jfalsy, test, 0, 0, 0, &not_object));
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &object_done));
  patch_d(b, not_object, int32_t(code_length(b)));
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"Error (R34) : Variable is required for the assignment operation\"", &k));
  VESK_TRY(emit(b, op::loadk, test, 0, 0, int32_t(k)));
  // Compiling the call and the value may have moved the position, so it is set again to tie the
  // trap to the assignment itself.
  set_statement_position(b, n);
  VESK_TRY(emit(b, op::trap, test, 0, 0, 0));
  patch_d(b, list_done, int32_t(code_length(b)));
  patch_d(b, object_done, int32_t(code_length(b)));
  return Err::Ok;
}

// Whether the node is an assignment or holds, among its tokens (through its
// named children, to any depth), a logical operator or "=": such a statement
// is not read as a comparison whose result is dropped. False with
// `*out_of_memory` set when the walk could not grow its stack.
bool has_logic_or_assignment(ProgramBuilder& b, const SourceNode& start, bool* out_of_memory) {
  *out_of_memory = false;
  // The start node needs its own test, because the walk below looks at the children of what it
  // pops and not at the popped node.
  if (is_kind(start, NodeKind::AssignmentExpression)) return true;
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, start)) {
    *out_of_memory = true;
    return false;
  }
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    for (SourceNode c : all_children(n)) {
      // Operators are unnamed nodes in the tree, and their type name is their spelling. Named
      // children are pushed for a later look, while unnamed ones are compared on the spot.
      if (ts_node_is_named(c.node)) {
        if (is_kind(c, NodeKind::AssignmentExpression)) return true;
        if (!stack.push(b.allocator, c)) {
          *out_of_memory = true;
          return false;
        }
        continue;
      }
      Text token = node_type_name(c);
      if (names_equal(token, "and") || names_equal(token, "or") || names_equal(token, "not") || token == "&&" ||
          token == "||" || token == "!" || token == "=") {
        return true;
      }
    }
  }
  return false;
}

// `5 = 6`, `"a" = 1`, `(x) = 2`, `[1] = 2`: a target that names no place is
// a comparison whose result is dropped; both sides still run. Anything else
// that cannot be assigned is refused.
Err compile_dropped_comparison(ProgramBuilder& b, const SourceNode& n, const SourceNode& target, const SourceNode& value) {
  // Follows the right edge of the target to its last operand, since that is what stands next to
  // the "=". `a + 5 = 6` ends at 5 and goes on; `5 + a = 6` ends at the name `a` and is refused.
  SourceNode last = target;
  while (is_kind(last, NodeKind::BinaryExpression) && named_count(last) > 0) last = named(last, named_count(last) - 1);
  if (!is_kind(last, NodeKind::String) && !is_kind(last, NodeKind::Number) && !is_kind(last, NodeKind::ListLiteral) &&
      !is_kind(last, NodeKind::ParenthesizedExpression)) {
    return refuse_node(b, n);
  }
  bool out_of_memory = false;
  // The call comes first in the condition, so the flag is already set when it is tested. A walk
  // that ran out of memory returns false, and without the second test it would pass for "nothing
  // found".
  if (has_logic_or_assignment(b, target, &out_of_memory) || out_of_memory) {
    return out_of_memory ? Err::OutOfMemory : refuse_node(b, n);
  }
  if (has_logic_or_assignment(b, value, &out_of_memory) || out_of_memory) {
    return out_of_memory ? Err::OutOfMemory : refuse_node(b, n);
  }
  uint8_t left = 0, right = 0;
  VESK_TRY(alloc_temp_register(b, &left));
  VESK_TRY(compile_expression(b, target, left));
  VESK_TRY(alloc_temp_register(b, &right));
  VESK_TRY(compile_expression(b, value, right));
  set_statement_position(b, n);
  // The result overwrites `left` and is not read again. The comparison is still emitted, so
  // whatever it does at run time takes place.
  return emit(b, op::cmpv, left, left, right, 0);
}

// Tries the special targets first and the plain name last: eval's own rules, object members,
// elements, call results, then targets that name no place. What remains is a name, which becomes a
// global or a local. TempMark brackets the temporaries of the whole assignment.
Err compile_assignment(ProgramBuilder& b, const SourceNode& n) {
  TempMark mark(b);
  if (named_count(n) < 2) return refuse_node(b, n);
  SourceNode target = named(n, 0);
  SourceNode value = named(n, 1);
  Text op_text = operator_of(n);
  bool attribute = false;
  // Both helpers report through `attribute` whether they compiled the whole assignment. Going on
  // after a true answer would emit the store twice.
  if (b.eval_unit != nullptr) {
    VESK_TRY(compile_eval_assignment(b, n, &attribute));
    if (attribute) return Err::Ok;
  }
  VESK_TRY(compile_object_assignment(b, n, &attribute));
  if (attribute) return Err::Ok;
  const CompoundOp* compound = nullptr;
  if (op_text != "=") {
    for (const CompoundOp& c : kCompoundOps) {
      if (c.written == op_text) compound = &c;
    }
    if (compound == nullptr) return refuse_node(b, n);
  }
  if (is_kind(target, NodeKind::SubscriptExpression)) return compile_element_assignment(b, target, value, compound);
  if (is_kind(target, NodeKind::CallExpression) && compound == nullptr) return compile_call_result_assignment(b, n);
  if (!is_kind(target, NodeKind::Identifier)) {
    return compound == nullptr ? compile_dropped_comparison(b, n, target, value) : refuse_node(b, n);
  }
  Text name = node_text(target);
  // `@` names have had their chance in compile_object_assignment; one that gets here was not taken
  // there and is refused, as it must not become a local.
  if (name.empty() || name[0] == '@') return refuse_node(b, n);
  if (names_equal(name, "this") || names_equal(name, "self")) return refuse_node(b, n);

  if (is_dollar_name(name) || is_top_level_free_name(b, name)) {
    // A global. A "$" parameter of the function is its local instead.
    bool dollar_parameter = false;
    if (is_dollar_name(name)) {
      for (Text p : b.current_function->param_names) dollar_parameter |= names_equal(p, name);
    }
    if (!dollar_parameter) {
      uint32_t g = 0;
      // Assignment is what brings a global into being, so the name is interned here, and before
      // the value compiles: a value that reads the same name finds it.
      VESK_TRY(intern_global(b, name, &g));
      uint8_t t = 0;
      if (compound == nullptr) {
        VESK_TRY(alloc_temp_register(b, &t));
        // The hint names the global that will receive the value. The error is held in `e` until
        // the hint has been cleared; returning straight from the compile would leave the hint set
        // for an unrelated expression.
        set_new_target_hint(b, value, true, g, true);
        Err e = compile_expression(b, value, t);
        clear_new_target_hint(b);
        VESK_TRY(e);
        if (value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, t, 0, 0, 0));
        return emit(b, op::gset, t, 0, 0, int32_t(g));
      }
      // Both registers are reserved before the value compiles, so that the
      // value's temporaries never overwrite the global's old value.
      uint8_t t2 = 0;
      VESK_TRY(alloc_temp_register(b, &t));
      VESK_TRY(alloc_temp_register(b, &t2));
      VESK_TRY(emit(b, op::gget, t2, 0, 0, int32_t(g)));
      VESK_TRY(compile_expression(b, value, t));
      VESK_TRY(emit(b, compound->code, t2, t2, t, compound_mark(*compound, true)));
      return emit(b, op::gset, t2, 0, 0, int32_t(g));
    }
  }
  // A new bare name at top level is refused and does not become a local. Names that already are
  // locals pass, and so do names that is_top_level_free_name accepted above.
  if (in_top_level(b) && !find_local(b, name) && !is_dollar_name(name)) {
    refuse_node_because(b, target, "top-level assignment needs $ (Rule A)");
    return Err::Unsupported;
  }
  // Assigning to the variable of a finished loop makes it an ordinary local again, so its ended
  // mark has to go before the name is looked up.
  forget_ended_loop_variable(b, name);
  LocalRecord* local = nullptr;
  VESK_TRY(find_or_add_local(b, name, &local));
  uint8_t r = local->reg;
  bool number_kind = (local->kind & 7) == kKindNumber;
  // A local added just now may have a register at or above the next temporary. With r = 7 and
  // next_temp = 5, the value's third temporary would be the variable itself; moving next_temp to 8
  // prevents that.
  if (b.next_temp <= r) b.next_temp = uint8_t(r + 1);
  if (compound != nullptr) {
    // A compound assignment reads the old value first. If no assignment is certain on this path,
    // `chkl` checks the register at run time, and `unassigned_reads` records that the function has
    // such a read.
    if (b.init_prologue && !b.assigned_registers.has(r)) {
      uint16_t id = 0;
      VESK_TRY(intern_name(b, local->name, &id));
      VESK_TRY(emit(b, op::chkl, r, 0, 0, id));
      b.unassigned_reads.set(r);
    }
    uint8_t v = 0;
    VESK_TRY(alloc_temp_register(b, &v));
    VESK_TRY(compile_expression(b, value, v));
    VESK_TRY(emit(b, compound->code, r, r, v, compound_mark(*compound, false)));
  } else {
    bool mentions = false;
    // Without a mention the value can be built right in the variable's register, which saves a
    // move. With one, as in `x = 2 * x`, a partial result could overwrite x before it is read, so
    // the value is built in a temporary and moved at the end.
    if (!expression_mentions_name(b, value, name, &mentions)) return Err::OutOfMemory;
    if (!mentions) {
      VESK_TRY(compile_expression(b, value, r));
      if (value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, r, 0, 0, 0));
    } else {
      uint8_t t = 0;
      VESK_TRY(alloc_temp_register(b, &t));
      set_new_target_hint(b, value, false, r, !number_kind);
      Err e = compile_expression(b, value, t);
      clear_new_target_hint(b);
      VESK_TRY(e);
      if (value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, t, 0, 0, 0));
      // The c operand is 0 when the local is known to hold numbers and 1 for any other kind.
      VESK_TRY(emit(b, op::move, r, t, number_kind ? 0 : 1, 0));
    }
  }
  // Marked last, after the value: in `x = x + 1` the x on the right must still count as unassigned
  // while it compiles.
  if (b.init_prologue) b.assigned_registers.set(r);
  return Err::Ok;
}

// Handles `++` and `--` as a statement. Any other operator yields step 0, which serves as the mark
// for "refuse". Elements and names go to different helpers, and no result is kept.
Err compile_increment(ProgramBuilder& b, const SourceNode& n) {
  TempMark mark(b);
  Text op_text = operator_of(n);
  int32_t step = op_text == "++" ? 1 : op_text == "--" ? -1 : 0;
  if (step == 0) return refuse_node(b, n);
  SourceNode operand = named(n, 0);
  if (is_kind(operand, NodeKind::SubscriptExpression)) return compile_item_increment(b, operand, step);
  if (!is_kind(operand, NodeKind::Identifier)) return refuse_node(b, operand);
  return compile_name_increment(b, operand, step);
}

// Each condition's false jumps lead to the next clause, and each branch ends with a jump to the
// end of the if. Alongside the code, the set of assigned registers is followed through every
// branch, so that the code after the if knows what is certain to be assigned.
Err compile_if(ProgramBuilder& b, const SourceNode& n, uint8_t follows) {
  uint32_t first_instruction = code_length(b);
  bool marks = follows && !lines_static() && if_uses_line_marks(n);
  List<uint32_t> end_jumps;
  ReleaseOnExit<uint32_t> scratch_end_jumps(b.allocator, end_jumps);
  RegisterSet before = b.assigned_registers;
  RegisterSet merged;
  bool have_else = false;
  bool first_branch = true;
  // Closes one branch: keeps the registers that all branches so far assigned, then puts back the
  // state from before the if for the next branch. If the first branch assigns registers 3 and 4
  // and the else assigns 4, just 4 is added after the if.
  auto merge = [&]() {
    if (first_branch) {
      merged = b.assigned_registers;
      first_branch = false;
    } else {
      for (int w = 0; w < 4; ++w) merged.words[w] &= b.assigned_registers.words[w];
    }
    b.assigned_registers = before;
  };

  // The if's own condition and statements, then each elseif, then else.
  SourceNode condition = field(n, "condition");
  if (is_null(condition)) return refuse_node(b, n);
  List<uint32_t> false_jumps;
  ReleaseOnExit<uint32_t> scratch_false_jumps(b.allocator, false_jumps);
  VESK_TRY(compile_condition(b, condition, false_jumps));
  uint32_t first = named_index_of(n, condition) + 1;
  uint32_t i = first;
  while (i < named_count(n) && !is_kind(named(n, i), NodeKind::ElseifClause) && !is_kind(named(n, i), NodeKind::ElseClause)) ++i;
  // Set anew before each block, as compile_block takes the flag and clears it. It tells the last
  // statement of a branch that code still follows, although its own list ends there.
  b.if_chain = marks ? 1 : 0;
  VESK_TRY(compile_block_children(b, n, first));
  // compile_block_children stops at the clauses (they are no statements).
  SourceNode branch = n;  // the branch whose exit jump comes next
  for (; i < named_count(n); ++i) {
    SourceNode clause = named(n, i);
    if (is_kind(clause, NodeKind::Comment)) continue;
    uint32_t j = 0;
    // The exit jump must be emitted before the false jumps are patched. They then land behind it,
    // at the start of this clause; the other way round, a false condition would hit the jump and
    // skip the remaining clauses.
    VESK_TRY(emit_branch_exit_jump(b, branch, clause, marks, &j));
    if (!end_jumps.push(b.allocator, j)) return Err::OutOfMemory;
    patch_jumps(b, false_jumps, code_length(b));
    // The list is used again for the next condition. Jumps left in it would be patched a second
    // time, to a later clause.
    false_jumps.count = 0;
    merge();
    if (is_kind(clause, NodeKind::ElseifClause)) {
      if (named_count(clause) == 0) return refuse_node(b, clause);
      // An elseif condition stands on a line of its own, so the position moves from the if to the
      // clause before it compiles.
      set_statement_position(b, clause);
      VESK_TRY(compile_condition(b, named(clause, 0), false_jumps));
      b.if_chain = marks ? 1 : 0;
      VESK_TRY(compile_block_children(b, clause, 1));
      branch = clause;
    } else if (is_kind(clause, NodeKind::ElseClause)) {
      have_else = true;
      b.if_chain = marks ? 1 : 0;
      VESK_TRY(compile_block_children(b, clause, 0));
      // With line marks the else branch also leaves through a jump. It is patched with the other
      // end jumps and so passes over the `lnhi` placed right behind it.
      if (marks) {
        uint32_t k = 0;
        VESK_TRY(emit(b, op::jmpl, 0, 0, 0, 0, &k));
        VESK_TRY(emit(b, op::lnhi, 0, 0, 0, 0));
        if (!end_jumps.push(b.allocator, k)) return Err::OutOfMemory;
      }
    } else {
      return refuse_node(b, clause);
    }
  }
  if (!have_else) {
    // The last branch's exit jump stands even without an else clause; it
    // jumps to the next instruction.
    uint32_t j = 0;
    VESK_TRY(emit_branch_exit_jump(b, branch, SourceNode{}, marks, &j));
    if (!end_jumps.push(b.allocator, j)) return Err::OutOfMemory;
  }
  // Without an else, the last condition's false jumps are still open and land here, behind the
  // last exit jump. After an else the list is empty and this does nothing.
  patch_jumps(b, false_jumps, code_length(b));
  patch_jumps(b, end_jumps, code_length(b));
  merge();
  // Without an else, none of the branches may run, so nothing assigned in them counts, even if
  // every written branch assigns it.
  b.assigned_registers = have_else ? merged : before;
  if (marks) arm_if_line_marks(b, first_instruction);
  return Err::Ok;
}

// Notes how many handlers and protected blocks are open at the loop's start. Measured against
// these, a jump out of the body can tell which blocks were opened inside the loop and must be
// closed on the way.
Err push_loop(ProgramBuilder& b) {
  LoopContext loop;
  loop.handler_depth = b.handler_depth;
  loop.block_count = uint32_t(b.protected_blocks.count);
  if (!b.loops.push(b.allocator, loop)) return Err::OutOfMemory;
  ++b.loop_depth;
  return Err::Ok;
}

// Ends the innermost loop: its loop jumps go to `continue_at`, its exits to
// the current end of the code.
void pop_loop(ProgramBuilder& b, uint32_t continue_at) {
  // Call it once the loop's last instruction is emitted, because the exits go to the current end
  // of the code. Both jump lists belong to the context, so they are patched before it is taken
  // off.
  LoopContext& loop = b.loops.back();
  patch_jumps(b, loop.continue_jumps, continue_at);
  patch_jumps(b, loop.exit_jumps, code_length(b));
  b.loops.truncate(b.loops.count - 1);
  --b.loop_depth;
}

// Made before push_loop, so `depth` is the count without the new loop. After a normal pop_loop the
// counts already agree and the destructor has nothing to do.
struct LoopGuard {
  ProgramBuilder& b;
  uint64_t depth;
  explicit LoopGuard(ProgramBuilder& builder) : b(builder), depth(builder.loops.count) {}
  ~LoopGuard() {
    // A failed body leaves its loop context behind; take it off.
    while (b.loops.count > depth) {
      b.loops.truncate(b.loops.count - 1);
      --b.loop_depth;
    }
  }
};

Err compile_while(ProgramBuilder& b, const SourceNode& n) {
  PathGuard path(b);
  LoopGuard guard(b);
  if (named_count(n) == 0) return refuse_node(b, n);
  uint32_t start = code_length(b);
  List<uint32_t> false_jumps;
  ReleaseOnExit<uint32_t> scratch_false_jumps(b.allocator, false_jumps);
  VESK_TRY(compile_condition(b, named(n, 0), false_jumps));
  // The loop is opened after its condition has compiled, so the condition does not belong to the
  // loop's own context. A `loop` jump goes to `start` and tests the condition again.
  VESK_TRY(push_loop(b));
  VESK_TRY(compile_block_children(b, n, 1));
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, int32_t(start)));
  patch_jumps(b, false_jumps, code_length(b));
  pop_loop(b, start);
  return Err::Ok;
}

Err compile_do_again(ProgramBuilder& b, const SourceNode& n) {
  PathGuard path(b);
  LoopGuard guard(b);
  uint32_t count = named_count(n);
  if (count == 0) return refuse_node(b, n);
  SourceNode condition = named(n, count - 1);
  uint32_t start = code_length(b);
  VESK_TRY(push_loop(b));
  List<SourceNode> body;
  ReleaseOnExit<SourceNode> scratch_body(b.allocator, body);
  // The condition is the last named child, so the body is everything before it.
  // compile_block_children cannot be used here: it has no upper bound and would compile the
  // condition as a statement.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (!body.push(b.allocator, named(n, i))) return Err::OutOfMemory;
  }
  VESK_TRY(compile_block(b, body.items, body.count));
  List<uint32_t> false_jumps;
  ReleaseOnExit<uint32_t> scratch_false_jumps(b.allocator, false_jumps);
  VESK_TRY(compile_condition(b, condition, false_jumps));
  // A true condition falls into this jump and runs the body again; a false one lands just behind
  // it, where the exits go too.
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, int32_t(start)));
  patch_jumps(b, false_jumps, code_length(b));
  pop_loop(b, start);  // `loop` runs the body again without testing the condition
  return Err::Ok;
}

constexpr Text kLoopReuse =
    "this loop reuses the variable of a loop it sits inside -- on Ziri they are one variable and the outer index is "
    "destroyed";

bool is_active_loop_variable(const ProgramBuilder& b, Text name) {
  for (Text t : b.active_loop_variables) {
    if (names_equal(t, name)) return true;
  }
  return false;
}

// Keeps the loop's variable on the active stack while its body compiles, and
// records it as ended afterwards.
struct ActiveLoopVariable {
  ProgramBuilder& b;
  Text name;
  uint64_t depth;
  ActiveLoopVariable(ProgramBuilder& builder, Text n) : b(builder), name(n), depth(builder.active_loop_variables.count) {}
  Err push() { return b.active_loop_variables.push(b.allocator, name) ? Err::Ok : Err::OutOfMemory; }
  // Called on success alone, as the destructor cannot report a failed push. The test keeps a name
  // from being listed twice when several loops use the same variable one after another.
  Err end() {
    if (is_ended_loop_variable(b, name)) return Err::Ok;
    return b.ended_loop_variables.push(b.allocator, name) ? Err::Ok : Err::OutOfMemory;
  }
  // Cuts back to the recorded depth and does not pop one entry, so it is also right when push()
  // failed or was not called.
  ~ActiveLoopVariable() { b.active_loop_variables.truncate(depth); }
};

// Entry jumps past the body to the length check. Each round advances the index, loads the item
// into the variable, runs the body and writes the variable back into the list, so assigning to the
// variable changes the item.
Err compile_for_in(ProgramBuilder& b, const SourceNode& n) {
  PathGuard path(b);
  LoopGuard guard(b);
  TempMark mark(b);
  bool has_step = has_child_token(n, "step");
  if (named_count(n) < (has_step ? 3u : 2u)) return refuse_node(b, n);
  Text name = node_text(named(n, 0));
  if (name.empty() || name[0] == '$' || name[0] == '@') {
    refuse_node_because(b, n, "for-in over a $global or @attribute variable");
    return Err::Unsupported;
  }
  if (is_active_loop_variable(b, name)) {
    refuse_node_because(b, n, kLoopReuse);
    return Err::Unsupported;
  }
  forget_ended_loop_variable(b, name);
  LocalRecord* local = nullptr;
  VESK_TRY(find_or_add_local(b, name, &local));
  uint8_t v = local->reg;
  if (b.next_temp <= v) b.next_temp = uint8_t(v + 1);
  SourceNode list = named(n, 1);
  uint8_t q = 0, i = 0, l = 0, step = 0, k = 0;
  // A list held by a live local is used in its own register, so the items written back reach the
  // variable's list. Any other expression is evaluated once into `k`. `k` is reserved in both
  // cases.
  auto list_register = [&]() -> Err {
    VESK_TRY(alloc_temp_register(b, &k));
    if (is_kind(list, NodeKind::Identifier) && find_local(b, node_text(list)) && !is_ended_loop_variable(b, node_text(list)) &&
        !is_top_level_free_name(b, node_text(list))) {
      return compile_operand(b, list, &q);
    }
    VESK_TRY(compile_expression(b, list, k));
    q = k;
    return Err::Ok;
  };
  if (!has_step) {
    VESK_TRY(list_register());
    VESK_TRY(alloc_temp_register(b, &i));
    VESK_TRY(alloc_temp_register(b, &l));
    // The loop is entered at its test, where `forloop` advances the index before the first `iget`.
    // Starting at 0 therefore makes 1 the first index read.
    VESK_TRY(emit(b, op::loadi, i, 0, 0, 0));
  } else {
    VESK_TRY(alloc_temp_register(b, &step));
    VESK_TRY(alloc_temp_register(b, &i));
    VESK_TRY(alloc_temp_register(b, &l));
    VESK_TRY(compile_expression(b, named(n, 2), step));
    VESK_TRY(emit(b, op::loadi, i, 0, 0, 1));
    VESK_TRY(emit(b, op::loadi, l, 0, 0, 0));
    VESK_TRY(emit(b, op::forprep, i, l, step, 1));
    VESK_TRY(list_register());
  }
  // The statements of the body start their temporaries at the floor, so it must lie above every
  // register the loop keeps. The highest is `l` without a step, as `k` is reserved first, and `k`
  // with one, as it is reserved last.
  FloorGuard floor(b, uint8_t((l > k ? l : k) + 1));
  ActiveLoopVariable active(b, name);
  VESK_TRY(active.push());
  VESK_TRY(push_loop(b));
  uint32_t j = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
  uint32_t body = code_length(b);
  VESK_TRY(emit(b, op::iget, v, q, i, 0));
  VESK_TRY(check_for_in_item_letters(b, n, name, v));
  if (b.init_prologue) b.assigned_registers.set(v);
  VESK_TRY(compile_block_children(b, n, has_step ? 3 : 2));
  // `loop` jumps land ahead of the write-back, so a round that is cut short still stores its item.
  // The exits go to the end of the loop and pass over it.
  uint32_t continue_at = code_length(b);
  patch_jumps(b, b.loops.back().continue_jumps, continue_at);
  b.loops.back().continue_jumps.count = 0;
  VESK_TRY(emit(b, op::vsetq, q, i, v, 0));
  // The entry jump goes behind `vsetq`, because before the first round there is no item to write
  // back.
  patch_d(b, j, int32_t(code_length(b)));
  set_statement_position(b, n);
  // The length is read anew in every round, so items that the body appends are walked as well, and
  // a list that shrank ends the loop sooner.
  VESK_TRY(emit(b, op::dlen, l, q, 0, 2));
  if (has_step) {
    VESK_TRY(emit(b, op::forloops, i, l, step, int32_t(body)));
  } else {
    VESK_TRY(emit(b, op::forloop, i, l, 0, int32_t(body)));
  }
  pop_loop(b, continue_at);
  return active.end();
}

// Counting loop: start, limit and step are evaluated once, then the entry jump goes to the test at
// the bottom, so a range that is empty from the start runs no round.
Err compile_for(ProgramBuilder& b, const SourceNode& n) {
  if (has_child_token(n, "in")) return compile_for_in(b, n);
  PathGuard path(b);
  LoopGuard guard(b);
  TempMark mark(b);
  bool has_step = has_child_token(n, "step");
  if (named_count(n) < (has_step ? 4u : 3u)) return refuse_node(b, n);
  SourceNode variable = named(n, 0);
  Text name = node_text(variable);
  check_loop_variable_letters(b, n, name);
  // The counter is a local, a "$" global, or an attribute of the method's
  // object: an "@" name, or in a class's attribute area a name the class
  // declares. A global or attribute counter counts in a register and is
  // written back at the start of every round and after the loop.
  bool global_counter = is_dollar_name(name);
  SlotAnswer attribute{};
  if (name.size() >= 2 && name[0] == '@') {
    attribute = find_class_attribute(b, name);
    if (!attribute.found) {
      refuse_node_because(b, variable, "@attribute outside a class");
      return Err::Unsupported;
    }
  } else if (!global_counter && b.current_function->name == "@@attrs" && !find_local(b, name)) {
    attribute = find_inherited_attribute(b, name);
  }
  bool local_counter = !global_counter && !attribute.found;
  if (name.empty()) return refuse_node(b, n);
  if (local_counter && is_active_loop_variable(b, name)) {
    refuse_node_because(b, n, kLoopReuse);
    return Err::Unsupported;
  }
  uint8_t c = 0;
  uint32_t g = 0;
  if (global_counter) VESK_TRY(intern_global(b, name, &g));
  if (local_counter) {
    forget_ended_loop_variable(b, name);
    LocalRecord* local = nullptr;
    VESK_TRY(find_or_add_local(b, name, &local));
    c = local->reg;
    if (b.next_temp <= c) b.next_temp = uint8_t(c + 1);
  } else {
    VESK_TRY(alloc_temp_register(b, &c));
  }
  uint8_t limit = 0, step = 0;
  // Limit and step get their registers before any of the three expressions compiles, and the floor
  // is raised above them, so neither the expressions' temporaries nor the body can overwrite them.
  VESK_TRY(alloc_temp_register(b, &limit));
  if (has_step) VESK_TRY(alloc_temp_register(b, &step));
  FloorGuard floor(b, b.next_temp);
  // The start value goes straight into the counter before the limit is evaluated. With a local i
  // holding 5, `for i = 1 to i` therefore reads 1 as its limit.
  VESK_TRY(compile_expression(b, named(n, 1), c));
  if (b.init_prologue && local_counter) b.assigned_registers.set(c);
  VESK_TRY(compile_expression(b, named(n, 2), limit));
  if (has_step) VESK_TRY(compile_expression(b, named(n, 3), step));
  // The loop is entered at `forloop`, which advances the counter before the first round, so
  // `forprep` has to make up for that step. For 1 to 3, the body then sees 1, 2, 3.
  VESK_TRY(emit(b, op::forprep, c, limit, has_step ? step : 0, has_step ? 1 : 0));
  ActiveLoopVariable active(b, name);
  if (local_counter) VESK_TRY(active.push());
  VESK_TRY(push_loop(b));
  auto write_back = [&]() -> Err {
    if (global_counter) return emit(b, op::gset, c, 0, 0, int32_t(g));
    if (attribute.found) return emit(b, op::sattr, 0, c, 0, int32_t(attribute.slot));
    return Err::Ok;
  };
  uint32_t j = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
  uint32_t body = code_length(b);
  // The true count lives in register `c`, and the global or attribute gets a copy before the body
  // reads it. If the body sets `$i` to 10 in round 2 of a loop from 1, the next round still begins
  // with 3.
  VESK_TRY(write_back());
  VESK_TRY(compile_block_children(b, n, has_step ? 4 : 3));
  uint32_t continue_at = code_length(b);
  patch_jumps(b, b.loops.back().continue_jumps, continue_at);
  b.loops.back().continue_jumps.count = 0;
  patch_d(b, j, int32_t(continue_at));
  if (has_step) {
    VESK_TRY(emit(b, op::forloops, c, limit, step, int32_t(body)));
  } else {
    VESK_TRY(emit(b, op::forloop, c, limit, 0, int32_t(body)));
  }
  // Runs when the count is used up. The exits are patched by pop_loop below to the place behind
  // this store, so after an `exit` the global or attribute keeps what it last held in the body.
  VESK_TRY(write_back());
  pop_loop(b, continue_at);
  return local_counter ? active.end() : Err::Ok;
}

// Reads the line into a temporary first and then stores it by the kind of name: a global is
// created if need be, a bare name in a function becomes a local, and a bare name at top level is
// refused.
Err compile_give(ProgramBuilder& b, const SourceNode& n) {
  if (named_count(n) == 0) return refuse_node(b, n);
  SourceNode target = named(n, 0);
  if (!is_kind(target, NodeKind::Identifier)) return refuse_node(b, target);
  Text name = node_text(target);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(emit(b, op::bcall, t, t, 0, kBuiltinGiveline));
  if (is_dollar_name(name) || is_top_level_free_name(b, name)) {
    uint32_t g = 0;
    VESK_TRY(intern_global(b, name, &g));
    return emit(b, op::gset, t, 0, 0, int32_t(g));
  }
  if (in_top_level(b)) {
    refuse_node_because(b, target, "top-level assignment needs $ (Rule A)");
    return Err::Unsupported;
  }
  LocalRecord* local = nullptr;
  VESK_TRY(find_or_add_local(b, name, &local));
  VESK_TRY(emit(b, op::move, local->reg, t, 1, 0));
  if (b.init_prologue) b.assigned_registers.set(local->reg);
  return Err::Ok;
}

// Words that do nothing when they stand alone as a statement. compile_expression_statement drops
// them before they could be taken for variables.
bool is_bare_word(Text w) {
  const char* words[] = {"ok", "end", "off", "but", "next", "done", "else", "other", "private"};
  for (const char* word : words) {
    if (names_equal(w, word)) return true;
  }
  return false;
}

// Drops lone literals, bare words and finished loop variables without emitting code, then sends
// assignments, increments and `+` to their own compilers. Other expressions run for their effects,
// with the result left in a temporary.
Err compile_expression_statement(ProgramBuilder& b, const SourceNode& n) {
  if (named_count(n) == 0) return Err::Ok;
  SourceNode x = named(n, 0);
  Text type = node_type_name(x);
  if (named_count(n) == 1) {
    if (type == "string" || type == "number" || type == "symbol" || type == "comment") return Err::Ok;
    if (type == "identifier" && is_bare_word(node_text(x))) return Err::Ok;
    if (type == "identifier" && is_ended_loop_variable(b, node_text(x))) return Err::Ok;
    // In a class's attribute area a lone name declares an attribute. If the helper does not take
    // it, the name is evaluated below like any other expression.
    if (type == "identifier" && b.current_function->name == "@@attrs") {
      bool declared = false;
      VESK_TRY(compile_attribute_declaration(b, x, &declared));
      if (declared) return Err::Ok;
    }
  }
  // Peels parentheses off a call, so `((f()))` is compiled as `f()`. Other parenthesized
  // expressions keep theirs.
  while (is_kind(x, NodeKind::ParenthesizedExpression) && named_count(x) == 1 && is_kind(named(x, 0), NodeKind::CallExpression)) {
    x = named(x, 0);
  }
  type = node_type_name(x);
  if (is_call_keyword_operation(x)) type = "call_keyword_expression";  // its operator belongs to the call
  if (type == "assignment_expression") return compile_assignment_statement(b, x);
  if (type == "postfix_expression") return compile_increment(b, x);
  // A `+` at the top of a statement is an append to its left side, not an addition whose result is
  // dropped, so this test must stay ahead of the general case for binary expressions.
  if (type == "binary_expression" && operator_of(x) == "+") return compile_list_append(b, x);
  if (type == "call_expression" || type == "identifier" || type == "binary_expression" ||
      type == "unary_expression" || type == "list_literal" || type == "string" || type == "number" ||
      type == "parenthesized_expression" || type == "subscript_expression" || type == "member_expression" ||
      type == "new_expression" || type == "new_with_parens" || type == "brace_expression" ||
      type == "call_keyword_expression" || type == "anonymous_function") {
    uint8_t t = 0;
    VESK_TRY(alloc_temp_register(b, &t));
    return compile_expression(b, x, t);
  }
  return refuse_node(b, x);
}

// Chooses the compiler by the node's type name. `follows` is of use to the if statement alone. A
// type without a branch here ends in a refusal, so a new kind of statement is not silently
// skipped.
Err dispatch_statement(ProgramBuilder& b, const SourceNode& n, uint8_t follows) {
  Text type = node_type_name(n);
  if (type == "comment" || type == "private_section") return Err::Ok;
  if (type == "load_statement") {
    // A load at a file's top level has placed the loaded file's statements
    // already; a load inside a block needs the nested-load order.
    if (is_kind(node_parent_with_source(n), NodeKind::SourceFile) || !b.current_function->is_top_level) return Err::Ok;
    const List<SourceNode>* placed = nullptr;
    VESK_TRY(nested_load_statements(b, n, &placed));
    if (placed != nullptr) VESK_TRY(compile_block(b, placed->items, placed->count));
    return Err::Ok;
  }
  if (type == "expression_statement" && is_bare_within_using(n)) return refuse_bare_within_using(b, n);
  if (type == "expression_statement") return compile_expression_statement(b, n);
  if (type == "see_statement") return compile_see(b, n);
  if (type == "return_statement") return compile_return(b, n);
  if (type == "if_statement") return compile_if(b, n, follows);
  if (type == "while_statement") return compile_while(b, n);
  if (type == "do_again_statement") return compile_do_again(b, n);
  if (type == "for_statement") return compile_for(b, n);
  if (type == "exit_statement") return compile_exit_or_loop_statement(b, n, true);
  if (type == "loop_statement") return compile_exit_or_loop_statement(b, n, false);
  if (type == "try_statement") return compile_try(b, n);
  if (type == "postfix_expression") return compile_increment(b, n);
  if (type == "give_statement") return compile_give(b, n);
  if (type == "switch_statement") return compile_switch(b, n);
  if (type == "bye_statement") {
    uint8_t t = 0;
    VESK_TRY(alloc_temp_register(b, &t));
    return emit(b, op::bcall, t, t, 0, kBuiltinBye);
  }
  if (is_nameless_definition(n)) {
    refuse_node_because(b, n, "the parser found something missing here; written");
    return Err::Unsupported;
  }
  return refuse_node(b, n);
}

}  // namespace

namespace {

// A .vesk file has no setting for the places of numbers: a call of decimals
// as a statement (in any letter case, unless the program defines a function
// of that name) refuses it once it has compiled.
void check_places_rule(ProgramBuilder& b, const SourceNode& n) {
  // Runs before each statement, so the cheap tests come first. A cause that is already pending is
  // kept, and the first one found is the one reported.
  if (!b.strict || !b.pending_cause.empty() || !is_kind(n, NodeKind::ExpressionStatement) || named_count(n) == 0) {
    return;
  }
  SourceNode call = named(n, 0);
  if (!is_kind(call, NodeKind::CallExpression) || named_count(call) == 0) return;
  SourceNode callee = named(call, 0);
  if (!is_kind(callee, NodeKind::Identifier) || !names_equal(node_text(callee), "decimals")) return;
  // The program may mix both kinds of source, so the file of this very statement is checked too,
  // and a function the program defines under this name lifts the rule.
  if (!is_strict_file_node(b, n) || resolve_function_name(b, node_text(callee)).present) return;
  note_cause(b, "there is no setting for places in a .vesk file: write Text(x, iPlaces) or Round(x, iPlaces); written",
             node_text(call));
}

}  // namespace

// Common frame for every statement: it settles jumps left open by the one before, takes over and
// clears the flags from compile_block, sets the position, gives the statement a fresh range of
// temporaries and puts the saved state back whatever the outcome.
Err compile_statement(ProgramBuilder& b, const SourceNode& n) {
  check_places_rule(b, n);
  if (b.nesting > kMaxNesting) return refuse_node(b, n);
  if (!is_null(assignment_read_as_comparison(n))) return compile_comparison_as_assignment(b, n);
  resolve_pending_jumps(b, n);
  // Whether code follows this statement: it has a statement after it in its
  // list, or it stands in a branch of an if statement with line marks.
  uint8_t follows = b.more_statements_follow ? 1 : b.if_chain;
  // Both flags describe this statement alone. Left set, they would be picked up by the first
  // statement nested inside it.
  b.more_statements_follow = 0;
  b.if_chain = 0;
  ProgramBuilder::ExpressionLineMark saved_mark = b.line_mark;
  if (!reread_context(b).active) arm_expression_line_mark(b, n);
  uint32_t first = code_length(b);
  ++b.statement_depth;
  NestingGuard guard(b);
  set_statement_position(b, n);
  uint8_t saved_temp = b.next_temp;
  uint32_t locals = b.current_function->local_registers;
  // Temporaries begin above both the locals and the registers that enclosing loops keep: floor 12
  // with 9 locals gives 12, floor 0 with 9 locals gives 9. The cap at 255 stops the cast from
  // wrapping, as 300 would turn into 44, right among the locals.
  b.next_temp = uint8_t(b.register_floor > locals ? b.register_floor : (locals > 255 ? 255 : locals));
  Err e = dispatch_statement(b, n, follows);
  b.next_temp = saved_temp;
  b.line_mark = saved_mark;
  --b.statement_depth;
  // A failed statement may leave jumps that wait for a target. Those recorded from its first
  // instruction on are dropped, so that a later statement does not patch them.
  if (e != Err::Ok) clear_pending_jumps_from(b, first);
  return e;
}

// Opens compile_assignment, which is private to its namespace, to other callers. It sets up no
// statement frame, so the caller's position and temporaries stay in force.
Err compile_plain_assignment(ProgramBuilder& b, const SourceNode& assignment) {
  return compile_assignment(b, assignment);
}

Err compile_block(ProgramBuilder& b, const SourceNode* statements, uint64_t count) {
  // The flag is taken and cleared here, then given again to each statement below, since
  // compile_statement clears it every time.
  uint8_t chain = b.if_chain;
  b.if_chain = 0;
  Optional<uint64_t> share_record = count > 0 ? record_share_statement(b, statements[0]) : Optional<uint64_t>{};
  for (uint64_t i = 0; i < count;) {
    b.more_statements_follow = i + 1 < count ? 1 : 0;
    b.if_chain = chain;
    uint64_t consumed = 0;
    // May compile several statements as one and reports how many in `consumed`. Zero means that it
    // took none, and statement i goes the normal way.
    VESK_TRY(compile_glued_statement(b, statements, count, i, &consumed, share_record));
    if (consumed == 0) {
      record_share_span(b, share_record, statements[i], statements[i]);
      // Must run right before the statement: the register that passes to a new local here still
      // holds the old local's value, which the new one must not see.
      VESK_TRY(reset_shared_registers(b, statements[i]));
      VESK_TRY(compile_statement(b, statements[i]));
    }
    i += consumed == 0 ? 1 : consumed;
  }
  // Open jumps are normally settled by the next statement. After the last one there is none, so
  // they are closed at the end of the list.
  flush_pending_jumps(b);
  return Err::Ok;
}

// `from` counts all named children, comments included, which matches named_index_of. Comments are
// left out of the list, so a comment after the last statement does not make that statement look as
// if more code followed.
Err compile_block_children(ProgramBuilder& b, const SourceNode& parent, uint32_t from) {
  List<SourceNode> statements;
  ReleaseOnExit<SourceNode> scratch_statements(b.allocator, statements);
  for (uint32_t i_at = 0; SourceNode c : named_children(parent)) {
    uint32_t i = i_at++;
    if (i < from) continue;
    Text type = node_type_name(c);
    if (type == "elseif_clause" || type == "else_clause") break;
    if (type == "comment" || type == "private_section") continue;
    if (!statements.push(b.allocator, c)) return Err::OutOfMemory;
  }
  return compile_block(b, statements.items, statements.count);
}

// With `value_reg` the increment also serves as an expression and leaves the new value there: x =
// 4 gives 5. For a global that register does the work itself; for a local the variable is changed
// in place and then copied.
Err compile_name_increment(ProgramBuilder& b, const SourceNode& operand, int32_t step, uint8_t* value_reg) {
  Text name = node_text(operand);
  forget_ended_loop_variable(b, name);
  if (is_dollar_name(name) || is_top_level_free_name(b, name)) {
    uint32_t g = 0;
    // Unlike an assignment, an increment does not create the global: with no old value to add to,
    // the name is refused.
    if (!find_global_name(b, name, &g)) {
      refuse_node_because(b, operand, "$global never assigned");
      return Err::Unsupported;
    }
    uint8_t t = 0;
    if (value_reg != nullptr) {
      t = *value_reg;
    } else {
      VESK_TRY(alloc_temp_register(b, &t));
    }
    VESK_TRY(emit(b, op::gget, t, 0, 0, int32_t(g)));
    VESK_TRY(emit(b, op::addi, t, t, 1, step));
    return emit(b, op::gset, t, 0, 0, int32_t(g));
  }
  if (LocalRecord* local = find_local(b, name)) {
    // The increment reads the old value, so a local that may be unassigned on this path is checked
    // first, as in a compound assignment.
    if (b.init_prologue && !b.assigned_registers.has(local->reg)) {
      uint16_t id = 0;
      VESK_TRY(intern_name(b, local->name, &id));
      VESK_TRY(emit(b, op::chkl, local->reg, 0, 0, id));
      b.unassigned_reads.set(local->reg);
    }
    VESK_TRY(emit(b, op::addi, local->reg, local->reg, 1, step));
    return value_reg != nullptr ? emit(b, op::move, *value_reg, local->reg, 0, 0) : Err::Ok;
  }
  // Neither a global nor a local: the last meaning left for the name is an attribute.
  return compile_attribute_increment(b, operand, step, value_reg);
}

}  // namespace vesk
