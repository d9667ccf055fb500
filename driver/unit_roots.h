// The roots of a loaded program for a compile, with the thread's unit-file
// table filled from it.
#pragma once

#include "front/load_program.h"
#include "front/source_node.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// Fills the thread's unit-file table with the program's files, so that the
// compile can tell which file a tree belongs to (and which follow the
// strict rules), and gives the roots in load order, in memory from `a`.
// Fails with OutOfMemory.
ErrorCode unit_roots(AllocatorRef a, const LoadedProgram& program, const SourceNode** out);

}  // namespace vesk
