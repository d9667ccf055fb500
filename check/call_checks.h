// The call checks: the callee of a call resolved among the current class's
// methods and its parents', or among the file's and the unit's functions;
// then the argument count, hinted arguments, a hinted parameter given
// another function's result of a conflicting hint, and a function that
// nothing defines.
#pragma once

#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// At every "call_expression"; `method_context` as the walker has it.
Err check_call(TypeWalkContext& context, const SourceNode& call, bool method_context);

}  // namespace vesk::check
