// The front end of one file (its definitions and top-level statements).
#pragma once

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

}  // namespace vesk
