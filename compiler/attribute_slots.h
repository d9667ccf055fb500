// Attribute slots of the method's object that writes in place (element
// assignment, add, insert, del) borrow with gattrw.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Inside a method (not in eval code): the slot of the first attribute of the
// method's class whose name equals `name` as written, prefix included, ASCII
// case ignored.
bool class_attribute_slot(const ProgramBuilder& b, Text name, uint32_t* slot);

// Inside a method (not in eval code): the slot of the attribute `name` of
// the method's class or, failing that, of its parent, and so on up the
// chain. Names beginning with '$', ':' or '@' are never attributes here.
bool inherited_attribute_slot(const ProgramBuilder& b, Text name, uint32_t* slot);

}  // namespace vesk
