// Shared libraries loaded at run time (dlopen/dlsym/dlclose).
//
// Libraries are always loaded by absolute path, so a bare file name means a
// file in the current folder, never one found on the system's search path.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The absolute form of `path`: a relative path is resolved against the
// current folder, then "." and ".." parts and repeated "/" are folded.
// Empty when the current folder cannot be read or the path holds a NUL byte.
std::string absolute_path(std::string_view path);

// Loads the library at the absolute path (all symbols bound at once, kept
// local to the library); null on failure.
void* open_library(const std::string& absolute);

// The address of the exported symbol, or null.
void* find_library_symbol(void* library, const char* name);

// Unloads a library that `open_library` gave.
void close_library(void* library);

}  // namespace vesk
