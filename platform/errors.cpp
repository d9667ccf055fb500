#include "platform/errors.h"

#include <cerrno>

namespace vesk {

std::string_view error_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::None:
      return "None";
#define VESK_ERROR_NAME(name) \
  case ErrorCode::name:       \
    return #name;
      VESK_ERROR_CODES(VESK_ERROR_NAME)
#undef VESK_ERROR_NAME
  }
  return "Unexpected";
}

ErrorCode error_from_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::AccessDenied;
    case EISDIR:
      return ErrorCode::IsDir;
    case ENOMEM:
      return ErrorCode::OutOfMemory;
    case EFBIG:
    case EOVERFLOW:
      return ErrorCode::FileTooBig;
    case ENAMETOOLONG:
      return ErrorCode::NameTooLong;
    case EIO:
      return ErrorCode::InputOutput;
    default:
      return ErrorCode::Unexpected;
  }
}

}  // namespace vesk
