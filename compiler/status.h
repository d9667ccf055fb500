// Error codes of compile operations: the program-wide `ErrorCode`.
//
// Every compile operation returns one. `Unsupported` is not a failure of the
// compile: the statement that met it is refused (it compiles to a stop) and
// the rest of the program compiles. `OutOfMemory` anywhere ends the compile.
#pragma once

#include "platform/errors.h"

namespace vesk {

using Err = ErrorCode;

}  // namespace vesk

// Propagates a non-zero error code to the caller.
#define VESK_TRY(expr)                      \
  do {                                      \
    ::vesk::Err vesk_try_err_ = (expr);     \
    if (vesk_try_err_ != ::vesk::Err::Ok) { \
      return vesk_try_err_;                 \
    }                                       \
  } while (0)
