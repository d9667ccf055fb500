// Services of the compiler core that every part of the compiler uses:
// names, constants, emission, registers and refusals.
#pragma once

#include <cstdint>

#include "compiler/compile_stats.h"
#include "compiler/program_records.h"

namespace vesk {

// --- Names -----------------------------------------------------------------

// The name id of `name`, ASCII case ignored; the names table keeps the first
// spelling. Fails with OutOfMemory, or with Unsupported when names are frozen
// (eval into a running program) and the name is new, or when the program
// already has 65,536 names.
Err intern_name(ProgramBuilder& b, Text name, uint16_t* id);

// A copy of a constant pool in memory from `a`, every text turned into a
// static text that reference counting never frees. Fails with OutOfMemory.
Err copy_konst_table(AllocatorRef a, const Value* pool, uint64_t count, Value** out);

// Whether a name is written as a global ("$" and at least one more byte).
inline bool is_dollar_name(Text name) { return name.size() >= 2 && name[0] == '$'; }
// The global of that name, when the program has one.
bool find_global_name(ProgramBuilder& b, Text name, uint32_t* index);
// The global a write goes to (appended when new).
Err intern_global(ProgramBuilder& b, Text name, uint32_t* index);

// The one spelling of a name in strict files: a name found by a lookup that
// ignores letter case must be written with the bytes of its declaration,
// else the statement gets a cause. `declaring_source` (or `declaring_file`)
// tells where the declaration stands, for the message.
void check_one_spelling_per_name(ProgramBuilder& b, Text written, Text declared, Text declaring_source,
                                 int32_t declaring_file = -1);
// The same for a match whose declared spelling stands in a file's text
// (globals, classes, attributes).
void check_spelling_of_match(ProgramBuilder& b, Text written, Text declared);

// --- Constants -------------------------------------------------------------

// Interns a text constant; one pair of enclosing quotes (", ' or `, judged by
// the first byte) is dropped first. The bytes are not copied.
Err intern_text_constant(ProgramBuilder& b, Text text, uint32_t* index);
// Interns the text lower-cased in ASCII (a copy is made).
Err intern_lowered_text_constant(ProgramBuilder& b, Text text, uint32_t* index);
Err intern_integer_constant(ProgramBuilder& b, int64_t v, uint32_t* index);
Err intern_float_constant(ProgramBuilder& b, double x, uint32_t* index);

// --- Emission --------------------------------------------------------------

// Packs one instruction word: op in bits 0-7, a, b, c in the next three
// bytes, d as a signed 32-bit value in bits 32-63.
inline uint64_t encode_instruction(uint8_t op, uint8_t a, uint8_t b, uint8_t c, int32_t d) {
  return uint64_t(op) | (uint64_t(a) << 8) | (uint64_t(b) << 16) | (uint64_t(c) << 24) |
         (uint64_t(uint32_t(d)) << 32);
}
inline uint8_t instr_op(uint64_t w) { return uint8_t(w); }
inline uint8_t instr_a(uint64_t w) { return uint8_t(w >> 8); }
inline uint8_t instr_b(uint64_t w) { return uint8_t(w >> 16); }
inline uint8_t instr_c(uint64_t w) { return uint8_t(w >> 24); }
inline int32_t instr_d(uint64_t w) { return int32_t(uint32_t(w >> 32)); }
inline uint64_t with_d(uint64_t w, int32_t d) { return (w & 0xFFFFFFFFull) | (uint64_t(uint32_t(d)) << 32); }
inline uint64_t with_op(uint64_t w, uint8_t op) { return (w & ~uint64_t(0xFF)) | op; }

// Appends one instruction with the builder's current line and file; its index
// goes to `*index` when given. Fails with OutOfMemory.
Err emit_instruction(ProgramBuilder& b, uint8_t op, uint8_t a, uint8_t bb, uint8_t c, int32_t d,
                     uint32_t* index = nullptr);
// Sets operand d of the instruction at `at` (jump targets, call entries).
void patch_d(ProgramBuilder& b, uint32_t at, int32_t d);
// The number of instructions so far (the index the next one gets).
inline uint32_t code_length(const ProgramBuilder& b) { return uint32_t(b.code.count); }
// Cuts the code and its two parallel lists back to `n` instructions.
void cut_code(ProgramBuilder& b, uint64_t n);

// --- Registers -------------------------------------------------------------

// The local of the current function named `name` (ASCII case ignored, newest
// first), or nullptr.
LocalRecord* find_local(ProgramBuilder& b, Text name);
// The local named `name`, added in the next free register when new. Fails
// with Unsupported when the window is full (and sets the function's
// window-full flag), OutOfMemory when the list cannot grow.
Err find_or_add_local(ProgramBuilder& b, Text name, LocalRecord** out);
// A temporary register above the locals. Fails with Unsupported when none is
// left (setting window-full when the locals take 160 registers or more).
Err alloc_temp_register(ProgramBuilder& b, uint8_t* reg);
// Applies the window rule to a register taken without alloc_temp_register:
// Unsupported for 200 and above.
Err check_register(ProgramBuilder& b, uint32_t reg);
// The local of a parameter written with "$" when `name` is one of the
// current function's parameter names (ASCII case ignored), else nullptr.
LocalRecord* find_dollar_parameter(ProgramBuilder& b, Text name);
// The register a local added at position `position` takes while a body is
// measured for register sharing (parameters keep theirs).
uint8_t measuring_register(const FunctionRecord& f, uint64_t position);

// --- Refusals --------------------------------------------------------------

// Notes a cause (and its offending text) for the statement being compiled,
// unless one is pending; the statement is refused once it is compiled.
void note_cause(ProgramBuilder& b, Text cause, Text written);

// Records a refusal at `node` with `cause` (the node's type name when empty);
// the caller then returns Unsupported.
void refuse_node_because(ProgramBuilder& b, const SourceNode& node, Text cause);
Err refuse_node(ProgramBuilder& b, const SourceNode& node);
// Gives a cause to a statement that failed without one (refusals collected).
void record_fallback_refusal(ProgramBuilder& b, const SourceNode& statement, uint64_t records_before);
// Cuts the statement's code back and emits the stop that ends a run there.
Err report_refused_statement(ProgramBuilder& b, const SourceNode& statement, uint64_t code_before,
                             uint64_t patches_before);

// The node's text inside its source, at most `limit` bytes.
Text node_excerpt(const SourceNode& n, uint64_t limit);

}  // namespace vesk
