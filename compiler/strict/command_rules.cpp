// The strict rules on running commands.
#include "compiler/strict/strict.h"

#include <vector>

#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

constexpr int32_t kBuiltinSystem = 133;
constexpr int32_t kBuiltinCommandGuard = 41;  // cmdguard1

constexpr Text kBuiltCommand = "a command line is written at the call, or is an invocation of a declared COMMAND; written";
constexpr Text kRunByName = "a run is asked of its invocation -- hCall.Run(); written";

// Whether the call stands in the judge library, the one file that runs
// invocations by name.
bool in_judge_library(const ProgramBuilder& b, const SourceNode& call) {
  if (b.eval_marker != 0) return false;
  // The file is found by the address of the source text, so a text that belongs to no unit file is
  // never taken for the library.
  int32_t fi = unit_file_index(call.source.data());
  if (fi < 0) return false;
  Text name = unit_file_table().files[fi].name;
  // Only the last part of the path counts: "lib/judge_lib.vesk" matches just as "judge_lib.vesk"
  // does.
  size_t slash = name.find_last_of('/');
  if (slash != Text::npos) name = name.substr(slash + 1);
  return names_equal(name, "judge_lib.vesk");
}

// Gives the target register a value in place of the refused call's result, so the code around the
// call still compiles.
Err load_empty_text(ProgramBuilder& b, uint8_t target) {
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"\"", &k));
  return emit_instruction(b, op::loadk, target, 0, 0, int32_t(k));
}

}  // namespace

// One operand, parentheses taken off; a sum answers 0 when every operand
// of it is a plain text, else 1. Walked with a stack of the operands still
// to see: a sum may be longer than the compiler nests.
uint8_t classify_command_argument(const SourceNode& node) {
  SourceNode n = node;
  while (is_kind(n, NodeKind::ParenthesizedExpression) && named_count(n) == 1) n = named(n, 0);
  if (is_kind(n, NodeKind::BinaryExpression)) {
    // Only "+" can build a command text here; any other operator leaves the value unknown.
    if (named_count(n) < 2 || operator_of(n) != "+") return 2;
    // For `"ls " + tDir + "x"` the left sum is opened first: "ls " is a literal and passes, then
    // `tDir` answers 1 and ends the walk.
    std::vector<SourceNode> operands{named(n, 1), named(n, 0)};
    while (!operands.empty()) {
      SourceNode o = operands.back();
      operands.pop_back();
      while (is_kind(o, NodeKind::ParenthesizedExpression) && named_count(o) == 1) o = named(o, 0);
      if (is_kind(o, NodeKind::BinaryExpression) && named_count(o) >= 2 && operator_of(o) == "+") {
        operands.push_back(named(o, 1));
        // Sums are opened on the stack and parentheses are already off, so the recursive call
        // below sees a single operand and goes no deeper.
        operands.push_back(named(o, 0));
      } else if (classify_command_argument(o) != 0) {
        // One operand that is no literal is enough, even one that would be 2 by itself: the sum
        // counts as built at the call.
        return 1;
      }
    }
    return 0;
  }
  if (is_kind(n, NodeKind::Identifier)) {
    NameLetters l = parse_name_letters(node_text(n));
    if (!l.present || l.letter == 0) return 2;
    // Only the letter 't' says that the name holds a text; with another letter, or none, the value
    // is tested at run time.
    return l.letter == 't' ? 1 : 2;
  }
  if (is_kind(n, NodeKind::String)) return 0;
  return 2;
}

// Outside strict files the answer is Plain. In them a literal argument stays Plain, a built text
// becomes Done, and an unknown value becomes Guarded.
Err check_command_call(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args, uint32_t argc,
                       int32_t builtin_id, uint8_t target, CommandCall* out) {
  *out = CommandCall::Plain;
  if (!is_strict_file_node(b, call)) return Err::Ok;
  // `system` is known by its builtin row, `systemcmd` by name among the native calls; both are
  // looked at only with exactly one argument.
  bool system = builtin_id == kBuiltinSystem && argc == 1;
  bool command = builtin_id < 0 && argc == 1 && names_equal(name, "systemcmd");
  if (builtin_id < 0 && names_equal(name, "systemrun")) {
    Text written = node_text(call);
    // With a cause already pending the statement is refused anyway, so the call is left Plain.
    if (!b.strict || !b.pending_cause.empty() || written.empty() || in_judge_library(b, call)) return Err::Ok;
    note_cause(b, kRunByName, written);
    *out = CommandCall::Done;
    return load_empty_text(b, target);
  }
  if (!system && !command) return Err::Ok;
  SourceNode argument = named(args, 0);
  uint8_t c = classify_command_argument(argument) & 3;
  if (c == 0) return Err::Ok;
  if (c == 2) {
    *out = CommandCall::Guarded;
    // Nothing is emitted here; the caller has to place the guard before the call.
    return Err::Ok;
  }
  Text written = node_text(argument);
  if (b.strict && b.pending_cause.empty() && !written.empty()) note_cause(b, kBuiltCommand, written);
  *out = CommandCall::Done;
  // Loaded even when no cause could be noted, so a built text is not run from this call in either
  // case.
  return load_empty_text(b, target);
}

// `reg` is passed for both register operands, so the guard needs no temporary.
Err emit_command_guard(ProgramBuilder& b, uint8_t reg) {
  return emit_instruction(b, op::bcall, reg, reg, 1, kBuiltinCommandGuard);
}

}  // namespace vesk
