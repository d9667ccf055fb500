// The number rules of ".vesk" files: no-coercion, number-mix,
// decimal-inexact, index-not-integer and type-letter, each at the node kinds
// it is keyed to.
//
// A rule speaks only when both sides of the expression show their type in
// the source: a literal, the type letter a name begins with, or a call that
// answers one type. Type letters are one byte each: i integer, d decimal,
// f float, t text, n a number of any kind (names only); 0 when unknown.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/node_kinds.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// The rules at one node of a ".vesk" file; `kind` is the node's kind.
Err check_number_rules(TypeWalkContext& context, const SourceNode& node, NodeKind kind);

// The type letter an operand shows: 'i', 'd', 'f', 't' or 'n', or 0 when it
// shows none. Parentheses around a single expression are looked through.
uint8_t operand_type_letter(const SourceNode& node);

// Appends "vesk/type-letter" at `quotient` for the i-lettered `name` (as
// written) that is given it.
Err write_type_letter_finding(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                              const SourceNode& quotient, std::string_view name);

}  // namespace vesk::check
