// Stack traces of the current thread, for fault reports, panics and the
// allocation trace.
#pragma once

#include <cstdint>

namespace vesk {

// Writes a stack trace of the current thread to `fd`, one frame a line,
// starting at the frame whose return address is `first_address` (from the
// top when it is 0 or not on the stack). Usable inside a signal handler once
// `prepare_stack_traces` has run.
void write_stack_trace(int fd, uintptr_t first_address);

// Loads what stack traces need ahead of time, so that a trace taken inside a
// signal handler does not have to.
void prepare_stack_traces();

}  // namespace vesk
