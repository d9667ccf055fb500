// The `StdoutBuffer`: the running program's buffered standard output.
//
// One process-wide 64 KB writer on standard output, made at its first write.
// The running program's output and its run-time error reports go through it;
// a command's reports use a report writer of their own. The buffer is
// flushed at the end of a run, before every exit of the system's own making,
// and at most once in an emergency (a crash or a panic). Write errors are
// kept: `exit_process` turns lost output into exit status 1.
//
// Used by the main thread only, except for the emergency flush.
#pragma once

#include <string_view>

#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// Makes the `StdoutBuffer` if needed and writes the text to it. A failing
// write loses the text; the error is kept for `stdout_error`.
void write_stdout(std::string_view text);

// The `StdoutBuffer` itself, made if needed, for writers of numbers and texts.
Writer& stdout_writer();

// Flushes the `StdoutBuffer` if it exists. Returns the first error of any
// write to standard output so far (Ok when none).
ErrorCode flush_stdout();

// The emergency flush: the first call in the life of the process flushes the
// `StdoutBuffer` if it exists; every later call does nothing. Takes no lock
// and is safe inside a signal handler.
void flush_stdout_once();

// Whether the `StdoutBuffer` has been made.
bool stdout_buffer_created();

// The first error of any write to standard output so far (Ok when none).
ErrorCode stdout_error();

// Ends the process with `status` after flushing the `StdoutBuffer`; when
// program output was lost to a write error, prints "error: <Name>" on
// standard error and ends with status 1 instead.
[[noreturn]] void exit_process(int status);
// A thread that is never joined lives from now on: `exit_process` then ends
// the process by _exit after its flush, running no destructors under it.
void note_unjoined_thread();

}  // namespace vesk
