// The uninitialized-variable rule.
#include "check/uninitialized.h"

namespace vesk::check {

Err collect_assigned_locals(TypeWalkContext& context, const SourceNode& node, NameSet& known) {
  (void)context;
  (void)node;
  (void)known;
  return Err::Ok;
}

Err check_reads_in_children(TypeWalkContext& context, const SourceNode& node, const NameSet& known,
                            const NameSet* main_scope, NameSet& reported) {
  (void)context;
  (void)node;
  (void)known;
  (void)main_scope;
  (void)reported;
  return Err::Ok;
}

}  // namespace vesk::check
