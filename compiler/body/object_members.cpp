// Attributes in compiled code: `this` and `self`, member reads, "@" names,
// bare names that mean an attribute of the method's object or of a brace
// block's object, attribute writes of every such target, and the attribute
// declarations of a class's initialiser.
//
// An attribute whose class is known is read and written by slot (`gattr`,
// `sattr`); otherwise, or when the class has a getter or setter for it, by
// name (`gattrn`, `sattrn`), so that the accessor runs.
#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

namespace {

bool is_method_body(const ProgramBuilder& b) {
  return b.current_function != nullptr && b.current_function->is_method();
}

bool is_at_name(Text name) { return name.size() >= 2 && name[0] == '@'; }

// Whether some class of the program has an attribute of that name.
bool any_class_has_attribute(const ProgramBuilder& b, Text name) {
  for (const ClassRecord& k : b.classes) {
    for (const AttributeEntry& e : k.attributes) {
      if (names_equal(e.name, name)) return true;
    }
  }
  return false;
}

Err compile_value(ProgramBuilder& b, const SourceNode& value, uint8_t t) {
  VESK_TRY(compile_expression(b, value, t));
  if (value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, t, 0, 0, 0));
  return Err::Ok;
}

// The arithmetic of a compound assignment, or null outside the table.
const CompoundOp* compound_operator(Text op_text) {
  for (const CompoundOp& c : kCompoundOps) {
    if (c.written == op_text) return &c;
  }
  return nullptr;
}

// How one attribute is reached: by slot or by name, for reading and for
// storing, on the object in `object`.
struct AttributeAccess {
  uint8_t object = 0;
  bool read_by_name = false;
  bool store_by_name = false;
  uint32_t slot = 0;
  uint16_t name_id = 0;
  uint8_t read_mode = 0;   // c of gattrn
  uint8_t store_mode = 0;  // c of sattrn
};

// target (op)= value into the attribute. `assignment` is refused for an
// operator outside the compound table.
Err emit_attribute_store(ProgramBuilder& b, const SourceNode& assignment, const SourceNode& value, Text op_text,
                         const AttributeAccess& a) {
  TempMark mark(b);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  if (op_text == "=") {
    VESK_TRY(compile_value(b, value, t));
  } else {
    const CompoundOp* compound = compound_operator(op_text);
    if (compound == nullptr) return refuse_node(b, assignment);
    // The old value's register is taken before the value compiles, so that
    // the value's own temporaries never overwrite it.
    uint8_t old = 0;
    VESK_TRY(alloc_temp_register(b, &old));
    if (a.read_by_name) {
      VESK_TRY(emit(b, op::gattrn, old, a.object, a.read_mode, a.name_id));
    } else {
      VESK_TRY(emit(b, op::gattr, old, a.object, 0, int32_t(a.slot)));
    }
    VESK_TRY(compile_expression(b, value, t));
    VESK_TRY(emit(b, compound->code, t, old, t, compound_mark(*compound, false)));
  }
  if (a.store_by_name) return emit(b, op::sattrn, a.object, t, a.store_mode, a.name_id);
  return emit(b, op::sattr, a.object, t, 0, int32_t(a.slot));
}

// A bare name assigned inside a brace block: an attribute of the block's
// object when what is known of its class says so.
Err compile_brace_attribute_assignment(ProgramBuilder& b, Text name, const SourceNode& assignment, bool* handled) {
  *handled = false;
  const BraceEntry e = b.objects.braces.back();
  AttributeAccess a;
  a.object = e.object_register;
  if (e.class_known) {
    SlotAnswer s = find_attribute_slot(b, e.class_index, name);
    if (s.found) {
      a.slot = s.slot;
      if (name.size() < 258) {
        a.store_by_name = has_accessor_method(b, e.class_index, name, false);
        a.read_by_name = has_accessor_method(b, e.class_index, name, true);
      }
    } else if (is_at_name(name)) {
      a.read_by_name = a.store_by_name = true;
    } else {
      return Err::Ok;
    }
  } else if ((e.flags & 1) || is_at_name(name) || b.eval_marker != 0 || any_class_has_attribute(b, name)) {
    a.read_by_name = a.store_by_name = true;
  } else {
    return Err::Ok;
  }
  uint8_t m = is_method_body(b) ? 3 : 0;
  a.read_mode = a.store_mode = m;
  VESK_TRY(intern_name(b, name, &a.name_id));
  *handled = true;
  return emit_attribute_store(b, assignment, named(assignment, 1), operator_of(assignment), a);
}

