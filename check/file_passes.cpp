// The two walks of `check_unit`, each behind one function.
//
// Neither walk is part of the checker yet: until one is, its function runs
// nothing and `check_unit` goes on with its next step. Wiring a walk in is
// the one line of its function's body.
#include "check/check_unit.h"

namespace vesk::check {

Err run_lint_pass(const SourceNode& root, const FilePasses& file) {
  (void)root;
  (void)file;
  // The lint walk goes here.
  return Err::Ok;
}

Err run_type_pass(const SourceNode& root, const FilePasses& file) {
  (void)root;
  (void)file;
  // The type walk goes here.
  return Err::Ok;
}

}  // namespace vesk::check
