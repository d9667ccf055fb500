// The rules of the strict dialect (Vantra, ".vesk" files) that the compiler
// applies while it compiles, and the small tests they rest on.
//
// A broken rule never fails the compile: it notes a cause (every cause ends
// in "; written" and is shown with the offending text), the statement that
// holds it is refused, and the rest of the program compiles. Only the first
// cause of a statement counts.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "front/parse_source.h"
#include "front/vantra/vantra.h"

namespace vesk {

// --- Small tests -----------------------------------------------------------

// Whether the strict rules apply to the node: its file (the re-read
// context's file while a re-read piece is compiled) is named "*.vesk";
// eval text and text of no unit file follow the main file's dialect.
bool is_strict_file_node(const ProgramBuilder& b, const SourceNode& node);
// The same for a source text.
bool is_strict_text(const ProgramBuilder& b, Text source);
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

// --- Type letters of names -------------------------------------------------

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

// --- Rules on statements ---------------------------------------------------

// Turns the pending cause into the refusal of the statement being compiled.
void record_refusal(ProgramBuilder& b, Text cause);
// Notes a cause (and its offending text) unless one is pending.
void note_cause(ProgramBuilder& b, Text cause, Text written);
// The surface rules of one statement's subtree.
void check_surface_spelling(ProgramBuilder& b, const SourceNode& node);
// A name written with other bytes than its declaration.
void check_one_spelling_per_name(ProgramBuilder& b, Text written, Text declared, Text declaring_source,
                                 int32_t declaring_file = -1);
// The same for a match whose declared spelling stands in a file's text
// (globals, classes, attributes).
void check_spelling_of_match(ProgramBuilder& b, Text written, Text declared);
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
// --- What the dialect's rewriter recorded about a strict file --------------

// Whether `E else D` stands here (the dialect's rewriter writes it as `or`).
bool is_rewritten_else(const ProgramBuilder& b, const SourceNode& node);
// Whether the node starts on a row that declares a maybe.
bool on_maybe_row(const ProgramBuilder& b, const SourceNode& node);
// Whether the class definition was written as a `record`.
bool is_record_header(const ProgramBuilder& b, const SourceNode& node);
// Whether the list literal was written as a map.
bool is_map_literal_position(const ProgramBuilder& b, const SourceNode& node);
// Tells where the eval text being compiled stands: the text compiled, the
// text the lifts inserted into it, and the row of the eval text's first line.
void set_eval_text_layout(Text text, const PositionEntry* positions, uint64_t count, uint32_t first_row);
// Notes the layout refusal the rewriter recorded for the strict file of this
// root, unless one is pending already.
void note_file_refusal(ProgramBuilder& b, const SourceNode& root);

// --- Function heads and checked statements ---------------------------------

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

}  // namespace vesk
