// The anchor rules.
#include "check/anchor_rules.h"

namespace vesk::check {

Err check_anchor(TypeWalkContext& context, const SourceNode& function) {
  (void)context;
  (void)function;
  return Err::Ok;
}

}  // namespace vesk::check
