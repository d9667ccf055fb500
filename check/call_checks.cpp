// The call checks.
#include "check/call_checks.h"

namespace vesk::check {

Err check_call(TypeWalkContext& context, const SourceNode& call, bool method_context) {
  (void)context;
  (void)call;
  (void)method_context;
  return Err::Ok;
}

}  // namespace vesk::check
