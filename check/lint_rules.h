// What the lint walker's rule files share: the walk's ancestor stack and the
// per-node steps, one function per rule. Only the walker and its rule files
// include this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "check/lint_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

// The ancestors of the node the walk stands on, outermost first: the parent
// is the last entry.
struct Ancestors {
  const TSNode* path = nullptr;
  uint64_t count = 0;

  // The i-th ancestor counting from the parent (0); the null node past the
  // root.
  TSNode at(uint64_t i) const { return i < count ? path[count - 1 - i] : TSNode{}; }
  TSNode parent() const { return at(0); }
};

// The helpers of lint_walker.h on the walk's stack.
bool is_inside_kind_at(const Ancestors& up, NodeKind kind);
bool inside_loop_at(const Ancestors& up);

// Control-flow rules.
Err last_error_read(LintContext& context, const SourceNode& identifier, const Ancestors& up);
Err exit_rules(LintContext& context, const SourceNode& statement, bool is_exit, const Ancestors& up);
Err empty_catch(LintContext& context, const SourceNode& try_statement);

// Rules about Ziri's run-time behaviour.
Err unparsed(LintContext& context, const SourceNode& node);
Err string_escape_identifier(LintContext& context, const SourceNode& identifier);
Err string_escape_pair(LintContext& context, const SourceNode& binary);
Err keyed_read_inserts(LintContext& context, const SourceNode& subscript, const Ancestors& up);
Err varptr_unknown_name(LintContext& context, const SourceNode& call);
Err char_truncates(LintContext& context, const SourceNode& call);
Err memcpy_nul_source(LintContext& context, const SourceNode& call);
// The first argument of a memcpy call when memcpy-string-dest applies to
// it: an identifier with a non-empty text that the file gives text and never
// a pointer or handle; the null node otherwise.
SourceNode memcpy_string_dest_target(const LintContext& context, const SourceNode& call);
Err listener_binds_all(LintContext& context, const SourceNode& call);

// Performance and advice rules.
Err call_in_loop(LintContext& context, const SourceNode& call, const Ancestors& up, Explanation explanation,
                 std::string_view message);
Err len_in_loop_header(LintContext& context, const SourceNode& call, const Ancestors& up);
Err advise_forin(LintContext& context, const SourceNode& for_statement);
Err advise_patch_rebuild(LintContext& context, const SourceNode& binary, const Ancestors& up);

// Whether a binary expression whose parent is `parent` rebuilds a string
// with left and substr.
bool rebuilds_below(const SourceNode& binary, TSNode parent);

}  // namespace vesk::check
