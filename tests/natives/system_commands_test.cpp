/*
 * Runs real commands through the two ways the natives offer: a command line handed to the shell,
 * and an invocation object whose argument list starts a program directly. The helpers build such
 * objects and turn a run's result list into one line for comparison. Failures come back as false
 * with a message, or from the natives as status 1 with the text in the result. Values made by the
 * helpers belong to the test, which releases them so that the block count can return to zero.
 */
#include "runtime/natives/system_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/page_allocator.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// An invocation object: [command, quiet, (unused), argv, (unused), folder].
Value invocation(const std::string& command, bool quiet, std::vector<Value> argv, const std::string& folder = "",
                 uint32_t attributes = 6) {
  // The label in slot 0 appears in messages; the program that runs is the first entry of the
  // argument list in slot 3. With fewer than six slots the folder is left out, as slot 5 would lie
  // past the end of the object.
  ObjectHeader* object = new_object(attributes, 0, 0);
  Value* a = object->attributes;
  store_value(&a[0], make_text(new_text(command)));
  store_value(&a[1], make_boolean(quiet));
  ListHeader* list = new_list_object(0);
  for (const Value& v : argv) (void)list_append(list, v, true);
  store_value(&a[3], make_list(list));
  if (attributes > 5) store_value(&a[5], make_text(new_text(folder)));
  // The slot holds the object on behalf of the caller, who must release it.
  Value slot{};
  store_value(&slot, make_object(object));
  return slot;
}
// Returns a text that no slot holds yet; the list or slot it is put into takes it over.
Value t(const std::string& s) { return make_text(new_text(s)); }

Value sh(const std::string& script, bool quiet = false, const std::string& folder = "") {
  return invocation("demo", quiet, {t("/bin/sh"), t("-c"), t(script)}, folder);
}

// A run's [exit code, output, error] as a readable line; frees the result.
std::string run_line(Value* result) {
  // Releases the result and the caller then gets a blank value, so the same variable can serve the
  // next run. It must not be called on a Command or System result, which is no list.
  ListHeader* list = as_list(*result);
  std::string line = std::to_string(as_integer(list->items[0])) + "|" + std::string(text_view(as_text(list->items[1]))) +
                     "|" + std::string(text_view(as_text(list->items[2])));
  release_value(result);
  *result = Value{};
  return line;
}

class SystemCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocator_.install();
    command_natives_allocator() = page_allocator();
  }
  testing::TestAllocator allocator_;
};

// One line end goes at most. CR LF counts as one, a second newline stays, and a CR without a
// newline is ordinary text.
TEST(LineEnds, DropOne) {
  EXPECT_EQ(trim_one_line_end("a\r\n"), "a");
  EXPECT_EQ(trim_one_line_end("a\n\n"), "a\n");
  EXPECT_EQ(trim_one_line_end("a\r"), "a\r");
  EXPECT_EQ(trim_one_line_end(""), "");
}

TEST_F(SystemCommandsTest, CommandLines) {
  EXPECT_EQ(system_command_line("exit 3"), 3);
  // The length 16 takes in the zero byte: 7 for "echo hi", 1 for the zero and 8 for the rest. The
  // line is refused whole with -1; a C string would have run its first part.
  EXPECT_EQ(system_command_line(std::string("echo hi\0rm -rf /", 16)), -1);
  // Here a death by signal follows the shell's convention, 128 plus the signal number, so 137. An
  // invocation reports -1 for the same script.
  EXPECT_EQ(system_command_line("kill -9 $$"), 128 + 9);
}

