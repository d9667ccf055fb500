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
#include "tests/support/hand_program.h"
#include "vm/host.h"
#include "vm/vm.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

using O = Opcode;

// One hand-assembled program at a time (the fixture is the program); each
// instruction's line is its number from 1.
class BcallTest : public ::testing::Test, protected testing::HandProgram {
 protected:
  testing::CountingHeap counting;
  AllocatorRef previous;
  VmState vm;
  testing::KonstTable konsts;
  std::vector<Value>& konst = konsts.items;

  void SetUp() override {
    previous = runtime_allocator();
    runtime_allocator() = counting.allocator();
    program_tables() = ProgramTables{};
    konst_pool() = KonstPool{};
  }
  void TearDown() override { runtime_allocator() = previous; }

  int32_t text(std::string_view s) { return konsts.text(s); }
  int32_t number(Value v) { return konsts.number(v); }
  // Runs from instruction 0; the halted value in its test form.
  std::string run() {
    init_vm_state(vm, counting.allocator(), 4);
    konsts.publish();
    testing::install_program(vm, *this);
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
    konsts = testing::KonstTable{};
    emit(O::ptry, 5, 0, 0, 4);
    emit(O::loadk, 1, 0, 0, text("x"));
    emit(O::bcall, 2, 1, 1, c.id);
    emit(O::halt, 2);
    emit(O::halt, 5);
    EXPECT_EQ(run(), c.want) << c.id;
  }
}

}  // namespace vesk
