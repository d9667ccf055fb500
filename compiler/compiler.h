// The compiler: syntax trees of a loaded program in, a linked program of
// register-machine instructions out.
//
// A compile registers every file's definitions (functions, classes,
// top-level statements), lays out classes, compiles every body twice (the
// first pass finds every local and global, the second compiles with all of
// them known) and links. A statement that cannot be compiled so that running
// it gives the right answer is refused: its code becomes a stop that ends
// the run there with "Vesk refused this statement (...)", and the rest of the
// program compiles. The trade-off chosen: a form the compiler does not know
// is always refused, never compiled approximately.
//
// The folders are the phases, each with one header that says what it does
// and what it hands on; a phase includes only the phases before it
// (tools/check-compiler-layers):
//   compiler/  the records (program_records.h) and the builder's shared
//              services (core.h: names, constants, emission, registers,
//              refusals), lists, maps, the unit's files, re-reading of text.
//   front/     front.h: each file's definitions and the whole-program passes
//              before bodies (classes, top-level order, kept libraries).
//   kinds/     kinds.h: the local-kind analysis between the two body passes;
//              class_lookup.h: the class an expression's value has.
//   body/      body.h: function bodies and their two passes; statements.h
//              and its neighbours: statements, expressions, calls, objects,
//              protected blocks, line marks, register sharing.
//   strict/    strict.h: the strict dialect's rules and checked statements,
//              beside body/ (each calls the other).
//   eval/      eval.h: what compiles differently inside eval text.
//   link/      link.h: call patching, class tables, the usable analysis;
//              run_tables.h: the tables a run reads.
//   drivers/   the compiles this header offers: the whole program, kept
//              libraries, the run road's compile, the check command's.
#pragma once

#include <cstdint>

#include "compiler/link/run_tables.h"
#include "compiler/program_records.h"
#include "compiler/status.h"

