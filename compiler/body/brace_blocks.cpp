// Brace blocks: obj { statements } runs the statements with the object at
// hand. The object stays in one register for the whole block (the register
// floor keeps the statements' temporaries above it), the brace stack tells
// the name, call and assignment compilers which object is open, and the
// object's "bracestart" and "braceend" methods run around the statements
// when its class has them.
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

Err compile_assignment_statement(ProgramBuilder& b, const SourceNode& assignment);

namespace {

Err emit_brace_hook(ProgramBuilder& b, uint8_t object, Text name) {
  uint8_t saved = b.next_temp;
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(emit_instruction(b, op::move, t, object, 1, 0));
  uint16_t id = 0;
  Err e = intern_name(b, name, &id);
  if (e == Err::Ok) e = emit_instruction(b, op::callmq, t, 0, 0, id);
  b.next_temp = saved;
  return e;
}

}  // namespace

Err compile_brace_block(ProgramBuilder& b, uint8_t object, ClassAnswer cls, uint8_t by_name, const SourceNode& n,
                        uint32_t first) {
  uint8_t floor = b.register_floor;
  if (b.register_floor < object + 1) b.register_floor = uint8_t(object + 1);
  uint64_t depth = b.objects.braces.count;
  if (!b.objects.braces.push(b.allocator, BraceEntry{cls.class_index, cls.known, object, uint8_t(by_name & 1)})) {
    b.register_floor = floor;
    return Err::OutOfMemory;
  }
  Err e = emit_brace_hook(b, object, "bracestart");
  for (uint32_t i_at = 0; SourceNode s : named_children(n)) {
    uint32_t i = i_at++;
    if (i < first) continue;
    if (e != Err::Ok) break;
    if (is_kind(s, NodeKind::Comment)) continue;
    e = compile_statement(b, s);
  }
  if (e == Err::Ok) e = emit_brace_hook(b, object, "braceend");
  b.objects.braces.truncate(depth);
  b.register_floor = floor;
  return e;
}

Err compile_brace_expression(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  uint8_t saved = b.next_temp;
  uint8_t g = 0;
  VESK_TRY(alloc_temp_register(b, &g));
  SourceNode object = named(n, 0);
  ClassAnswer cls;
  Err e = Err::Ok;
  if (is_kind(object, NodeKind::AssignmentExpression) && named_count(object) >= 2) {
    e = compile_assignment_statement(b, object);
    b.next_temp = uint8_t(g + 1);
    if (e == Err::Ok) e = compile_expression(b, named(object, 0), g);
    if (e == Err::Ok) cls = static_class_of(b, named(object, 0));
  } else {
    e = compile_expression(b, object, g);
    if (e == Err::Ok) cls = static_class_of(b, object);
  }
  if (e == Err::Ok) e = compile_brace_block(b, g, cls, 0, n, 1);
  if (e == Err::Ok) e = emit_instruction(b, op::move, target, g, 1, 0);
  b.next_temp = saved;
  return e;
}

}  // namespace vesk