// A bare name read inside a brace block.
Err compile_brace_attribute_read(ProgramBuilder& b, Text name, uint8_t target, bool* handled) {
  *handled = false;
  const BraceEntry e = b.objects.braces.back();
  if (e.class_known) {
    SlotAnswer s = find_attribute_slot(b, e.class_index, name);
    if (s.found) {
      if (!(name.size() < 258 && has_accessor_method(b, e.class_index, name, true))) {
        *handled = true;
        return emit(b, op::gattr, target, e.object_register, 0, int32_t(s.slot));
      }
    } else if (!is_at_name(name)) {
      return Err::Ok;
    }
  } else if (!(e.flags & 1) && !name.empty() && name[0] != '@' && b.eval_marker == 0 &&
             !any_class_has_attribute(b, name)) {
    return Err::Ok;
  }
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  *handled = true;
  return emit(b, op::gattrn, target, e.object_register, is_method_body(b) ? 3 : 0, id);
}

// A member of a record class known while compiling must be one of its
// fields; the read or write goes on by name either way.
void note_missing_record_field(ProgramBuilder& b, uint16_t class_index, Text name, const SourceNode& member) {
  if (class_index >= b.classes.count || !b.classes[class_index].is_record) return;
  if (!class_attribute_slot(b, class_index, name).found) report_missing_field(b, class_index, name, member);
}

Err refuse_because(ProgramBuilder& b, const SourceNode& n, Text cause) {
  refuse_node_because(b, n, cause);
  return Err::Unsupported;
}

Err compile_member_assignment(ProgramBuilder& b, const SourceNode& assignment, const SourceNode& target) {
  SourceNode object = named(target, 0);
  SourceNode member = named(target, 1);
  Text op_text = operator_of(assignment);
  SourceNode value = named(assignment, 1);
  if (named_count(target) < 2 || !is_kind(member, NodeKind::Identifier) || is_kind(object, NodeKind::Super)) {
    return refuse_node(b, assignment);
  }
  Text name = node_text(member);
  AttributeAccess a;
  bool this_object = is_this_of_method(b, object);
  if (this_object && b.eval_marker == 0) {
    SlotAnswer s = find_class_attribute(b, name);
    if (s.found) {
      a.object = 0;
      a.slot = s.slot;
      a.read_by_name = true;  // a compound's old value goes through the getter
      a.read_mode = 0;
      VESK_TRY(intern_name(b, name, &a.name_id));
      return emit_attribute_store(b, assignment, value, op_text, a);
    }
  }
  TempMark mark(b);
  ClassAnswer cls = static_class_of(b, object);
  if (cls.known) {
    note_missing_record_field(b, cls.class_index, name, target);
    SlotAnswer s = find_attribute_slot(b, cls.class_index, name);
    bool accessor = s.found && name.size() < 258 &&
                    (has_accessor_method(b, cls.class_index, name, false) ||
                     (op_text != "=" && has_accessor_method(b, cls.class_index, name, true)));
    if (s.found && !accessor) {
      uint8_t o = 0;
      VESK_TRY(alloc_temp_register(b, &o));
      VESK_TRY(compile_expression(b, object, o));
      a.object = o;
      a.slot = s.slot;
      return emit_attribute_store(b, assignment, value, op_text, a);
    }
  }
  uint8_t mode = this_object ? 1 : is_method_body(b) ? 2 : 0;
  uint8_t o = 0;
  VESK_TRY(alloc_temp_register(b, &o));
  VESK_TRY(compile_expression(b, object, o));
  VESK_TRY(intern_name(b, name, &a.name_id));
  a.object = o;
  a.read_by_name = a.store_by_name = true;
  a.read_mode = mode == 1 ? 0 : mode;
  a.store_mode = mode;
  return emit_attribute_store(b, assignment, value, op_text, a);
}

}  // namespace

Err compile_self_read(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  Text text = node_text(n);
  if (names_equal(text, "self") && !b.objects.braces.empty()) {
    return emit(b, op::move, target, b.objects.braces.back().object_register, 1, 0);
  }
  if (!is_method_body(b)) return refuse_node(b, n);
  return emit(b, op::move, target, 0, 1, 0);
}

