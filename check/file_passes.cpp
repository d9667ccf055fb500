// The two walks of `check_unit`, each behind one function.
#include "check/check_unit.h"
#include "check/lint_walker.h"
#include "check/type_walker.h"

namespace vesk::check {

Err run_lint_pass(const SourceNode& root, const FilePasses& file) {
  // The command's allocator: the findings list grows through it, and the
  // list outlives the file's scratch arena.
  LintContext context{file.allocator,
                      file.findings,
                      file.path,
                      &file.sets->assigned_names,
                      &file.sets->text_names,
                      &file.sets->handle_names,
                      file.names->listeners,
                      file.names->listener_count,
                      file.names->validators,
                      file.names->validator_count};
  return lint_walker(context, root);
}

Err run_type_pass(const SourceNode& root, const FilePasses& file) {
  TypeWalkContext context = make_type_walk_context(file);
  return type_walker(context, root, false);
}

}  // namespace vesk::check
