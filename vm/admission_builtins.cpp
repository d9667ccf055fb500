// The admission builtins (admitfile ... replaceapp, admitstart and
// admitfinish): they check their arguments, refuse without a resident
// program or inside eval(), and hand the rest to the VmState's admission
// hook. An answer text from the hook is raised in the program; success gives
// the integer 1.
#include <cstdio>

#include "platform/ascii.h"
#include "runtime/builtins/builtin_table.h"
#include "runtime/builtins/builtins.h"
#include "runtime/runtime_error.h"
#include "runtime/values/heap.h"
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

constexpr const char* kNeedsResidentStart =
    "Error : admitstart(), admitstate() and admitfinish() need a resident program (vesk resident)";
constexpr const char* kNeedsResident =
    "Error : admitfile(), admitcode(), replacefile(), replacecode(), releasefile() and releasecode() need a "
    "resident program (vesk resident)";
constexpr const char* kStartInsideEval = "Error : admitstart() and admitfinish() are not called inside eval()";
constexpr const char* kInsideEval =
    "Error : admitfile(), admitcode(), replacefile(), replacecode(), releasefile() and releasecode() are not "
    "admitted inside eval()";
constexpr const char* kBadVerb =
    "Error : admitstart(): its first argument names the verb -- admitfile, admitcode, replacefile, replacecode, "
    "admitapp or replaceapp";

// The verbs admitstart accepts, in the order they are matched.
struct StartVerb {
  const char* name;
  uint16_t id;       // the verb's own builtin
  uint8_t arguments; // after the verb's name
};
constexpr StartVerb kStartVerbs[] = {
    {"admitfile", 206, 1},   {"admitcode", 207, 2}, {"replacefile", 208, 1},
    {"replacecode", 209, 2}, {"admitapp", 212, 3},  {"replaceapp", 213, 2},
};

// The op byte's verb of builtins 206-213.
uint8_t verb_of(uint16_t id) {
  switch (id) {
    case 206: case 207: return 0;
    case 208: case 209: return 1;
    case 210: case 211: return 2;
    case 212: return 3;
    default: return 4;
  }
}

bool takes_code(uint16_t id) { return id == 207 || id == 209 || id == 212 || id == 213; }

std::string_view text_of(const Value& v) { return text_view(as_text(v)); }

// "Error : admitstart(): <verb> takes <n> argument(s) after its name, given <m>".
std::string_view word_admitstart_count(char* buffer, uint16_t verb, uint8_t expected, uint8_t given) {
  int n = std::snprintf(buffer, kBuiltinMessageCapacity,
                        "Error : admitstart(): %s takes %u argument(s) after its name, given %u",
                        builtin_id_name(verb), unsigned{expected}, unsigned{given});
  if (n < 0 || n >= int(kBuiltinMessageCapacity)) return kMsgBadParameterType;
  return std::string_view(buffer, size_t(n));
}

// Calls the admission hook and turns its answer into the builtin's outcome.
bool call_hook(VmState& vm, BuiltinCall& call, AdmissionRequest& request) {
  ++vm.admission_calls;
  vm.admission_hook(vm, &request);
  --vm.admission_calls;
  vm.admission_exports = Value{};
  if (!request.answer.empty()) return call.fail(request.answer);
  if (vm.error_pending) {
    // An error the admitted top level raised and nothing caught.
    vm.error_pending = 0;
    return call.fail(vm.error_message);
  }
  return call.give(make_integer(1));
}

// Builtins 206-213 (and admitstart's verb): `args` are the verb's own.
bool run_verb(VmState& vm, BuiltinCall& call, uint16_t id, const Value* args, uint8_t background,
              AdmissionRequest request) {
  if (args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  if (takes_code(id) && args[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  if (id == 212 && args[2].tag != ValueTag::List) return call.fail(kMsgBadParameterType);
  vm.admission_exports = id == 212 ? args[2] : Value{};
  if (vm.admission_hook == nullptr) {
    vm.admission_exports = Value{};
    return call.fail(kNeedsResident);
  }
  if (vm.eval_depth != 0) {
    vm.admission_exports = Value{};
    return call.fail(kInsideEval);
  }
  request.name = text_of(args[0]);
  if (takes_code(id)) {
    request.code = text_of(args[1]);
    request.has_code = 1;
  }
  request.op = static_cast<uint8_t>(verb_of(id) | background);
  return call_hook(vm, call, request);
}

}  // namespace

bool run_admission_builtin(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t base, uint32_t depth,
                           uint32_t handlers) {
  AdmissionRequest request;
  request.base = base;
  request.depth = depth;
  request.handler_depth = handlers;
  request.index = index;
  if (call.id < 214) return run_verb(vm, call, call.id, call.args, 0, request);

  // admitstart and admitfinish.
  if (vm.admission_hook == nullptr) return call.fail(kNeedsResidentStart);
  if (vm.eval_depth != 0) return call.fail(kStartInsideEval);
  if (call.id == 219) {
    vm.admission_exports = Value{};
    request.op = 0x20;
    return call_hook(vm, call, request);
  }
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string_view given = text_of(call.args[0]);
  const StartVerb* verb = nullptr;
  for (const StartVerb& v : kStartVerbs) {
    if (equal_ignoring_ascii_case(given, v.name)) {
      verb = &v;
      break;
    }
  }
  if (verb == nullptr) return call.fail(kBadVerb);
  uint8_t form = static_cast<uint8_t>(call.id - 213);  // 1, 2 or 3 arguments after the verb
  if (verb->arguments != form) {
    return call.fail(word_admitstart_count(call.message, verb->id, verb->arguments, form));
  }
  return run_verb(vm, call, verb->id, call.args + 1, 0x10, request);
}

}  // namespace vesk
