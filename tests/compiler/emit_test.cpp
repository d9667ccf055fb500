/*
 * Tests of the instruction emitter: the packing of a word, the line and file lists kept beside the
 * code, and the tracking of borrowing register writes. Instructions are emitted into a fresh
 * builder, then patched, cut or read back.
 */
#include <gtest/gtest.h>

#include "compiler/core.h"
#include "compiler/opcode_numbers.h"
#include "test_arena.h"

namespace vesk {
namespace {

TEST(Emit, WordLayoutAndIndices) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  b.current_line = 7;
  b.current_file = 3;
  uint32_t i0 = 9, i1 = 9;
  ASSERT_EQ(emit_instruction(b, op::loadi, 5, 0, 0, -1, &i0), Err::Ok);
  ASSERT_EQ(emit_instruction(b, op::add, 1, 2, 3, 4, &i1), Err::Ok);
  EXPECT_EQ(i0, 0u);
  EXPECT_EQ(i1, 1u);
  // A d of -1 fills the upper 32 bits and must read back with its sign.
  EXPECT_EQ(b.code[0] >> 32, 0xFFFFFFFFull);
  EXPECT_EQ(instr_d(b.code[0]), -1);
  // From the lowest byte up, the word holds opcode, a, b and c in 8 bits each, then d in 32.
  EXPECT_EQ(b.code[1], 3ull | (1ull << 8) | (2ull << 16) | (3ull << 24) | (4ull << 32));
  EXPECT_EQ(b.instruction_lines.count, 2u);
  EXPECT_EQ(b.instruction_files.count, 2u);
  EXPECT_EQ(b.instruction_lines[1], 7u);
  EXPECT_EQ(b.instruction_files[1], 3);
  // Patching replaces d alone; c still reads 3 afterwards.
  patch_d(b, 1, 77);
  EXPECT_EQ(instr_d(b.code[1]), 77);
  EXPECT_EQ(instr_c(b.code[1]), 3);
  // The second argument is the number of instructions to keep. The line and file lists must shrink
  // too, or later entries would no longer line up with the code.
  cut_code(b, 1);
  EXPECT_EQ(b.code.count, 1u);
  EXPECT_EQ(b.instruction_lines.count, 1u);
  EXPECT_EQ(b.instruction_files.count, 1u);
}

TEST(Emit, BorrowingWritesMarkEveryOpenSet) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  // With no set open, the write has nowhere to be recorded and must still succeed.
  ASSERT_EQ(emit_instruction(b, op::vgetw, 37, 1, 2, 0), Err::Ok);
  ASSERT_TRUE(b.written_register_sets.push(b.allocator, RegisterSet{}));
  ASSERT_TRUE(b.written_register_sets.push(b.allocator, RegisterSet{}));
  ASSERT_EQ(emit_instruction(b, op::vgetw, 37, 1, 2, 0), Err::Ok);
  ASSERT_EQ(emit_instruction(b, op::vget, 40, 1, 2, 0), Err::Ok);
  ASSERT_EQ(emit_instruction(b, op::ggetw, 130, 0, 0, 0), Err::Ok);
  for (const RegisterSet& s : b.written_register_sets) {
    // Comparing the whole word proves that bit 37 is the only one set in it. Register 130 lies
    // beyond these 64 bits, so it is checked through has.
    EXPECT_EQ(s.words[0], 1ull << 37);
    EXPECT_TRUE(s.has(130));
    EXPECT_FALSE(s.has(40));
  }
}

TEST(Emit, OutOfMemoryLeavesNoPartialWord) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  heap.fail_after = 0;
  EXPECT_EQ(emit_instruction(b, op::halt, 0, 0, 0, 0), Err::OutOfMemory);
  EXPECT_EQ(b.code.count, 0u);
}

}  // namespace
}  // namespace vesk
