#include "compiler/node_util.h"

namespace vesk {

bool has_child_token(const SourceNode& n, std::string_view type) {
  uint32_t count = child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    if (node_type_name(child(n, i)) == type) return true;
  }
  return false;
}

}  // namespace vesk
