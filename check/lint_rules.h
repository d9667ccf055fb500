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

// Rules about what a body holds on to or hands over.

// The builtins a class method of the same name takes the place of inside
// its class.
extern const std::string_view SHADOWABLE_BUILTINS[24];
// The first letters of the engine functions that hand out handles.
extern const std::string_view ENGINE_HANDLE_PREFIX;

// text-run-as-code at a call: eval of text that is not a literal, unless a
// validator is called somewhere in the same body.
Err check_text_run_as_code(LintContext& context, const SourceNode& call, const Ancestors& up);
// Whether the node is a string literal, or literals (and comments) joined
// by "+" alone.
bool is_literal_text(const SourceNode& node);
// Whether the node or anything below it calls one of the names.
bool contains_validator_call(const SourceNode& node, const std::string_view* names, uint64_t count);

// The plain "=" assignments to a bare identifier at and below `node`, in
// pre-order: those of an identifier to `copies`, those of a call's result
// to `call_results`. `OutOfMemory` when a list cannot grow.
Err collect_plain_assignments(AllocatorRef a, const SourceNode& node, SourceNodeList& copies,
                              SourceNodeList& call_results);
// What the two rules at a function definition read of its body, gathered
// once: the body's nodes (function_body_nodes) and, in pre-order, its plain
// assignments of an identifier (`copies`) and of a call's result.
struct BodyAssignments {
  SourceNodeList body;
  SourceNodeList copies;
  SourceNodeList call_results;

  void release(AllocatorRef a);
};
Err collect_body_assignments(AllocatorRef a, const SourceNode& function, BodyAssignments& out);
// global-restored-by-hand at a function definition: `x = $g` and later
// `$g = x` with no write-back in a finally.
Err check_global_restored_by_hand(LintContext& context, const BodyAssignments& found);
// handle-held-across-raise at a function definition: a local given an engine
// handle that no finally releases and the function does not return.
Err check_handle_held_across_raise(LintContext& context, const SourceNode& function, const BodyAssignments& found);
// Whether a return of the bare name stands at or below the node.
bool returns_name(const SourceNode& node, std::string_view name);
// Whether a call in a finally at or below the node releases the name.
bool released_in_finally(const SourceNode& node, std::string_view name);
// Whether the node is the statement `name = ...` (any assignment operator).
bool is_assignment_statement_to(const SourceNode& node, std::string_view name);

// memcpy-string-dest at the destination of a memcpy call.
Err raise_memcpy_string_dest(FindingsList& findings, AllocatorRef a, std::string_view file,
                             const SourceNode& destination, std::string_view text);
// method-shadows-builtin. The index of the file that holds `node` (every
// function and unqualified call named like a builtin), made once per file.
Err make_shadow_index(LintContext& context, const SourceNode& node, ShadowIndex& index);
void release_shadow_index(AllocatorRef a, ShadowIndex& index);
// The methods of a class: for each builtin name, the parameter count of the
// first function of that name inside the class, if any.
struct ShadowingMethods {
  uint32_t parameters[24] = {};
  bool defined[24] = {};
  bool any = false;
};
void collect_shadowing_methods(const ShadowIndex& index, const SourceNode& klass, ShadowingMethods& methods);
// The calls inside the class of those names whose argument count differs.
Err check_shadowed_builtin_calls(LintContext& context, const SourceNode& klass, const ShadowingMethods& methods);

}  // namespace vesk::check
