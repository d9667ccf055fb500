/*
 * Runs child commands in two forms: invocation objects, whose program and arguments are passed as
 * a list, and command lines, which go to a shell. An invocation is first copied into
 * InvocationParts, then the program's output is flushed so that it comes before the child's, and
 * the child's exit code or captured streams become a Value or an error message. The capture
 * buffers of a run are released before it returns. The native systemcmd instead answers from a
 * shared buffer that stays valid until its next call.
 */
#include "runtime/natives/system_commands.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/child_process.h"
#include "runtime/natives/host_io.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

constexpr std::string_view kBadParameterType = "Bad parameter type!";

// The shared result buffer of `systemcmd` and `systemrun`.
ByteBuffer g_command_result;

// What an invocation asks for, read from its attributes by position.
struct InvocationParts {
  // A view into the invocation's own text, so the invocation must outlive the parts. The folder
  // and arguments are copied because the child calls need NUL-terminated strings.
  std::string_view command;          // attribute 0, for messages
  bool quiet = false;                // attribute 1
  std::string folder;                // attribute 5; empty: the current folder
  std::vector<std::string> arguments;  // attribute 3, the program first
};

// Reads the invocation; false ("Bad parameter type!") when it has fewer than
// 5 attributes, or its argument list is missing, empty or holds a non-text.
bool read_invocation(const Value& invocation, InvocationParts& parts) {
  if (invocation.tag != ValueTag::Object) return false;
  const ObjectHeader* object = as_object(invocation);
  // Five attributes cover indexes 0 to 4; the folder at index 5 is optional and is checked for
  // separately.
  if (object->count < 5) return false;
  const Value* a = object->attributes;
  // A command that is not a text does not stop the run; the name is just left empty in messages.
  if (a[0].tag == ValueTag::Text) parts.command = text_view(as_text(a[0]));
  parts.quiet = a[1].tag == ValueTag::Boolean && a[1].payload != 0;
  if (object->count > 5 && a[5].tag == ValueTag::Text) parts.folder = std::string(text_view(as_text(a[5])));
  if (a[3].tag != ValueTag::List) return false;
  const ListHeader* list = as_list(a[3]);
  if (list->count == 0) return false;
  for (uint32_t i = 0; i < list->count; i++) {
    // One bad item refuses the whole invocation. The parts may then be half filled, so callers
    // must not use them after false.
    if (list->items[i].tag != ValueTag::Text) return false;
    parts.arguments.emplace_back(text_view(as_text(list->items[i])));
  }
  return true;
}

