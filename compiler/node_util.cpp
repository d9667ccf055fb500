/*
 * Scans a node's direct children, not deeper descendants, until one type matches.
 */
#include "compiler/node_util.h"

namespace vesk {

bool has_child_token(const SourceNode& n, std::string_view type) {
  for (SourceNode c : all_children(n)) {
    if (node_type_name(c) == type) return true;
  }
  return false;
}

}  // namespace vesk
