// Background admissions: the resident worker thread compiles one admission
// while the program runs on. It meets the main thread only through the two
// one-shot events: the main thread hands a job by resetting the state word,
// storing the pending admission and setting the request word; the worker
// compiles and sets the state word. The main thread touches the pending
// admission (and the program's records) only after it has seen the state
// word set.
#include <pthread.h>

#include <cstdio>
#include <new>

#include "platform/stdout_buffer.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

constexpr size_t kWorkerStack = size_t(16) << 20;  // reserved; pages come on use

void* resident_worker(void* argument) {
  auto& state = *static_cast<ResidentState*>(argument);
  for (;;) {
    state.request_word.wait();
    state.request_word.reset();
    if (state.cleanup_posted) {
      // The clean-up after an install: the trees of the admission, then the
      // compaction when it is due. (The main thread clears the flag once it
      // has waited for this job.)
      for (TSTree* tree : state.doomed_trees) ts_tree_delete(tree);
      state.doomed_trees.count = 0;
      if (state.compaction_due) {
        // Out of memory leaves the program in its old arena; the next
        // admission tries again. Nothing above this thread would catch a
        // standard container's failure: it counts as the same.
        try {
          (void)compact_program(state);
        } catch (const std::bad_alloc&) {
        }
        state.compaction_due = 0;
      }
    } else if (state.pending != nullptr) {
      // admit_unit turns what escapes a compile into OutOfMemory itself.
      ErrorCode error = admit_unit(*state.pending);
      if (error != ErrorCode::Ok) state.pending->error = error;
    }
    state.state_word.set();
  }
  return nullptr;
}

// "Error : not started: <name>: <error>" in the second answer buffer.
std::string_view report_thread_not_started(ResidentState& state, std::string_view name, std::string_view error) {
  int n = std::snprintf(state.busy_message, sizeof state.busy_message, "Error : not started: %.*s: %.*s",
                        int(name.size()), name.data(), int(error.size()), error.data());
  if (n < 0 || size_t(n) >= sizeof state.busy_message) return "Error : not started";
  return std::string_view(state.busy_message, size_t(n));
}

bool start_worker(ResidentState& state) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  bool made = pthread_attr_setstacksize(&attributes, kWorkerStack) == 0 &&
              pthread_create(&thread, &attributes, resident_worker, &state) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) return false;
  // Never joined: the worker lives until the process ends.
  pthread_detach(thread);
  note_unjoined_thread();
  state.worker_started = 1;
  return true;
}

}  // namespace

std::string_view start_background_admission(std::string_view name, const std::string_view* code, uint8_t replace) {
  ResidentState& state = resident_state();
  Admission* admission = nullptr;
  ErrorCode error = create_admission(name, code, replace, 1 | kAdmissionBackground, &admission);
  if (error != ErrorCode::Ok) return report_thread_not_started(state, name, error_name(error));
  if (!state.worker_started && !start_worker(state)) {
    destroy_admission(admission);
    return report_thread_not_started(state, name, error_name(ErrorCode::ThreadNotStarted));
  }
  state.state_word.reset();
  state.pending = admission;
  state.request_word.set();
  return std::string_view();
}

int wait_for_admission(VmState&, int64_t timeout_ms) {
  ResidentState& state = resident_state();
  if (state.pending == nullptr) return 0;
  if (timeout_ms < 0) {
    state.state_word.wait();
  } else if (timeout_ms > 0 && !state.state_word.is_set()) {
    state.state_word.wait_for(uint64_t(timeout_ms) * 1000000u);
  }
  return state.state_word.is_set() ? 2 : 1;
}

void finish_pending_admission(ResidentState& state) {
  if (state.pending == nullptr) return;
  Admission* admission = state.pending;
  Writer& w = stdout_writer();
  writer_write(w, "not admitted ");
  writer_write(w, admission->name);
  writer_write(w, ": started in the background (admitstart) and never finished\n");
  // The worker owns the admission (and may be counting its refusal) until
  // it is done; an admission it refused is counted already.
  state.state_word.wait();
  state.pending = nullptr;
  if (admission->finished_answer.empty()) ++state.refused_count;
  if (admission->error == ErrorCode::Ok && admission->finished_answer.empty() && admission->compiled) {
    restore_after_refusal(state, *admission, std::string_view());
  }
  destroy_admission(admission);
}

}  // namespace vesk
