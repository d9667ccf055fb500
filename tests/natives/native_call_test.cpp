/*
 * Drives call_native directly, with no interpreter around it. The fixture loads a test library
 * into a fresh registry, and run() finds a native by name, passes it a vector of values and hands
 * back the outcome, the result value and the failure text. The cases cover the argument cap,
 * failure messages, trace output and the strict refusal of command lines. The tests release the
 * results that own storage themselves, since no VM register holds them.
 */
#include "runtime/natives/native_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page_allocator.h"
#include "runtime/natives/native_api.h"
#include "runtime/natives/system_commands.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"
#include "tests/platform/fd_capture.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

class NativeCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocator_.install();
    // The registry outlives a test, so it is emptied before loading and again in TearDown;
    // otherwise natives of one test would still be found by the next.
    natives_registry() = NativesRegistry{};
    ASSERT_EQ(load_native_library(page_allocator(), std::string(VNT_LIBRARY_FOLDER) + "/vnt_test_lib.so"),
              kLibraryLoaded);
  }
  void TearDown() override { natives_registry() = NativesRegistry{}; }

  NativeCallOutcome run(const char* name, const std::vector<Value>& args, Value* out, bool trace = false,
                        bool strict = false) {
    // Clearing first keeps a text left by an earlier call from satisfying a later check.
    message_.clear();
    return call_native(&context_, name, find_native(name), args.data(), static_cast<uint32_t>(args.size()), out,
                       trace, strict, &message_);
  }

  testing::TestAllocator allocator_;
  int context_ = 0;
  std::string message_;
};

TEST_F(NativeCallTest, SixteenArgumentsAtMost) {
  std::vector<Value> args(20, make_integer(1));
  Value out{};
  ASSERT_EQ(run("t_count", args, &out), NativeCallOutcome::Done);
  // Twenty arguments go in and sixteen characters come out: the surplus is dropped and the call
  // still succeeds.
  EXPECT_EQ(text_view(as_text(out)), std::string(16, '1'));
  release_value(&out);
}

TEST_F(NativeCallTest, FailureMessages) {
  Value out = make_integer(42);
  EXPECT_EQ(run("t_fail", {make_integer(1)}, &out), NativeCallOutcome::Failed);
  EXPECT_EQ(message_, "Bad parameter type!");
  EXPECT_EQ(run("t_fail", {make_integer(0)}, &out), NativeCallOutcome::Failed);
  EXPECT_EQ(message_, "Error: native call failed: t_fail");
  EXPECT_EQ(as_integer(out), 42);  // the destination keeps its old value
  // The prefix with its colon and space is 27 bytes, so a 228-byte name gives 255. One byte more
  // and the name is left out altogether.
  EXPECT_EQ(native_failure_message(std::string(228, 'n')).size(), 27u + 228u);
  EXPECT_EQ(native_failure_message(std::string(229, 'n')), "Error: native call failed");
}

TEST_F(NativeCallTest, TraceLines) {
  ListHeader* list = new_list_object(0);
  Value list_value{};
  store_value(&list_value, make_list(list));
  Value out{};
  testing::FdCapture err(2);
  ASSERT_EQ(run("t_count", {make_integer(1), make_float(2.5), list_value, make_text(new_text("a\"b")),
                            make_float(1e21), none_value()},
                &out, true),
            NativeCallOutcome::Done);
  ASSERT_EQ(run("t_fail", {}, &out, true), NativeCallOutcome::Failed);
  // Lists and none print as their tag number in angle brackets, the quote inside the text is not
  // escaped, and 1e21 is written out in full digits.
  EXPECT_EQ(err.finish(),
            "NCALL t_count(1, 2.5, <5>, \"a\"b\", 1000000000000000000000, <0>)\n  ret t_count\n"
            "NCALL t_fail()\n  fail t_fail: Error: native call failed: t_fail\n");
  release_value(&out);
  release_value(&list_value);
}

TEST_F(NativeCallTest, StrictFilesRefuseCommandLinesToSystemcmd) {
  command_natives_allocator() = page_allocator();
  natives_registry().open = true;
  register_native("systemcmd", native_systemcmd);
  Value command{};
  store_value(&command, make_text(new_text("echo hi")));
  Value out{};
  EXPECT_EQ(run("systemcmd", {command}, &out, false, true), NativeCallOutcome::Refused);
  EXPECT_EQ(message_, kCommandLineBuilt);
  // A refusal comes before the command runs and leaves the destination untouched, so it is still
  // none.
  EXPECT_EQ(out.tag, ValueTag::None);
  ASSERT_EQ(run("systemcmd", {command}, &out, false, false), NativeCallOutcome::Done);
  EXPECT_EQ(text_view(as_text(out)), "hi");
  release_value(&out);
  release_value(&command);
}

}  // namespace
}  // namespace vesk
