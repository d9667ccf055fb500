// The bcall instruction on hand-assembled code: results stored in the
// destination register, refusals that leave it unchanged and that a try
// catches, the rule set chosen by the instruction's file, and the ids that
// other parts of the system carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/environment.h"
#include "runtime/values/heap.h"
#include "tests/builtins/builtin_harness.h"
#include "vm/host.h"
#include "vm/vm.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

struct Counting {
  int64_t live = 0;
};
void* count_alloc(void* c, uint64_t length, uint8_t, uintptr_t) {
  ++static_cast<Counting*>(c)->live;
  return std::malloc(length);
}
bool count_resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
void* count_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
void count_free(void* c, void* block, uint64_t, uint8_t, uintptr_t) {
  --static_cast<Counting*>(c)->live;
  std::free(block);
}
const AllocatorHooks kCountingHooks = {count_alloc, count_resize, count_remap, count_free};

using O = Opcode;

class BcallTest : public ::testing::Test {
 protected:
  Counting counting;
  AllocatorRef previous;
  VmState vm;
  std::vector<Instruction> code;
  std::vector<uint32_t> lines, fn_of;
  std::vector<uint16_t> files;
  std::vector<std::string_view> fn_names{"@@main"};
  std::vector<uint32_t> fn_entry{0};
  std::vector<uint8_t> fn_frame{200}, fn_method{0};
  std::vector<std::string_view> file_names{"main.zuze"};
  std::vector<std::string> konst_bytes;
  std::vector<TextHeader> konst_texts;
  std::vector<Value> konst;

  void SetUp() override {
    previous = runtime_allocator();
    runtime_allocator() = AllocatorRef{&counting, &kCountingHooks};
    program_tables() = ProgramTables{};
    konst_pool() = KonstPool{};
    konst_bytes.reserve(16);
    konst_texts.reserve(16);
  }
  void TearDown() override { runtime_allocator() = previous; }

  int32_t text(std::string_view s) {
    konst_bytes.emplace_back(s);
    konst_texts.push_back(TextHeader{reinterpret_cast<uint8_t*>(konst_bytes.back().data()),
                                     static_cast<uint32_t>(s.size()), kStaticTextCount, 0, 0});
    konst.push_back(make_text(&konst_texts.back()));
    return static_cast<int32_t>(konst.size() - 1);
  }
  int32_t number(Value v) {
    konst.push_back(v);
    return static_cast<int32_t>(konst.size() - 1);
  }
  void emit(O op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, int32_t d = 0) {
    code.push_back(make_instruction(op, a, b, c, d));
    lines.push_back(static_cast<uint32_t>(code.size()));
    files.push_back(0);
    fn_of.push_back(0);
  }
  // Runs from instruction 0; the halted value in its test form.
  std::string run() {
    init_vm_state(vm, AllocatorRef{&counting, &kCountingHooks}, 4);
    konst_pool().items = konst.data();
    konst_pool().count = konst.size();
    vm.code = code.data();
    vm.code_length = code.size();
    vm.line_of = {lines.data(), lines.size()};
    vm.file_of = {files.data(), files.size()};
    vm.fn_of = {fn_of.data(), fn_of.size()};
    vm.fn_names = {fn_names.data(), fn_names.size()};
    vm.fn_entry = {fn_entry.data(), fn_entry.size()};
    vm.fn_frame = {fn_frame.data(), fn_frame.size()};
    vm.fn_method = {fn_method.data(), fn_method.size()};
    vm.file_names = {file_names.data(), file_names.size()};
    Value out;
    run_vm(out, vm, 0, 0, 0, 0);
    std::string shown = testing::show(out);
    destroy_vm_state(vm);
    EXPECT_EQ(counting.live, 0) << "blocks left allocated";
    return shown;
  }
};

}  // namespace

TEST_F(BcallTest, StoresTheResultInTheDestination) {
  emit(O::loadk, 1, 0, 0, text("ABC"));
  emit(O::bcall, 2, 1, 1, 1);  // lower
  emit(O::bcall, 2, 2, 1, 2);  // upper of the register it replaces
  emit(O::halt, 2);
  EXPECT_EQ(run(), "t:ABC");
}

TEST_F(BcallTest, NoArgumentsAndTwoArguments) {
  emit(O::loadk, 1, 0, 0, text("hello"));
  emit(O::loadi, 2, 0, 0, 2);
  emit(O::loadi, 3, 0, 0, 3);
  emit(O::bcall, 4, 1, 3, 70);  // substr(t, 2, 3)
  emit(O::halt, 4);
  EXPECT_EQ(run(), "t:ell");
}

TEST_F(BcallTest, RefusalIsCaughtAndLeavesTheDestination) {
  emit(O::ptry, 5, 0, 0, 5);
  emit(O::loadi, 2, 0, 0, 7);
  emit(O::loadi, 1, 0, 0, 5);
  emit(O::bcall, 2, 1, 1, 1);  // lower(5)
  emit(O::halt, 2);
  emit(O::halt, 5);  // catch: the error text
  EXPECT_EQ(run(), "t:Bad parameter type!");
  code[5] = make_instruction(O::halt, 2);  // catch: the destination
  EXPECT_EQ(run(), "i:7");
}

TEST_F(BcallTest, RuleSetFollowsTheFile) {
  konst.push_back(make_boolean(true));
  emit(O::ptry, 5, 0, 0, 4);
  emit(O::loadk, 1, 0, 0, 0);
  emit(O::bcall, 2, 1, 1, 10);  // number(true)
  emit(O::halt, 2);
  emit(O::halt, 5);
  EXPECT_EQ(run(), "i:1");
  file_names = {"main.vesk"};
  EXPECT_EQ(run(), "t:Bad parameter type!");
}

TEST_F(BcallTest, LoadLibAndAdmissionsRaiseClearErrors) {
  struct Case {
    int32_t id;
    const char* want;
  };
  const Case cases[] = {
      {75, "t:Error (R38) : Runtime Error in loading the dynamic library"},
      {206, "t:Error : admitfile(), admitcode(), replacefile(), replacecode(), releasefile() and releasecode() need a "
            "resident program (vesk resident)"},
      {214, "t:Error : admitstart(), admitstate() and admitfinish() need a resident program (vesk resident)"},
      {219, "t:Error : admitstart(), admitstate() and admitfinish() need a resident program (vesk resident)"},
  };
  for (const Case& c : cases) {
    code.clear();
    lines.clear();
    files.clear();
    fn_of.clear();
    konst.clear();
    konst_bytes.clear();
    konst_texts.clear();
    emit(O::ptry, 5, 0, 0, 4);
    emit(O::loadk, 1, 0, 0, text("x"));
    emit(O::bcall, 2, 1, 1, c.id);
    emit(O::halt, 2);
    emit(O::halt, 5);
    EXPECT_EQ(run(), c.want) << c.id;
  }
}

}  // namespace vesk
