// Error codes of the whole program.
//
// Every operation that can fail returns an `ErrorCode` (or a result carrying
// one) and its caller passes it up. One list holds every code: those that
// come from the operating system, mapped from errno, and the program's own.
// A code that reaches a command's top ends the process with
// "error: <Name>" on standard error and exit status 1.
//
// To add a code, add one row to the list below; the enum, the names and the
// errno mapping are all expansions of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// Codes of the operating system: name, errno values that map to it (the
// first matching row wins in `error_from_errno`).
#define VESK_PLATFORM_ERRORS(X)                  \
  X(OutOfMemory, ENOMEM)                         \
  X(FileNotFound, ENOENT)                        \
  X(AccessDenied, EACCES, EPERM)                 \
  X(IsDir, EISDIR)                               \
  X(NotDir, ENOTDIR)                             \
  X(PathAlreadyExists, EEXIST)                   \
  X(NameTooLong, ENAMETOOLONG)                   \
  X(SymLinkLoop, ELOOP)                          \
  X(FileBusy, EBUSY, ETXTBSY)                    \
  X(FileTooBig, EFBIG)                           \
  X(NoSpaceLeft, ENOSPC)                         \
  X(DiskQuota, EDQUOT)                           \
  X(ReadOnlyFileSystem, EROFS)                   \
  X(InputOutput, EIO)                            \
  X(BrokenPipe, EPIPE)                           \
  X(WouldBlock, EAGAIN)                          \
  X(Interrupted, EINTR)                          \
  X(BadFileHandle, EBADF)                        \
  X(InvalidArgument, EINVAL)                     \
  X(ProcessFdQuotaExceeded, EMFILE)              \
  X(SystemFdQuotaExceeded, ENFILE)               \
  X(NoDevice, ENODEV, ENXIO)                     \
  X(NotEmpty, ENOTEMPTY)                         \
  X(CrossDevice, EXDEV)                          \
  X(ConnectionRefused, ECONNREFUSED)             \
  X(ConnectionResetByPeer, ECONNRESET)           \
  X(AddressInUse, EADDRINUSE)                    \
  X(AddressNotAvailable, EADDRNOTAVAIL)          \
  X(NetworkUnreachable, ENETUNREACH)             \
  X(TimedOut, ETIMEDOUT)                         \
  X(NotSupported, ENOTSUP, EOPNOTSUPP)

// The program's own codes: name, one-line meaning.
#define VESK_PROGRAM_ERRORS(X)                                                        \
  X(Unexpected, "an operating-system failure without a code of its own")            \
  X(NotBuilt, "the command's work is not part of this build yet")                    \
  X(PrefixInapplicable, "a kept prefix does not apply to the program")               \
  X(ThreadNotStarted, "the resident worker thread could not be made")                \
  X(Unprintable, "the formatter met a node it cannot print")                         \
  X(Unsupported, "the compiler refused a construct")                                \
  X(StreamTooLong, "a file is larger than the limit for reading it")              \
  X(Corrupt, "a cached file is damaged, cut short or inconsistent")                  \
  X(WriteFailed, "a cached file could not be written")                              \
  X(NotRegularFile, "a path names a pipe, a device or a socket, not a file")         \
  X(TooDeep, "the formatter met nesting deeper than it allows")                     \
  X(Shape, "the formatter met a syntax node without the parts it needs")

enum class ErrorCode : uint16_t {
  Ok = 0,
#define VESK_ERROR_ENUM(name, ...) name,
  VESK_PLATFORM_ERRORS(VESK_ERROR_ENUM) VESK_PROGRAM_ERRORS(VESK_ERROR_ENUM)
#undef VESK_ERROR_ENUM
};

// The code's name as printed after "error: " ("Ok" for `ErrorCode::Ok`).
std::string_view error_name(ErrorCode code);

// The code for an errno value; `Unexpected` for values without a row, `Ok`
// for 0.
ErrorCode error_from_errno(int errno_value);

}  // namespace vesk
