// The number rules of ".vesk" files: no-coercion, number-mix,
// decimal-inexact, index-not-integer and type-letter, each at the node kinds
// it is keyed to.
#pragma once

#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/node_kinds.h"
#include "front/source_node.h"

namespace vesk::check {

// The rules at one node of a ".vesk" file; `kind` is the node's kind.
Err check_number_rules(TypeWalkContext& context, const SourceNode& node, NodeKind kind);

}  // namespace vesk::check
