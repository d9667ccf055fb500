// The call-graph listing of `graph`: the program's files, classes, methods
// and functions with their lines, the files each file loads, the functions
// the compiler could not finish, and the call edges between functions.
//
// One record per line, fields separated by "|":
//   FILE|<name>
//   CLASS|<name>|<parent>|<line>
//   METHOD|<class>|<method>|<line>
//   FUNC|<name>|<line>
//   IMPORT|<loaded name, without its quotes>
//   UNFINISHED|<display name>
//   CALL|<caller>|<callee>|static
//   CALL|<caller>|<method name>|dynamic|<methods bearing that name>
//   CALL|<caller>|*|late|<calls by a name built at run time or eval'd text>
// Per file: its FILE line, then its declarations in source order, its
// imports and unfinished functions in table order, and its calls in text
// order. A function's display name is "<top>" for the compiler's own
// functions ("@@..."), "Class.method" for a method, else its name; calls
// made by an anonymous function are listed under the function around it.
// The listing prints no summary; it returns the counts the driver prints.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "platform/allocator.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// What the listing reads of a compile that has not been linked.
struct GraphTables {
  const FunctionRecord* functions = nullptr;
  uint64_t function_count = 0;
  const ClassRecord* classes = nullptr;
  uint64_t class_count = 0;
  const CallPatch* call_edges = nullptr;  // every compiled call of a known function
  uint64_t call_edge_count = 0;
  const Text* names = nullptr;            // interned names, by name id
  uint64_t name_count = 0;
};

// The listing's counts, in the order the summary names them.
struct GraphCounts {
  uint64_t files = 0;
  uint64_t classes = 0;
  uint64_t methods = 0;
  uint64_t functions = 0;
  uint64_t static_edges = 0;
  uint64_t dynamic_edges = 0;
  uint64_t late_calls = 0;            // calls by a name built at run time, or eval
  uint64_t late_call_functions = 0;   // functions (lambdas counted apart) holding them
  uint64_t unfinished = 0;            // functions with a refused statement of their own
};

// One line waiting to be printed (without its line feed) and its sort key.
struct GraphItem {
  Text text;
  uint32_t key = 0;
};

// Orders items by key, then by text byte by byte (unsigned, a prefix
// first). Items equal in both are equal lines, so the order is total.
bool graph_item_before(const GraphItem& x, const GraphItem& y);

// Writes the listing of the tables for the loaded files `roots` (load
// order, main file first) named by `file_names` (parallel to them; "?" for
// a file past the end of the names) and fills `counts`. A function or class
// whose text belongs to no loaded file counts as the first file's.
// Scratch memory comes from `allocator`. Fails with OutOfMemory or the
// writer's error.
ErrorCode write_call_graph(GraphCounts& counts, AllocatorRef allocator, const GraphTables& tables,
                           const SourceNode* roots, uint32_t file_count, const std::string_view* file_names,
                           uint64_t file_name_count, Writer& out);

}  // namespace vesk
