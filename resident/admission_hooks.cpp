// The admission hook of a running resident program: admitfile ...
// replaceapp, admitstart and admitfinish reach the resident program here,
// on the main thread, with the VM stopped at the calling instruction. Every
// failure is an answer text that the builtin raises in the program.
#include <cstdio>
#include <cstring>

#include "resident/resident_internal.h"

namespace vesk {

namespace {

// The request's op byte drives everything here: the low four bits are the verb, 0x10 asks for a
// background compile, and 0x20 on its own means finish. So 0x13 is admitapp in the background,
// while verbs 0 and 1 fall through to the plain admit and replace at the end of answer_request.
constexpr uint8_t kFinish = 0x20;
constexpr uint8_t kBackground = 0x10;
constexpr uint8_t kVerbRelease = 2;
constexpr uint8_t kVerbAdmitApp = 3;
constexpr uint8_t kVerbReplaceApp = 4;

// "Error : <what>: <name>: <reason>" in `buffer`, or `short_form`.
std::string_view format_answer(char* buffer, std::string_view what, std::string_view name, std::string_view reason,
                               std::string_view short_form) {
  // Each buffer passed in must hold 640 bytes. snprintf returns the length the whole text needed,
  // so 639 still fits beside the terminator and 640 or more means it was cut; the short form then
  // replaces the cut text.
  int n = std::snprintf(buffer, 640, "Error : %.*s: %.*s: %.*s", int(what.size()), what.data(), int(name.size()),
                        name.data(), int(reason.size()), reason.data());
  if (n < 0 || n >= 640) return short_form;
  return std::string_view(buffer, size_t(n));
}

// The answer of an admission whose compile or install failed with `error`.
std::string_view failed_answer(ResidentState& state, std::string_view name, ErrorCode error) {
  return format_not_admitted(state.answer_message, name, error_name(error));
}

// admitfinish: waits for the worker and installs what it compiled.
std::string_view finish_admission(ResidentState& state, const InstallContext& context) {
  // An empty answer means success throughout this file; any text is raised as an error.
  if (state.pending == nullptr) return "Error : admitfinish(): no admission was started (admitstart)";
  // The worker writes the admission's error until it sets the state word, so nothing of the
  // admission may be read before this wait.
  state.state_word.wait();
  Admission* admission = state.pending;
  state.pending = nullptr;
  std::string_view answer;
  if (admission->error != ErrorCode::Ok) {
    // The text is formatted into the state's buffer, so it outlives the admission destroyed below.
    answer = failed_answer(state, admission->name, admission->error);
  } else if (!admission->finished_answer.empty()) {
    answer = admission->finished_answer;
  } else {
    ErrorCode error = install_admission(*admission, context);
    if (error != ErrorCode::Ok) answer = failed_answer(state, admission->name, error);
  }
  destroy_admission(admission);
  return answer;
}

bool is_app_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first character must be an ASCII letter: "shop_2" passes, "2shop" and "_shop" do not.
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

std::string_view answer_request(VmState& vm, const AdmissionRequest& request) {
  ResidentState& state = resident_state();
  InstallContext context;
  context.base = request.base;
  context.depth = request.depth;
  context.handler_depth = request.handler_depth;
  context.index = request.index;
  context.from_program = 1;
  // This comes before even a finish: clean-up and background compile signal through the same state
  // word, and the clean-up may be replacing the builder that everything below uses.
  wait_for_cleanup(state);
  if (request.op == kFinish) return finish_admission(state, context);

  uint8_t verb = request.op & 0x0F;
  // A release has no background form, so 0x12 is handled as 2.
  bool background = (request.op & kBackground) != 0 && verb != kVerbRelease;
  // There is one pending slot, and the worker may be using the builder, so until admitfinish
  // empties the slot every other verb is refused.
  if (state.pending != nullptr) {
    std::string_view what = background ? "not started" : verb == kVerbRelease ? "not released" : "not admitted";
    int n = std::snprintf(state.busy_message, sizeof state.busy_message,
                          "Error : %.*s: %.*s: %.*s is compiling in the background -- admitfinish() first",
                          int(what.size()), what.data(), int(request.name.size()), request.name.data(),
                          int(state.pending->name.size()), state.pending->name.data());
    if (n < 0 || size_t(n) >= sizeof state.busy_message) return "Error : busy";
    return std::string_view(state.busy_message, size_t(n));
  }
  if (verb == kVerbRelease) {
    std::string_view refusal = release_last_admission(request.name, context);
    if (refusal.empty()) return refusal;
    // The reason may be worded in the very buffer the answer goes to.
    char reason[640];
    // At most 639 bytes are kept. A reason that long cannot fit behind the answer's prefix anyway,
    // so format_answer gives the short form.
    size_t n = refusal.size() < sizeof reason ? refusal.size() : sizeof reason - 1;
    std::memcpy(reason, refusal.data(), n);
    refusal = std::string_view(reason, n);
    return format_answer(state.answer_message, "not released", request.name, refusal, "Error : not released");
  }
  if (verb >= kVerbAdmitApp) {
    if (!is_app_name(request.name)) {
      return format_not_admitted(state.answer_message, request.name,
                                 "an app's name is an identifier (letters, digits, _)");
    }
    // The exports (admitapp only): every item a text, gathered without
    // copying; the admission copies them when it needs its own.
    std::string_view* exports = nullptr;
    uint64_t export_count = 0;
    if (verb == kVerbAdmitApp && vm.admission_exports.tag == ValueTag::List) {
      const ListHeader* list = as_list(vm.admission_exports);
      // All items are checked before anything is allocated, so a refusal here has nothing to free.
      for (uint32_t i = 0; i < list->count; ++i) {
        if (list->items[i].tag != ValueTag::Text) return format_export_refusal(state.answer_message, request.name);
      }
      // An empty list leaves a null pointer and a zero count, the same as no list at all.
      if (list->count != 0) {
        exports = static_cast<std::string_view*>(runtime_allocator().alloc(list->count * sizeof(std::string_view), 3));
        if (exports == nullptr) return "Error : not admitted";
        for (uint32_t i = 0; i < list->count; ++i) exports[i] = text_view(as_text(list->items[i]));
        export_count = list->count;
      }
    }
    // admit_file and start_background_admission have no parameters for these three, so they travel
    // in the state. They are set before the call and cleared after it, before the array is freed,
    // so that a later plain admission does not pick them up.
    state.app_name = request.name;
    state.export_names = exports;
    state.export_count = export_count;
    const std::string_view* code = request.has_code ? &request.code : nullptr;
    uint8_t replace = verb == kVerbReplaceApp ? 1 : 0;
    std::string_view answer;
    if (background) {
      // An empty answer here means only that the compile was started; its outcome comes from
      // admitfinish.
      answer = start_background_admission(request.name, code, replace);
    } else {
      // admit_file empties the answer first and fills it only on success, so a failure's text has
      // to be made here.
      ErrorCode error = admit_file(request.name, code, replace, context, &answer);
      if (error != ErrorCode::Ok) answer = failed_answer(state, request.name, error);
    }
    state.app_name = std::string_view();
    state.export_names = nullptr;
    state.export_count = 0;
    if (exports != nullptr) runtime_allocator().free(exports, export_count * sizeof(std::string_view), 3);
    return answer;
  }
  const std::string_view* code = request.has_code ? &request.code : nullptr;
  uint8_t replace = verb == 1 ? 1 : 0;
  if (background) return start_background_admission(request.name, code, replace);
  std::string_view answer;
  ErrorCode error = admit_file(request.name, code, replace, context, &answer);
  if (error != ErrorCode::Ok) return failed_answer(state, request.name, error);
  return answer;
}

}  // namespace

std::string_view format_not_admitted(char* buffer, std::string_view name, std::string_view reason) {
  return format_answer(buffer, "not admitted", name, reason, "Error : not admitted");
}

std::string_view format_export_refusal(char* buffer, std::string_view name) {
  return format_not_admitted(buffer, name, "an export is a name (a string)");
}

// The answer may be a view into one of the state's message buffers, which a later request can
// overwrite, so it must be used or copied before then.
void admission_hook(VmState& vm, void* request) {
  auto& r = *static_cast<AdmissionRequest*>(request);
  r.answer = answer_request(vm, r);
}

}  // namespace vesk
