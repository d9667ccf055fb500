// The unknown-class and unknown-package rules: a class named after `new` or
// after `from` that the unit does not define, and an imported package it
// does not define, each only while the unit's names are closed.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// At a "new_expression": its class.
Err check_new_class(TypeWalkContext& context, const SourceNode& node);
// At a "class_definition": its parent.
Err check_class_parent(TypeWalkContext& context, const SourceNode& node);
// At an "import_statement": its package.
Err check_import_package(TypeWalkContext& context, const SourceNode& node);

// The findings, at the name node, quoting the name as written; the wording
// and the explanation follow --closed.
Err write_unknown_parent_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text);
Err write_unknown_new_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text);
Err write_unknown_package_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text);

// How many ancestors `in_brace_expression` looks at.
inline constexpr uint32_t kBraceAncestorLimit = 128;

// Whether the node lies inside a brace expression: the nearest of its
// ancestors (128 at most) that is a brace expression, a function or class
// definition or the file decides.
bool in_brace_expression(const SourceNode& node);
// The same as a distance: how many levels up that brace expression lies
// (1 for the parent); 0 when it is not found within the limit.
uint32_t brace_expression_depth(const SourceNode& node);

}  // namespace vesk::check
