// The strict dialect (Vantra, ".vesk" files): the rules the compiler
// applies while it compiles a strict file, and the checked compile of its
// statements.
//
// A broken rule never fails the compile: it notes a cause (every cause ends
// in "; written" and is shown with the offending text), the statement that
// holds it is refused, and the rest of the program compiles. Only the first
// cause of a statement counts. The body compile calls in at each function's
// head (`check_function_head`) and at each statement
// (`compile_statement_checked`); the rules in turn compile the statements
// they check, so this folder and body/ stand side by side.
//
// Hands back to the body compile: each statement compiled, or refused with
// its cause.
#pragma once

#include <cstdint>

#include "compiler/core.h"
#include "compiler/front/dialect_records.h"
#include "compiler/program_records.h"
#include "compiler/strict/literal_kinds.h"
#include "compiler/unit_files.h"
#include "front/parse_source.h"
#include "front/vantra/vantra.h"

namespace vesk {

// --- Small tests ------------------------------------------------------------

// A for statement with an `in` token among its children.
bool is_for_in_form(const SourceNode& node);
// The one-spelling cause of a keyword token (its kind) inside a node of
// kind `context`; the empty text when the keyword is the dialect's own.
Text one_spelling_of_keyword(Text token, Text context);
// A comment that begins with "//".
bool is_double_slash_comment(const SourceNode& node);
// Whether one of the slices is "$" followed by `name` (case ignored).
bool find_dollar_name(const Text* slices, uint64_t count, Text name);
// Whether the class or one of its ancestors (64 at most) has the attribute.
bool class_has_attribute(const ProgramBuilder& b, Optional<uint16_t> klass, Text name);
// The identifier of an expression statement that is one bare identifier
// starting on `row`; the null node otherwise.
SourceNode bare_identifier_statement(const SourceNode& node, uint32_t row);

// --- Type letters of names --------------------------------------------------

// The letters a name begins with: parse_name_letters (front/vantra).
// The cause that a declared or assigned name breaks the letter rules, or
// the empty text. `single_letter_allowed`: a loop variable.
Text check_name_letters(ProgramBuilder& b, Text name, bool single_letter_allowed);
// Notes the letter cause of a counted loop's variable.
void check_loop_variable_letters(ProgramBuilder& b, const SourceNode& loop, Text name);
// The letter rules of a for-in loop's variable: the cause, or the check of
// every item (in `reg`) against the variable's letter.
Err check_for_in_item_letters(ProgramBuilder& b, const SourceNode& loop, Text name, uint8_t reg);
// Whether the run time checks values against the letter (b d e f h i m n o
// r s t v).
bool is_checked_letter(uint8_t letter);
// Emits the run-time check of a lettered local (`lchk`).
Err emit_letter_check(ProgramBuilder& b, uint8_t reg, uint8_t letter, Text name);

// --- Rules on statements ----------------------------------------------------

// Turns the pending cause into the refusal of the statement being compiled.
void record_refusal(ProgramBuilder& b, Text cause);
// The surface rules of one statement's subtree.
void check_surface_spelling(ProgramBuilder& b, const SourceNode& node);
// A keyword written in another letter case used as a name.
void check_keyword_case_names(ProgramBuilder& b, const SourceNode& node);
// "a keyword in another case is no name -- `<keyword>` is a keyword; written"
Text format_keyword_case_message(AllocatorRef a, Text keyword);
// The rules on maybe values and `none`.
void check_maybe_rules(ProgramBuilder& b, const SourceNode& node, const SourceNode& parent);
// The text naming the maybe value the node yields; the empty text for none.
Text maybe_value_name(ProgramBuilder& b, const SourceNode& node);
// A read of a map-lettered name by key.
bool is_map_read(const ProgramBuilder& b, const SourceNode& node);
// --- Function heads and checked statements ----------------------------------

// The strict rules of a function's head (parameter letters with their
// run-time checks, the one spelling of definitions, a file's layout refusal
// for the top level); a broken rule becomes the body's pending refusal.
Err check_function_head(ProgramBuilder& b, uint32_t function_index);
// Compiles one statement of a body under the rules of its file; a noted
// cause refuses it (Unsupported). `value`: compile the node as the value
// the function returns.
Err compile_statement_checked(ProgramBuilder& b, const SourceNode& statement, const SourceNode& node, bool value);
// Compiles a node as the value a function returns.
Err compile_value_statement(ProgramBuilder& b, const SourceNode& node);

// --- Running commands -------------------------------------------------------
//
// The rules that strict files put on running commands: a command line given
// to `system` or `systemcmd` is written at the call or is an invocation of a
// declared command, and `systemrun` is asked of an invocation (only the
// judge library calls it by name).

// What a call that runs a command compiles to.
enum class CommandCall : uint8_t {
  Plain,    // the ordinary call
  Guarded,  // the ordinary call, with the run-time check of its argument first
  Done,     // refused with a noted cause; the empty text was loaded instead
};

// How the argument of a command call is written: 0 a text literal, 1 a text
// built at the call, 2 a value not known when compiling.
uint8_t classify_command_argument(const SourceNode& node);

// `system` (the builtin row `builtin_id`) and `systemcmd`/`systemrun` (native
// calls, builtin_id < 0) with matching name `name` in a strict file.
Err check_command_call(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args, uint32_t argc,
                       int32_t builtin_id, uint8_t target, CommandCall* out);

// Emits the run-time check that the command value in `reg` is no text.
Err emit_command_guard(ProgramBuilder& b, uint8_t reg);

// --- Values -----------------------------------------------------------------
//
// Questions about values that several compilers of the strict dialect ask:
// whether a call's value comes from Ziri code (a number for a truth value),
// the one spelling of a builtin, whether a read value must be copied, and
// the kind of a literal given to a lettered name.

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

// The kind of a literal: `literal_kind` (compiler/strict/literal_kinds.h).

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

// --- Number literals --------------------------------------------------------
//
// Number literals of the strict dialect: floats (hexadecimal or with an f
// suffix) and fixed-point decimals, as constants.

// The constant a strict number text stands for, when it is one: a float
// for 0x... and for a text ending in f or F, else a decimal of at most 64
// bits of digits and 18 places. `negate` negates it. `*found` is false when
// the text is no such number (nothing is interned then).
Err number_literal_constant_value(ProgramBuilder& b, Text text, bool negate, uint32_t* index, bool* found);

// A float in decimal notation (optional exponent) or hexadecimal after 0x;
// "_" between digits is dropped. False when the text is not such a float.
bool parse_float_text(Text t, double* out);

// The decimal constant {digits, places}: the first equal one of the pool,
// else a new one.
Err intern_decimal_constant(ProgramBuilder& b, int64_t digits, uint32_t places, uint32_t* index);

}  // namespace vesk