TEST_F(SystemCommandsTest, InvocationModes) {
  Value result{};
  std::string message;
  // One object goes through the three modes: System gives the exit code, Run the list of code,
  // output and error text, Command the output. An exit code of 5 is not a failure in any of them.
  Value call = sh("echo out; echo err >&2; exit 5", true);
  ASSERT_TRUE(run_invocation(call, RunMode::System, &result, &message));
  EXPECT_EQ(as_integer(result), 5);
  ASSERT_TRUE(run_invocation(call, RunMode::Run, &result, &message));
  EXPECT_EQ(run_line(&result), "5|out|err");
  ASSERT_TRUE(run_invocation(call, RunMode::Command, &result, &message));
  EXPECT_EQ(text_view(as_text(result)), "out");
  release_value(&call);

  // Exit codes keep their low 8 bits; a signal gives -1.
  Value wide = sh("exit 300");
  ASSERT_TRUE(run_invocation(wide, RunMode::Run, &result, &message));
  // 300 is 256 + 44, and the low 8 bits are what remains.
  EXPECT_EQ(run_line(&result), "44||");
  release_value(&wide);
  Value killed = sh("kill -9 $$");
  ASSERT_TRUE(run_invocation(killed, RunMode::Run, &result, &message));
  EXPECT_EQ(run_line(&result), "-1||");
  release_value(&killed);

  // The working folder, and line ends: CR LF dropped whole.
  Value where = sh("pwd; printf 'e\\r\\n' >&2", false, "/tmp");
  ASSERT_TRUE(run_invocation(where, RunMode::Run, &result, &message));
  EXPECT_EQ(run_line(&result), "0|/tmp|e");
  release_value(&where);

  // Arguments reach the program as they are, without a shell.
  Value direct = invocation("echo", false, {t("printf"), t("%s|"), t("a b"), t("$HOME"), t(";ls")});
  ASSERT_TRUE(run_invocation(direct, RunMode::Command, &result, &message));
  EXPECT_EQ(text_view(as_text(result)), "a b|$HOME|;ls|");
  release_value(&direct);
  release_value(&result);
  // The count reaches zero because each invocation and the last result have been released above.
  EXPECT_EQ(allocator_.live_blocks(), 0u);
}

TEST_F(SystemCommandsTest, LargeOutputsOnBothPipes) {
  Value result{};
  std::string message;
  // The child fills one pipe, then the other, then the first again, with far more than a pipe
  // holds. Reading one stream to its end before the other would leave both sides waiting for ever.
  Value call = sh("head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2; "
                  "head -c 1000000 /dev/zero | tr '\\0' c");
  ASSERT_TRUE(run_invocation(call, RunMode::Run, &result, &message));
  ListHeader* list = as_list(result);
  // 3,000,000 bytes of a and 1,000,000 of c share standard output.
  EXPECT_EQ(as_text(list->items[1])->length, 4000000u);
  EXPECT_EQ(as_text(list->items[2])->length, 2000000u);
  release_value(&result);
  release_value(&call);
}

TEST_F(SystemCommandsTest, InputFromAFile) {
  std::string path = ::testing::TempDir() + "vesk_run_input.txt";
  std::string big(3000000, 'i');
  {
    // The inner block closes the stream, so the whole file is written before a child reads it.
    std::ofstream file(path, std::ios::binary);
    file << big;
  }
  Value result{};
  std::string message;
  // wc must take in all 3,000,000 bytes before it prints, and a large error output follows, so
  // feeding and collecting are both put under load.
  Value counter = sh("wc -c; head -c 1000000 /dev/zero >&2");
  ASSERT_TRUE(run_invocation_with_input(counter, path, &result, &message)) << message;
  // The count has 7 digits; the newline wc adds is not included.
  EXPECT_EQ(as_text(as_list(result)->items[1])->length, 7u);
  EXPECT_EQ(text_view(as_text(as_list(result)->items[1])), "3000000");
  release_value(&result);
  result = Value{};
  // A child that reads nothing is no failure.
  Value deaf = sh("exit 0");
  ASSERT_TRUE(run_invocation_with_input(deaf, path, &result, &message));
  EXPECT_EQ(run_line(&result), "0||");
  // The script itself could run; a missing input file alone makes the call fail, and the message
  // names both the label and the path.
  EXPECT_FALSE(run_invocation_with_input(deaf, path + ".missing", &result, &message));
  EXPECT_EQ(message, "Error (INPUT_NOT_READ) : the command `demo` reads `" + path +
                         ".missing` as its standard input, which could not be read");
  std::remove(path.c_str());
  release_value(&counter);
  release_value(&deaf);
}

