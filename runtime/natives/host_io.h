// What the natives use of the program's standard streams and of the process.
//
// A thin layer over platform/ (its error codes are not the run time's, so the
// two headers never meet in one file).
#pragma once

#include <string_view>

namespace vesk {

// Drains the program's buffered standard output, if it was made.
void natives_flush_stdout();
// Appends to the program's buffered standard output (made on first use).
void natives_write_stdout(std::string_view text);
// Writes bytes to standard error under the process-wide standard-error lock.
void natives_write_stderr(std::string_view text);
// Flushes the program's output and ends the process with `status`.
[[noreturn]] void natives_exit_process(int status);

}  // namespace vesk
