/*
 * Carries out a builtin chosen by id by handing its arguments to a native and putting the outcome
 * in *result. The web cases wrap what the native returns, or a plain 0, in a Value. LoadLib and
 * the invocation form of system pass `result` down instead and get back a text, which goes into
 * the VmState when the call fails.
 */
#include "vm/native_builtins.h"

#include <string>

#include "runtime/natives/native_api.h"
#include "runtime/natives/page_server.h"
#include "runtime/natives/system_commands.h"
#include "runtime/numbers/numbers.h"
#include "vm/value_bridge.h"

namespace vesk {

namespace {

// A missing or non-text first argument gives an empty view, so as_text is reached only for a value
// tagged Text.
std::string_view text_argument(const Value* args, uint32_t count) {
  return count >= 1 && args[0].tag == ValueTag::Text ? text_view(as_text(args[0])) : std::string_view();
}

}  // namespace

bool run_native_builtin_values(VmState& vm, uint16_t id, const Value* args, uint32_t count, Value* result) {
  switch (id) {
    case kBuiltinLoadLib: {
      std::string_view message = loadlib_builtin(&vm, vm.allocator, text_argument(args, count), result);
      if (message.empty()) return true;
      set_error_message(vm, message);
      return false;
    }
    case kBuiltinWebServe:
      store_value(result, make_integer(web_serve(count >= 1 ? number_to_int(args[0]) : 0)));
      return true;
    case kBuiltinWebWait: store_value(result, web_wait(text_argument(args, count))); return true;
    case kBuiltinWebDone:
      web_done();
      store_value(result, make_integer(0));
      return true;
    case kBuiltinWebBye:
      web_bye(text_argument(args, count));
      store_value(result, make_integer(0));
      return true;
    case kBuiltinSystem: {
      if (count >= 1 && args[0].tag == ValueTag::Text) {
        store_value(result, make_integer(system_command_line(text_view(as_text(args[0])))));
        return true;
      }
      // The sign is tested before the cast below, so a negative class id is not compared as a
      // large unsigned number.
      int32_t invocation = value_classes().invocation;
      if (count >= 1 && invocation >= 0 && args[0].tag == ValueTag::Object &&
          as_object(args[0])->class_index == static_cast<uint32_t>(invocation)) {
        std::string message;
        if (run_invocation(args[0], RunMode::System, result, &message)) return true;
        set_error_message(vm, message);
        return false;
      }
      vm.error_message = "Bad parameter type!";
      return false;
    }
    default: vm.error_message = "Error (R3) : Calling Function without definition"; return false;
  }
}

}  // namespace vesk
