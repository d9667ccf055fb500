// Nesting the statements that follow a definition header into it, on the
// copied syntax nodes, before a list is lowered.
//
// In the source language a function, class or package runs until the next
// definition that ends it; the grammar sometimes gives what follows a header
// as the header's siblings. It can also read `return func x { ... }` as a
// function definition named after the parameter; that is repaired into an
// anonymous function attached to the return.
#pragma once

#include "fmt/syntax_copy.h"

namespace vesk {

// A new list in the arena: the input's nodes, repaired and nested.
// `OutOfMemory`; `TooDeep` for classes and packages nested deeper than
// FORMAT_DEPTH_LIMIT.
ErrorCode regroup_definitions(FmtLoweringContext& ctx, PlainSyntaxList list, PlainSyntaxList* out);

}  // namespace vesk
