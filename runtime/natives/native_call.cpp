/*
 * Runs one native function for the program: arguments are converted, the function is called, and
 * its result goes to the destination or its failure becomes a message. The destination is written
 * only on success, and the message only on refusal or failure. When tracing is on, a line before
 * the call and one after it go to standard error.
 */
#include "runtime/natives/native_call.h"

#include <cstring>

#include "runtime/natives/host_io.h"
#include "runtime/natives/native_api.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives/system_commands.h"
#include "runtime/print/number_text.h"

namespace vesk {

namespace {

// The error text buffer of the virtual machine holds 256 bytes with its NUL.
constexpr size_t kErrorTextCapacity = 256;

void append_traced_argument(std::string& line, const NativeValue& v) {
  switch (v.kind) {
    case kNativeInteger: line += std::to_string(static_cast<int64_t>(v.payload)); return;
    case kNativeFloat: {
      double x;
      std::memcpy(&x, &v.payload, 8);
      char digits[kFloatTextCapacity];
      // A length of 0 means no digits were produced, and the placeholder is printed instead.
      size_t n = shortest_fixed_text(x, digits, sizeof digits);
      line += n == 0 ? std::string_view("(float)") : std::string_view(digits, n);
      return;
    }
    case kNativeText:
      line += '"';
      line += native_text(v);
      line += '"';
      return;
    // Other kinds show only their number, so a list appears as <5>.
    default:
      line += '<';
      line += std::to_string(v.kind);
      line += '>';
  }
}

void write_trace(const std::string& line) {
  // Buffered program output goes out first, so the trace line follows what was printed before it.
  natives_flush_stdout();
  natives_write_stderr(line);
}

}  // namespace

std::string native_failure_message(std::string_view name) {
  std::string message = "Error: native call failed: ";
  // The prefix has 27 characters, so a name of 228 still fits with the NUL (255 + 1) and one of
  // 229 is left out.
  if (message.size() + name.size() >= kErrorTextCapacity) return "Error: native call failed";
  message += name;
  return message;
}

NativeCallOutcome call_native(void* run_context, std::string_view name, NativeFunction function, const Value* args,
                              uint32_t count, Value* destination, bool trace, bool strict, std::string* message) {
  // Arguments beyond kMaxNativeArguments are not passed on, which keeps the loop inside the fixed
  // array.
  uint32_t passed = count < kMaxNativeArguments ? count : kMaxNativeArguments;
  NativeValue natives[kMaxNativeArguments];
  for (uint32_t i = 0; i < passed; i++) natives[i] = present_value(args[i]);
  // The function's address is compared, not its name, so the refusal holds under whatever name it
  // was called. It comes before tracing, so a refused call leaves no trace line.
  if (strict && function == native_systemcmd && passed >= 1 && natives[0].kind == kNativeText) {
    *message = kCommandLineBuilt;
    return NativeCallOutcome::Refused;
  }
  // Zeroed so that a native that sets nothing yields the empty text on success and the general
  // message on failure.
  NativeValue result{};
  install_native_api(run_context);
  if (trace) {
    std::string line = "NCALL ";
    line += name;
    line += '(';
    for (uint32_t i = 0; i < passed; i++) {
      if (i > 0) line += ", ";
      append_traced_argument(line, natives[i]);
    }
    line += ")\n";
    write_trace(line);
  }
  uint32_t status = function(natives, passed, &result);
  if (status == 0) {
    if (trace) write_trace("  ret " + std::string(name) + "\n");
    store_native_result(destination, result);
    return NativeCallOutcome::Done;
  }
  if (result.kind == kNativeText && result.length > 0) {
    *message = std::string(native_text(result));
  } else {
    *message = native_failure_message(name);
  }
  if (trace) write_trace("  fail " + std::string(name) + ": " + *message + "\n");
  return NativeCallOutcome::Failed;
}

}  // namespace vesk
