// The class pass over the builder's classes (parents, attribute layout,
// inherited initialisers).
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Links every class to its parent, lays out attributes parent first and
// inherits attribute initialisers. Running it again without new classes
// changes nothing. Fails with OutOfMemory.
Err resolve_class_parents(ProgramBuilder& b);
// Sets the class's `parent` from its `parent_name` (the last match wins; a
// namespaced match wins over a plain one).
void find_parent_class(ProgramBuilder& b, ClassRecord& k);
Err lay_out_class_attributes(ProgramBuilder& b, uint32_t class_index);
Err resolve_class_inheritance(ProgramBuilder& b, uint32_t class_index);
// Makes the class's "@@attrs" initialiser function.
Err make_attrs_function(ProgramBuilder& b, uint32_t class_index);

}  // namespace vesk
