// The statement and expression compiler: one statement or expression of a
// syntax tree into instructions. Every form it has no compiler for is
// refused (the statement compiles to a stop), never compiled approximately.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Compiles one statement of any body. Unsupported when it was refused.
Err compile_statement(ProgramBuilder& b, const SourceNode& statement);
// Compiles the statements of a nested block; a refusal inside refuses the
// enclosing body statement.
Err compile_block(ProgramBuilder& b, const SourceNode* statements, uint64_t count);
// Compiles the named children of `parent` from `from` on as a block.
Err compile_block_children(ProgramBuilder& b, const SourceNode& parent, uint32_t from);
// An assignment statement: the strict rules on the name assigned around
// the assignment itself (compile_plain_assignment).
Err compile_assignment_statement(ProgramBuilder& b, const SourceNode& assignment);
Err compile_plain_assignment(ProgramBuilder& b, const SourceNode& assignment);
// Whether a stored value must be copied so that two holders do not share a
// list or object: not when its kind says it is a number or a text.
bool value_needs_copy(const ProgramBuilder& b, const SourceNode& value);
// ref(x) and reference(x) hand out a shared reference, unless the program
// defines its own function of that name: what they give is stored uncopied.
bool is_shared_reference_call(const ProgramBuilder& b, const SourceNode& value);
// `name++` or `name--` on a plain name: a global, a local or an attribute of
// the object. With `value_reg` the new value is also left there (the
// increment used as a value); without, a global goes through a temporary.
Err compile_name_increment(ProgramBuilder& b, const SourceNode& operand, int32_t step,
                           uint8_t* value_reg = nullptr);
// Compiles an expression into register `target`.
Err compile_expression(ProgramBuilder& b, const SourceNode& expression, uint8_t target);
// Compiles a condition: the code falls through when it holds and every path
// where it does not ends in a jump listed in `false_jumps` (d left 0).
Err compile_condition(ProgramBuilder& b, const SourceNode& condition, List<uint32_t>& false_jumps);
// Which operand of a "=" or "!=" comparison with two operands in a strict
// file is a symbol (the right one looked at first); such a comparison is a
// test of texts with letter case ignored.
struct SymbolOperand {
  uint32_t index = 0;
  bool found = false;
};
SymbolOperand symbol_comparison_operand(const ProgramBuilder& b, const SourceNode& comparison);
// Sets operand d of every listed jump to `target`.
void patch_jumps(ProgramBuilder& b, const List<uint32_t>& jumps, uint32_t target);
// Whether the current function is top-level code.
bool in_top_level(const ProgramBuilder& b);
// Whether a bare name stands for a global here (top-level code, not a local).
bool is_top_level_free_name(ProgramBuilder& b, Text name);

// Whether the name is the variable of a loop that has ended in this function.
bool is_ended_loop_variable(const ProgramBuilder& b, Text name);
// Forgets that the name was a loop variable (it is assigned again).
void forget_ended_loop_variable(ProgramBuilder& b, Text name);
// Compiles an operand into its own local register or a fresh temporary.
Err compile_operand(ProgramBuilder& b, const SourceNode& n, uint8_t* reg);
// The static kind of an expression as far as the compiler knows it.
uint8_t expression_kind(const ProgramBuilder& b, const SourceNode& n);

// The file index of the node's source (0 when it is no unit file).
uint16_t file_index_of(const ProgramBuilder& b, Text source);
// Sets the line and file of the instructions that follow to the node's.
void set_statement_position(ProgramBuilder& b, const SourceNode& node);

// --- Statements the grammar glued or misread --------------------------------
//
// Compiled from the pieces that re-reading their text finds (reread.h).

// Compiles statement `index` of a block as the pieces it splits into, when
// it is glued (`*consumed`: the statements of the list the pieces stood
// for); `*consumed` is 0 when the statement is to be compiled as the
// grammar read it. `share_record` is the block's register-sharing record.
Err compile_glued_statement(ProgramBuilder& b, const SourceNode* statements, uint64_t count, uint64_t index,
                            uint64_t* consumed, Optional<uint64_t> share_record);

// Compiles a statement that the grammar read as a comparison whose left
// side the language assigns (x = 1 as a statement) as the assignment.
Err compile_comparison_as_assignment(ProgramBuilder& b, const SourceNode& statement);
// The statement read again as an assignment, or the null node.
SourceNode reread_comparison_as_assignment(ProgramBuilder& b, const SourceNode& statement);

// --- Switch, list append and list-item increments ---------------------------
//
// Statements compiled outside the main dispatch: switch, the list-append
// statement and increments of list items.

// switch subject / case values / other: a chain of jeq/jne tests; opens no
// loop, so exit and loop inside act on the loops around it.
Err compile_switch(ProgramBuilder& b, const SourceNode& n);

// `L + v1 + v2 ...` as a statement: appends each value to the list that L
// names (a local, a global, an attribute or a list item).
Err compile_list_append(ProgramBuilder& b, const SourceNode& plus);

// `a[i]...[j]++` / `--`: the item is read, stepped and stored in place.
Err compile_item_increment(ProgramBuilder& b, const SourceNode& operand, int32_t step);

// A bare name in a class body declares an attribute: its slot in the new
// object gets the text "NULL". `*declared` is false when the class has no
// attribute of that name (the name is then read as a value).
Err compile_attribute_declaration(ProgramBuilder& b, const SourceNode& name, bool* declared);

// `name++` / `name--` on an attribute of the method's object (the value is
// left in `*value_reg` when given); a name that is nothing of the kind is
// refused.
Err compile_attribute_increment(ProgramBuilder& b, const SourceNode& name, int32_t step, uint8_t* value_reg = nullptr);

// copyv of a stored value unless its kind is number or text.
Err emit_copy_on_assign(ProgramBuilder& b, const SourceNode& value, uint8_t reg);

// --- Pairs and increments used as values ------------------------------------
//
// Expression forms compiled outside the main dispatch: Ziri pairs written
// with a symbol, pairs inside list literals and increments used as values.

// Whether `n` is the pair `:key = value` (an "=" whose left side is a symbol).
bool is_symbol_pair(const SourceNode& n);
// `:key = value` into `target`: a two-item list; refused in a strict file.
Err compile_symbol_pair(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// One `hash_pair` item of a list literal into `target`: with a symbol key a
// two-item list, with any other key the comparison key = value.
Err compile_hash_pair_item(ProgramBuilder& b, const SourceNode& pair, uint8_t target);
// `x++` / `x--` inside an expression: the variable's new value.
Err compile_increment_value(ProgramBuilder& b, const SourceNode& n, uint8_t target);

}  // namespace vesk
