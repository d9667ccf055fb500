// The drivers of a compile on top of a kept library, at their edges.
#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "test_front_end.h"

namespace vesk {
namespace {

TEST(OntoDrivers, LibraryOfTheMainFileAloneChangesNothing) {
  test::FrontEndRun run("see 1\n");
  ASSERT_EQ(run.result, Err::Ok);
  ProgramBuilder b;
  start_run_builder(b, run.heap.ref());
  SourceNode root{ts_tree_root_node(run.parsed.tree), run.parsed.text};
  EXPECT_EQ(compile_library_files(b, &root, 1), Err::Ok);
  EXPECT_EQ(b.functions.count, 0u);
  EXPECT_EQ(b.first_function, 0u);
  EXPECT_EQ(b.first_instruction, 0u);
  EXPECT_FALSE(b.library_top_level.present);
}

// With no file to compile the split, the bodies and the link still run.
TEST(OntoDrivers, NoFileFromTheStartStillLinks) {
  test::TestHeap heap;
  ProgramBuilder b;
  start_run_builder(b, heap.ref());
  CompiledProgram out;
  compile_files_from(out, b, nullptr, 0, 0);
  EXPECT_EQ(out.error, Err::Ok);
  EXPECT_EQ(out.function_count, 0u);
  EXPECT_EQ(out.has_start_code, 0);
}

}  // namespace
}  // namespace vesk
