// Function-level name services of the compiler: resolving a function name
// as a call writes it, the compiler's own function names, and the small
// texts the strict dialect's name rules print.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// The longest package-qualified name `qualify_name` builds.
constexpr uint32_t kQualifiedNameLimit = 300;

// The function a call by name reaches: in a package, "package::name" first,
// then the name as written (ASCII case ignored either way). Under the strict
// rules a second plain function whose name differs from the found one only by
// letter case, or a use spelled otherwise than the declaration, notes a cause
// on the current statement; the found function is returned all the same.
Optional<uint32_t> resolve_function_name(ProgramBuilder& b, Text name);

// "package::name" written into `buffer` (at least kQualifiedNameLimit
// bytes); false when no package is given, the name already holds "::" or a
// '.', or the whole would be longer than kQualifiedNameLimit.
bool qualify_name(Text package, char* buffer, Text name, Text* out);

struct SliceLine {
  uint32_t line = 0;
  bool valid = false;
};
// The line (from 1) where `slice` starts in `source`; invalid when the
// source is empty or the slice does not lie inside it.
SliceLine line_of_slice(Text source, Text slice);

// The unit file index of the file that defines `f`, or -1: its definition
// node's file, or for a function read from a kept library the file it kept.
int32_t function_file_index(const FunctionRecord& f);
// The line (from 1) of the function's name in its file; 0 when unknown.
uint32_t function_name_line(const FunctionRecord& f);

// "two functions differ only by case -- `a` at line 1 and `b` at line 2; written"
Err format_case_clash_message(AllocatorRef a, Text name_a, uint32_t line_a, Text name_b, uint32_t line_b,
                              Text* out);
// "one spelling per name -- declared `Name` in file.vesk; written"
Err format_spelling_in_file_message(AllocatorRef a, Text declared, Text file, Text* out);

// The first function record named `name` (ASCII case ignored) that is not a
// method, by the builder's name index, which is brought up to date with the
// records added since the last call; none when there is no such record.
// Without memory for the index it answers by a scan of the records.
Optional<uint32_t> first_non_method_named(const ProgramBuilder& b, Text name);

// The first plain function of that name (ASCII case ignored): its record
// index, never a method, the top level or an anonymous function.
Optional<uint32_t> first_plain_function_named(const ProgramBuilder& b, Text name);

// Whether a function name is one the compiler makes: "@@main", "@@eval",
// "@@attrs" and "@@lambda" followed by decimal digits (letter case counts).
bool is_internal_name(Text name);

}  // namespace vesk
