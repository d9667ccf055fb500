// The type walker: the checker's second pass over one file's tree.
//
// `check_unit` runs it last, once per file, from the root with the method
// flag clear. At each node the walker runs a fixed sequence of rule steps and
// then goes into the node's children: the uninitialized-variable passes (of a
// plain function, and of a class's methods), the anchor of a function, the
// class the walk is in, the unknown class of a `new` and of a parent, the
// unknown package of an import, the number rules of a ".vesk" file, the type
// hints of a function and the checks of a call. Of all these rules it raises
// only "vesk/type-hints-missing" itself; the others live in the files named
// in the headers below.
//
// The method flag says whether a call is a method call as far as the call
// checks can tell: it is set inside a class definition, inside the braces of
// a brace expression after its target, and in the parts of a `new`
// expression other than its class name and arguments.
//
// The walk keeps its place with one tree cursor and one heap frame per
// level, so a tree of any depth is walked in constant C stack.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/check_unit.h"
#include "check/class_signatures.h"
#include "check/findings.h"
#include "check/name_set.h"
#include "check/signatures.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// One file's walk: what `check_unit` gathered, and the few things the walk
// changes as it goes (the current class and the method-pass flag, each put
// back before the walk leaves the node that changed it).
struct TypeWalkContext {
  AllocatorRef allocator;  // grows the findings list
  AllocatorRef arena;      // lowered copies, name sets, parameter lists
  FindingsList* findings = nullptr;
  std::string_view path;   // the file as the check command names it
  uint64_t text_length = 0;
  const List<SignatureRecord>* signatures = nullptr;  // the file's plain functions
  const NameSet* signature_map = nullptr;  // lowered name -> index into `signatures`, the first of a name
  const List<ClassSignature>* classes = nullptr;
  const NameSet* class_table = nullptr;    // lowered name -> index into `classes`, the first of a name
  const ClassSignature* current_class = nullptr;  // the class whose definition encloses the walk; none: nullptr
  const AnchorMap* anchors = nullptr;
  CheckerContext checker;
  uint32_t first_class_row = 0xFFFFFFFF;  // the file's first class's start row; none: all bits set
  bool in_method_pass = false;            // while the methods of a class are checked for uninitialized reads
  // Where the node being entered stands, set by the walker before its steps
  // so that the call checks need not climb the tree (each step up from a
  // node is a walk down from the root): its parent (null at the root), the
  // parent's previous sibling with anonymous tokens counted (null for none),
  // and `brace_expression_depth` of the node.
  TSNode parent{};
  TSNode parent_previous{};
  uint32_t brace_depth = 0;
  bool file_mentions_typehints = false;   // the file's text holds "typehints"
};

// The context of one file's walk from what `check_unit` gathered.
TypeWalkContext make_type_walk_context(const FilePasses& file);

// Walks `node` and everything below it. Fails only with `OutOfMemory`, from
// a step or a rule; the walk stops there, the current class is put back, and
// findings already appended stay.
Err type_walker(TypeWalkContext& context, const SourceNode& node, bool method_context);

// The file's first plain function of a lowered name; nullptr when it has
// none.
const SignatureRecord* find_file_signature(const TypeWalkContext& context, std::string_view lowered);
// The file's first class of a name (A-Z folded); nullptr when it has none.
const ClassSignature* find_file_class(const TypeWalkContext& context, std::string_view name);

// "vesk/type-hints-missing" for a return hint `text` (as written) at `hint`.
Err check_type_hints_missing(TypeWalkContext& context, const SourceNode& hint, std::string_view text);

}  // namespace vesk::check
