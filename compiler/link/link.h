// The link step, the last phase of a compile.
//
// Calls are patched to their callees' entries, call stubs and the start code
// that runs main are appended, the class and accessor tables the machine
// reads are built (inheritance resolved here, so a method call at run time
// is one array access), and the usable analysis ranks the refusals by how
// many functions each one makes unusable.
//
// Hands out a `CompiledProgram`; run_tables.h lays it out as the tables a
// run reads.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "platform/writer.h"

namespace vesk {

// Points the compiled calls recorded from call patch `from` on at their
// functions' entries.
void patch_calls(ProgramBuilder& b, uint64_t from);

// Patches the calls, appends the call stubs and the start code, and fills
// `out` from the builder (whose lists it borrows). On failure only
// `out.error` is set.
void link_program(CompiledProgram& out, ProgramBuilder& b);

// --- Class and accessor tables ----------------------------------------------
//
// The class and accessor tables that the machine reads: method dispatch by
// class and name, each class's attribute slots, its name as a text constant
// and its parent, and the getter and setter names of every attribute name.

// Builds the class tables with `width` name columns. Fails with OutOfMemory
// or an error of interning a name or a constant.
Err build_class_tables(ProgramBuilder& b, AllocatorRef a, uint64_t width, ClassTables* out);

// Appends class `class_index`'s attribute slots to `slots`: its own list in
// order, then every ancestor's names it lacks (nearest first); `start` is
// where this class's slots began in `slots`.
Err class_attribute_slots(ProgramBuilder& b, AllocatorRef a, uint32_t class_index, List<AttributeSlot>& slots,
                          uint64_t start);

// Builds the getter and setter tables over every interned name.
Err build_accessor_tables(ProgramBuilder& b, AllocatorRef a, AccessorTables* out);

// Records `name` (id `id`) when it names the getter or setter of another
// interned name whose id is below `n`.
void match_accessor_name(const ProgramBuilder& b, Text name, uint32_t id, uint32_t* getter, uint64_t n,
                         uint32_t* setter);

// --- The usable analysis ----------------------------------------------------
//
// The usable analysis of the link step: which refused functions make the
// most others unusable. (The UNUSABLE flag itself is spread by the body
// passes: body/bodies.h.)

// The usable analysis of the link step. The roots are the functions refused
// in their own body; every function learns which roots it reaches through
// calls by name, listed callees and calls by method name. When
// `analysis_trace` is set one timing line goes to standard error. The result
// is the two rankings in `label_ranking` and `root_ranking` (at most 30 rows
// each): the refusal causes and the roots, ordered greedily by how many
// functions each one alone makes unusable. Changes no code; fails only with
// OutOfMemory.
Err rank_usable_roots(ProgramBuilder& b);

// The label of a root: "unknown" without a record, else the record's cause;
// for the cause "call_expression", the name called at the excerpt's first
// opening parenthesis when there is one.
Text usable_root_label(const RefusalRecord* record);

// Writes the timing line of the analysis and its line end; a failed write
// ends the line early.
struct UsableTrace {
  uint64_t roots = 0;
  uint64_t words = 0;
  uint64_t edges = 0;
  uint64_t rounds = 0;
  uint64_t milliseconds = 0;
};
void write_usable_trace(Writer& w, const UsableTrace& t);

}  // namespace vesk
