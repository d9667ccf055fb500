// What the builder keeps while objects, brace blocks and methods compile:
// the brace stack, the hint that a `new` is about to fill a variable, the
// per-class cache of method names and the cache of global classes.
#pragma once

#include <cstdint>

#include "compiler/list.h"
#include "compiler/text_map.h"

namespace vesk {

// One brace block being compiled; the innermost is the last.
struct BraceEntry {
  uint16_t class_index = 0;
  uint8_t class_known = 0;
  uint8_t object_register = 0;
  uint8_t flags = 0;  // bit 0: the class is only known by name at run time
};

// Where the object of the `new` being compiled will be stored, so that it is
// there before `init` and the brace block run.
struct NewTargetHint {
  uint8_t present = 0;
  uint8_t is_global = 0;
  uint8_t reg = 0;
  uint8_t boxed = 0;  // the local's kind is not number-or-boolean
  uint32_t global = 0;
};

// A class's methods by lower-cased name, own methods before inherited ones.
struct MethodNameCache {
  TextMap by_name;
  uint8_t built = 0;
};

struct ObjectCompileState {
  List<BraceEntry> braces;
  NewTargetHint new_target;
  List<MethodNameCache> methods;  // by class index
  TextMap global_classes;         // lower-cased global name -> class | known << 16 | conflict << 17
};

}  // namespace vesk
