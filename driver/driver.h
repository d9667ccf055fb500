// The command-line driver: the `vesk` executable from start-up to exit
// status.
//
// Start-up runs in a fixed order (crash handlers, random seed, the
// compile-time and run-time allocators, the environment settings, the
// built-in natives, the poisoning note); then the command line is
// normalised and dispatched. `resident`, `fmt` and `dump --json` leave at the
// first dispatch; every other word takes the common path (its settings, the
// program's loading, the report writer) and reaches its command at the
// second dispatch. Errors travel as `ErrorCode`s up to here, where one that
// reaches the top prints "error: <Name>" and gives status 1.
#pragma once

namespace vesk {

// Runs the whole process and returns its exit status: 0 for success, 1 for
// an error or a refusal, 2 for bad usage. Lost program output (a failing
// write to standard output) also gives 1.
int run_command_line(int argc, char** argv);

}  // namespace vesk
