// Objects in compiled code: `new`, brace blocks, attribute reads and
// writes, method and super calls and records built by a call. The class
// lookups they rest on are in kinds/class_lookup.h.
#pragma once

#include <cstdint>

#include "compiler/kinds/class_lookup.h"
#include "compiler/program_records.h"

namespace vesk {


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
// In a strict file: notes that the record has no field of that name
// ("`Point` has no field `nXX` -- did you mean nX; written") with the
// member's text, unless a cause is pending.
void report_missing_field(ProgramBuilder& b, uint16_t record, Text field, const SourceNode& member);

}  // namespace vesk
