// substr: the two-argument form has two meanings (find a text, or cut from
// a position), chosen at compile time when the second argument's kind is
// known and at run time otherwise.
#include "compiler/substr_call.h"

#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/statements.h"

namespace vesk {

namespace {

constexpr int32_t kBuiltinSubstr2 = 69;
constexpr int32_t kBuiltinSubstr3 = 70;
constexpr int32_t kBuiltinSubstr4 = 71;

}  // namespace

// Each argument goes into a fresh temporary in source order, because bcall receives only the first
// register and a count and so needs the arguments side by side.
Err compile_substr_call(ProgramBuilder& b, const SourceNode& args, uint8_t target) {
  uint32_t n = named_count(args);
  if (n == 2 || n == 3) {
    uint8_t t1 = 0, t2 = 0, t3 = 0;
    VESK_TRY(alloc_temp_register(b, &t1));
    VESK_TRY(compile_expression(b, named(args, 0), t1));
    VESK_TRY(alloc_temp_register(b, &t2));
    VESK_TRY(compile_expression(b, named(args, 1), t2));
    if (n == 3) {
      VESK_TRY(alloc_temp_register(b, &t3));
      VESK_TRY(compile_expression(b, named(args, 2), t3));
      return emit_instruction(b, op::bcall, target, t1, 3, kBuiltinSubstr3);
    }
    // Only an exact text or number kind fixes the meaning here; any other kind value falls through
    // to substr2d, which carries the message's constant index as its last operand.
    uint8_t kind = expression_kind(b, named(args, 1));
    if (kind == kKindText) return emit_instruction(b, op::sfind, target, t1, t2, 0);
    if (kind == kKindNumber) return emit_instruction(b, op::bcall, target, t1, 2, kBuiltinSubstr2);
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, "\"Bad parameter type!\"", &k));
    return emit_instruction(b, op::substr2d, target, t1, t2, int32_t(k));
  }
  // Reached with 0, 1, 4 or more arguments. The first register is kept because the call names it
  // alone: 4 arguments cover first to first + 3.
  uint8_t first = b.next_temp;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  if (n == 4) {
    VESK_TRY(check_register(b, first));
    return emit_instruction(b, op::bcall, target, first, 4, kBuiltinSubstr4);
  }
  // A wrong count does not fail the compile. The arguments are already compiled, so they are
  // evaluated before the trap raises the message held in t.
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"Bad parameters count!\"", &k));
  VESK_TRY(emit_instruction(b, op::loadk, t, 0, 0, int32_t(k)));
  return emit_instruction(b, op::trap, t, 0, 0, 0);
}

}  // namespace vesk
