// What the compiler knows of a running program while it compiles eval text
// into it, and the forms that differ inside eval text.
//
// Eval text runs in the register window of the function that called eval():
// the caller's locals are its first locals, the text's own variables take the
// registers above the caller's frame, constants are numbered from the running
// program's constant count, and names the program never mentions cannot be
// made. The eval compiler (resident/) points the builder at one of these for
// the length of one compile.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "compiler/program_records.h"

namespace vesk {

// What eval code may ask of the running program (answered by the eval hook,
// which sees the machine's tables).
struct RunningProgramQueries {
  void* context = nullptr;
  // Whether the class, or an ancestor, has an attribute of that name.
  bool (*class_has_attribute)(void* context, uint16_t class_index, Text name) = nullptr;
  // Whether the class answers a method of that name.
  bool (*class_has_method)(void* context, uint16_t class_index, Text name) = nullptr;
  // Whether the program has a function of that name (ASCII case ignored).
  bool (*has_function)(void* context, Text name) = nullptr;
  // The class's attribute initialiser: its entry, frame size and index.
  bool (*class_initialiser)(void* context, uint16_t class_index, uint32_t* entry, uint8_t* frame,
                            uint32_t* function) = nullptr;
};

struct EvalUnitView {
  RunningProgramQueries program;
  // Lower-cased class name -> class index in the running program.
  const std::unordered_map<std::string, uint16_t>* class_names = nullptr;
  uint8_t shared_registers = 0;  // registers of the caller's frame the text shares
  uint8_t has_this = 0;          // the text runs for a method: register 0 holds This
  uint16_t this_class = 0xFFFF;
  uint8_t top_level = 0;         // the caller is the program's top level
};

// Whether the class of This (or an ancestor) has an attribute of that name in
// the running program's published class tables.
bool this_class_has_attribute(const ProgramBuilder& b, Text name);

// A name nothing else resolves, read inside eval text: a variable made by
// name at run time (dvget).
Err compile_eval_late_read(ProgramBuilder& b, Text name, uint8_t target);

// The eval-only steps of reading a bare name that is no local: an attribute
// of This, else a global. `handled` is false when neither applies.
Err compile_eval_name_read(ProgramBuilder& b, Text name, uint8_t target, bool* handled);

// An assignment in eval text to an attribute of This, a global or a variable
// made by name; `handled` is false for the targets the ordinary path takes
// (locals, "$" globals, element targets).
Err compile_eval_assignment(ProgramBuilder& b, const SourceNode& assignment, bool* handled);

// A call in eval text of a method of This's class or of a function of the
// running program (by name, resolved when it runs); `handled` is false for
// every other call.
Err compile_eval_call(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args, uint8_t target,
                      bool* handled);

// Compiles a call whose function the machine finds by name when it runs.
Err compile_call_by_name(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args,
                         uint8_t target);

// `new K` in eval text: the class by name in the running program.
Err compile_eval_new(ProgramBuilder& b, const SourceNode& n, const SourceNode& class_node, bool parens,
                     uint8_t target);

// Before a function that calls eval is compiled: the names that the text
// handed to eval may assign become locals (or globals at the top level).
Err predeclare_eval_assigned_names(ProgramBuilder& b, const SourceNode& argument);

// --- Assignment scans for eval's argument -----------------------------------
//
// Assignment scans for the argument of eval.
//
// Text handed to eval may assign names, which the compiler declares before
// it compiles the function that calls eval. When the argument is a variable,
// or an item of a list variable, the texts that can reach eval are the
// values assigned to that variable or put into that list anywhere in the
// function. These scans find those values in one statement and hand each to
// an examiner (the eval predeclaration), which reads a text for a leading
// assignment or follows a variable further. They compile nothing.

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
