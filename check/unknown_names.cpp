// The unknown-class and unknown-package rules.
#include "check/unknown_names.h"

namespace vesk::check {

Err check_new_class(TypeWalkContext& context, const SourceNode& node) {
  (void)context;
  (void)node;
  return Err::Ok;
}

Err check_class_parent(TypeWalkContext& context, const SourceNode& node) {
  (void)context;
  (void)node;
  return Err::Ok;
}

Err check_import_package(TypeWalkContext& context, const SourceNode& node) {
  (void)context;
  (void)node;
  return Err::Ok;
}

bool in_brace_expression(const SourceNode& node) {
  (void)node;
  return false;
}

}  // namespace vesk::check
