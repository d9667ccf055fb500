/*
 * Finds the slot of an attribute for the method being compiled, either in its class alone or up
 * the chain of parents. Both lookups take the class from the builder's current function, and a
 * class index past the table counts as no method.
 */
#include "compiler/attribute_slots.h"

namespace vesk {

namespace {

const ClassRecord* method_class(const ProgramBuilder& b) {
  const FunctionRecord* f = b.current_function;
  if (b.eval_marker != 0 || f == nullptr || !f->is_method()) return nullptr;
  if (f->class_index.value >= b.classes.count) return nullptr;
  return &b.classes[f->class_index.value];
}

// The first match wins. `slot` is written only then, so callers must not read it after false.
bool slot_in(const ClassRecord& c, Text name, uint32_t* slot) {
  for (const AttributeEntry& a : c.attributes) {
    if (names_equal(a.name, name)) {
      *slot = a.slot;
      return true;
    }
  }
  return false;
}

}  // namespace

bool class_attribute_slot(const ProgramBuilder& b, Text name, uint32_t* slot) {
  const ClassRecord* c = method_class(b);
  return c != nullptr && slot_in(*c, name, slot);
}

bool inherited_attribute_slot(const ProgramBuilder& b, Text name, uint32_t* slot) {
  if (name.empty() || name[0] == '$' || name[0] == ':' || name[0] == '@') return false;
  const ClassRecord* c = method_class(b);
  // Class cycles are refused when classes are registered; the bound only
  // guards against a table that is not yet laid out.
  for (uint64_t steps = 0; c != nullptr && steps <= b.classes.count; ++steps) {
    // The nearest class wins, so an attribute here hides a parent's of the same name.
    if (slot_in(*c, name, slot)) return true;
    if (!c->parent.present || c->parent.value >= b.classes.count) return false;
    c = &b.classes[c->parent.value];
  }
  return false;
}

}  // namespace vesk