// The argv of the parts (pointers into them), null-terminated.
std::vector<const char*> argv_of(const InvocationParts& parts) {
  // The pointers stay valid only while parts.arguments is neither changed nor destroyed.
  std::vector<const char*> argv;
  for (const std::string& argument : parts.arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return argv;
}

// Null stands for the current folder.
const char* folder_of(const InvocationParts& parts) { return parts.folder.empty() ? nullptr : parts.folder.c_str(); }

// Shared wording of the three errors, for example: the command `build` runs `cc`, which could not
// be started.
std::string command_message(std::string_view command, std::string_view program, std::string_view ending) {
  std::string message = "Error (COMMAND_NOT_STARTED) : the command `";
  message += command;
  message += "` runs `";
  message += program;
  message += "`";
  message += ending;
  return message;
}

Value text_value(std::string_view bytes) { return make_text(new_text(bytes)); }

// The three-item list of a run: exit code, output and error with one line end dropped.
Value run_result(int exit_code, const ByteBuffer& out, const ByteBuffer& err) {
  ListHeader* list = new_list_object(3);
  (void)list_append(list, make_integer(exit_code), false);
  (void)list_append(list, text_value(trim_one_line_end(out.view())), true);
  (void)list_append(list, text_value(trim_one_line_end(err.view())), true);
  return make_list(list);
}

// A buffer over the run-time allocator (captured outputs live only for the call).
ByteBuffer runtime_buffer() {
  ByteBuffer buffer;
  // The command natives' allocator is used when its hooks are set, otherwise the run-time one.
  // Callers release the buffer themselves on every path.
  buffer.allocator = command_natives_allocator().hooks != nullptr ? command_natives_allocator() : runtime_allocator();
  return buffer;
}

// Reads a whole file, at most the output limit; false when it cannot be read.
bool read_input_file(const std::string& path, ByteBuffer& into) {
  // The "e" opens the file close-on-exec, so a child started meanwhile does not inherit it.
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return false;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file);
    // The size is checked before appending, so the buffer never passes the limit: a file of
    // exactly 0x40000000 bytes is accepted, one byte more is refused.
    if (n > 0 && (into.length + n > kCommandOutputLimit || !byte_buffer_append(into, chunk, n))) {
      ok = false;
      break;
    }
    // A short read means end of file or an error, and ferror tells which. A file whose size is a
    // multiple of 65536 ends with a read of 0 bytes.
    if (n < sizeof chunk) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// Drops one line end only: "a\r\n" gives "a", "a\n\n" gives "a\n", and a lone "\r" at the end
// stays.
std::string_view trim_one_line_end(std::string_view text) {
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") return text.substr(0, text.size() - 2);
  if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
  return text;
}

std::string command_not_started_error(std::string_view command, std::string_view program) {
  return command_message(command, program, ", which could not be started");
}
std::string command_output_error(std::string_view command, std::string_view program) {
  return command_message(command, program, ", whose output could not be read");
}
std::string command_wait_error(std::string_view command, std::string_view program) {
  return command_message(command, program, ", which could not be waited for");
}

int64_t system_command_line(std::string_view command) {
  std::string line(command);
  natives_flush_stdout();
  // Tested on the original view, since passing the line as a C string would cut it at the NUL and
  // run only its first part.
  if (command.find('\0') != std::string_view::npos) return -1;
  return run_shell_command(line.c_str());
}

bool run_invocation(const Value& invocation, RunMode mode, Value* result, std::string* message) {
  InvocationParts parts;
  if (!read_invocation(invocation, parts)) {
    *message = kBadParameterType;
    return false;
  }
  natives_flush_stdout();
  std::vector<const char*> argv = argv_of(parts);
  // Index 0 exists because read_invocation refuses an empty list.
  const std::string& program = parts.arguments[0];
  if (mode == RunMode::System) {
    // The child writes straight to the inherited streams, so this mode has nothing to capture and
    // returns before any buffer is made.
    ChildResult child = run_child_inherited(argv.data(), folder_of(parts), parts.quiet);
    if (child.outcome != ChildOutcome::Finished) {
      *message = command_not_started_error(parts.command, program);
      return false;
    }
    store_value(result, make_integer(child.exit_code));
    return true;
  }
  // From here there is a single way out, so both buffers are released for success and failure
  // alike.
  ByteBuffer out = runtime_buffer(), err = runtime_buffer();
  ChildResult child = run_child_captured(argv.data(), folder_of(parts), nullptr, 0, kCommandOutputLimit, out, err);
  bool ok = child.outcome == ChildOutcome::Finished;
  if (!ok) {
    *message = command_not_started_error(parts.command, program);
  } else if (mode == RunMode::Run) {
    store_value(result, run_result(child.exit_code, out, err));
  } else {
    // Command mode returns only standard output, so the child's error output is passed on to
    // standard error, untrimmed, unless the invocation is quiet. Run mode returns it in the list
    // instead.
    if (err.length != 0 && !parts.quiet) natives_write_stderr(err.view());
    // The trimmed view points into the buffer, so the result must be made before the release
    // below.
    store_value(result, text_value(trim_one_line_end(out.view())));
  }
  byte_buffer_release(out);
  byte_buffer_release(err);
  return ok;
}

bool run_invocation_with_input(const Value& invocation, std::string_view input_path, Value* result,
                               std::string* message) {
  InvocationParts parts;
  if (!read_invocation(invocation, parts)) {
    *message = kBadParameterType;
    return false;
  }
  // The file is read completely before the child starts, so an unreadable or oversized input means
  // that nothing runs.
  ByteBuffer input = runtime_buffer();
  if (!read_input_file(std::string(input_path), input)) {
    byte_buffer_release(input);
    *message = "Error (INPUT_NOT_READ) : the command `";
    *message += parts.command;
    *message += "` reads `";
    *message += input_path;
    *message += "` as its standard input, which could not be read";
    return false;
  }
  natives_flush_stdout();
  std::vector<const char*> argv = argv_of(parts);
  const std::string& program = parts.arguments[0];
  ByteBuffer out = runtime_buffer(), err = runtime_buffer();
  // An empty file still gives the child a pipe, closed at once.
  const char* bytes = input.data != nullptr ? input.data : "";
  ChildResult child =
      run_child_captured(argv.data(), folder_of(parts), bytes, input.length, kCommandOutputLimit, out, err);
  bool ok = child.outcome == ChildOutcome::Finished;
  // Only a finished child touches *result; the other outcomes set the message, and a timeout
  // shares the wording of a failed wait.
  switch (child.outcome) {
    case ChildOutcome::Finished: store_value(result, run_result(child.exit_code, out, err)); break;
    case ChildOutcome::NotStarted: *message = command_not_started_error(parts.command, program); break;
    case ChildOutcome::OutputFailed: *message = command_output_error(parts.command, program); break;
    case ChildOutcome::WaitFailed:
    case ChildOutcome::TimedOut: *message = command_wait_error(parts.command, program); break;
  }
  byte_buffer_release(input);
  byte_buffer_release(out);
  byte_buffer_release(err);
  return ok;
}

// Uses the same reader as the runs, so the answer cannot differ from what they accept. It says
// nothing about whether the program exists.
bool invocation_is_runnable(const Value& invocation) {
  InvocationParts parts;
  return read_invocation(invocation, parts);
}

std::string run_input_message(const Value& given) {
  std::string message = "Error (RUN_INPUT) : a run reads its standard input from a place -- <doors>.Place(root, text); given ";
  message += kind_name(given);
  return message;
}

uint32_t native_systemcmd(NativeValue* args, uint32_t count, NativeValue* result) {
  if (count != 1 || args[0].kind != kNativeText) {
    set_text_result(result, kBadParameterType);
    return 1;
  }
  // The allocator is set on first use and then kept, as the buffer lives on between calls.
  if (g_command_result.allocator.hooks == nullptr) g_command_result.allocator = command_natives_allocator();
  // This invalidates the text returned by the previous call, which pointed into the same buffer.
  byte_buffer_clear(g_command_result);
  // A NUL inside the text ends the command line there.
  std::string command(native_text(args[0]));
  command.resize(std::char_traits<char>::length(command.c_str()));
  natives_flush_stdout();
  // When the output cannot be read the native still succeeds, with an empty text.
  if (!read_shell_command_output(command.c_str(), g_command_result)) {
    set_text_result(result, {});
    return 0;
  }
  std::string_view text = trim_one_line_end(g_command_result.view());
  // The length field of a NativeValue has 32 bits, so a longer text is cut to fit.
  if (text.size() > UINT32_MAX) text = text.substr(0, UINT32_MAX);
  set_text_result(result, text);
  return 0;
}

// Always fails, whatever the arguments, with the text that points to hCall.Run().
uint32_t native_systemrun(NativeValue*, uint32_t, NativeValue* result) {
  set_text_result(result, kRunTakesInvocation);
  return 1;
}

uint32_t native_shutdown(NativeValue* args, uint32_t count, NativeValue* result) {
  // Relies on the exit call not returning: going on with no arguments would read a missing
  // args[0].
  if (count == 0) natives_exit_process(0);
  if (count >= 2) {
    set_text_result(result, "Bad parameters count, the function expect one parameter");
    return 1;
  }
  double code = 0;
  if (!native_number(args[0], &code)) {
    set_text_result(result, kBadParameterType);
    return 1;
  }
  // NaN needs its own test because every comparison with it is false. The range is checked before
  // the cast, as converting an out-of-range double to int is undefined.
  if (std::isnan(code) || code < -2147483648.0 || code > 2147483647.0) {
    set_text_result(result, "Bad parameters value, error in range!");
    return 1;
  }
  // Fractions are dropped toward zero, so 3.9 exits with 3 and -3.9 with -3.
  natives_exit_process(static_cast<int>(std::trunc(code)));
}

}  // namespace vesk
