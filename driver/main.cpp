// The process entry of `vesk`.
#include <new>

#include "driver/driver.h"
#include "forge/forge.h"
#include "front/vantra/vantra.h"
#include "platform/errors.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"

int main(int argc, char** argv) {
  vesk::install_vantra_front_end();
  vesk::install_declared_languages();
  try {
    return vesk::run_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    // A container of the standard library that could not grow.
    vesk::flush_stdout();
    vesk::write_stderr_error_line(vesk::ErrorCode::OutOfMemory);
    return 1;
  }
}
