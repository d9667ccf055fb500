// Error codes of compile operations.
//
// Every compile operation returns one of these. `Unsupported` is not a
// failure of the compile: the statement that met it is refused (it compiles to
// a stop) and the rest of the program compiles. The numbers are the ones the
// whole system uses for these names.
#pragma once

#include <cstdint>

namespace vesk {

enum class Err : uint16_t {
  None = 0,
  OutOfMemory = 1,
  Unsupported = 65,
  PrefixInapplicable = 66,
};

// The name of an error code as "error: <Name>" and "compile failed (<Name>"
// print it.
const char* err_name(Err e);

}  // namespace vesk

// Propagates a non-zero error code to the caller.
#define VESK_TRY(expr)                        \
  do {                                        \
    ::vesk::Err vesk_try_err_ = (expr);       \
    if (vesk_try_err_ != ::vesk::Err::None) { \
      return vesk_try_err_;                   \
    }                                         \
  } while (0)
