// A compiled program as the run road and the listing read it: flat tables
// over the instruction array, with no compiler records in sight.
//
// The link step's last work lays out what a run needs from a linked program
// (compile_for_run in compiler.h compiles and lays out): the instructions
// with their lines and files, the function tables, the constant pool (texts
// copied into static run-time texts), the register masks and global names
// that the machine's tables take, the entry point and the notes the run road
// prints. Everything is allocated from the allocator given (the compile-time
// arena) except the constant pool, which comes from the run-time allocator
// and lives until the process ends.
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

struct CompiledProgram;

// The function named "@@main" (or, without one, `main`), or kNoIndex.
uint32_t find_entry_function(const CompiledProgram& p);

// Lays out a linked program's run tables into `out` (whose notes on how it
// compiled the caller has set): every table from `allocator`, the constant
// pool's static copies from `run_allocator`. Fails with OutOfMemory.
ErrorCode lay_out_run_tables(AllocatorRef allocator, AllocatorRef run_allocator, const CompiledProgram& p,
                             RunTables* out);

}  // namespace vesk
