// The anchor rules: the default, named and cache anchors written on a
// function's line, checked against the function they stand on.
#pragma once

#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// At every "function_definition": the anchor of its line, if any.
Err check_anchor(TypeWalkContext& context, const SourceNode& function);

}  // namespace vesk::check
