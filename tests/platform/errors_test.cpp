#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vesk {
namespace {

TEST(ErrorCodes, NamesAreTheCodesOwnNames) {
  struct Case {
    ErrorCode code;
    std::string_view name;
  };
  const Case cases[] = {
      {ErrorCode::Ok, "Ok"},
      {ErrorCode::OutOfMemory, "OutOfMemory"},
      {ErrorCode::FileNotFound, "FileNotFound"},
      {ErrorCode::AccessDenied, "AccessDenied"},
      {ErrorCode::IsDir, "IsDir"},
      {ErrorCode::NotDir, "NotDir"},
      {ErrorCode::NotBuilt, "NotBuilt"},
      {ErrorCode::PrefixInapplicable, "PrefixInapplicable"},
      {ErrorCode::ThreadNotStarted, "ThreadNotStarted"},
      {ErrorCode::Unprintable, "Unprintable"},
      {ErrorCode::Unsupported, "Unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_name(c.code), c.name);
}

TEST(ErrorCodes, ErrnoValuesMapToPlatformCodes) {
  struct Case {
    int errno_value;
    ErrorCode code;
  };
  const Case cases[] = {
      {0, ErrorCode::Ok},
      {ENOMEM, ErrorCode::OutOfMemory},
      {ENOENT, ErrorCode::FileNotFound},
      {EACCES, ErrorCode::AccessDenied},
      {EPERM, ErrorCode::AccessDenied},
      {EISDIR, ErrorCode::IsDir},
      {ENOTDIR, ErrorCode::NotDir},
      {EPIPE, ErrorCode::BrokenPipe},
      {ENOSPC, ErrorCode::NoSpaceLeft},
      {ETXTBSY, ErrorCode::FileBusy},
      {EOPNOTSUPP, ErrorCode::NotSupported},
      {EPROTO, ErrorCode::Unexpected},
  };
  for (const Case& c : cases) EXPECT_EQ(error_from_errno(c.errno_value), c.code) << c.errno_value;
}

}  // namespace
}  // namespace vesk
