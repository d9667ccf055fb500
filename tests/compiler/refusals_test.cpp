/*
 * Checks what the builder leaves behind when it refuses a statement. report_refused_statement
 * turns the cause, line, excerpt and source held in latest_refusal into a loadk and trap pair in
 * the code, plus a note whose message lives in the constants. The caller takes the code count
 * before the statement is compiled, because the code after that point is cut. With
 * collect_refusals set, refusals are also gathered as records.
 */
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "compiler/opcode_numbers.h"
#include "compiler/unit_files.h"
#include "test_arena.h"

namespace vesk {
namespace {

// Follows the newest note to its text: message is an index into the constants, and that entry's
// payload is the address of a header with length and bytes. A refusal must have been reported
// first, since back() needs an entry.
std::string message_of(const ProgramBuilder& b) {
  const RefusalNote& note = b.refusal_notes.back();
  const auto* h = reinterpret_cast<const ConstTextHeader*>(b.constants[note.message].payload);
  return std::string(h->bytes, h->length);
}

TEST(Refusals, StopCutsTheStatementAndEmitsLoadkTrap) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  f.name = "work";
  f.local_registers = 3;
  b.current_function = &f;
  b.next_temp = 3;
  emit_instruction(b, op::loadi, 0, 0, 0, 1);
  uint64_t before = b.code.count;
  // These two loads already bring the count to before + 2, the same as after the report, so it is
  // the opcode checks below that show loadk and trap took their place.
  emit_instruction(b, op::loadi, 1, 0, 0, 2);
  emit_instruction(b, op::loadi, 2, 0, 0, 3);
  b.call_patches.push(b.allocator, CallPatch{1, 0, 0});
  b.latest_refusal.cause = "bare name is not a local (Rule A)";
  b.latest_refusal.line = 12;
  ASSERT_EQ(report_refused_statement(b, SourceNode{}, before, 0), Err::Ok);
  ASSERT_EQ(b.code.count, before + 2);
  EXPECT_EQ(b.call_patches.count, 0u);
  EXPECT_EQ(instr_op(b.code[before]), op::loadk);
  EXPECT_EQ(instr_a(b.code[before]), 3);
  EXPECT_EQ(instr_op(b.code[before + 1]), op::trap);
  EXPECT_EQ(instr_a(b.code[before + 1]), 3);
  EXPECT_EQ(message_of(b),
            "Vesk refused this statement (bare name is not a local (Rule A), line 12) and did not compile it -- "
            "running past it would give a wrong answer");
  EXPECT_TRUE(b.latest_refusal.cause.empty());
  EXPECT_EQ(b.refusal_notes.back().located, 0);
}

TEST(Refusals, MessageNamesTheWrittenTextAndTheFile) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  b.current_function = &f;
  static const char source[] = "x = 1\n";
  UnitFile files[] = {{std::string_view(source, 6), "dir/sub/app.vesk"}};
  unit_file_table() = UnitFileTable{files, 1};
  b.latest_refusal.cause = "bare name is not a local (Rule A)";
  b.latest_refusal.line = 12;
  b.latest_refusal.excerpt = "x";
  // The same text as in files[0], which lets the message name the file; directories are dropped,
  // so dir/sub/app.vesk reads app.vesk.
  b.latest_refusal.source = std::string_view(source, 6);
  ASSERT_EQ(report_refused_statement(b, SourceNode{}, 0, 0), Err::Ok);
  EXPECT_EQ(message_of(b),
            "Vesk refused this statement (bare name is not a local (Rule A) `x`, line 12 of app.vesk) and did not "
            "compile it -- running past it would give a wrong answer");
  EXPECT_EQ(b.refusal_notes.back().located, 1);
  unit_file_table() = UnitFileTable{};
}

TEST(Refusals, AFullWindowStillStopsTheRun) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  f.local_registers = 200;
  b.current_function = &f;
  b.next_temp = 200;
  b.latest_refusal.cause = "cause";
  b.latest_refusal.line = 1;
  ASSERT_EQ(report_refused_statement(b, SourceNode{}, 0, 0), Err::Ok);
  ASSERT_EQ(b.code.count, 2u);
  EXPECT_EQ(instr_op(b.code[0]), op::loadk);
  EXPECT_EQ(instr_op(b.code[1]), op::trap);
  // Locals hold registers 0 to 199, so none is free and the trap has to borrow one of theirs.
  EXPECT_LT(instr_a(b.code[1]), 200);
  EXPECT_EQ(f.window_full, 1);
}

TEST(Refusals, FirstRefusalIsKeptAndRecordsAreCollected) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  f.name = "g";
  b.current_function = &f;
  b.collect_refusals = 1;
  refuse_node_because(b, SourceNode{}, "first");
  refuse_node_because(b, SourceNode{}, "second");
  EXPECT_EQ(b.first_refusal.cause, "first");
  EXPECT_EQ(b.first_refusal.function, "g");
  EXPECT_EQ(b.latest_refusal.cause, "second");
  ASSERT_EQ(b.refusal_records.count, 2u);
  // The third argument is the record count from before the statement: 2 now against 1 means it
  // added its own, 2 against 2 means a general cause is needed.
  record_fallback_refusal(b, SourceNode{}, 1);  // the statement recorded its own cause
  EXPECT_EQ(b.refusal_records.count, 2u);
  record_fallback_refusal(b, SourceNode{}, 2);  // it recorded none
  ASSERT_EQ(b.refusal_records.count, 3u);
  EXPECT_EQ(b.refusal_records[2].cause, "unsupported, no cause recorded");
  f.window_full = 1;
  record_fallback_refusal(b, SourceNode{}, 3);
  EXPECT_EQ(b.refusal_records[3].cause, "the register window is full (200 locals and temporaries)");
}

}  // namespace
}  // namespace vesk
