// The passes between lowering and printing.
//
// A definition has no closing word in Ziri: everything after its header
// belongs to it until the next definition. The lowering does not always nest
// statements that way, and the comment lines that introduce a definition can
// end up at the end of the one before. Four passes over a file's document
// tree mend that, in this order: `lift_private_sections`,
// `attach_following_statements`, `hoist_trailing_comment_lines`,
// `sink_trailing_comments`. The first two walk the whole tree with an
// explicit stack (depth follows the input); the two comment passes only
// descend through definitions.
#pragma once

#include <cstdint>

#include "fmt/fmt_node.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// A `private` marker in a method's body, and everything after it, leave the
// method for the enclosing class (or file, or package). Works on the whole
// subtree under `node` (at `depth` below the file node), children first.
// Errors: OutOfMemory, TooDeep (a node deeper than FORMAT_DEPTH_LIMIT; the
// detail is set).
ErrorCode lift_private_sections(AllocatorRef arena, FmtNode* node, uint32_t depth);

// Statements that follow a definition in a container's body move into it:
// into a function itself, into the last function of a class or package
// (searched inwards), or into a class or package that holds no definition.
// A run of comment lines just before the next definition or `private`, or at
// the end of the body, stays where it is. Errors as above.
ErrorCode attach_following_statements(AllocatorRef arena, FmtNode* node, uint32_t depth);

// Comment lines that end a definition's body move out behind it; classes and
// packages are handled inside out, functions are not entered. `sequence` is
// not changed; the rebuilt sequence goes to `*out` (a new list). Error:
// OutOfMemory.
ErrorCode hoist_trailing_comment_lines(AllocatorRef arena, const FmtNodeList* sequence, FmtNodeList** out);

// A definition's trailing comment moves to the innermost last statement of
// its body, unless that statement has one already. Cannot fail.
void sink_trailing_comments(FmtNodeList* sequence);

}  // namespace vesk
