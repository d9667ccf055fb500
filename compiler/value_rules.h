// Questions about values that several compilers of the strict dialect ask:
// whether a call's value comes from Ziri code (a number for a truth value),
// the one spelling of a builtin, whether a read value must be copied, and
// the kind of a literal given to a lettered name.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Whether the node (parentheses looked through) is a call whose value comes
// from Ziri code: a method call on another object, a program function
// defined in a Ziri file, or a name that is no builtin.
bool is_zuze_valued_call(ProgramBuilder& b, const SourceNode& node);

// In a strict file, `truth` r, r, 4 after a Ziri-valued call's value was
// compiled into r: its 1 or 0 becomes a boolean.
Err emit_zuze_truth(ProgramBuilder& b, const SourceNode& node, uint8_t reg);

// Whether the call's callee is a bare name of one of the predicate builtins
// (isstring, isempty, fexists, haskey ...; case ignored) that names no
// program function. In a strict file its 1 or 0 is a boolean.
bool is_predicate_builtin_call(ProgramBuilder& b, const SourceNode& call);

// The canonical spelling of a builtin's lower-case name; the empty text when
// the name has none.
Text canonical_builtin_spelling(Text lower_name);

// The spelling rule of a call by name in a strict file: the name the call
// resolves with (a canonical spelling without underscores leads to its
// underscored name, "TUIInit" to "tui_init"); a name not written in its
// canonical spelling notes "a built-in is spelled `<canonical>`; written".
Text builtin_matching_name(ProgramBuilder& b, Text written);

// Whether a value read from a variable, member or element must be copied:
// its static kind is neither a number nor a text.
bool read_needs_copy(const ProgramBuilder& b, const SourceNode& node);

// The kind of a literal as the letter rules read it: '0' (null, or an empty
// text), 'b', 'i', 'd', 'f', 't', 'v' (a list), 'o' (a new object), or 0
// when the node is no literal.
uint8_t literal_kind(const SourceNode& node);

// The cause of a literal standing as a condition in a strict file ("a
// condition takes a boolean -- this literal is an integer; written" and
// the like for a decimal, a float, a text and a vector); the empty text when
// the node is no such literal.
Text condition_literal_cause(const SourceNode& node);

// The mark that turns the value of the call starting at `position` into a
// boolean (a Ziri call's 1 or 0 given to a b-lettered name).
void set_zuze_call_mark(ProgramBuilder& b, const SourceNode& value);
void clear_zuze_call_mark(ProgramBuilder& b);
// Whether the mark names the call `n` (the mark is then cleared).
bool take_zuze_call_mark(ProgramBuilder& b, const SourceNode& n);

}  // namespace vesk
