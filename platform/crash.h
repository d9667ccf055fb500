// Crash handling: faults (bad address, bus error, illegal instruction,
// arithmetic fault, stack overflow) on any thread.
//
// The handler runs on an alternate signal stack, so a stack overflow is
// caught as well. It first flushes the `StdoutBuffer` once, so the program's
// buffered output reaches standard output before the fault report, then
// prints the fault and a stack trace on standard error and aborts.
#pragma once

namespace vesk {

// Installs the fault handlers for the process and an alternate signal stack
// for the calling thread. Returns false when a handler could not be
// installed (the process then runs without crash handling).
bool install_crash_handlers();

// Gives the calling thread an alternate signal stack of its own, so that a
// stack overflow on it reaches the fault handler. Threads made later call it
// first thing. Returns false when no stack could be made.
bool install_alternate_signal_stack();

// Makes writes to a closed pipe or socket fail with BrokenPipe instead of
// killing the process. Uses an empty handler rather than ignoring the
// signal, so child processes still start with the default behaviour.
void survive_broken_pipes();

// Makes a write past the file-size limit (`ulimit -f`) fail with FileTooBig
// instead of killing the process with SIGXFSZ: the compiled image that was
// being written is lost, the program runs. An empty handler, as above.
void survive_file_size_limit();

}  // namespace vesk
