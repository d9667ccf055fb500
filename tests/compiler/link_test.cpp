/*
 * Builds small programs by hand, links them and checks the finished code. Each test adds function
 * records with a one-instruction body, and where needed bare calls with a patch that names the
 * callee. link_program() then completes those calls in the builder's own code, appends stubs and
 * perhaps start code, and reports where they begin in the output record. Functions and patches
 * must therefore be in place before the link, and instruction numbers follow from the order in
 * which they were added.
 */
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "compiler/link/link.h"
#include "compiler/opcode_numbers.h"
#include "test_arena.h"

namespace vesk {
namespace {

// The entry is read before the `ret` is emitted, so it points at that instruction. In an empty
// builder the first function thus starts at 0 and the second at 1, unless a test emits more code
// between them. The mask id equals the index in the function table, which is also what is
// returned.
uint32_t add_function(ProgramBuilder& b, Text name, uint8_t frame, uint32_t params = 0) {
  FunctionRecord f;
  f.name = name;
  f.mask_id = uint32_t(b.functions.count);
  f.frame_size = frame;
  f.body_compiled = 1;
  f.entry = code_length(b);
  for (uint32_t i = 0; i < params; ++i) f.param_names.push(b.allocator, Text("p"));
  b.functions.push(b.allocator, f);
  emit_instruction(b, op::ret, 0, 0, 0, 0);
  return uint32_t(b.functions.count - 1);
}

// The `ret` of `f` is instruction 0 and the call is 1, so stubs begin at 2, with a call and a halt
// for `f`. The link leaves operand a at 3 and fills in the rest from the callee: frame size 5,
// mask id 0 and entry 0.
TEST(Link, CallsAreCompletedAndStubsAppended) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t f = add_function(b, "f", 5);
  uint32_t at = 0;
  ASSERT_EQ(emit_instruction(b, op::call, 3, 0, 0, 0, &at), Err::Ok);
  b.call_patches.push(b.allocator, CallPatch{at, f, 0});
  CompiledProgram out;
  link_program(out, b);
  ASSERT_EQ(out.error, Err::Ok);
  EXPECT_EQ(instr_a(b.code[at]), 3);
  EXPECT_EQ(instr_b(b.code[at]), 5);
  EXPECT_EQ(instr_c(b.code[at]), f);
  EXPECT_EQ(instr_d(b.code[at]), 0);
  EXPECT_EQ(out.stubs_from, 2u);
  EXPECT_EQ(b.functions[f].call_stub, 2u);
  EXPECT_EQ(instr_op(b.code[2]), op::call);
  EXPECT_EQ(instr_op(b.code[3]), op::halt);
  EXPECT_EQ(out.has_start_code, 0);
  EXPECT_EQ(out.top_level_function, kNoIndex);
}

// The 65 functions get mask ids 0 to 64. Id 63 is the last one a call can carry; for 64 the
// operand becomes 255, which stands for none. The shared name does no harm, since patches refer to
// functions by index.
TEST(Link, MaskIdsPastSixtyThreeAreNone) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  for (int i = 0; i < 65; ++i) add_function(b, "g", 1);
  uint32_t a63 = 0, a64 = 0;
  emit_instruction(b, op::call, 0, 0, 0, 0, &a63);
  emit_instruction(b, op::call, 0, 0, 0, 0, &a64);
  b.call_patches.push(b.allocator, CallPatch{a63, 63, 0});
  b.call_patches.push(b.allocator, CallPatch{a64, 64, 0});
  CompiledProgram out;
  link_program(out, b);
  EXPECT_EQ(instr_c(b.code[a63]), 63);
  EXPECT_EQ(instr_c(b.code[a64]), 255);
}

