// A file's classes with their methods, and its anchors.
//
// Before the type walker starts on a file, `check_unit` runs these two
// collectors on its tree. The class list tells the walker whose body it is
// in and lets the call checks count a method call's arguments along the
// chain of parents; the anchors ("#vesk:" comments) are only gathered here,
// keyed by line, and judged by the anchor rules.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/signatures.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// One class of a file; every text is a copy from the allocator that made it.
struct ClassSignature {
  std::string_view name;             // as written
  std::string_view lowercased_name;  // A-Z lowered; the per-file class map's key
  std::string_view parent;           // the parent's name lowered (a qualified one's first part); empty for none
  List<SignatureRecord> methods;     // the methods before the first nested class, in source order
};

// Appends one entry for every named class at or below `node`, in pre-order,
// nested classes included. Fails only with `OutOfMemory`.
Err collect_class_signatures(AllocatorRef a, const SourceNode& node, List<ClassSignature>& out);

// One file's anchors: the text after "#vesk:" of each anchor comment, without
// its outer spaces and tabs (a view into the source), by the comment's
// 0-based start line; at most one per line.
struct AnchorMap {
  struct Anchor {
    uint32_t line = 0;
    std::string_view text;
  };
  List<Anchor> anchors;  // ordered by line

  // The anchor text on `line`, or nullptr.
  const std::string_view* find(uint32_t line) const;
  // Puts `text` under `line`, in place of an anchor already there.
  Err put(AllocatorRef a, uint32_t line, std::string_view text);
  uint64_t size() const { return anchors.count; }
};

// Puts every anchor at or below `node` into `anchors`. Fails only with
// `OutOfMemory`.
Err collect_anchors(AllocatorRef a, const SourceNode& node, AnchorMap& anchors);

}  // namespace vesk::check
