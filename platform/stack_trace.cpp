#include "platform/stack_trace.h"

#include <execinfo.h>

namespace vesk {

namespace {
constexpr int kMaxFrames = 64;
}  // namespace

void write_stack_trace(int fd, uintptr_t first_address) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  int first = 0;
  if (first_address != 0) {
    for (int i = 0; i < count; i++) {
      if (reinterpret_cast<uintptr_t>(frames[i]) == first_address) {
        first = i;
        break;
      }
    }
  }
  backtrace_symbols_fd(frames + first, count - first, fd);
}

void prepare_stack_traces() {
  void* frames[2];
  backtrace(frames, 2);
}

}  // namespace vesk
