// Error codes of the whole program.
//
// Every operation that can fail returns an `ErrorCode` (or a result holding
// one) and its caller passes it up. A code that reaches the top of a command
// ends the process with "error: <Name>" and exit status 1. The list is written
// once below; the enum and the name table are expansions of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// X(Name): one error code. Names are shown to users as written here.
#define VESK_ERROR_CODES(X) \
  X(OutOfMemory)            \
  X(FileNotFound)           \
  X(AccessDenied)           \
  X(FileTooBig)             \
  X(IsDir)                  \
  X(NameTooLong)            \
  X(InputOutput)            \
  X(Unexpected)             \
  X(Unsupported)            \
  X(NotBuilt)

enum class ErrorCode : uint16_t {
  None = 0,  // success
#define VESK_ERROR_ENUM(name) name,
  VESK_ERROR_CODES(VESK_ERROR_ENUM)
#undef VESK_ERROR_ENUM
};

// The code's name ("OutOfMemory", ...); "None" for success.
std::string_view error_name(ErrorCode code);

// The code for a failed system call's errno value.
ErrorCode error_from_errno(int errno_value);

}  // namespace vesk
