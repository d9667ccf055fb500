// Admitting one file or one code text at once, on the main thread.
#include "resident/resident_internal.h"

namespace vesk {

ErrorCode admit_file(std::string_view name, const std::string_view* code, uint8_t replace,
                     const InstallContext& context, std::string_view* answer) {
  ResidentState& state = resident_state();
  *answer = std::string_view();
  Admission* admission = nullptr;
  VESK_TRY(create_admission(name, code, replace, context.from_program, &admission));
  ErrorCode error = admit_unit(*admission);
  if (error == ErrorCode::Ok && admission->finished_answer.empty()) {
    error = install_admission(*admission, context);
  }
  if (error == ErrorCode::Ok) *answer = admission->finished_answer;
  if (error != ErrorCode::Ok) admission->error = error;
  destroy_admission(admission);
  if (error != ErrorCode::Ok) return error;
  // Work handed to the resident worker finishes before anything else.
  wait_for_cleanup(state);
  // The worker may use the builder while a background admission is pending.
  if (state.pending == nullptr && compaction_wanted(state)) return compact_program(state);
  return ErrorCode::Ok;
}

}  // namespace vesk
