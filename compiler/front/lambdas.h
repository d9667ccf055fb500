// Anonymous functions and calls through values.
//
// An anonymous function (`func x { ... }` inside an expression) becomes a
// function of its own, "@@lambda" followed by the byte where it starts in its
// file. Its first parameter "@@clos" is the closure list that the creation
// site builds: item 1 is the function value (its index + 0x40000000), items
// 2 onward the values of the outer locals that the body reads (its
// captures). The front end lowers every anonymous function of a file before
// any body is compiled; the expression compiler builds the closure where the
// function stands, and `call f(...)` calls a function value or a function
// named by a text through `calli`.
//
// Functions that text can reach (`call`, eval, function values) take
// arguments that no call site shows the compiler: their records carry
// `reached_by_value`, and the kind analysis must treat their parameters as
// holding any kind.
#pragma once

#include "compiler/front/declaration_index.h"
#include "compiler/front/definitions.h"

namespace vesk {

// --- Front end (one file) ----------------------------------------------------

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

// --- Bodies ------------------------------------------------------------------

// The function value of an anonymous function node into `target`: the
// closure list with the captured locals of the current function. Refused
// with "lambda was not lowered" when the front end made no record for it.
Err compile_function_value(ProgramBuilder& b, const SourceNode& n, uint8_t target);

// Whether the bare `return` owns the anonymous function written after it.
bool is_returned_lambda(const ProgramBuilder& b, const SourceNode& ret);
// Compiles such a `return`: the function value into `target`, then `ret`.
Err compile_returned_lambda(ProgramBuilder& b, const SourceNode& ret, uint8_t target);

// Whether a bare name read or written in an anonymous function below
// top-level code is a global: none of its locals or captures, and a known
// global.
bool lambda_free_name(ProgramBuilder& b, Text name);
// Inside an anonymous function: a captured name is read from the closure
// list, another known global by its slot. `*handled` tells whether it did.
Err compile_captured_read(ProgramBuilder& b, Text name, uint8_t target, bool* handled);

// Whether the node is a comparison, sum or assignment whose left operand is
// `call f(...)`: the operator belongs to the `call` form.
bool is_call_keyword_operation(const SourceNode& n);
// `call expr(args)`, possibly followed by one comparison or arithmetic
// operator and its right operand.
Err compile_call_keyword(ProgramBuilder& b, const SourceNode& n, uint8_t target);
// The call itself: the callee's value (a function's name as text, or a
// function value) and the arguments in consecutive registers, then `calli`.
Err compile_call_by_value(ProgramBuilder& b, const SourceNode& n, uint8_t target);

}  // namespace vesk
