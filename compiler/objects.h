// Objects and classes in compiled code: `new`, brace blocks, attribute reads
// and writes, method and super calls, records built by a call, and the class
// lookups these share.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// The class of an expression's value when the compiler knows it.
struct ClassAnswer {
  uint16_t class_index = 0;
  uint8_t known = 0;
};

// --- Classes ----------------------------------------------------------------

// The first class named `name` (ASCII case ignored), or nullptr.
ClassRecord* find_class(ProgramBuilder& b, Text name);
// The class of the object an expression gives, when one class is certain.
ClassAnswer static_class_of(ProgramBuilder& b, const SourceNode& n);
// Whether the node is `this` or `self` naming the method's object (not a
// brace block's `self`).
bool is_this_of_method(const ProgramBuilder& b, const SourceNode& n);
// The method named `name` of the class or its nearest ancestor that has one.
Optional<uint32_t> find_class_method(ProgramBuilder& b, uint16_t class_index, Text name);
// Whether the class has a method "get" + name (getter) or "set" + name.
bool has_accessor_method(ProgramBuilder& b, uint16_t class_index, Text name, bool getter);
// The answer of every `new` (or call of a record's name) assigned to `name`
// in the subtree: one class, or a conflict.
void class_from_new_assignments(ProgramBuilder& b, const SourceNode& subtree, Text name, ClassAnswer* answer,
                                 bool* conflict);

// --- Attributes ---------------------------------------------------------------

struct SlotAnswer {
  uint32_t slot = 0;
  bool found = false;
};
// In a method (not in eval code): the attribute of its class named exactly
// as written ("@" included), ASCII case ignored.
SlotAnswer find_class_attribute(ProgramBuilder& b, Text name);
// In a method: the attribute of its class or an ancestor (not for "$", ":"
// and "@" names).
SlotAnswer find_inherited_attribute(ProgramBuilder& b, Text name);
// The attribute of a class or its ancestors.
SlotAnswer find_attribute_slot(ProgramBuilder& b, uint16_t class_index, Text name);
// The attribute of the class's own list (ancestors not searched).
SlotAnswer class_attribute_slot(const ProgramBuilder& b, uint16_t class_index, Text name);
// In a strict file: notes that the record has no field of that name
// ("`Point` has no field `nXX` -- did you mean nX; written") with the
// member's text, unless a cause is pending.
void report_missing_field(ProgramBuilder& b, uint16_t record, Text field, const SourceNode& member);

// --- Compilers -------------------------------------------------------------------

// `new K`, `new K(arguments)`, `new K { ... }`: the object into `target`.
Err compile_new(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// obj { statements }: the object into `target`.
Err compile_brace_expression(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// object.name read into `target`.
Err compile_member_read(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// `this` or `self` (keyword or name) into `target`.
Err compile_self_read(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// The object readings of a bare name: `@name`, a brace object's attribute,
// an attribute of the method's object. `*handled` tells whether it applied;
// `stage` 0 is the "@" step (before parameters and globals), 1 the brace
// step (after locals), 2 the method's own attributes (after the brace step).
Err compile_object_name_read(ProgramBuilder& b, const SourceNode& n, uint8_t target, int stage, bool* handled);
// Calls that go to an object: a record built by its name, super and method
// calls, bare calls inside brace blocks and bare calls of the current
// object's methods. `*handled` is false when the call is an ordinary one.
Err compile_object_call(ProgramBuilder& b, const SourceNode& n, uint8_t target, bool* handled);
// Assignments whose target is an attribute: members, "@" names, bare names of
// the method's attributes and of brace objects. `*handled` false: the target
// is a variable or an element.
Err compile_object_assignment(ProgramBuilder& b, const SourceNode& assignment, bool* handled);

// The hint `new` reads: the object is stored into this variable before its
// `init` and brace block run. Set only while a `new` value compiles.
void set_new_target_hint(ProgramBuilder& b, const SourceNode& value, bool is_global, uint32_t where, bool boxed);
void clear_new_target_hint(ProgramBuilder& b);

}  // namespace vesk