namespace vesk {

// Compiles the files whose syntax trees are `roots` (main file first) into
// `out`, with every list allocated from `allocator` (out borrows them and
// lives as long as the allocator). `analysis` bit 0 keeps refusal records
// and runs the usable analysis (its rankings land in `out`, its timing line
// on standard error).
// On failure only `out.error` is set, and last_compile_failure() tells the
// first refusal.
void compile_program(CompiledProgram& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count,
                     uint8_t analysis);

// Compiling on top of a kept library. `compile_library_files` compiles the
// files from `first` on (by default those after the main file; 0 for a
// library kept on its own) into `b` (a fresh builder, see
// start_run_builder), patches their calls and sets its watermarks, so that
// `compile_files_from`
// then compiles the files from `start` on top of them, leaving out the files
// the library holds; it fails with PrefixInapplicable (onto_reason() says
// why) when the program's own part would not run as in a whole compile.
// Each leaves the first refusal of a failed compile in
// last_compile_failure().
void start_run_builder(ProgramBuilder& b, AllocatorRef allocator);
Err compile_library_files(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t first = 1);
void compile_files_from(CompiledProgram& out, ProgramBuilder& b, const SourceNode* roots, uint32_t count,
                        uint32_t start);

// The compile made for `check`: the program compiled as a run would compile
// it, with its refusals collected, but not linked. The tables are the
// builder's own (borrowed from the compile's allocator, which must outlive
// the record); `standing_refusals` are the notes of the refused statements
// whose stop is still in the final code, in the order they were recorded.
// When `error` is not Ok the tables are empty and only `error` (and, for
// PrefixInapplicable, `onto_reason`) mean anything.
struct CheckCompile {
  const FunctionRecord* functions = nullptr;  // the function table; index = function index
  uint64_t function_count = 0;
  const ClassRecord* classes = nullptr;       // the class table; index = class index
  uint64_t class_count = 0;
  const CallPatch* call_sites = nullptr;      // every compiled call of a known function
  uint64_t call_site_count = 0;
  const Text* names = nullptr;                // interned names, by name id, as first spelled
  uint64_t name_count = 0;
  const RefusalRecord* refusal_records = nullptr;  // every refused site, as recorded
  uint64_t refusal_record_count = 0;
  const RefusalNote* standing_refusals = nullptr;  // in the compile's allocator
  uint64_t standing_refusal_count = 0;
  // With PrefixInapplicable: why the kept library does not apply to the
  // program (a text that lives as long as the thread's compiles; empty
  // when the check gave no reason).
  Text onto_reason;
  Err error = Err::Ok;
};

// Compiles the files whose syntax trees are `roots` (main file first) for
// `check`: a fresh builder over `allocator`, every file, the class pass, the
// top level ordered by the loads and every body twice, a refused statement
// or a refused body never stopping the compile. The caller fills the
// thread's unit-file table first (see compiler/unit_files.h). Fills `out`
// and returns `out.error`: OutOfMemory, or the error that stopped the
// compile before the end of the unit; last_compile_failure() then tells its
// first refusal.
Err compile_for_check(CheckCompile& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count);

// The same on top of the kept library that `library` holds (read from its
// prefix, or compiled by compile_library_files): the files from `start` on
// (those before it are the library's placeholders; files the builder holds
// already are left out), compiled with the allocator the builder was made
// with, which must outlive `out`. `allocator` is that of `out`'s own lists.
// PrefixInapplicable, with `out.onto_reason`, when the library does not
// apply to the program: the caller then compiles the program whole.
Err compile_for_check_onto(CheckCompile& out, ProgramBuilder& library, const SourceNode* roots, uint32_t count,
                           uint32_t start, AllocatorRef allocator);

// One name the compiled code calls as a native, and how many call sites.
struct NativeCount {
  Text name;  // the interned text, as first spelled
  uint64_t count = 0;
};

// What the report compile gives `census` and `migrate`. Lists are in the
// compile's allocator. When `error` is not Ok only `error` means anything
// (last_compile_failure() tells the first refusal).
struct ReportCompileResult {
  uint64_t native_sites = 0;           // NATIVE call sites
  uint64_t native_names = 0;           // distinct names among them
  const NativeCount* natives = nullptr;  // per distinct name, in the counting map's order
  uint64_t native_count = 0;           // entries of `natives`
  uint64_t classes = 0;
  uint64_t functions = 0;              // the function table's length
  const RefusalRecord* refusals = nullptr;  // in the order recorded
  uint64_t refusal_count = 0;
  const RefusalRecord* foreign_news = nullptr;  // `new` of a class the unit does not define
  uint64_t foreign_new_count = 0;
  uint32_t compiled_statements = 0;
  uint32_t refused_statements = 0;
  uint32_t failed_outside_statement = 0;  // bodies that failed outside any statement
  uint32_t sharing_functions = 0;       // functions whose locals share registers
  uint32_t registers_saved = 0;
  Err error = Err::Ok;
};

// The compile of `census` and `migrate`: every file of `roots` (main file
// first) through the front end, class parents, the top level ordered by the
// loads and every body twice with the local analyses between, refusals
// collected, no link. Times its five phases (collect, splice, pass A,
// classify, pass B) into the thread's compile statistics
// (compiler/compile_stats.h), with the main arena's size after each.
Err compile_for_report(ReportCompileResult& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count);

// The compile of `graph`: every file of `roots` (main file first) through
// the front end, class parents, the top level ordered by the loads, every
// body and the spread of refusals, as the whole compile does them, but no
// link. The tables are the builder's own, borrowed from `allocator`. When
// `error` is not Ok only it means anything (last_compile_failure() tells
// the first refusal).
struct GraphCompile {
  const FunctionRecord* functions = nullptr;  // index = function index
  uint64_t function_count = 0;
  const ClassRecord* classes = nullptr;       // index = class index
  uint64_t class_count = 0;
  const CallPatch* call_edges = nullptr;      // every compiled call of a known function
  uint64_t call_edge_count = 0;
  const Text* names = nullptr;                // interned names, by name id, as first spelled
  uint64_t name_count = 0;
  Err error = Err::Ok;
};
Err compile_for_graph(GraphCompile& out, AllocatorRef allocator, const SourceNode* roots, uint32_t count);

// The refusal of the last failed compile on this thread.
struct CompileFailure {
  std::string_view cause;
  std::string_view statement;
  std::string_view function;
  uint32_t line = 0;
};
CompileFailure& last_compile_failure();

// A kept library read from its prefix file: the builder that holds it, and
// the number of files it covers, which are the first files of the unit
// (their trees are null; the compile starts after them).
struct KeptLibraryUnit {
  ProgramBuilder* builder = nullptr;
  uint32_t file_count = 0;
};
// Tests of kept libraries: when set, the onto road hands the library's
// builder, once compiled, to this hook, which replaces it with a builder of
// its own making (the library written as a prefix and read back) before the
// program compiles on top. `names` are the unit's file names, main first.
// Unset (the default) the library's builder is used as it is.
using KeptLibraryHook = ErrorCode (*)(AllocatorRef allocator, ProgramBuilder& library,
                                      const std::string_view* names, uint32_t count);
KeptLibraryHook& kept_library_hook();

// Compiles the program whose files' syntax trees are `roots` (main file
// first, with `file_names` parallel to them; the thread's unit-file table is
// filled from them) and lays out its run tables. With `onto` and more than
// one file, the files after the main file are compiled first as a kept
// library and the program on top of them, or whole when that does not apply.
// With `kept`, the files after the kept library's are compiled on top of
// its builder; when the library does not apply the result is
// PrefixInapplicable with `out->onto_reason` saying why, and the caller
// compiles the program whole.
// Fails with the compile's error; last_compile_failure() then tells its
// first refusal.
// `positions` (one table per file, or null) relates each file's parsed text
// to the file as read.
ErrorCode compile_for_run(AllocatorRef allocator, AllocatorRef run_allocator, const SourceNode* roots, uint32_t count,
                          const std::string_view* file_names, bool onto, RunTables* out,
                          const PositionTable* positions = nullptr, KeptLibraryUnit kept = {});

}  // namespace vesk
