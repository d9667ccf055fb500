/*
 * Resolves library paths to absolute form and wraps the dynamic loader. A path goes through
 * absolute_path first; its empty failure value is then refused by open_library, so the two can be
 * chained without a check between them.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace vesk {

std::string absolute_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return {};
  std::string joined;
  if (path.empty() || path[0] != '/') {
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return {};
    joined = folder;
    joined += '/';
  }
  joined.append(path);
  // The parts are views into joined, which must not change until folded is built.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Folding works on the text alone and does not look at symbolic links. In /home/app,
      // "../lib/./x.so" becomes "/home/lib/x.so"; a ".." at the root is dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string folded;
  for (std::string_view part : parts) {
    folded += '/';
    folded.append(part);
  }
  if (folded.empty()) folded = "/";
  return folded;
}

void* open_library(const std::string& absolute) {
  // A name without a slash would make dlopen search the system's library folders.
  if (absolute.empty() || absolute[0] != '/') return nullptr;
  return dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_library_symbol(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace vesk
