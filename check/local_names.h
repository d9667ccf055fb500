// The local-kind pre-pass: which names a file ever assigns, and which of
// them were given text or a pointer or handle.
//
// Some lint rules need to know this without following the program's data
// flow. Before the lint walk over a file, `classify_locals` fills three
// file-wide sets in one pass over the whole tree: a name assigned anywhere in
// the file, in any function or class, counts for the whole file (and for no
// other file). The names live in the checker's namespace, apart from the
// compiler's own local-kind analysis of the same name.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/name_set.h"
#include "compiler/status.h"
#include "front/source_node.h"

namespace vesk::check {

struct ClosedIndex;

// The three sets of one file, lowered names (A-Z only) held in copies the
// sets own.
struct LocalNameSets {
  NameSet assigned_names;  // assigned or declared anywhere in the file
  NameSet text_names;      // targets given a string, a binary expression or a text builtin's result
  NameSet handle_names;    // targets given a handle builtin's result
};

// Empties the sets and seeds `assigned_names` with "self", "this", "true",
// "false", "null" and "nl". Fails only with `OutOfMemory`.
Err init_local_name_sets(AllocatorRef a, LocalNameSets& sets);
// Frees what the sets hold.
void release_local_name_sets(AllocatorRef a, LocalNameSets& sets);

// Fills the sets from `node` (the file's root) and everything below it.
// Fails only with `OutOfMemory`, which ends the pass at once.
Err classify_locals(AllocatorRef a, const SourceNode& node, LocalNameSets& sets);

// Adds `text` with A-Z lowered to `set`. Fails only with `OutOfMemory`.
Err add_lowercased_name(AllocatorRef a, NameSet& set, std::string_view text);

// The text of a call's first child when it is an identifier (the name of
// the function a plain call calls); the empty text otherwise, as for a
// method call through a member expression.
std::string_view callee_name(const SourceNode& call);

// The builtins whose result is text, in table order.
extern const std::string_view TEXT_BUILTINS[14];
// The builtins whose result is a pointer or a handle, in test order.
extern const std::string_view HANDLE_BUILTINS[7];

// Whether `name` is one of the table's names (same length, A-Z folded). The
// empty name is in neither.
bool is_text_builtin(std::string_view name);
bool is_handle_builtin(std::string_view name);

// Adds names that the unit gets from elsewhere (a kept library, the
// --natives= file), lowered, to the index's defined functions while
// `names_closed` and to its assigned globals while `variables_closed`, so
// that no closed-world rule reports them. Fails only with `OutOfMemory`.
Err lowercase_name_set(ClosedIndex& index, AllocatorRef a, const std::string_view* names, uint64_t count);

}  // namespace vesk::check
