// The effect of one node: see statements, writes of globals, and calls of
// the builtins whose value moves on its own.
#include "check/effects.h"

#include <cstring>

#include "front/node_kinds.h"
#include "platform/ascii.h"

namespace vesk {

Err effect_note_calls(AllocatorRef allocator, std::string_view name, std::string_view* out) {
  constexpr std::string_view kHead = "calls ";
  constexpr std::string_view kTail = "()";
  // For `clock` this is 6 + 5 + 2 = 13 bytes; the view carries the length, so no terminating zero
  // is added.
  uint64_t total = kHead.size() + name.size() + kTail.size();
  char* bytes = static_cast<char*>(allocator.alloc(total, 0));
  if (bytes == nullptr) return Err::OutOfMemory;
  std::memcpy(bytes, kHead.data(), kHead.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!name.empty()) std::memcpy(bytes + kHead.size(), name.data(), name.size());
  std::memcpy(bytes + kHead.size() + name.size(), kTail.data(), kTail.size());
  *out = std::string_view(bytes, total);
  return Err::Ok;
}

Err find_impurity(AllocatorRef allocator, const SourceNode& node, Effect* out) {
  *out = Effect{};
  NodeKind kind = node_kind(node);
  if (kind == NodeKind::SeeStatement) {
    *out = Effect{true, "prints", node};
    return Err::Ok;
  }
  if (kind != NodeKind::AssignmentExpression && kind != NodeKind::CallExpression) return Err::Ok;
  // Without children there is no child 0 to fetch below.
  if (ts_node_child_count(node.node) == 0) return Err::Ok;
  SourceNode first = source_node_child(node, 0);
  // Only a plain name can be judged; any other first child counts as no effect.
  if (!is_kind(first, NodeKind::Identifier)) return Err::Ok;
  std::string_view name = node_text(first);
  if (kind == NodeKind::AssignmentExpression) {
    if (!name.empty() && name[0] == '$') *out = Effect{true, "writes a global", node};
    return Err::Ok;
  }
  if (name.empty()) return Err::Ok;
  for (std::string_view moving : MOVING_BUILTINS) {
    // Whole names are compared, so `Random` matches `random` but `randomize` does not.
    if (!equal_ignoring_ascii_case(name, moving)) continue;
    std::string_view text;
    // The note keeps the spelling of the source. If it cannot be made, `*out` stays at the reset
    // value.
    VESK_TRY(effect_note_calls(allocator, name, &text));
    *out = Effect{true, text, node};
    return Err::Ok;
  }
  return Err::Ok;
}

}  // namespace vesk
