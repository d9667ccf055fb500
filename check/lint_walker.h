// The lint walker: the checker's main pass over one file's tree.
//
// `lint_walker` visits every node once, in pre-order (a node before its
// children, children in order, anonymous tokens included), and at each node
// applies the rules keyed to its kind, or to the callee of a call, in one
// fixed order; the findings of a file therefore come out in walk order. The
// walk keeps its place with a tree cursor and the node's ancestors on a heap
// stack, so a tree of any depth is walked in constant C stack, and a rule
// that asks about a node's ancestors reads them from that stack instead of
// climbing the tree from its root.
//
// The node helpers below are shared with the rule functions that the walker
// calls at their trigger nodes.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "check/name_set.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/node_kinds.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// Where a file defines functions and makes calls named like one of the
// builtins a method may shadow, in pre-order (so by start byte). A class
// finds its own among them by byte range: the grammar nests each later class
// inside the one before, and a search of every class's subtree would cost
// the square of the classes.
struct ShadowIndex {
  struct Definition {
    uint32_t start = 0;       // the definition's start byte
    uint32_t parameters = 0;  // its parameter count
    uint8_t builtin = 0;      // which builtin it is named like
  };
  struct Call {
    TSNode node{};
    std::string_view callee;  // as written
    uint32_t arguments = 0;   // named children of its first argument list
    uint8_t builtin = 0;
  };
  List<Definition> definitions;
  List<Call> calls;
};

// What one file's walk reads and where its findings go; the per-file driver
// makes it just before the walk and drops it after.
struct LintContext {
  AllocatorRef allocator;          // grows the walk's stack and the rules' own lists and maps
  FindingsList* findings;          // the run's list; messages live in its arena
  std::string_view file;           // the file's path as the driver names it, stored in each finding
  const NameSet* assigned_names;   // names assigned or declared anywhere in the file (classify_locals)
  const NameSet* text_names;       // names given text
  const NameSet* handle_names;     // names given a pointer or handle
  const std::string_view* listeners = nullptr;  // the --listeners= names as written
  uint64_t listener_count = 0;
  const std::string_view* validators = nullptr;  // the --validators= names as written
  uint64_t validator_count = 0;
  bool unparsed_reported = false;  // set by the first error or missing node of the file
  // The file's functions and calls named like a builtin, gathered when the
  // first class asks (method-shadows-builtin); the walker releases them.
  ShadowIndex shadow_index = {};
  bool shadow_index_made = false;
};

// Applies the walker's rules at `node` and at every node below it. The only
// error is `OutOfMemory` (also from a rule function), which stops the walk at
// once; findings already appended stay.
Err lint_walker(LintContext& context, const SourceNode& node);

// Whether an ancestor of kind `kind` encloses the node within its function:
// the climb stops (false) at a "function_definition" that is not the kind
// asked for, or at the root. No bound on the climb.
bool is_inside_kind(const SourceNode& node, NodeKind kind);

// A growable list of nodes whose storage comes from an allocator.
struct SourceNodeList {
  SourceNode* items = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
};
// Appends `node`; `OutOfMemory` leaves the list as it was.
Err append_source_node(AllocatorRef a, SourceNodeList& list, const SourceNode& node);
// Frees the list's storage and empties it.
void release_source_node_list(AllocatorRef a, SourceNodeList& list);

// Appends `node` and the named siblings that follow it, stopping before the
// first class or function definition: for a function definition, the
// function and the statements that stand after it before the next
// definition. `OutOfMemory` when the list cannot grow; what was appended
// stays.
Err function_body_nodes(AllocatorRef a, const SourceNode& node, SourceNodeList& list);

// The named child at `index` of the call's first "arguments" child (comments
// count); the null node when there is none.
SourceNode call_argument(const SourceNode& call, uint32_t index);

// The name a `:name` symbol or a string literal spells (a string without its
// two quotes, possibly empty); `*found` is false for any other node.
std::string_view literal_key_name(const SourceNode& node, bool* found);

// Whether a "for_statement", "while_statement" or "do_again_statement" is
// among the node's first 64 ancestors below the "source_file". Definitions
// do not stop the climb.
bool inside_loop(const SourceNode& node);

// Whether the node is the outermost binary expression of a chain that calls
// both left and substr (a string rebuilt to patch it); the subtree is
// searched with a stack of 64 entries, and what does not fit is not seen.
bool rebuilds_with_left_and_substr(const SourceNode& node);

}  // namespace vesk::check
