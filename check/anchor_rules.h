// The anchor rules: the default, named and cache anchors written on a
// function's line, checked against the function they stand on.
//
// An anchor is a "#vesk:" comment on a function's first line or on the line
// directly above it; `collect_anchors` has gathered them by line. Three
// verbs are known: "default" names default values for trailing parameters,
// "named" is accepted as it is, and "cache" promises that the function's
// answer depends on its arguments alone. Any other text is reported. A
// function gets at most one finding from its anchor.
//
// The cache verb tells a method's reads of its object by spelling alone: a
// self node, an "@" name, or any identifier named like one of the
// attributes declared at the top of the method's class.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/effects.h"
#include "check/findings.h"
#include "check/name_set.h"
#include "check/type_walker.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// At every "function_definition": judges the anchor of its line (or of the
// line above), if any, and raises at most one finding. OutOfMemory when a
// message cannot be built or a finding added; memory that runs out while
// the default items or the parameters are gathered ends the check quietly.
Err check_anchor(TypeWalkContext& context, const SourceNode& function);

// One entry of a "default" anchor, as written (views into the anchor's
// text): the value is empty when the entry has no "=" or nothing after it.
struct DefaultItem {
  std::string_view name;
  std::string_view value;
};

// Splits the words after "default" into items at the commas that stand
// outside quotes, parentheses and brackets; empty items are skipped. The
// list grows through `a`; OutOfMemory leaves the items stored so far.
Err parse_default_items(AllocatorRef a, std::string_view text, List<DefaultItem>& out);

// The findings of three of the six rules, at `function`'s start, with the
// name or text as the anchor or the function writes it.
Err raise_default_missing_value(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                                const SourceNode& function, std::string_view name);
Err raise_default_not_trailing(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                               const SourceNode& function, std::string_view name);
Err raise_cache_reads_object(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                             const SourceNode& function, std::string_view read);

// Adds to `set` the names assigned or named by the expression statements
// that come before the class's first method or nested class, lowered and
// without a leading "@" (an "@" alone stays). Copies come from `arena` and
// belong to the caller (see `release_class_attribute_names`); a copy that
// cannot be made skips its name, a set that cannot grow ends the
// collection.
void collect_class_attribute_names(AllocatorRef arena, const SourceNode& klass, NameSet& set);
// Gives back the names and the slots of a set that
// `collect_class_attribute_names` filled, and empties it.
void release_class_attribute_names(AllocatorRef arena, NameSet& set);

// Lowers `*end` to the start byte of the first function or class definition
// below `node` that starts after `start` (strictly between the two).
void function_extent_end(const SourceNode& node, uint64_t start, uint64_t* end);

// The first read of the object, in pre-order, within the subtrees below
// `node` (itself included) that start in [low, high), in `*read`; false
// when there is none. A subtree that starts in the range is searched whole.
bool find_object_read_in_range(const SourceNode& node, uint64_t low, uint64_t high, const NameSet& attributes,
                               std::string_view* read);

// The first node of `node`'s subtree, in pre-order, that reads the object,
// with the text to report in `*read`: "This" for a self node that is no
// member's object, "This.<attribute>" for one whose member is read (in a
// call of a method the self node does not count), an "@" name, or an
// identifier named like an attribute, as written. False when there is none.
// Nothing is allocated: the set compares with case folded.
bool find_this_attribute_read(const SourceNode& node, const NameSet& attributes, std::string_view* read);

// The first node of `node`'s subtree, in pre-order, with an effect
// (`find_impurity`); `found` is false when there is none. The text of a
// moving call is made in `arena` and belongs to the caller; when it cannot
// be made the effect is "calls something whose value moves on its own".
Effect first_effect_in(AllocatorRef arena, const SourceNode& node);

}  // namespace vesk::check
