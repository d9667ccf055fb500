// The order in which the top-level statements of a program's files run:
// a file's statements run at the load statement that first loads it.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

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

}  // namespace vesk
