// The uninitialized-variable rule: the first read, in a function or in a
// class's method with the statements after it, of a name that no parameter,
// local assignment, main-scope assignment or predefined name explains.
//
// The type walker fills the known names of a function from its parameters
// and `collect_assigned_locals`, then asks `check_reads_in_children`; a name
// is reported once per function (the reported set), and in a method only
// names that start with "$" are read as globals. The body is judged as a
// whole: a read before the body's assignment of the same name is not
// reported. Nested functions, classes, anonymous functions and brace
// expressions are neither searched for assignments nor for reads.
//
// The walks keep their place with one tree cursor and a heap stack of one
// entry per level, so a body of any depth is walked in constant C stack.
#pragma once

#include <string_view>

#include "check/name_set.h"
#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// Adds to `known` the lowered names assigned in `node`'s subtree (the node
// itself is not looked at): targets of assignments, loop variables, `give`
// targets, the bound name of a `catch` and operands of `++` and `--`. A name
// whose copy cannot be made is left out; the result is always `Ok`.
Err collect_assigned_locals(TypeWalkContext &context, const SourceNode &node,
                            NameSet &known);

// Raises "vesk/uninitialized-variable" for the reads below `node` that
// neither `known` nor `main_scope` (the unit's main-scope names; nullptr for
// none) explains and that `reported` does not hold yet, adding each reported
// name to `reported`. Fails only with `OutOfMemory`.
Err check_reads_in_children(TypeWalkContext &context, const SourceNode &node,
                            const NameSet &known, const NameSet *main_scope,
                            NameSet &reported);

// The same for `node` itself, read by its kind: an identifier is a read; a
// callee, a class name after `new`, a member name after the dot, a
// `:name` symbol and an assignment's target are not; parameter lists,
// definitions, anonymous functions and brace expressions are not entered.
Err check_reads(TypeWalkContext &context, const SourceNode &node,
                const NameSet &known, const NameSet *main_scope,
                NameSet &reported);

// Judges one read: the identifier `identifier` is reported when nothing
// explains it and its name is not reported yet.
Err check_uninitialized_variable(TypeWalkContext &context,
                                 const SourceNode &identifier,
                                 const NameSet &known,
                                 const NameSet *main_scope, NameSet &reported);

// The finding at `identifier`, quoting `text` as written; the closed wording
// under --closed.
Err write_uninitialized_finding(TypeWalkContext &context,
                                const SourceNode &identifier,
                                std::string_view text);

// Whether `key`, lowered, is one of the fifteen names Ziri predefines.
bool is_builtin_global(std::string_view key);

} // namespace vesk::check