TEST(Link, StartCodeRunsTopLevelThenMain) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t top = add_function(b, "@@main", 2);
  // The top level is marked in two places, on its record and as an index in the builder.
  b.functions[top].is_top_level = 1;
  b.top_level_function = Optional<uint32_t>::of(top);
  // The capitals show that the search for `main` ignores case.
  uint32_t m = add_function(b, "MAIN", 4);
  CompiledProgram out;
  link_program(out, b);
  ASSERT_EQ(out.has_start_code, 1);
  uint32_t s = out.start_code_entry;
  EXPECT_EQ(instr_op(b.code[s]), op::call);
  EXPECT_EQ(instr_d(b.code[s]), int32_t(b.functions[top].entry));
  EXPECT_EQ(instr_d(b.code[s + 1]), int32_t(b.functions[m].entry));
  EXPECT_EQ(instr_op(b.code[s + 2]), op::halt);
  EXPECT_EQ(out.top_level_function, top);
}

// The start code cannot supply an argument, so for a `main` with one parameter it loads the error
// text and traps instead of calling.
TEST(Link, MainWithParametersRaisesR19) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  add_function(b, "main", 4, 1);
  CompiledProgram out;
  link_program(out, b);
  ASSERT_EQ(out.has_start_code, 1);
  uint32_t s = out.start_code_entry;
  // This check comes first because operand d is an index into the constants only when the
  // instruction is a `loadk`.
  ASSERT_EQ(instr_op(b.code[s]), op::loadk);
  EXPECT_EQ(instr_op(b.code[s + 1]), op::trap);
  const auto* h = reinterpret_cast<const ConstTextHeader*>(b.constants[instr_d(b.code[s])].payload);
  EXPECT_EQ(std::string(h->bytes, h->length), "Error (R19) : Calling function with less number of parameters");
}

// Both records bear the right name, but the first belongs to a class and the second has no
// compiled body. With no top level either, there is nothing to start.
TEST(Link, MethodsAndUncompiledFunctionsAreNotMain) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t m = add_function(b, "main", 1);
  b.functions[m].class_index = Optional<uint16_t>::of(0);
  uint32_t n = add_function(b, "main", 1);
  b.functions[n].body_compiled = 0;
  CompiledProgram out;
  link_program(out, b);
  EXPECT_EQ(out.has_start_code, 0);
}

// The extra `ret` at 1 comes before the entry of `b` at 2, so it still counts as part of `a`. The
// map has three entries and leaves out the appended stubs.
TEST(Link, FnOfMapsInstructionsToFunctions) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  add_function(b, "a", 1);
  emit_instruction(b, op::ret, 0, 0, 0, 0);
  add_function(b, "b", 1);
  CompiledProgram out;
  link_program(out, b);
  ASSERT_EQ(out.fn_of_count, 3u);
  EXPECT_EQ(out.fn_of[0], 0u);
  EXPECT_EQ(out.fn_of[1], 0u);
  EXPECT_EQ(out.fn_of[2], 1u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// On top of a kept library the function of every instruction is known, the
// library's included; an admission adds to the running program's, from its
// own first instruction.
TEST(Link, FunctionOfEachInstructionCoversAKeptLibrary) {
  for (uint8_t admission : {0, 1}) {
    test::TestHeap heap;
    ProgramBuilder b = test::make_builder(heap);
    uint32_t library = add_function(b, "kept", 2);
    // These marks must be set after the library's function and before the program's own, because
    // they split the two: instruction 0 is the library's, and 1 is the first new one.
    b.first_function = b.functions.count;
    b.first_instruction = b.code.count;
    b.first_call_patch = b.call_patches.count;
    b.admission_compile = admission;
    uint32_t own = add_function(b, "own", 2);
    CompiledProgram out;
    link_program(out, b);
    ASSERT_EQ(out.error, Err::Ok);
    uint64_t from = admission ? 1 : 0;
    ASSERT_EQ(out.fn_of_count, out.stubs_from - from) << int(admission);
    if (!admission) {
      EXPECT_EQ(out.fn_of[0], library);
    }
    // Instruction 1 sits in slot 1 of a full map, but in slot 0 when the map starts at the
    // admission's first instruction.
    EXPECT_EQ(out.fn_of[1 - from], own);
  }
}

}  // namespace
}  // namespace vesk