Err compile_member_read(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  TempMark mark(b);
  SourceNode object = named(n, 0);
  SourceNode member = named(n, 1);
  if (named_count(n) < 2 || !is_kind(member, NodeKind::Identifier) || is_kind(object, NodeKind::Super)) return refuse_node(b, n);
  Text name = node_text(member);
  if (is_this_of_method(b, object) && b.eval_marker == 0) {
    SlotAnswer s = find_class_attribute(b, name);
    if (s.found) return emit(b, op::gattr, target, 0, 0, int32_t(s.slot));
  }
  ClassAnswer cls = static_class_of(b, object);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  if (cls.known) {
    note_missing_record_field(b, cls.class_index, name, n);
    SlotAnswer s = find_attribute_slot(b, cls.class_index, name);
    if (s.found && !has_accessor_method(b, cls.class_index, name, true)) {
      VESK_TRY(compile_expression(b, object, t));
      return emit(b, op::gattr, target, t, 0, int32_t(s.slot));
    }
  }
  VESK_TRY(compile_expression(b, object, t));
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  return emit(b, op::gattrn, target, t, is_method_body(b) ? 2 : 0, id);
}

Err compile_object_name_read(ProgramBuilder& b, const SourceNode& n, uint8_t target, int stage, bool* handled) {
  *handled = false;
  Text name = node_text(n);
  if (stage == 0) {
    if (!is_at_name(name)) return Err::Ok;
    *handled = true;
    if (!b.objects.braces.empty()) {
      bool done = false;
      VESK_TRY(compile_brace_attribute_read(b, name, target, &done));
      if (done) return Err::Ok;
    }
    if (b.eval_unit != nullptr) {
      if (!b.eval_unit->has_this) return refuse_because(b, n, "eval: @attribute outside a class");
      uint16_t id = 0;
      VESK_TRY(intern_name(b, name, &id));
      return emit(b, op::gattrn, target, 0, 1, id);
    }
    if (b.eval_marker != 0) return refuse_node(b, n);
    SlotAnswer s = find_class_attribute(b, name);
    if (!s.found) return refuse_because(b, n, "@attribute outside a class");
    return emit(b, op::gattr, target, 0, 0, int32_t(s.slot));
  }
  if (stage == 1) {
    if (b.objects.braces.empty()) return Err::Ok;
    return compile_brace_attribute_read(b, name, target, handled);
  }
  if (!b.objects.braces.empty()) return Err::Ok;
  SlotAnswer s = find_inherited_attribute(b, name);
  if (!s.found) return Err::Ok;
  *handled = true;
  return emit(b, op::gattr, target, 0, 0, int32_t(s.slot));
}

Err compile_object_assignment(ProgramBuilder& b, const SourceNode& assignment, bool* handled) {
  *handled = false;
  if (named_count(assignment) < 2) return Err::Ok;
  SourceNode target = named(assignment, 0);
  if (is_kind(target, NodeKind::MemberExpression)) {
    *handled = true;
    return compile_member_assignment(b, assignment, target);
  }
  if (!is_kind(target, NodeKind::Identifier)) return Err::Ok;
  Text name = node_text(target);
  if (name.empty() || is_dollar_name(name)) return Err::Ok;
  bool braces = !b.objects.braces.empty();
  bool local = find_local(b, name) != nullptr;
  if (braces && name[0] != '@' && !local && !find_global_name(b, name, nullptr)) {
    VESK_TRY(compile_brace_attribute_assignment(b, name, assignment, handled));
    if (*handled) return Err::Ok;
  }
  if (is_top_level_free_name(b, name)) return Err::Ok;
  AttributeAccess a;
  if (name[0] != '@' && !local && !braces) {
    SlotAnswer s = find_inherited_attribute(b, name);
    if (!s.found) return Err::Ok;
    a.slot = s.slot;
  } else if (is_at_name(name)) {
    if (braces) {
      VESK_TRY(compile_brace_attribute_assignment(b, name, assignment, handled));
      if (*handled) return Err::Ok;
    }
    *handled = true;
    SlotAnswer s = find_class_attribute(b, name);
    if (!s.found) return refuse_because(b, target, "@attribute outside a class");
    a.slot = s.slot;
  } else if (braces && !local) {
    // A global's name inside a brace block may still be the object's.
    return compile_brace_attribute_assignment(b, name, assignment, handled);
  } else {
    return Err::Ok;
  }
  *handled = true;
  return emit_attribute_store(b, assignment, named(assignment, 1), operator_of(assignment), a);
}



}  // namespace vesk
