// The uninitialized-variable rule: the first read, in a function or in a
// class's method with the statements after it, of a name that no parameter,
// local assignment, main-scope assignment or predefined name explains.
//
// The type walker fills the known names of a function from its parameters
// and `collect_assigned_locals`, then asks `check_reads_in_children`; a name
// is reported once per function (the reported set), and in a method only
// names that start with "$" are read as globals.
#pragma once

#include "check/name_set.h"
#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// Adds to `known` the lowered names assigned in `node`'s subtree. Fails only
// with `OutOfMemory`.
Err collect_assigned_locals(TypeWalkContext& context, const SourceNode& node, NameSet& known);

// Raises "vesk/uninitialized-variable" for the reads below `node` that
// neither `known` nor `main_scope` (the unit's main-scope names; nullptr for
// none) explains and that `reported` does not hold yet, adding each reported
// name to `reported`. Fails only with `OutOfMemory`.
Err check_reads_in_children(TypeWalkContext& context, const SourceNode& node, const NameSet& known,
                            const NameSet* main_scope, NameSet& reported);

}  // namespace vesk::check
