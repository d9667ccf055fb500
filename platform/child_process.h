// Child processes started from an argument list (posix_spawn; fork and exec
// for a run with a deadline, which needs a parent-death signal and a process
// group set in the child), with their standard streams inherited, discarded
// or piped, and their exit codes.
//
// A captured run drains standard output and standard error together in one
// poll loop that also feeds the child's standard input, so a child that
// fills one pipe while the host waits on another never blocks either side.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_buffer.h"

namespace vesk {

// What became of a child process.
enum class ChildOutcome {
  Finished,    // it ran and was waited for
  NotStarted,  // it could not be started (no such program, no memory, ...)
  OutputFailed,// its output could not be read, or went past the limit
  WaitFailed,  // it could not be waited for
  TimedOut,    // it ran past its deadline and was killed
};

// The exit code of a finished child: its status 0..255, or -1 when it did
// not end by exiting (a signal ended it).
struct ChildResult {
  ChildOutcome outcome = ChildOutcome::NotStarted;
  int exit_code = -1;
};

// Runs argv (null-terminated; argv[0] is found on PATH when it has no "/") in
// `folder` (null: the current folder) with the three standard streams
// inherited, or standard output and error discarded when `quiet`; waits.
ChildResult run_child_inherited(const char* const* argv, const char* folder, bool quiet);

// Runs argv in `folder` with standard output and error captured into `out`
// and `err` (each at most `limit` bytes; more is OutputFailed and the child
// is killed). Standard input is the null device when `input` is null, else a
// pipe fed with the `input_length` bytes and then closed (a child that stops
// reading ends the feeding, which is no failure).
ChildResult run_child_captured(const char* const* argv, const char* folder, const char* input, uint64_t input_length,
                               uint64_t limit, ByteBuffer& out, ByteBuffer& err);

// As run_child_captured with the null device as standard input, with
// `environment` (null-terminated "NAME=value" texts; null: this process's)
// and a deadline: a child still running `deadline_ms` milliseconds after it
// was started (0: no deadline; one beyond the clock's range is as long as
// the clock goes) is killed, and the run is TimedOut. argv[0]
// is a path (it is not searched for on PATH). The child is killed when this
// process dies (a parent-death signal). With `own_group` it leads a process
// group of its own, which is killed as a whole when the run fails, passes its
// deadline or ends (so nothing it started outlives its run); without, it
// stays in this process's group, so that the group of a tree's first child
// holds the whole tree.
ChildResult run_child_captured_until(const char* const* argv, const char* folder, char* const* environment,
                                     uint64_t deadline_ms, uint64_t limit, ByteBuffer& out, ByteBuffer& err,
                                     bool own_group);

// Runs a command line through the shell (`/bin/sh -c`), as the C runtime's
// `system` does; returns its exit code decoded from the wait status (a child
// ended by a signal gives 128 + the signal), or -1 when the shell could not
// be run.
int run_shell_command(const char* command);

// A pipe from a command line run by the shell, read to its end into `out`
// (reading stops when memory runs out; what was read is kept). False when
// the command could not be started. Its exit status is not looked at.
bool read_shell_command_output(const char* command, ByteBuffer& out);

}  // namespace vesk
