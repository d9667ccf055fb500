// Moving what a run reads out of the compile-time arena.
//
// Loading and compiling allocate from the command's arena; the run road
// releases that arena whole before the program runs, so that a long run does
// not keep the memory of its compile. Before that release every table the
// machine reads (the instruction array and its line, file and function
// tables, the function and local tables, the names, the program's arguments,
// and every table published for the machine) is copied into memory of the
// allocator given, texts included.
#pragma once

#include "platform/allocator.h"
#include "platform/errors.h"
#include "vm/vm_state.h"

namespace vesk {

// Replaces every table `vm` and program_tables() point at by a copy from
// `to`. The constant pool is left alone: it already lives in run-time
// memory. Fails with OutOfMemory (some tables may then be copied, some not;
// the compile-time originals are untouched either way).
ErrorCode move_run_tables(VmState& vm, AllocatorRef to);

}  // namespace vesk
