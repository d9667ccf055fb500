// Files and folders, as the front end and the driver need them.
//
// Thin wrappers over the POSIX calls: paths are byte texts (not necessarily
// terminated); texts that outlive a call are allocated from the caller's
// allocator; failures come back as error codes, never as exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// A copy of `text` in memory of `allocator` (not terminated). The empty text
// needs no memory. Returns false when the allocator has no memory left.
bool copy_text(AllocatorRef allocator, std::string_view text, std::string_view* out);

// Whether anything (file, folder, ...) can be reached under `path`. A path that
// cannot be tested for any reason counts as absent.
bool path_exists(std::string_view path);

// The canonical absolute path of an existing entry, allocated from
// `allocator`. FileNotFound (or another code) when it cannot be had;
// OutOfMemory when the copy cannot be made.
ErrorCode real_path(AllocatorRef allocator, std::string_view path, std::string_view* out);

// The current folder, allocated from `allocator`.
ErrorCode current_folder(AllocatorRef allocator, std::string_view* out);

// The path of the running executable, made real; empty when it cannot be found.
std::string executable_path();

// The result of reading a file whole.
struct FileText {
  std::string_view text;  // the bytes, in memory of the allocator given (empty on failure)
  ErrorCode error = ErrorCode::Ok;
};

// Reads the file at `path` whole into one block of `allocator`. Fails with
// FileTooBig when it holds more than `limit` bytes, IsDir for a folder,
// NotRegularFile for anything else that is not a plain file (a pipe, a
// device, a socket: refused at once, never waited on), FileNotFound, AccessDenied, OutOfMemory or another code of the system call
// that failed. Nothing stays allocated on failure.
FileText read_whole_file(AllocatorRef allocator, std::string_view path, uint64_t limit);

}  // namespace vesk
