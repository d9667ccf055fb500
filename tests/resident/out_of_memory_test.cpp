// A standard container that cannot grow in the middle of an admission's
// compile (a std::string of the front end, a vector of the loader): the
// admission fails with OutOfMemory and the program is as it was, on the
// main thread and on the resident worker alike, where nothing above would
// catch the exception. The self-checks are on, so the roll-back is also
// compared byte for byte with the program before the admission.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "tests/resident/resident_program_test.h"

namespace {

// 0: operator new works; 1: it fails on every thread; 2: it fails on every
// thread but the test's own.
std::atomic<int> g_failing{0};
std::atomic<std::thread::id> g_test_thread{};

bool new_fails() {
  const int mode = g_failing.load(std::memory_order_relaxed);
  if (mode == 1) return true;
  return mode == 2 && std::this_thread::get_id() != g_test_thread.load(std::memory_order_relaxed);
}

void* take(std::size_t length) {
  if (new_fails()) throw std::bad_alloc();
  void* block = std::malloc(length ? length : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

// Every form the library calls, so that each block goes back the way it came.
void* operator new(std::size_t length) { return take(length); }
void* operator new[](std::size_t length) { return take(length); }
void* operator new(std::size_t length, const std::nothrow_t&) noexcept {
  return new_fails() ? nullptr : std::malloc(length ? length : 1);
}
void* operator new[](std::size_t length, const std::nothrow_t&) noexcept {
  return new_fails() ? nullptr : std::malloc(length ? length : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace vesk {
namespace {

class ResidentOutOfMemory : public ResidentProgramTest {
 protected:
  ResidentOutOfMemory() : ResidentProgramTest("resident_oom_test_", true) {}
  void TearDown() override {
    g_failing = 0;
    ResidentProgramTest::TearDown();
  }
  // Admits code at once, as running code does (quietly); its error code.
  ErrorCode admit_code(std::string_view name, const std::string_view& code) {
    std::string_view answer;
    InstallContext quiet;
    quiet.from_program = 1;
    return admit_file(name, &code, 0, quiet, &answer);
  }
  // The program's size, which a failed admission must leave as it was.
  struct Size {
    uint64_t functions, instructions, admitted, refused, names;
    bool operator==(const Size&) const = default;
  };
  Size size() const {
    const ResidentState& s = resident_state();
    return Size{s.function_count, s.instruction_count, s.admitted_count, s.refused_count, vm_.names.length};
  }
};

TEST_F(ResidentOutOfMemory, OnTheMainThreadTheAdmissionFailsAndTheProgramStays) {
  ASSERT_EQ(admit_code("first.zuze", "func one return 1"), ErrorCode::Ok);
  const Size before = size();
  Admission* admission = nullptr;
  const std::string_view code = "func two return 2";
  ASSERT_EQ(create_admission("second.zuze", &code, 0, 1, &admission), ErrorCode::Ok);
  g_failing = 1;
  const ErrorCode error = admit_unit(*admission);
  g_failing = 0;
  EXPECT_EQ(error, ErrorCode::OutOfMemory);
  EXPECT_EQ(admission->compiled, 0);
  EXPECT_TRUE(admission->finished_answer.empty());
  destroy_admission(admission);
  EXPECT_EQ(size(), before);
  // The program goes on: the same text is admitted now.
  EXPECT_EQ(admit_code("second.zuze", code), ErrorCode::Ok);
  EXPECT_EQ(resident_state().admitted_count, before.admitted + 1);
}

TEST_F(ResidentOutOfMemory, OnTheWorkerTheAdmissionCarriesTheError) {
  ASSERT_EQ(admit_code("first.zuze", "func one return 1"), ErrorCode::Ok);
  const Size before = size();
  const std::string_view code = "func two return 2";
  g_test_thread = std::this_thread::get_id();
  g_failing = 2;
  ASSERT_TRUE(start_background_admission("second.zuze", &code, 0).empty());
  ResidentState& state = resident_state();
  state.state_word.wait();
  g_failing = 0;
  Admission* admission = state.pending;
  state.pending = nullptr;
  ASSERT_NE(admission, nullptr);
  EXPECT_EQ(admission->error, ErrorCode::OutOfMemory);
  EXPECT_EQ(admission->compiled, 0);
  destroy_admission(admission);
  EXPECT_EQ(size(), before);
  EXPECT_EQ(admit_code("second.zuze", code), ErrorCode::Ok);
}

}  // namespace
}  // namespace vesk
