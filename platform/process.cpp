#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace vesk {

std::string_view exe_folder() {
  // Made once; a function-local static is initialised safely by the first caller.
  static const std::string_view folder = [] {
    static char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string_view(".");
    std::string_view full(path, static_cast<size_t>(length));
    size_t slash = full.rfind('/');
    if (slash == std::string_view::npos) return std::string_view(".");
    if (slash == 0) return std::string_view("/");
    return full.substr(0, slash);
  }();
  return folder;
}

}  // namespace vesk
