// The front end of one file (its definitions and top-level statements).
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// Registers in the builder everything the file whose syntax tree is `root`
// defines: functions and methods, classes with their attributes and
// class-body statements, and its top-level statements (appended to the one
// "@@main" of the compile). Compiles no instructions. Fails with
// OutOfMemory, or the error of a callee.
Err compile_file(ProgramBuilder& b, const SourceNode& root);

// Whether the file whose source text this is follows the strict rules.
bool is_strict_source(const ProgramBuilder& b, Text source);

}  // namespace vesk
