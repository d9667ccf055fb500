// eval(): program text compiled and run inside a running program.
//
// The machine hands the text of an eval() call to `eval_hook`, which compiles
// it into code that runs in the calling function's register window (so the
// text reads and assigns the caller's locals where they stand), appends that
// code and its constants to the running program, runs it in a nested run and
// hands back its value. Compiled texts are cached per caller, owner class and
// text. Every failure is a run-time error of the calling program, raised at
// the eval() call where the caller's try can catch it.
//
// The driver installs the hook before a run: vm.eval_hook = eval_hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace vesk {

struct VmState;
struct SourceNode;

// The eval slot of the machine's hooks (see vm/vm_state.h).
void eval_hook(Value* out, VmState& vm, const char* text, uint64_t length, uint32_t caller_fn, uint32_t base,
               uint32_t depth, uint32_t handler_count);

// Forgets everything eval compiled or cached (the program's tables changed):
// the next eval starts afresh.
void reset_eval_state();

// Sets the machine's pending error to `text` (copied when it fits the
// machine's error buffer) and `*out` to none.
void set_vm_error(Value* out, VmState& vm, std::string_view text);

// "Error (E1) : <cause> `<construct>`" into a buffer of `capacity` bytes;
// false when it does not fit.
bool format_eval_error(char* buffer, uint64_t capacity, std::string_view cause, std::string_view construct,
                       std::string_view* out);

// One syntax error of an eval text, in Ziri's words.
struct EvalSyntaxError {
  std::string_view message;  // a static text
  uint32_t line = 0;         // 1-based line of the eval text
};

// Where an unclosed string literal was first seen.
struct EvalUnclosedLiteral {
  uint32_t line = 0;
  uint8_t set = 0;
};

// Walks the tree of an eval text that has errors and appends Ziri's
// diagnostics (lines counted from the wrapper row, at most `last_line`).
void diagnose_eval_syntax(const SourceNode& node, uint32_t last_line, std::vector<EvalSyntaxError>& errors,
                          EvalUnclosedLiteral& unclosed, std::string_view enclosing_kind);

// The report eval prints for a text that does not parse: the S1 lines for
// an unclosed literal, else one "eval Line" entry per line and the count.
std::string format_eval_syntax_report(std::vector<EvalSyntaxError> errors, const EvalUnclosedLiteral& unclosed);

// Lines of an eval text: 1 + its line feeds once trailing CR and LF are cut.
uint32_t eval_text_line_count(std::string_view text);

}  // namespace vesk
