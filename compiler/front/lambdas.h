// Anonymous functions: the front end's share.
//
// An anonymous function (`func x { ... }` inside an expression) becomes a
// function of its own, "@@lambda" followed by the byte where it starts in its
// file. Its first parameter "@@clos" is the closure list that the creation
// site builds: item 1 is the function value (its index + 0x40000000), items
// 2 onward the values of the outer locals that the body reads (its
// captures). The front end lowers every anonymous function of a file before
// any body is compiled; the expression compiler builds the closure where the
// function stands, and `call f(...)` calls a function value or a function
// named by a text through `calli` (body/call_values.h).
//
// Functions that text can reach (`call`, eval, function values) take
// arguments that no call site shows the compiler: their records carry
// `reached_by_value`, and the kind analysis must treat their parameters as
// holding any kind.
#pragma once

#include "compiler/front/declaration_index.h"
#include "compiler/front/front.h"

namespace vesk {

// Counts taken when a file's front end starts, which its closing passes need.
struct FileLambdaMarks {
  uint64_t first_function = 0;   // this file's first function
  uint64_t main_statements = 0;  // statements an earlier file's "@@main" had
  uint64_t sites_before = 0;     // returned anonymous functions before this file
};
FileLambdaMarks lambda_marks_at_file_start(const ProgramBuilder& b);

// Repairs, in the file's sorted items, `return func x { ... }` that the
// grammar read as a bare `return` followed by a definition of `x`: the
// definition and the items inside it are dropped, the `return` is recorded
// in `returned_lambdas` with the end of the function's closing brace, and a
// `LambdaSite` remembers the definition. Fails with OutOfMemory.
Err repair_returned_lambdas(ProgramBuilder& b, List<DeclarationItem>& items);

// The closing passes of a file's front end: lowers the anonymous functions
// of every statement the file added (and of the returned ones), then
// declares the `$` globals and `@` attributes that those statements
// mention, then marks the functions that text can reach. Fails with
// OutOfMemory, or Unsupported when a repaired `return` belongs to no
// function.
Err finish_file_lambdas(ProgramBuilder& b, const FileLambdaMarks& marks);

// Lowers every anonymous function among the node's named descendants (not
// entering one it found) with `lower_lambda`, owned by `outer`.
Err find_anonymous_functions(ProgramBuilder& b, uint32_t outer, const SourceNode& node);

// Adds the function record of one anonymous function (or of a definition
// that the grammar split off a bare return), with its captures, and lowers
// the anonymous functions nested in its body. A node lowered before is left
// alone. Fails with OutOfMemory.
Err lower_lambda(ProgramBuilder& b, uint32_t outer, const SourceNode& node);

// Appends to `names` the names assigned anywhere below the node (nested
// anonymous functions included): assignment targets, comparisons that a
// statement assigns, and loop variables.
Err collect_assigned_names(ProgramBuilder& b, List<Text>& names, const SourceNode& node);

// Appends to the captured names of `function` the outer names the node
// reads: identifiers that are none of its parameters, none of `assigned`
// and not captured yet; member names and called names are no reads.
Err collect_captures(ProgramBuilder& b, const List<Text>& assigned, uint32_t function, const SourceNode& node);

// Sets `reached_by_value` on every declared function once the program
// holds a `call` form or an eval call (anonymous functions always have it).
void mark_functions_reached_by_value(ProgramBuilder& b);

}  // namespace vesk
