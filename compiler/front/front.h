// The front end of the compile: what each file declares, and the passes over
// the whole program that run before any body compiles.
//
// Per file (`compile_file`): the functions, classes, class-body statements
// and top-level statements it defines are registered in the builder, the `$`
// and `@` names its bodies mention are declared, its anonymous functions are
// lowered into function records (lambdas.h), and the layout refusal of a
// strict file is noted (dialect_records.h). No code is compiled here.
// Over the whole program: the class pass (parents, attribute layout,
// inherited initialisers), the top-level order by loads, and, compiling on
// top of a kept library, the check that the library applies.
//
// Hands to the kinds and the bodies: a builder whose function, class, global
// and name tables are complete, and the top-level statements in run order.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

enum DeclarationKind : uint8_t { kFunctionItem = 0, kClassItem = 1, kStatementItem = 2 };

// One declared item of a file: a definition, a private section or a
// statement, with its start byte (the items are sorted by it).
struct DeclarationItem {
  SourceNode node;
  uint32_t start = 0;
  uint8_t kind = 0;
};

// Registers in the builder everything the file whose syntax tree is `root`
// defines: functions and methods, classes with their attributes and
// class-body statements, and its top-level statements (appended to the one
// "@@main" of the compile). Compiles no instructions. Fails with
// OutOfMemory, or the error of a callee.
Err compile_file(ProgramBuilder& b, const SourceNode& root);

// Whether the file whose source text this is follows the strict rules.
bool is_strict_source(const ProgramBuilder& b, Text source);

// --- Classes ----------------------------------------------------------------
//
// The class pass over the builder's classes (parents, attribute layout,
// inherited initialisers).

// Links every class to its parent, lays out attributes parent first and
// inherits attribute initialisers. Running it again without new classes
// changes nothing. Fails with OutOfMemory.
Err resolve_class_parents(ProgramBuilder& b);
// Sets the class's `parent` from its `parent_name` (the last match wins; a
// namespaced match wins over a plain one).
void find_parent_class(ProgramBuilder& b, ClassRecord& k);
Err lay_out_class_attributes(ProgramBuilder& b, uint32_t class_index);
// The position in the class's attribute list of the first attribute named
// `name` (ASCII case ignored; absent when none), in time independent of the
// list's length: a long list's name index is brought up to date first.
// Fails with OutOfMemory.
Err find_attribute_position(ProgramBuilder& b, ClassRecord& k, Text name, Optional<uint32_t>* out);
// Whether the class's attribute list holds `name`, as above.
Err class_has_attribute(ProgramBuilder& b, ClassRecord& k, Text name, bool* found);
Err resolve_class_inheritance(ProgramBuilder& b, uint32_t class_index);
// Makes the class's "@@attrs" initialiser function.
Err make_attrs_function(ProgramBuilder& b, uint32_t class_index);

// --- Top-level order --------------------------------------------------------
//
// The order in which the top-level statements of a program's files run:
// a file's statements run at the load statement that first loads it.

// Rebuilds the statement list of the top-level function from the files'
// trees (`roots`, main file first; files below `start` belong to a kept
// library). A file loaded only inside another statement gets its
// statements placed at that inner load (the nested-load table). Fails only
// with OutOfMemory, leaving the list as it was.
Err order_top_level_by_loads(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start);

// The top-level statements of all files in the order they run when the
// whole program is compiled afresh: from the main file by its loads, then
// every file that no load reaches, in index order.
Err collect_program_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count, List<SourceNode>* out);

// Whether the statement was moved to a nested load statement.
bool is_moved_top_level_statement(const ProgramBuilder& b, const SourceNode& statement);

// The statements that a load statement nested in a block of the top-level
// code places (`*out` is nullptr when it places none).
Err nested_load_statements(ProgramBuilder& b, const SourceNode& load, const List<SourceNode>** out);

// --- Kept libraries ---------------------------------------------------------
//
// Compiling a program on top of a kept library: the builder already holds
// the compiled functions, classes, code and top level of the files that
// the program loads. The result equals a compile afresh only when the
// program's own part does not interfere with the kept part;
// `split_top_level` checks that after the program's front half and before
// its bodies compile.

// Checks that the kept library applies: the top level splits cleanly into
// the kept part and the program's part (only when `start` is 0), no
// function of the program has a name the library defines or calls as a
// native, no class of the program has a library class's name, and no class
// of the program inherits attribute initialisers from a library class.
// PrefixInapplicable with `onto_reason()` set when it does not apply;
// OutOfMemory; Ok. `roots` are the files' trees, main file first.
Err split_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start, AllocatorRef a);

// After the program's bodies compiled on top of a kept library: a global of
// the program that the library's code looked for as a global and did not
// find (it compiled that name as something else, or refused nothing a whole
// compile refuses) makes the library not apply. PrefixInapplicable with
// `onto_reason()` the name; Ok.
Err check_library_globals(const ProgramBuilder& b);

// Why the last `split_top_level` on this thread refused the kept library
// (empty after a success).
Text onto_reason();

}  // namespace vesk
