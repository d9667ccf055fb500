// The place step of the file builtins: a place object (of the program's
// `veskplace` class) given to makedir, remove, fexists, read, write,
// direxists or dir is checked against its root (the access it allows, and
// that its path stays inside the root's folder) and replaced by its path.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "runtime/values/heap.h"
#include "vm/interp_internal.h"
#include "vm/native_call.h"
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

const char* access_for(uint16_t id) {
  switch (id) {
    case 40: case 74: return "write";
    case 62: return "remove";
    case 72: case 73: case 92: return "read";
    case 119: return "list";
    default: return nullptr;
  }
}

std::string text_or_empty(const Value& v) { return v.tag == ValueTag::Text ? std::string(text_view(as_text(v))) : ""; }

// The real path of `path`, or of its nearest ancestor that exists with the
// rest appended; false when nothing resolves.
bool real_path_of(std::string path, std::string* out) {
  std::string rest;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(path.empty() ? "." : path.c_str(), buffer) != nullptr) {
      *out = buffer;
      if (!rest.empty()) *out += (out->back() == '/' ? "" : "/") + rest;
      return true;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t cut = path.rfind('/');
    std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    if (last.empty() || path.empty()) return false;
    rest = rest.empty() ? last : last + "/" + rest;
    if (cut == std::string::npos) {
      path = ".";
    } else {
      path = cut == 0 ? "/" : path.substr(0, cut);
    }
  }
}

// Absolute and lexically normalised ("." and ".." resolved).
std::string lexical_absolute(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    full = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + full;
  }
  std::string out;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      size_t cut = out.rfind('/');
      out = cut == std::string::npos ? "" : out.substr(0, cut);
    } else if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

bool inside(const std::string& place, const std::string& root) {
  if (place.compare(0, root.size(), root) != 0) return false;
  return place.size() == root.size() || root == "/" || place[root.size()] == '/';
}

bool refuse(VmState& vm, const std::string& message) {
  size_t n = message.size() < kErrorTextCapacity - 1 ? message.size() : kErrorTextCapacity - 1;
  message.copy(vm.error_text, n);
  vm.error_text[n] = 0;
  vm.error_message = std::string_view(vm.error_text, n);
  return false;
}

// Checks the place for `access`; true with the path Value in `path`.
bool resolve_place(VmState& vm, ObjectHeader* place, const char* access, Value* path) {
  if (place->count < 5 || place->attributes[2].tag != ValueTag::Text) return refuse(vm, "Bad parameter type!");
  std::string root_name = text_or_empty(place->attributes[0]);
  std::string root = text_or_empty(place->attributes[1]);
  const Value& allowed = place->attributes[3];
  bool ok = false;
  if (allowed.tag == ValueTag::List) {
    const ListHeader* l = as_list(allowed);
    for (uint32_t i = 0; i < l->count && !ok; ++i) {
      ok = l->items[i].tag == ValueTag::Text && text_view(as_text(l->items[i])) == access;
    }
  }
  if (!ok) {
    return refuse(vm, "Error (PLACE_NOT_ALLOWED) : the root `" + root_name + "` does not allow " + access);
  }
  std::string place_path(text_view(as_text(place->attributes[2])));
  // An empty root folder is the current folder, checked like any root.
  std::string root_real, place_real;
  if (!real_path_of(root.empty() ? "." : root, &root_real) || !real_path_of(place_path, &place_real)) {
    root_real = lexical_absolute(root.empty() ? "." : root);
    place_real = lexical_absolute(place_path);
  }
  if (!inside(place_real, root_real)) {
    return refuse(vm, "Error (PLACE_ESCAPES) : `" + place_path + "` leads out of the root `" + root_name + "`");
  }
  *path = place->attributes[2];
  return true;
}

}  // namespace

PlaceStep resolve_place_argument(VmState& vm, BuiltinCall& call, uint32_t) {
  const char* access = access_for(call.id);
  if (access == nullptr) return PlaceStep::NotAPlace;
  Value* slot = const_cast<Value*>(&call.args[0]);
  int32_t place_class = value_classes().place;
  if (slot->tag != ValueTag::Object || place_class < 0 || as_object(*slot)->class_index != place_class) {
    return PlaceStep::NotAPlace;
  }
  Value path;
  if (!resolve_place(vm, as_object(*slot), access, &path)) return PlaceStep::Refused;
  store_value(slot, path);
  return PlaceStep::Resolved;
}

// The input place of `systemrun`: read access is checked like `read` does.
bool resolve_place_for_reading(VmState& vm, const Value& place, std::string* path, std::string* message) {
  int32_t place_class = value_classes().place;
  if (place.tag != ValueTag::Object || place_class < 0 || as_object(place)->class_index != place_class) {
    *message = "Bad parameter type!";
    return false;
  }
  Value resolved;
  if (!resolve_place(vm, as_object(place), "read", &resolved)) {
    *message = std::string(vm.error_message);
    return false;
  }
  *path = std::string(text_view(as_text(resolved)));
  return true;
}

}  // namespace vesk
