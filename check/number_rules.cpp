// The number rules of ".vesk" files.
#include "check/number_rules.h"

namespace vesk::check {

Err check_number_rules(TypeWalkContext& context, const SourceNode& node, NodeKind kind) {
  (void)context;
  (void)node;
  (void)kind;
  return Err::Ok;
}

}  // namespace vesk::check
