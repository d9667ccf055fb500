// A thread with a chosen stack size, joined before the call returns.
#include "platform/stack_thread.h"

#include <pthread.h>

namespace vesk {

namespace {

struct StackThreadStart {
  void (*work)(void*);
  void* argument;
};

void* stack_thread_main(void* start) {
  auto* record = static_cast<StackThreadStart*>(start);
  record->work(record->argument);
  return nullptr;
}

}  // namespace

bool run_on_stack_thread(uint64_t stack_bytes, void (*work)(void*), void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // The start record lives on this frame: the thread is joined before it goes.
  StackThreadStart start{work, argument};
  pthread_t thread;
  bool made = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stack_bytes)) == 0 &&
              pthread_create(&thread, &attributes, stack_thread_main, &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace vesk
