// Class lookups of the compile: classes by name, methods by name (cached per
// class), attribute slots, and the class an expression's value certainly
// has. They read the builder's class records and the recorded kinds of
// locals and emit no code; the object compilers and the kind scan ask them.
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

}  // namespace vesk
