/*
 * Expands the header's error rows into a name table indexed by code and a chain of errno tests.
 */
#include "platform/errors.h"

#include <cerrno>
#include <initializer_list>

namespace vesk {

namespace {

// The order must match the enum: Ok, the platform rows, then the program rows.
constexpr std::string_view kNames[] = {
    "Ok",
#define VESK_ERROR_NAME(name, ...) #name,
    VESK_PLATFORM_ERRORS(VESK_ERROR_NAME) VESK_PROGRAM_ERRORS(VESK_ERROR_NAME)
#undef VESK_ERROR_NAME
};

bool errno_in(int value, std::initializer_list<int> values) {
  for (int v : values) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

std::string_view error_name(ErrorCode code) {
  auto index = static_cast<size_t>(code);
  if (index >= sizeof(kNames) / sizeof(kNames[0])) return "Unexpected";
  return kNames[index];
}

ErrorCode error_from_errno(int errno_value) {
  if (errno_value == 0) return ErrorCode::Ok;
// Each row becomes an if rather than a switch case, because errno names may share a value, as
// ENOTSUP and EOPNOTSUPP do on Linux.
#define VESK_ERROR_FROM_ERRNO(name, ...) \
  if (errno_in(errno_value, {__VA_ARGS__})) return ErrorCode::name;
  VESK_PLATFORM_ERRORS(VESK_ERROR_FROM_ERRNO)
#undef VESK_ERROR_FROM_ERRNO
  return ErrorCode::Unexpected;
}

}  // namespace vesk
