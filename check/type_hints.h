// The type-hint rules: a hint word that is no hint, a literal returned
// against the function's return hint, and a hinted parameter given a value
// of another kind.
#pragma once

#include <string_view>

#include "check/signatures.h"
#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// "vesk/type-not-a-hint" for one word, placed at `node`.
Err check_type_hint_word(TypeWalkContext& context, const SourceNode& node, std::string_view word);

// "vesk/type-return-mismatch" over `function`'s subtree (the walker passes
// the function definition as both `node` and `function`).
Err check_return_literals(TypeWalkContext& context, const SourceNode& node, const SourceNode& function,
                          std::string_view hint);

// "vesk/type-declared-conflict" over `function`'s subtree for one hinted
// parameter.
Err check_parameter_reassignments(TypeWalkContext& context, const SourceNode& node, const SourceNode& function,
                                  const TypedParam& parameter);

// The classes of hint words (A-Z folded).
bool is_numeric_hint(std::string_view word);
bool is_string_hint(std::string_view word);
bool is_container_hint(std::string_view word);

}  // namespace vesk::check