TEST_F(SystemCommandsTest, Refusals) {
  Value result{};
  std::string message;
  Value missing = invocation("build", false, {t("/no/such/program"), t("x")});
  // A program that cannot be started is a failure in each mode, never an exit code, and the
  // message gives the label and the first argument.
  for (RunMode mode : {RunMode::System, RunMode::Command, RunMode::Run}) {
    EXPECT_FALSE(run_invocation(missing, mode, &result, &message));
    EXPECT_EQ(message,
              "Error (COMMAND_NOT_STARTED) : the command `build` runs `/no/such/program`, which could not be started");
  }
  // Three malformed objects: no program to run, an argument that is not a text, and an object of
  // four slots. Five slots are accepted elsewhere, so the slot count is checked even when the
  // argument list is present.
  Value empty = invocation("e", false, {});
  Value number = invocation("n", false, {t("ls"), make_integer(1)});
  Value short_object = invocation("s", false, {t("ls")}, "", 4);
  for (Value* bad : {&empty, &number, &short_object}) {
    EXPECT_FALSE(run_invocation(*bad, RunMode::Run, &result, &message));
    EXPECT_EQ(message, "Bad parameter type!");
  }
  // These two texts are checked directly, without provoking the read or wait failures they
  // describe.
  EXPECT_EQ(command_output_error("c", "p"),
            "Error (COMMAND_NOT_STARTED) : the command `c` runs `p`, whose output could not be read");
  EXPECT_EQ(command_wait_error("c", "p"),
            "Error (COMMAND_NOT_STARTED) : the command `c` runs `p`, which could not be waited for");
  EXPECT_EQ(run_input_message(t("x")),
            "Error (RUN_INPUT) : a run reads its standard input from a place -- <doors>.Place(root, text); given a text");
  // The message ends by naming the kind of value that was given instead of a place.
  EXPECT_TRUE(run_input_message(none_value()).ends_with("; given none"));
  for (Value* v : {&missing, &empty, &number, &short_object}) release_value(v);
}

TEST_F(SystemCommandsTest, BuiltinNatives) {
  std::string command = "printf 'one\\ntwo\\n\\n'";
  // A text crosses the native interface as a pointer and a length, so command has to stay alive
  // while arg is used.
  NativeValue arg{reinterpret_cast<uint64_t>(command.data()), kNativeText, static_cast<uint32_t>(command.size())};
  NativeValue result{};
  ASSERT_EQ(native_systemcmd(&arg, 1, &result), 0u);
  // The command prints two newlines at its end and one is dropped, so the other survives.
  EXPECT_EQ(native_text(result), "one\ntwo\n");
  NativeValue number{1, kNativeInteger, 0};
  // A native returns 0 for success and 1 for failure, and on failure the result carries the
  // message.
  EXPECT_EQ(native_systemcmd(&number, 1, &result), 1u);
  EXPECT_EQ(native_text(result), "Bad parameter type!");
  EXPECT_EQ(native_systemcmd(nullptr, 0, &result), 1u);
  EXPECT_EQ(native_systemrun(&arg, 1, &result), 1u);
  EXPECT_EQ(native_text(result), kRunTakesInvocation);

  NativeValue two[2] = {number, number};
  // More than one argument is refused before their types matter.
  EXPECT_EQ(native_shutdown(two, 2, &result), 1u);
  EXPECT_EQ(native_text(result), "Bad parameters count, the function expect one parameter");
  EXPECT_EQ(native_shutdown(&arg, 1, &result), 1u);
  EXPECT_EQ(native_text(result), "Bad parameter type!");
  double huge = 3000000000.0;
  NativeValue far{0, kNativeFloat, 0};
  // The payload is an integer field, so the double's bits are copied in unchanged, not converted.
  std::memcpy(&far.payload, &huge, 8);
  // 3,000,000,000 lies above 2,147,483,647, the largest 32-bit signed integer. The refusal must
  // come before the exit, or the test process itself would end here.
  EXPECT_EQ(native_shutdown(&far, 1, &result), 1u);
  EXPECT_EQ(native_text(result), "Bad parameters value, error in range!");
}

TEST(ShutdownDeathTest, EndsTheProcessWithTheCode) {
  double code = 2.9;
  NativeValue arg{0, kNativeFloat, 0};
  std::memcpy(&arg.payload, &code, 8);
  NativeValue result{};
  // A successful shutdown ends the process, so the death test runs it in a child. 2.9 is cut to 2,
  // not rounded, and with no argument the code is 0.
  EXPECT_EXIT(native_shutdown(&arg, 1, &result), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(native_shutdown(nullptr, 0, &result), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk
