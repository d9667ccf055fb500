// A counting test allocator over the C heap that can be told to fail.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"
#include "platform/allocator.h"

namespace vesk::test {

struct TestHeap {
  uint64_t live = 0;
  int64_t fail_after = -1;  // the allocation that fails (0: the next), -1: never
  AllocatorRef ref();
  ~TestHeap();
  void** blocks = nullptr;
  uint64_t block_count = 0;
  uint64_t block_capacity = 0;
};

// A builder with the flags of a whole-program compile, over `heap`.
ProgramBuilder make_builder(TestHeap& heap);

}  // namespace vesk::test
