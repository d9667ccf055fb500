// Running one piece of work on a thread with a stack of a chosen size.
//
// Work whose recursion follows its input (the formatter's stages) gets a
// stack sized for its depth limit. The calling thread waits for the work
// without a time limit; when the platform refuses the thread, nothing has
// run and the caller decides what to do instead.
#pragma once

#include <cstdint>

namespace vesk {

// Runs `work(argument)` on a new thread whose stack holds `stack_bytes`
// bytes, and waits for it to end. Returns false, without running the work,
// when the thread cannot be made.
bool run_on_stack_thread(uint64_t stack_bytes, void (*work)(void*), void* argument);

}  // namespace vesk
