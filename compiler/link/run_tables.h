// A compiled program as the run road and the listing read it: flat tables
// over the instruction array, with no compiler records in sight.
//
// `compile_for_run` compiles a loaded program and lays out what a run needs:
// the instructions with their lines and files, the function tables, the
// constant pool (texts copied into static run-time texts), the register
// masks and global names that the machine's tables take, the entry point and
// the notes the run road prints. Everything is allocated from the allocator
// given (the compile-time arena) except the constant pool, which comes from
// the run-time allocator and lives until the process ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/class_table_types.h"
#include "front/front_end_hooks.h"
#include "front/source_node.h"
#include "platform/allocator.h"
#include "platform/errors.h"
#include "runtime/value.h"
#include "vm/opcodes.h"

namespace vesk {

// One named register of a function, for the listing.
struct RunLocal {
  std::string_view name;
  uint8_t reg = 0;
  uint8_t kind = 0;
};

// One function, for the listing and the run.
struct RunFunction {
  std::string_view name;
  uint32_t entry = 0;
  uint32_t call_stub = 0;
  uint32_t mask_id = 0;
  uint64_t register_mask = 0;
  uint8_t frame = 0;
  uint8_t return_kind = 0;
  uint8_t is_method = 0;
  uint8_t unusable = 0;
  const RunLocal* locals = nullptr;
  uint64_t local_count = 0;
};

struct RunTables {
  const Instruction* code = nullptr;
  uint64_t code_length = 0;
  const uint32_t* line_of = nullptr;
  const uint16_t* file_of = nullptr;
  const uint32_t* fn_of = nullptr;  // per instruction up to the stubs
  uint64_t fn_of_length = 0;
  const RunFunction* functions = nullptr;
  uint64_t function_count = 0;
  // The function tables of the machine, one entry per function.
  const uint32_t* fn_entry = nullptr;
  const uint8_t* fn_frame = nullptr;
  const uint8_t* fn_method = nullptr;
  const std::string_view* fn_names = nullptr;
  const uint32_t* fn_local_from = nullptr;  // function_count + 1 entries
  const std::string_view* local_names = nullptr;
  const uint8_t* local_regs = nullptr;
  const uint8_t* local_boxed = nullptr;
  const std::string_view* names = nullptr;  // by name id
  uint64_t name_count = 0;
  const std::string_view* global_names = nullptr;
  uint64_t global_count = 0;
  Value* constants = nullptr;               // static copies for the run
  // Classes: method dispatch, attribute slots, names and parents; per class
  // its attribute initialiser function (0xFFFFFFFF none); per function its
  // class (0xFFFF none); per name id its getter and setter names.
  ClassTables class_tables;
  const uint32_t* class_init = nullptr;
  const uint16_t* fn_owner = nullptr;
  AccessorTables accessor_tables;
  uint64_t constant_count = 0;
  // Where a run starts: the start code, or the entry function's stub;
  // `has_entry` is 0 when the program has nothing to run.
  uint32_t start = 0;
  uint32_t entry_function = 0;
  uint8_t has_entry = 0;
  // The notes of the run road: the top level holds a refused statement; the
  // top level compiled but calls a function that did not.
  uint8_t top_level_incomplete = 0;
  uint8_t calls_uncompiled = 0;
  // How it compiled: on top of the files the main file loads, compiled first
  // as a kept library; or, when that did not apply, whole, `onto_reason`
  // saying why (a text of the compile that lives as long as the trees).
  uint8_t library_as_prefix = 0;
  uint8_t onto_refused = 0;
  std::string_view onto_reason;
};

// The refusal of the last failed compile on this thread.
struct CompileFailure {
  std::string_view cause;
  std::string_view statement;
  std::string_view function;
  uint32_t line = 0;
};
CompileFailure& last_compile_failure();

struct ProgramBuilder;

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
