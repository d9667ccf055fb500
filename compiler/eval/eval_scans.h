// Assignment scans for the argument of eval.
//
// Text handed to eval may assign names, which the compiler declares before
// it compiles the function that calls eval. When the argument is a variable,
// or an item of a list variable, the texts that can reach eval are the
// values assigned to that variable or put into that list anywhere in the
// function. These scans find those values in one statement and hand each to
// an examiner (the eval predeclaration), which reads a text for a leading
// assignment or follows a variable further. They compile nothing.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// Receives every value that may reach eval. Its errors end the scan and are
// passed up unchanged.
struct EvalValueExaminer {
  Err (*examine)(ProgramBuilder& b, const SourceNode& value, void* context) = nullptr;
  void* context = nullptr;
};

// Below a statement (depth 0) the scans visit nodes at most this deep.
inline constexpr uint32_t kEvalScanDepth = 64;

// For `eval(name)`: every `name = value` in the node (operator exactly "=",
// value not a bare name) hands its value to the examiner.
Err scan_plain_assignments(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name,
                           uint32_t depth);

// For `eval(name[i])`: `name[i] = v`, `name = [a, b]`, `name + a + b` (at
// most 16 terms), `add(name, v)` and `insert(name, i, v)` hand their values
// to `check_assigned_operand`.
Err scan_element_assignments(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name,
                             uint32_t depth);

// A value put into the list: the list itself and an item copied from a list
// are passed over, anything else goes to the examiner.
Err check_assigned_operand(ProgramBuilder& b, const EvalValueExaminer& x, const SourceNode& node, Text name);

}  // namespace vesk
