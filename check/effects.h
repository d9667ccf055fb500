// Effects: whether one syntax node, taken by itself, makes a function's
// answer depend on more than its arguments.
//
// The analysis is direct only: a node has an effect because of what it is
// (a see statement, an assignment to a `$` global, a call of a builtin whose
// value moves on its own), never because of what a function it calls does.
// The cache anchor searches a function's subtree for the first effect; the
// check-facts writer asks every node.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/status.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk {

// The builtins whose value moves on their own, lower case, in the order
// they are compared.
inline constexpr std::string_view MOVING_BUILTINS[] = {
    "random", "clock", "date",   "time",   "epochtime", "read",    "write",       "fopen",
    "fwrite", "fread", "remove", "system", "eval",      "loadlib", "loadlibfile", "input",
};
static_assert(sizeof(MOVING_BUILTINS) / sizeof(MOVING_BUILTINS[0]) == 16, "16 moving builtins");

// What `find_impurity` found.
struct Effect {
  bool found = false;
  std::string_view text;  // "prints", "writes a global" or "calls <name>()"
  SourceNode node;        // the node that has the effect
};

// The effect of the node itself (its children are not looked at), in
// `*out`. The text of a call is made with `allocator`; OutOfMemory when it
// cannot be.
Err find_impurity(AllocatorRef allocator, const SourceNode& node, Effect* out);

// "calls " + name + "()" in memory from `allocator`.
Err effect_note_calls(AllocatorRef allocator, std::string_view name, std::string_view* out);

}  // namespace vesk
