#include "platform/stack_trace.h"

#include <execinfo.h>
#include <unwind.h>

namespace vesk {

namespace {

constexpr int kMaxFrames = 64;

struct FrameList {
  void* frames[kMaxFrames];
  int count = 0;
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* data) {
  auto* list = static_cast<FrameList*>(data);
  if (list->count == kMaxFrames) return _URC_END_OF_STACK;
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  list->frames[list->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

}  // namespace

// The unwinder is linked into the executable, so a trace loads nothing: it is
// usable inside a signal handler without any preparation at start-up.
void write_stack_trace(int fd, uintptr_t first_address) {
  FrameList list;
  _Unwind_Backtrace(take_frame, &list);
  int first = 0;
  if (first_address != 0) {
    for (int i = 0; i < list.count; i++) {
      if (reinterpret_cast<uintptr_t>(list.frames[i]) == first_address) {
        first = i;
        break;
      }
    }
  }
  backtrace_symbols_fd(list.frames + first, list.count - first, fd);
}

}  // namespace vesk
