// Process start-up, in its fixed order, before the command line is read.
#pragma once

#include "platform/allocator.h"
#include "platform/arena.h"

namespace vesk {

// What start-up makes for the rest of the process.
struct StartupState {
  Arena arena;                      // the main arena over page memory
  AllocatorRef arena_allocator;     // the arena as an allocator (the counting allocator's inner one)
  AllocatorRef compile_allocator;   // the `CountingAllocator` over the arena
};

// Runs start-up on the main thread: crash handlers, the random seed, the
// compile-time allocator, VESK_POISON and the run-time allocator, the
// start-up settings, the built-in natives, the poisoning note, VESK_TRACE_RET
// and VESK_TRACE_ALLOC, and the publication of the main arena. `state` must
// live as long as the compile-time allocator is used.
void run_startup(StartupState& state);

// Registers the eleven built-in natives, in their order.
void register_builtin_natives();

}  // namespace vesk
