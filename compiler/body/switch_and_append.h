// Statements compiled outside the main dispatch: switch, the list-append
// statement and increments of list items.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// switch subject / case values / other: a chain of jeq/jne tests; opens no
// loop, so exit and loop inside act on the loops around it.
Err compile_switch(ProgramBuilder& b, const SourceNode& n);

// `L + v1 + v2 ...` as a statement: appends each value to the list that L
// names (a local, a global, an attribute or a list item).
Err compile_list_append(ProgramBuilder& b, const SourceNode& plus);

// `a[i]...[j]++` / `--`: the item is read, stepped and stored in place.
Err compile_item_increment(ProgramBuilder& b, const SourceNode& operand, int32_t step);

// A bare name in a class body declares an attribute: its slot in the new
// object gets the text "NULL". `*declared` is false when the class has no
// attribute of that name (the name is then read as a value).
Err compile_attribute_declaration(ProgramBuilder& b, const SourceNode& name, bool* declared);

// `name++` / `name--` on an attribute of the method's object (the value is
// left in `*value_reg` when given); a name that is nothing of the kind is
// refused.
Err compile_attribute_increment(ProgramBuilder& b, const SourceNode& name, int32_t step, uint8_t* value_reg = nullptr);

// copyv of a stored value unless its kind is number or text.
Err emit_copy_on_assign(ProgramBuilder& b, const SourceNode& value, uint8_t reg);

}  // namespace vesk
