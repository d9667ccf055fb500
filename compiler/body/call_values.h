// The body compile's share of anonymous functions and calls through values:
// the closure built where an anonymous function stands, reads of captured
// names, and the `call` form. The front end's share (lowering each
// anonymous function into a function record) is in front/lambdas.h.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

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
