// Stack traces of the current thread, for fault reports, panics and the
// allocation trace.
#pragma once

#include <cstdint>

namespace vesk {

// Writes a stack trace of the current thread to `fd`, one frame a line,
// starting at the frame whose return address is `first_address` (from the
// top when it is 0 or not on the stack). Usable inside a signal handler.
void write_stack_trace(int fd, uintptr_t first_address);

}  // namespace vesk
