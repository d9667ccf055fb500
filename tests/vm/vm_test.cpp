// Hand-assembled programs run on the virtual machine: results, errors,
// try/catch across calls, the error report byte for byte, the depth limit,
// and reference-count cleanliness (every block given back at the end).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vm/disassemble.h"
#include "vm/host.h"
#include "vm/interp_internal.h"
#include "vm/vm.h"
#include "tests/support/hand_program.h"

namespace vesk {

namespace {

// Runs `body` with standard output sent to a temporary file; returns what
// was written (the StdoutBuffer is flushed before and after).
template <typename F>
std::string capture_stdout(F body) {
  vm_flush_stdout();
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), STDOUT_FILENO);
  body();
  vm_flush_stdout();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, tmp)) > 0) out.append(buffer, n);
  std::fclose(tmp);
  return out;
}

}  // namespace

namespace {

using O = Opcode;

// A hand-assembled program whose instructions all sit on line 1 unless a
// test moves them.
struct Program : testing::HandProgram {
  Program() { line = 1; }
};

class VmTest : public ::testing::Test {
 protected:
  testing::CountingHeap counting;
  VmState vm;
  testing::KonstTable konst_table;
  std::vector<Value>& konst = konst_table.items;

  AllocatorRef previous_runtime_allocator;

  void SetUp() override {
    previous_runtime_allocator = runtime_allocator();
    runtime_allocator() = counting.allocator();
    program_tables() = ProgramTables{};
    konst_pool() = KonstPool{};
  }

  // A static text constant; returns its index.
  int32_t text_konst(std::string_view s) { return konst_table.text(s); }

  void install(Program& p, uint64_t globals = 4) {
    init_vm_state(vm, counting.allocator(), globals);
    konst_table.publish();
    testing::install_program(vm, p);
  }

  // Runs from instruction 0; returns the halt's value (copied before teardown).
  Value run(Program& p) {
    install(p);
    Value out;
    run_vm(out, vm, 0, 0, 0, 0);
    return out;
  }

  void TearDown() override { runtime_allocator() = previous_runtime_allocator; }

  void finish() {
    destroy_vm_state(vm);
    EXPECT_EQ(counting.live, 0) << "blocks left allocated";
  }
};

TEST(Opcodes, ListHasOneRowPerOpcode) {
  EXPECT_EQ(kOpcodeCount, 107u);
  EXPECT_EQ(opcode_name(Opcode::halt), "halt");
  EXPECT_EQ(opcode_name(Opcode::jnone), "jnone");
  EXPECT_EQ(opcode_name(Opcode::idivi_u), "idivi_u");
  EXPECT_EQ(opcode_name(uint8_t{107}), "?");
  EXPECT_EQ(static_cast<int>(Opcode::callp), 103);
}

TEST(Opcodes, RelocationMovesOnlyJumpTargets) {
  Instruction code[] = {make_instruction(Opcode::jmp, 0, 0, 0, 3), make_instruction(Opcode::forprep, 0, 1, 2, 1),
                        make_instruction(Opcode::call, 0, 5, 255, 7), make_instruction(Opcode::ptry, 1, 0, 0, 4),
                        make_instruction(Opcode::lnhi, 1, 0, 0, 2), make_instruction(Opcode::cmpv, 0, 1, 2, 3)};
  relocate_jumps(code, 6, 100);
  EXPECT_EQ(code[0].d, 103);
  EXPECT_EQ(code[1].d, 1);
  EXPECT_EQ(code[2].d, 7);
  EXPECT_EQ(code[3].d, 104);
  EXPECT_EQ(code[4].d, 102);
  EXPECT_EQ(code[5].d, 3);
}

TEST(Disassembly, FixedWidthColumns) {
  ListingLocal locals[] = {{"x", 0, 1}};
  ListingFunction fns[] = {{"f", 2, 3, 1, 0, 0, locals, 1}};
  Instruction code[] = {make_instruction(Opcode::loadi, 1, 0, 0, -5)};
  std::string out;
  write_disassembly(fns, 1, code, 1,
                    [](void* c, std::string_view t) {
                      static_cast<std::string*>(c)->append(t);
                      return true;
                    },
                    &out);
  EXPECT_EQ(out, "\nf  entry=2 frame=3 id=1 mask=0x0 ret=unknown\n    ; r0 = x (int)\n\n---- code ----\n"
                 "   0  loadi      a=1   b=0   c=0   d=-5\n");
}

// Integer arithmetic: result by rule set (Ziri file vs strict file).
struct ArithCase {
  O op;
  int64_t left;
  int64_t right;
  bool strict;
  ValueTag tag;
  double expected;
};

class ArithTable : public VmTest, public ::testing::WithParamInterface<ArithCase> {};

TEST_P(ArithTable, IntegerPaths) {
  const ArithCase& c = GetParam();
  Program p;
  if (c.strict) p.file_names = {"main.vesk"};
  int32_t kl = static_cast<int32_t>(konst.size());
  konst.push_back(int_value(c.left));
  konst.push_back(int_value(c.right));
  p.emit(O::loadk, 1, 0, 0, kl);
  p.emit(O::loadk, 2, 0, 0, kl + 1);
  p.emit(c.op, 0, 1, 2);
  p.emit(O::halt, 0);
  Value v = run(p);
  ASSERT_EQ(v.tag, c.tag);
  if (v.tag == ValueTag::Float) {
    EXPECT_EQ(float_of(v), c.expected);
  } else {
    EXPECT_EQ(static_cast<int64_t>(v.payload), static_cast<int64_t>(c.expected));
  }
  finish();
}

constexpr int64_t kMax = INT64_MAX;
INSTANTIATE_TEST_SUITE_P(
    Cases, ArithTable,
    ::testing::Values(ArithCase{O::add, 9007199254740991, 1, false, ValueTag::Float, 9007199254740992.0},
                      ArithCase{O::add, 9007199254740991, 1, true, ValueTag::Integer, 9007199254740992.0},
                      ArithCase{O::add, kMax, 1, false, ValueTag::Float, 9223372036854775808.0},
                      ArithCase{O::sub, 5, 7, false, ValueTag::Integer, -2},
                      ArithCase{O::mul, 6, 7, true, ValueTag::Integer, 42},
                      ArithCase{O::mod, -7, 2, false, ValueTag::Integer, -1},
                      ArithCase{O::mod, 7, -2, false, ValueTag::Integer, 1},
                      ArithCase{O::mod, INT64_MIN, -1, false, ValueTag::Integer, 0},
                      ArithCase{O::idiv, -7, 2, false, ValueTag::Integer, -4},
                      ArithCase{O::idiv, 7, -2, true, ValueTag::Integer, -4},
                      ArithCase{O::div, 7, 2, false, ValueTag::Float, 3.5},
                      ArithCase{O::div, 6, 3, false, ValueTag::Integer, 2},
                      ArithCase{O::band, 6, 3, false, ValueTag::Integer, 2},
                      ArithCase{O::bor, 6, 3, false, ValueTag::Integer, 7},
                      ArithCase{O::bxor, 6, 3, false, ValueTag::Integer, 5},
                      ArithCase{O::shl, 1, 64, false, ValueTag::Integer, 1},
                      ArithCase{O::shl, 1, 65, false, ValueTag::Integer, 2},
                      ArithCase{O::shr, -8, 1, false, ValueTag::Integer, -4}));

// Runs a program whose raised message lands in a try at the top level and
// is halted with; returns the caught text.
std::string caught_text(const Value& v) { return v.tag == ValueTag::Text ? std::string(text_view(v)) : "<not a text>"; }

TEST_F(VmTest, StrictOverflowIsCaughtByTry) {
  Program p;
  p.file_names = {"main.vesk"};
  konst.push_back(int_value(INT64_MAX));
  p.emit(O::ptry, 5, 0, 0, 4);
  p.emit(O::loadk, 1, 0, 0, 0);
  p.emit(O::addi, 2, 1, 0, 1);
  p.emit(O::halt, 2);
  p.emit(O::halt, 5);  // catch code
  Value v = run(p);
  EXPECT_EQ(caught_text(v), "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits");
  finish();
}

struct LoopCase {
  int32_t start, limit, step;
  int64_t sum, count, after;
};

class LoopTable : public VmTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTable, CountedLoops) {
  const LoopCase& c = GetParam();
  Program p;
  // r0 counter, r1 limit, r2 step, r3 sum, r4 count
  p.emit(O::loadi, 0, 0, 0, c.start);
  p.emit(O::loadi, 1, 0, 0, c.limit);
  p.emit(O::loadi, 2, 0, 0, c.step);
  p.emit(O::loadi, 3, 0, 0, 0);
  p.emit(O::loadi, 4, 0, 0, 0);
  p.emit(O::forprep, 0, 1, 2, 1);
  uint32_t j = p.emit(O::jmp);
  uint32_t body = p.here();
  p.emit(O::add, 3, 3, 0);
  p.emit(O::addi, 4, 4, 1, 1);
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::forloops, 0, 1, 2, static_cast<int32_t>(body));
  p.emit(O::vnew, 5, 0, 1, 3);
  p.emit(O::vpush, 5, 3, 1);
  p.emit(O::vpush, 5, 4, 1);
  p.emit(O::vpush, 5, 0, 1);
  p.emit(O::halt, 5);
  Value v = run(p);
  ASSERT_EQ(v.tag, ValueTag::List);
  ListHeader* l = as_list(v);
  EXPECT_EQ(static_cast<int64_t>(l->items[0].payload), c.sum);
  EXPECT_EQ(static_cast<int64_t>(l->items[1].payload), c.count);
  EXPECT_EQ(static_cast<int64_t>(l->items[2].payload), c.after);
  finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopTable,
                         ::testing::Values(LoopCase{1, 3, 1, 6, 3, 4}, LoopCase{3, 1, 1, 0, 0, 3},
                                           LoopCase{10, 1, -3, 22, 4, -2}, LoopCase{1, 10, 0, 0, 0, 1},
                                           LoopCase{INT32_MAX - 1, INT32_MAX, 1, 2 * int64_t{INT32_MAX} - 1, 2,
                                                    int64_t{INT32_MAX} + 1}));

TEST_F(VmTest, ForLoopStepOneLeavesCounterPastLimit) {
  Program p;
  p.emit(O::loadi, 0, 0, 0, 1);
  p.emit(O::loadi, 1, 0, 0, 3);
  p.emit(O::loadi, 3, 0, 0, 0);
  p.emit(O::forprep, 0, 1, 2, 0);
  uint32_t j = p.emit(O::jmp);
  uint32_t body = p.here();
  p.emit(O::add, 3, 3, 0);
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::forloop, 0, 1, 0, static_cast<int32_t>(body));
  p.emit(O::mul, 0, 0, 3);  // 4 * 6
  p.emit(O::halt, 0);
  Value v = run(p);
  EXPECT_EQ(static_cast<int64_t>(v.payload), 24);
  finish();
}

// fib(n) as a function: r0 = n; returns in r0.
uint32_t emit_fib(Program& p) {
  uint32_t f = p.function("fib", 4);
  uint32_t entry = p.here();
  p.emit(O::loadi, 1, 0, 0, 2);
  uint32_t small = p.emit(O::jlt, 0, 1, 0, 0);
  p.emit(O::addi, 2, 0, 0, -1);
  p.emit(O::call, 2, 4, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::addi, 3, 0, 0, -2);
  p.emit(O::call, 3, 4, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::add, 1, 2, 3);
  p.emit(O::ret, 1, 1);
  p.code[small].d = static_cast<int32_t>(p.here());
  p.emit(O::ret, 0, 1);
  return entry;
}

TEST_F(VmTest, RecursiveCallsReturnThroughTheWindow) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t entry = emit_fib(p);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::loadi, 10, 0, 0, 20);
  p.emit(O::call, 10, 4, 1, static_cast<int32_t>(entry));
  p.emit(O::halt, 10);
  Value v = run(p);
  EXPECT_EQ(v.tag, ValueTag::Integer);
  EXPECT_EQ(static_cast<int64_t>(v.payload), 6765);
  finish();
}

// down(n): a list is made in every frame; recursion until depth runs out.
TEST_F(VmTest, RecursionPastTheDepthLimitRaisesR4AndLeaksNothing) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t f = p.function("down", 3);
  program_tables().mask_table[f] = 0b110;  // r1 holds a list, r2 the next call's window
  uint32_t entry = p.here();
  p.emit(O::vnew, 1, 0, 1, 0);
  p.emit(O::addi, 2, 0, 0, 1);
  p.emit(O::call, 2, 3, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::ret, 2, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::ptry, 0, 0, 0, 0);
  uint32_t t = p.here() - 1;
  p.emit(O::loadi, 1, 0, 0, 0);
  p.emit(O::call, 1, 3, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::halt, 1);
  p.code[t].d = static_cast<int32_t>(p.here());
  p.emit(O::halt, 0);
  Value v = run(p);
  EXPECT_EQ(caught_text(v), "Error (R4) : Stack Overflow");
  EXPECT_EQ(vm.error_records.length, 1u);
  finish();
}

// A run that halts inside a callee whose window lies past the top level's
// 256 registers leaves a list there: tearing the machine down releases it.
TEST_F(VmTest, TeardownReleasesRegistersOfWindowsPastTheTopLevel) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t f = p.function("far", 10);
  uint32_t entry = p.here();
  p.emit(O::vnew, 9, 0, 1, 0);
  p.emit(O::halt, 0);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::loadi, 250, 0, 0, 0);
  p.emit(O::call, 250, 10, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::halt, 250);
  run(p);
  EXPECT_EQ(vm.registers[250 + 9].tag, ValueTag::List);
  finish();
}

// An error three calls below the try: the catch sees the try's base and
// depth, and the error's methods answer.
TEST_F(VmTest, TryCatchesAcrossCallsAndAnswersCode) {
  Program p;
  p.names = {"code", "message", "span"};
  int32_t k = text_konst("Error (R77) : boom");
  uint32_t j = p.emit(O::jmp);
  uint32_t f = p.function("deep", 4);
  uint32_t entry = p.here();
  p.emit(O::jeqi, 0, 0, 0, 0);
  uint32_t to_raise = p.here() - 1;
  p.emit(O::addi, 1, 0, 0, -1);
  p.emit(O::call, 1, 4, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::ret, 1, 1);
  p.code[to_raise].d = static_cast<int32_t>(p.here());
  p.line = 9;
  p.emit(O::loadk, 2, 0, 0, k);
  p.emit(O::trap, 2, 0, 0, 0);
  p.fn = 0;
  p.line = 1;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::ptry, 3, 0, 0, 0);
  uint32_t t = p.here() - 1;
  p.emit(O::loadi, 5, 0, 0, 3);
  p.emit(O::call, 5, 4, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::halt, 5);
  p.code[t].d = static_cast<int32_t>(p.here());
  p.emit(O::move, 6, 3, 1);
  p.emit(O::callm, 6, 0, 0, 0);  // code()
  p.emit(O::move, 7, 3, 1);
  p.emit(O::callm, 7, 0, 0, 2);  // span()
  p.emit(O::vnew, 8, 0, 1, 2);
  p.emit(O::vpush, 8, 6, 1);
  p.emit(O::vpush, 8, 7, 1);
  p.emit(O::halt, 8);
  Value v = run(p);
  ASSERT_EQ(v.tag, ValueTag::List);
  EXPECT_EQ(caught_text(as_list(v)->items[0]), "R77");
  const Value span = as_list(v)->items[1];
  ASSERT_EQ(span.tag, ValueTag::List);
  const Value line = as_list(span)->items[1];
  EXPECT_EQ(static_cast<int64_t>(as_list(line)->items[1].payload), 9);
  finish();
}


// Runs the program in a child process with standard output sent to a file;
// returns the exit status and what the child wrote.
struct ChildResult {
  int status = -1;
  std::string out;
};

class ReportTest : public VmTest {
 protected:
  EvalHook hook = nullptr;

  ChildResult run_uncaught(Program& p) {
    char path[] = "/tmp/vesk_vm_report_XXXXXX";
    int fd = mkstemp(path);
    ChildResult result;
    vm_flush_stdout();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fd, STDOUT_FILENO);
      install(p);
      vm.eval_hook = hook;
      Value out;
      run_vm(out, vm, 0, 0, 0, 0);
      vm_exit_process(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return result;
  }
};

// f (line 3) fails; the top level called it at line 7.
TEST_F(ReportTest, ErrorInAFunctionListsItsCaller) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  p.function("Fact", 4);
  uint32_t entry = p.here();
  p.line = 3;
  p.emit(O::loadk, 1, 0, 0, text_konst("x"));
  p.emit(O::idiv, 2, 1, 1);
  p.emit(O::ret, 2, 1);
  p.fn = 0;
  p.line = 7;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::call, 5, 4, 255, static_cast<int32_t>(entry));
  p.emit(O::halt, 5);
  ChildResult r = run_uncaught(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLine 3 Bad parameter type! \nIn function fact() in file main.zuze\n\nCalled from line 7 in file main.zuze ");
}

TEST_F(ReportTest, ErrorAtTheTopLevelNamesOnlyTheFile) {
  Program p;
  p.line = 5;
  p.emit(O::loadi, 1, 0, 0, 1);
  p.emit(O::loadi, 2, 0, 0, 0);
  p.emit(O::mod, 3, 1, 2);
  p.emit(O::halt, 3);
  ChildResult r = run_uncaught(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLine 5 Error (R1) : Can't divide by zero \nin file main.zuze ");
}

TEST_F(ReportTest, RaiseAndLenPlaceLines) {
  for (int raise_it = 0; raise_it < 2; ++raise_it) {
    Program p;
    uint32_t j = p.emit(O::jmp);
    p.function("g", 4);
    p.fn_method.back() = 1;
    uint32_t entry = p.here();
    p.line = 2;
    if (raise_it) {
      p.emit(O::loadk, 1, 0, 0, text_konst("boom"));
      p.emit(O::trap, 1, 1, 0, 0);
    } else {
      p.emit(O::loadi, 1, 0, 0, 4);
      p.emit(O::dlen, 2, 1, 0, 1);
    }
    p.emit(O::ret, 2, 1);
    p.fn = 0;
    p.line = 9;
    p.code[j].d = static_cast<int32_t>(p.here());
    p.emit(O::call, 5, 4, 255, static_cast<int32_t>(entry));
    p.emit(O::halt, 5);
    ChildResult r = run_uncaught(p);
    EXPECT_EQ(r.status, 1);
    if (raise_it) {
      EXPECT_EQ(r.out, "\nLine 2 boom \nIn raise() In method g() in file main.zuze\n\nCalled from line 9 in file main.zuze ");
    } else {
      EXPECT_EQ(r.out,
                "\nLine 2 Bad parameter type! \nIn len() In method g() in file main.zuze\n\nCalled from line 9 in file main.zuze ");
    }
  }
}

TEST_F(ReportTest, EmptyTablesGiveTheShortReport) {
  Program p;
  p.emit(O::loadi, 1, 0, 0, 1);
  p.emit(O::gget, 0, 0, 0, 2);
  install(p);
  vm.line_of = {};
  std::string out = capture_stdout([&] { write_error_report(vm, "Error (R24) : x", 1, 0, false); });
  EXPECT_EQ(out, "Error: Error (R24) : x\n");
  finish();
}

// ---- globals, checks and named variables ----

TEST_F(VmTest, UnassignedGlobalRaisesR24WithItsName) {
  std::vector<std::string_view> globals = {"Total"};
  program_tables().global_names = {globals.data(), globals.size()};
  Program p;
  p.emit(O::ptry, 0, 0, 0, 3);
  p.emit(O::gget, 1, 0, 0, 0);
  p.emit(O::halt, 1);
  p.emit(O::halt, 0);
  Value v = run(p);
  EXPECT_EQ(caught_text(v), "Error (R24) : Using uninitialized variable: total");
  finish();
}

TEST_F(VmTest, GlobalsKeepTheirValuesAndReferences) {
  Program p;
  p.emit(O::vnew, 1, 0, 1, 0);
  p.emit(O::gset, 1, 0, 0, 0);
  p.emit(O::isglob, 2, 0, 0, 0);
  p.emit(O::isglob, 3, 0, 0, 1);
  p.emit(O::gget, 4, 0, 0, 0);
  p.emit(O::vnew, 5, 0, 1, 3);
  p.emit(O::vpush, 5, 2, 1);
  p.emit(O::vpush, 5, 3, 1);
  p.emit(O::halt, 5);
  Value v = run(p);
  EXPECT_EQ(as_list(v)->items[0].payload, 1u);
  EXPECT_EQ(as_list(v)->items[1].payload, 0u);
  EXPECT_EQ(as_list(vm.globals[0])->ref_count, 3u);  // r1, r4 and the global
  finish();
}

struct LetterCase {
  char letter;
  Value (*make)();
  const char* error;  // empty: passes
};

class LetterTable : public VmTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(LetterTable, TypeLetters) {
  const LetterCase& c = GetParam();
  Program p;
  p.file_names = {"main.vesk"};
  int32_t name = text_konst("iCount");
  konst.push_back(c.make());
  p.emit(O::ptry, 0, 0, 0, 4);
  p.emit(O::loadk, 1, 0, 0, name + 1);
  p.emit(O::lchk, 1, static_cast<uint8_t>(c.letter), 0, name);
  p.emit(O::halt, 2);
  p.emit(O::halt, 0);
  Value v = run(p);
  if (c.error[0] == 0) {
    EXPECT_EQ(v.tag, ValueTag::None);
  } else {
    EXPECT_EQ(caught_text(v), c.error);
  }
  finish();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterTable,
    ::testing::Values(LetterCase{'i', [] { return make_integer(3); }, ""},
                      LetterCase{'i', [] { return Value{}; }, ""},
                      LetterCase{'i', [] { return make_float(1.5); },
                                 "Error (TYPE_LETTER) : `iCount` is lettered i, an integer, and is given a float"},
                      LetterCase{'b', [] { return make_integer(1); },
                                 "Error (TYPE_LETTER) : `iCount` is lettered b, a boolean, and is given an integer"},
                      LetterCase{'n', [] { return make_decimal(15, 1); }, ""},
                      LetterCase{'q', [] { return make_boolean(true); }, ""}),
    [](const ::testing::TestParamInfo<LetterCase>& param) { return std::to_string(param.index); });

TEST_F(VmTest, NamedVariablesLiveByDepthAndAreClearedByDvclr) {
  Program p;
  int32_t name = text_konst("Total");
  int32_t upper = text_konst("TOTAL");
  p.emit(O::loadi, 1, 0, 0, 5);
  p.emit(O::dvset, 1, 0, 0, name);
  p.emit(O::dvget, 2, 0, 0, upper);
  p.emit(O::dvclr, 0, 0);
  p.emit(O::ptry, 3, 0, 0, 7);
  p.emit(O::dvget, 4, 0, 0, name);
  p.emit(O::halt, 4);
  p.emit(O::vnew, 5, 0, 1, 2);
  p.emit(O::vpush, 5, 2, 1);
  p.emit(O::vpush, 5, 3, 1);
  p.emit(O::halt, 5);
  Value v = run(p);
  EXPECT_EQ(as_list(v)->items[0].payload, 5u);
  EXPECT_EQ(caught_text(as_list(v)->items[1]), "Error (R24) : Using uninitialized variable: total");
  EXPECT_EQ(vm.dyn_vars.length, 0u);
  finish();
}

// ---- lists and texts ----

TEST_F(VmTest, ListItemsTextLettersAndRanges) {
  Program p;
  int32_t abc = text_konst("abc");
  p.emit(O::loadi, 1, 0, 0, 1);
  p.emit(O::loadi, 2, 0, 0, 5);
  p.emit(O::range, 3, 1, 2);           // [1..5]
  p.emit(O::loadi, 4, 0, 0, 2);
  p.emit(O::vget, 5, 3, 4, 1);         // 2
  p.emit(O::loadk, 6, 0, 0, abc);
  p.emit(O::dget, 7, 6, 4, 1);         // "b"
  p.emit(O::dget, 8, 6, 4, 1);         // the same shared "b"
  p.emit(O::vlen, 9, 3);               // 5
  p.emit(O::loadi, 10, 0, 0, 0);
  p.emit(O::vins, 3, 10, 6);           // insert at front
  p.emit(O::vdel, 3, 1);               // delete item 1 again
  p.emit(O::vnew, 11, 0, 1, 4);
  p.emit(O::vpush, 11, 5, 1);
  p.emit(O::vpush, 11, 7, 1);
  p.emit(O::vpush, 11, 8, 1);
  p.emit(O::vpush, 11, 9, 1);
  p.emit(O::ptry, 12, 0, 0, 20);
  p.emit(O::vget, 13, 3, 10, 1);       // index 0: out of range
  p.emit(O::halt, 13);
  p.emit(O::vpush, 11, 12, 1);         // 20
  p.emit(O::halt, 11);
  Value v = run(p);
  ListHeader* l = as_list(v);
  ASSERT_EQ(l->count, 5u);
  EXPECT_EQ(l->items[0].payload, 2u);
  EXPECT_EQ(caught_text(l->items[1]), "b");
  EXPECT_EQ(l->items[1].payload, l->items[2].payload);
  EXPECT_EQ(l->items[3].payload, 5u);
  EXPECT_EQ(caught_text(l->items[4]), "Error (R2) : Array Access (Index out of range)");
  finish();
}

TEST_F(VmTest, KeyedWritesAndReadsIgnoreCase) {
  Program p;
  int32_t key = text_konst("Name");
  int32_t lower = text_konst("name");
  int32_t missing = text_konst("zz");
  p.emit(O::vnew, 1, 0, 1, 0);
  p.emit(O::loadk, 2, 0, 0, key);
  p.emit(O::loadi, 3, 0, 0, 7);
  p.emit(O::hset, 1, 2, 3);
  p.emit(O::loadk, 4, 0, 0, lower);
  p.emit(O::hget, 5, 1, 4, 1);
  p.emit(O::loadk, 6, 0, 0, missing);
  p.emit(O::hget, 7, 1, 6, 1);
  p.emit(O::vnew, 8, 0, 1, 2);
  p.emit(O::vpush, 8, 5, 1);
  p.emit(O::vpush, 8, 7, 1);
  p.emit(O::halt, 8);
  Value v = run(p);
  EXPECT_EQ(as_list(v)->items[0].payload, 7u);
  EXPECT_EQ(caught_text(as_list(v)->items[1]), "");
  finish();
}

TEST_F(VmTest, LetterAssignmentMakesANewText) {
  Program p;
  int32_t hello = text_konst("hello");
  int32_t xy = text_konst("xy");
  p.emit(O::loadk, 1, 0, 0, hello);
  p.emit(O::loadi, 2, 0, 0, 2);
  p.emit(O::loadi, 3, 0, 0, 322);
  p.emit(O::vset, 1, 2, 3, 3);       // held by a local
  p.emit(O::ptry, 5, 0, 0, 8);
  p.emit(O::loadk, 4, 0, 0, xy);
  p.emit(O::vset, 1, 2, 4, 3);       // R7
  p.emit(O::halt, 1);
  p.emit(O::vnew, 6, 0, 1, 2);
  p.emit(O::vpush, 6, 1, 1);
  p.emit(O::vpush, 6, 5, 1);
  p.emit(O::halt, 6);
  Value v = run(p);
  EXPECT_EQ(caught_text(as_list(v)->items[0]), "hBllo");
  EXPECT_EQ(caught_text(as_list(v)->items[1]), "Error (R7) : Can't assign to a string letter more than one character");
  EXPECT_EQ(caught_text(konst[hello]), "hello");
  finish();
}

// ---- objects, methods and operator calls ----

class ObjectTest : public VmTest {
 protected:
  // Class 0 "Point" with attributes x (slot 0, name 1) and y (slot 1, name 2);
  // method "getx" (name 3) and "operator" (name 4); names 0 "point".
  std::vector<uint32_t> slots{2}, from{0, 2}, dispatch, konst_of{0};
  std::vector<AttributeRow> attrs{{0, 1}, {1, 2}};
  std::vector<DispatchEntry> entries;
  std::vector<uint16_t> parents{0xFFFF};

  void tables(Program& p, uint32_t getx_entry, int64_t operator_entry) {
    p.names = {"point", "x", "y", "getx", "operator", "nothing"};
    konst_of[0] = static_cast<uint32_t>(text_konst("Point"));
    ProgramTables& t = program_tables();
    t.class_slots = {slots.data(), slots.size()};
    t.attr_from = {from.data(), from.size()};
    t.attr_ent = {attrs.data(), attrs.size()};
    t.class_konst = {konst_of.data(), konst_of.size()};
    t.class_parent = {parents.data(), parents.size()};
    entries = {DispatchEntry{getx_entry, 4, 255, 0, 0}};
    dispatch.assign(6, 0);
    dispatch[3] = 1;
    if (operator_entry >= 0) {
      entries.push_back(DispatchEntry{static_cast<uint32_t>(operator_entry), 4, 255, 0, 255});
      dispatch[4] = 2;
    }
    t.dispatch = {dispatch.data(), dispatch.size()};
    t.dispatch_stride = 6;
    t.dispatch_entries = {entries.data(), entries.size()};
  }
};

TEST_F(ObjectTest, MethodsAttributesAndClassNames) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  p.function("point::getx", 4);
  uint32_t getx = p.here();
  p.emit(O::gattr, 1, 0, 0, 0);
  p.emit(O::ret, 1, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  tables(p, getx, -1);
  p.emit(O::newobj, 1, 0, 0, 0);
  p.emit(O::loadi, 2, 0, 0, 11);
  p.emit(O::sattrn, 1, 2, 0, 1);      // x = 11 by name
  p.emit(O::move, 3, 1, 1);
  p.emit(O::callm, 3, 0, 0, 3);       // getx() -> 11
  p.emit(O::clsname, 4, 1, 0, 0);     // "Point"
  p.emit(O::clsname, 5, 1, 1, 0);     // no parent: ""
  p.emit(O::ptry, 6, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::gattr, 7, 1, 0, 1);       // y never assigned: R24 y
  p.emit(O::halt, 7);
  p.emit(O::ptry, 8, 0, 0, static_cast<int32_t>(p.here() + 4));
  p.emit(O::move, 9, 1, 1);
  p.emit(O::callm, 9, 0, 0, 5);       // R14
  p.emit(O::halt, 9);
  p.emit(O::vnew, 10, 0, 1, 5);
  p.emit(O::vpush, 10, 3, 1);
  p.emit(O::vpush, 10, 4, 1);
  p.emit(O::vpush, 10, 5, 1);
  p.emit(O::vpush, 10, 6, 1);
  p.emit(O::vpush, 10, 8, 1);
  p.emit(O::halt, 10);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 11u);
  EXPECT_EQ(caught_text(l->items[1]), "Point");
  EXPECT_EQ(caught_text(l->items[2]), "");
  EXPECT_EQ(caught_text(l->items[3]), "Error (R24) : Using uninitialized variable: y");
  EXPECT_EQ(caught_text(l->items[4]), "Error (R14) : Calling Method without definition: nothing");
  finish();
}

// The operator method answers 99 for every operator.
TEST_F(ObjectTest, OperatorMethodsAnswerArithmeticAndComparisons) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  p.function("point::operator", 4);
  uint32_t op_entry = p.here();
  p.emit(O::loadi, 3, 0, 0, 99);
  p.emit(O::ret, 3, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  tables(p, op_entry, op_entry);
  p.emit(O::newobj, 1, 0, 0, 0);
  p.emit(O::loadi, 2, 0, 0, 1);
  p.emit(O::add, 3, 1, 2);                 // "+" -> 99
  p.emit(O::cmpv, 4, 2, 1, 2);             // 1 < obj: "r<" -> 99
  p.emit(O::loadi, 5, 0, 0, 0);
  p.emit(O::jlt, 1, 2, 0, static_cast<int32_t>(p.here() + 2));  // 99 is true: jumps
  p.emit(O::loadi, 5, 0, 0, 7);
  p.emit(O::vnew, 7, 0, 1, 3);
  p.emit(O::vpush, 7, 3, 1);
  p.emit(O::vpush, 7, 4, 1);
  p.emit(O::vpush, 7, 5, 1);
  p.emit(O::halt, 7);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 99u);
  EXPECT_EQ(l->items[1].payload, 99u);
  EXPECT_EQ(l->items[2].payload, 0u);
  finish();
}

TEST_F(ObjectTest, WithoutAnOperatorMethodEqualityIsIdentityAndOrderingRaisesR50) {
  Program p;
  tables(p, 0, -1);
  p.emit(O::newobj, 1, 0, 0, 0);
  p.emit(O::newobj, 2, 0, 0, 0);
  p.emit(O::cmpv, 3, 1, 1, 0);             // same object: 1
  p.emit(O::cmpv, 4, 1, 2, 0);             // another: 0
  p.emit(O::ptry, 5, 0, 0, 7);
  p.emit(O::cmpv, 6, 1, 2, 2);             // "<": R50
  p.emit(O::halt, 6);
  p.emit(O::vnew, 7, 0, 1, 3);
  p.emit(O::vpush, 7, 3, 1);
  p.emit(O::vpush, 7, 4, 1);
  p.emit(O::vpush, 7, 5, 1);
  p.emit(O::halt, 7);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 1u);
  EXPECT_EQ(l->items[1].payload, 0u);
  EXPECT_EQ(caught_text(l->items[2]), "Error (R50) : Object does not support operator overloading");
  finish();
}

// ---- nested runs (eval) ----

std::vector<Instruction> g_eval_code;

void test_eval_hook(Value* out, VmState& vm, const char*, uint64_t, uint32_t fn, uint32_t base, uint32_t depth,
                    uint32_t handlers) {
  std::vector<Instruction> code = g_eval_code;
  uint64_t mark = vm.code_length;
  relocate_jumps(code.data(), code.size(), static_cast<int32_t>(mark));
  uint32_t start = append_code(vm, code.data(), code.size());
  NestedRunMarks marks{mark, konst_pool().count, 1};
  run_vm_nested(*out, vm, fn, base, depth, handlers, 30, start, 31, marks);
}

// The eval code: the first run answers 42 and marks global 0; the second
// raises a 300-byte message, which leaves the nested run as a copy and is
// raised again at the eval() instruction, where the try catches it.
TEST_F(VmTest, EvalResultsAndErrorsThatLeaveTheNestedRun) {
  std::string long_message(300, 'z');
  int32_t text = text_konst("x = 1");
  int32_t long_konst = text_konst(long_message);
  g_eval_code = {make_instruction(O::loadi, 30, 0, 0, 42), make_instruction(O::gorc, 31, 0, 0, 0),
                 make_instruction(O::jeqi, 31, 0, 1, 6),   make_instruction(O::loadi, 31, 0, 0, 1),
                 make_instruction(O::gset, 31, 0, 0, 0),   make_instruction(O::halt, 30),
                 make_instruction(O::loadk, 30, 0, 0, long_konst), make_instruction(O::trap, 30, 0, 0, 0)};
  Program p;
  p.emit(O::loadk, 1, 0, 0, text);
  p.emit(O::bcall, 2, 1, 1, 195);              // 42
  p.emit(O::ptry, 3, 0, 0, 5);
  p.emit(O::bcall, 4, 1, 1, 195);              // raises
  p.emit(O::halt, 4);
  p.emit(O::vnew, 5, 0, 1, 2);
  p.emit(O::vpush, 5, 2, 1);
  p.emit(O::vpush, 5, 3, 1);
  p.emit(O::halt, 5);
  install(p);
  vm.eval_hook = test_eval_hook;
  uint64_t length = vm.code_length;
  Value out;
  run_vm(out, vm, 0, 0, 0, 0);
  ListHeader* l = as_list(out);
  EXPECT_EQ(l->items[0].payload, 42u);
  EXPECT_EQ(caught_text(l->items[1]), long_message);
  EXPECT_EQ(vm.code_length, length);
  EXPECT_EQ(vm.eval_depth, 0u);
  EXPECT_EQ(vm.error_pending, 0);
  finish();
}


// ---- calls by name, function values, register exhaustion ----

TEST_F(VmTest, CalliFindsFunctionsByNameAndByValue) {
  Program p;
  int32_t name = text_konst("TWICE");
  int32_t missing = text_konst("Nope");
  uint32_t j = p.emit(O::jmp);
  p.function("twice", 3);
  p.emit(O::add, 2, 0, 0);
  p.emit(O::ret, 2, 1);
  p.function("seven", 2);
  program_tables().mask_table[2] = 0b1;  // register 0 holds the function value
  p.emit(O::loadi, 1, 0, 0, 7);
  p.emit(O::ret, 1, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::loadk, 10, 0, 0, name);
  p.emit(O::loadi, 11, 0, 0, 21);
  p.emit(O::calli, 10, 1);                         // twice(21), found by name -> 42
  p.emit(O::vnew, 20, 1, 1, 2);                    // a function value of function 2
  p.emit(O::loadi, 21, 0, 0, static_cast<int32_t>(kFunctionValueBase + 2));
  p.emit(O::vpush, 20, 21, 1);
  p.emit(O::move, 30, 20, 1);
  p.emit(O::calli, 30, 0);                         // seven() -> 7
  p.emit(O::loadk, 40, 0, 0, missing);
  p.emit(O::ptry, 41, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::calli, 40, 0);                         // R3
  p.emit(O::halt, 40);
  p.emit(O::loadi, 42, 0, 0, 5);
  p.emit(O::ptry, 43, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::calli, 42, 0);                         // R32
  p.emit(O::halt, 42);
  p.emit(O::vnew, 50, 0, 1, 4);
  p.emit(O::vpush, 50, 10, 1);
  p.emit(O::vpush, 50, 30, 1);
  p.emit(O::vpush, 50, 41, 1);
  p.emit(O::vpush, 50, 43, 1);
  p.emit(O::halt, 50);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 42u);
  EXPECT_EQ(l->items[1].payload, 7u);
  EXPECT_EQ(caught_text(l->items[2]), "Error (R3) : Calling Function without definition: nope");
  EXPECT_EQ(caught_text(l->items[3]), "Error (R32) : The CALL command expect a variable contains string");
  finish();
}

// Every call opens its window 250 registers further: the register file runs
// out long before the depth limit, and the call is refused with R4.
TEST_F(VmTest, RunningOutOfRegistersRaisesR4BeforeTheHardLimit) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t f = p.function("wide", 251);
  program_tables().mask_table[f] = 0b11;
  uint32_t entry = p.here();
  p.emit(O::vnew, 1, 0, 1, 0);
  p.emit(O::call, 250, 251, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::ret, 250, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::ptry, 0, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::call, 1, 251, static_cast<uint8_t>(f), static_cast<int32_t>(entry));
  p.emit(O::halt, 1);
  p.emit(O::halt, 0);
  Value v = run(p);
  EXPECT_EQ(caught_text(v), "Error (R4) : Stack Overflow");
  finish();
}

TEST_F(VmTest, NoneMarkersAndCopyOnAssignment) {
  Program p;
  p.emit(O::ldnone, 1);
  p.emit(O::loadi, 2, 0, 0, 0);
  p.emit(O::jnone, 1, 0, 0, 4);
  p.emit(O::loadi, 2, 0, 0, 9);
  p.emit(O::vnew, 3, 0, 1, 0);       // a = []
  p.emit(O::move, 4, 3, 1);          // b = a
  p.emit(O::copyv, 4, 0);            // b gets its own copy
  p.emit(O::vpush, 4, 2, 1);
  p.emit(O::vlen, 5, 3);             // a stays empty
  p.emit(O::vnew, 6, 0, 1, 3);
  p.emit(O::vpush, 6, 2, 1);
  p.emit(O::vpush, 6, 5, 1);
  p.emit(O::halt, 6);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 0u);
  EXPECT_EQ(l->items[1].payload, 0u);
  EXPECT_EQ(as_list(vm.registers[3])->ref_count, 1u);
  finish();
}

TEST_F(ObjectTest, GettersRunThroughTheOperatorCall) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  p.function("point::getx", 4);
  uint32_t getx = p.here();
  p.emit(O::loadi, 1, 0, 0, 77);
  p.emit(O::ret, 1, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  tables(p, getx, -1);
  std::vector<uint32_t> getters{0xFFFFFFFF, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  program_tables().getter_names = {getters.data(), getters.size()};
  p.emit(O::newobj, 1, 0, 0, 0);
  p.emit(O::loadi, 2, 0, 0, 5);
  p.emit(O::sattr, 1, 2, 0, 0);
  p.emit(O::gattrn, 3, 1, 0, 1);     // through getx: 77
  p.emit(O::gattrn, 4, 1, 1, 1);     // mode 1: the slot itself, 5
  p.emit(O::vnew, 5, 0, 1, 2);
  p.emit(O::vpush, 5, 3, 1);
  p.emit(O::vpush, 5, 4, 1);
  p.emit(O::halt, 5);
  Value v = run(p);
  EXPECT_EQ(as_list(v)->items[0].payload, 77u);
  EXPECT_EQ(as_list(v)->items[1].payload, 5u);
  finish();
}

// Two classes that keep x and y in opposite slots; class 0 has a getter for
// x, class 1 none; class 2 is an invocation (five slots, slot 4 its fixed
// flag).
class AttributeSiteTest : public ObjectTest {
 protected:
  std::vector<uint32_t> slots2{2, 2, 5}, from2{0, 2, 4, 6}, konst2{0, 0, 0}, getters{0xFFFFFFFF, 3};
  std::vector<AttributeRow> attrs2{{0, 1}, {1, 2}, {0, 2}, {1, 1}, {0, 1}, {1, 2}};
  std::vector<uint16_t> parents2{0xFFFF, 0xFFFF, 0xFFFF};

  void two_classes(Program& p, uint32_t getx_entry) {
    tables(p, getx_entry, -1);
    konst2 = {konst_of[0], static_cast<uint32_t>(text_konst("Pair")),
              static_cast<uint32_t>(text_konst("VeskInvocation"))};
    dispatch.assign(18, 0);
    dispatch[3] = 1;  // class 0 answers getx
    ProgramTables& t = program_tables();
    t.class_slots = {slots2.data(), slots2.size()};
    t.attr_from = {from2.data(), from2.size()};
    t.attr_ent = {attrs2.data(), attrs2.size()};
    t.class_konst = {konst2.data(), konst2.size()};
    t.class_parent = {parents2.data(), parents2.size()};
    t.dispatch = {dispatch.data(), dispatch.size()};
    t.getter_names = {getters.data(), getters.size()};
  }

  // The getter of class 0: 77.
  uint32_t emit_getx(Program& p) {
    p.function("point::getx", 4);
    uint32_t getx = p.here();
    p.emit(O::loadi, 1, 0, 0, 77);
    p.emit(O::ret, 1, 1);
    return getx;
  }
};

// One site by name meets objects of both classes, twice in a row each: every
// class keeps its own slot for the name, the getter runs on every pass
// (mode 0) and never with mode 1, and the writes land in the right slots.
TEST_F(AttributeSiteTest, OneSiteKeepsEachClassesSlotAndAccessor) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t getx = emit_getx(p);
  p.function("site", 5);
  uint32_t site = p.here();
  p.emit(O::sattrn, 0, 1, 0, 2);  // y = R1 by name
  p.emit(O::gattrn, 2, 0, 0, 1);  // x through the getter where there is one
  p.emit(O::gattrn, 3, 0, 1, 1);  // x from its slot
  p.emit(O::gattrn, 4, 0, 0, 2);  // y
  p.emit(O::add, 2, 2, 3);
  p.emit(O::add, 2, 2, 4);
  p.emit(O::ret, 2, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  two_classes(p, getx);
  p.emit(O::newobj, 1, 0, 0, 0);
  p.emit(O::newobj, 2, 0, 0, 1);
  p.emit(O::loadi, 3, 0, 0, 5);
  p.emit(O::sattr, 1, 3, 0, 0);  // class 0: x is slot 0
  p.emit(O::loadi, 3, 0, 0, 6);
  p.emit(O::sattr, 2, 3, 0, 1);  // class 1: x is slot 1
  p.emit(O::vnew, 20, 0, 1, 5);
  const uint8_t order[] = {1, 1, 2, 2, 1};
  for (int i = 0; i < 5; ++i) {
    p.emit(O::move, 10, order[i], 1);
    p.emit(O::loadi, 11, 0, 0, 100 * (i + 1));
    p.emit(O::call, 10, 5, 255, static_cast<int32_t>(site));
    p.emit(O::vpush, 20, 10, 1);
  }
  p.emit(O::gattr, 12, 1, 0, 1);  // class 0's y: the last write, 500
  p.emit(O::vpush, 20, 12, 1);
  p.emit(O::gattr, 12, 2, 0, 0);  // class 1's y: 400
  p.emit(O::vpush, 20, 12, 1);
  p.emit(O::gattr, 12, 2, 0, 1);  // class 1's x untouched: 6
  p.emit(O::vpush, 20, 12, 1);
  p.emit(O::halt, 20);
  Value v = run(p);
  ListHeader* l = as_list(v);
  const int64_t expected[] = {77 + 5 + 100, 77 + 5 + 200, 6 + 6 + 300, 6 + 6 + 400, 77 + 5 + 500, 500, 400, 6};
  ASSERT_EQ(l->count, 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int64_t>(l->items[i].payload), expected[i]) << i;
  finish();
}

// The class tables change in place and are published between two runs of
// the same machine: the site reads the slot the new tables give the name.
TEST_F(AttributeSiteTest, PublishedTablesReplaceWhatASiteKnew) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t getx = emit_getx(p);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  two_classes(p, getx);
  p.emit(O::newobj, 1, 0, 0, 1);
  p.emit(O::loadi, 3, 0, 0, 30);
  p.emit(O::sattr, 1, 3, 0, 0);
  p.emit(O::loadi, 3, 0, 0, 40);
  p.emit(O::sattr, 1, 3, 0, 1);
  p.emit(O::gattrn, 4, 1, 0, 1);  // x of class 1
  p.emit(O::halt, 4);
  Value first = run(p);
  EXPECT_EQ(first.payload, 40u);
  attrs2[2] = {1, 2};  // class 1 now keeps x in slot 0
  attrs2[3] = {0, 1};
  PendingPublication pending;
  pending.class_tables_changed = true;
  const ProgramTables& t = program_tables();
  pending.dispatch_stride = t.dispatch_stride;
  pending.dispatch = t.dispatch;
  pending.dispatch_entries = t.dispatch_entries;
  pending.class_slots = t.class_slots;
  pending.attr_from = t.attr_from;
  pending.attr_ent = t.attr_ent;
  pending.class_konst = t.class_konst;
  pending.class_parent = t.class_parent;
  pending.class_init = t.class_init;
  publish_tables(pending);
  Value second;
  run_vm(second, vm, 0, 0, 0, 0);
  EXPECT_EQ(second.payload, 30u);
  finish();
}

// A write by name into an invocation: allowed while its fixed flag is
// clear, INVOCATION_FIXED at the same site once it is set, although the
// attribute exists.
TEST_F(AttributeSiteTest, WritesIntoAFixedInvocationAreRefusedAtAKnownSite) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t getx = emit_getx(p);
  p.function("write", 3);
  uint32_t write = p.here();
  p.emit(O::sattrn, 0, 1, 0, 1);
  p.emit(O::ret, 1, 0);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  two_classes(p, getx);
  int32_t yes = konst_table.number(make_boolean(true));
  uint32_t t = p.emit(O::ptry, 5, 0, 0, 0);
  p.emit(O::newobj, 1, 0, 0, 2);
  p.emit(O::newobj, 2, 0, 0, 2);
  p.emit(O::loadk, 3, 0, 0, yes);
  p.emit(O::sattr, 2, 3, 0, 4);  // the second one is fixed
  for (uint8_t object : {uint8_t{1}, uint8_t{1}, uint8_t{2}}) {
    p.emit(O::move, 10, object, 1);
    p.emit(O::loadi, 11, 0, 0, 9);
    p.emit(O::call, 10, 3, 255, static_cast<int32_t>(write));
  }
  p.emit(O::halt, 0);
  p.code[t].d = static_cast<int32_t>(p.here());
  p.emit(O::halt, 5);
  Value v = run(p);
  EXPECT_EQ(caught_text(v),
            "Error (INVOCATION_FIXED) : an invocation is not written into -- its arguments are judged again by its "
            "command");
  EXPECT_EQ(as_object(vm.registers[1])->attributes[0].payload, 9u);
  EXPECT_EQ(as_object(vm.registers[2])->attributes[0].tag, ValueTag::None);
  finish();
}


// An error after a jump, on a statement the jump reached, names the line of
// the statement that jumped.
TEST_F(ReportTest, JumpLineLogNamesTheJumpingStatement) {
  Program p;
  p.line = 10;
  p.emit(O::loadi, 1, 0, 0, 0);
  p.emit(O::jmpl, 10, 0, 0, 3);            // line 10 jumps to 3
  p.emit(O::lnhi, 12, 0, 0, 5);            // statement of line 12 starts at 3, ends before 5
  p.line = 12;
  p.emit(O::loadi, 2, 0, 0, 1);
  p.emit(O::mod, 3, 2, 1);                 // R1 on line 12, within [3, 5)
  p.emit(O::halt, 3);
  ChildResult r = run_uncaught(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLine 10 Error (R1) : Can't divide by zero \nin file main.zuze ");
}

std::vector<Instruction> g_failing_eval = {make_instruction(Opcode::loadi, 30, 0, 0, 0),
                                           make_instruction(Opcode::mod, 31, 30, 30),
                                           make_instruction(Opcode::halt, 31)};

void failing_eval_hook(Value* out, VmState& vm, const char*, uint64_t, uint32_t fn, uint32_t base, uint32_t depth,
                       uint32_t handlers) {
  std::vector<Instruction> code = g_failing_eval;
  uint32_t start = append_code(vm, code.data(), code.size());
  run_vm_nested(*out, vm, fn, base, depth, handlers, 30, start, 31, NestedRunMarks{});
}

// An uncaught error in eval code is reported at the line of the eval() call.
TEST_F(ReportTest, ErrorInEvalCodeReportsTheEvalLine) {
  Program p;
  int32_t text = text_konst("1 % 0");
  p.line = 4;
  p.emit(O::loadk, 1, 0, 0, text);
  p.emit(O::bcall, 2, 1, 1, 195);
  p.emit(O::halt, 2);
  hook = failing_eval_hook;
  ChildResult r = run_uncaught(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nLine 4 Error (R1) : Can't divide by zero \nin file main.zuze ");
}


// Loops whose limit or step is not an integer: a decimal limit is compared
// by its value; a float step gives whole values as integers.
TEST_F(VmTest, LoopsWithDecimalLimitsAndFloatSteps) {
  Program p;
  konst.push_back(make_decimal(25, 1));   // 2.5
  konst.push_back(make_float(0.5));
  // for i = 1 to 2.5: count and sum
  p.emit(O::loadi, 0, 0, 0, 1);
  p.emit(O::loadk, 1, 0, 0, 0);
  p.emit(O::loadi, 3, 0, 0, 0);
  p.emit(O::forprep, 0, 1, 2, 0);
  uint32_t j = p.emit(O::jmp);
  uint32_t body = p.here();
  p.emit(O::add, 3, 3, 0);
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::forloop, 0, 1, 0, static_cast<int32_t>(body));
  // for k = 1 to 3 step 0.5: sum of the values
  p.emit(O::loadi, 4, 0, 0, 1);
  p.emit(O::loadi, 5, 0, 0, 3);
  p.emit(O::loadk, 6, 0, 0, 1);
  p.emit(O::loadi, 7, 0, 0, 0);
  p.emit(O::forprep, 4, 5, 6, 1);
  uint32_t j2 = p.emit(O::jmp);
  uint32_t body2 = p.here();
  p.emit(O::add, 7, 7, 4);
  p.code[j2].d = static_cast<int32_t>(p.here());
  p.emit(O::forloops, 4, 5, 6, static_cast<int32_t>(body2));
  p.emit(O::vnew, 8, 0, 1, 3);
  p.emit(O::vpush, 8, 3, 1);
  p.emit(O::vpush, 8, 0, 1);
  p.emit(O::vpush, 8, 7, 1);
  p.emit(O::halt, 8);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 3u);   // 1 + 2
  EXPECT_EQ(l->items[1].payload, 3u);   // the counter passed the limit
  ASSERT_EQ(l->items[2].tag, ValueTag::Integer);
  EXPECT_EQ(l->items[2].payload, 10u);  // 1 + 1.5 + 2 + 2.5 + 3
  finish();
}


TEST_F(VmTest, SayPrintsThroughTheStdoutBuffer) {
  Program p;
  int32_t hi = text_konst("hi");
  p.emit(O::loadi, 1, 0, 0, 5);
  p.emit(O::say, 1, 0, 0);
  p.emit(O::loadk, 2, 0, 0, hi);
  p.emit(O::say, 2, 0, 1);
  p.emit(O::cmpv, 3, 1, 1, 0);
  p.emit(O::say, 3, 0, 0);
  p.emit(O::halt, 1);
  std::string out = capture_stdout([&] { run(p); });
  EXPECT_EQ(out, "5\nhi1\n");
  finish();
}


// A counter stepped past the largest integer ends the loop: with the
// overflow error in strict code, as a float in Ziri code.
TEST_F(VmTest, LoopCountersThatLeave64BitsFollowTheOverflowRule) {
  for (bool strict : {false, true}) {
    Program p;
    if (strict) p.file_names = {"main.vesk"};
    konst.clear();
    konst.push_back(make_integer(INT64_MAX - 1));
    konst.push_back(make_integer(INT64_MAX));
    p.emit(O::ptry, 9, 0, 0, 11);
    p.emit(O::loadk, 0, 0, 0, 0);
    p.emit(O::loadk, 1, 0, 0, 1);
    p.emit(O::loadi, 2, 0, 0, 1);
    p.emit(O::loadi, 3, 0, 0, 0);
    p.emit(O::forprep, 0, 1, 2, 1);
    p.emit(O::jmp, 0, 0, 0, 8);
    p.emit(O::addi, 3, 3, 1, 1);
    p.emit(O::forloops, 0, 1, 2, 7);
    p.emit(O::pend);
    p.emit(O::halt, 0);
    p.emit(O::halt, 9);
    Value v = run(p);
    if (strict) {
      EXPECT_EQ(caught_text(v), "Error (INTEGER_OVERFLOW) : integer + integer leaves 64 bits");
    } else {
      ASSERT_EQ(v.tag, ValueTag::Float);
      EXPECT_EQ(float_of(v), 9223372036854775808.0);
    }
    EXPECT_EQ(vm.registers[3].payload, 2u);
    finish();
  }
}


// callmq and callmf on a number call nothing; a method's expected argument
// count is checked; a method that does not take its object gets only the
// arguments.
TEST_F(ObjectTest, MethodCallVariantsAndArity) {
  Program p;
  uint32_t j = p.emit(O::jmp);
  p.function("point::getx", 4);
  uint32_t getx = p.here();
  p.emit(O::add, 2, 0, 1);          // without its object: the two arguments
  p.emit(O::ret, 2, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  tables(p, getx, -1);
  entries[0].arg_count = 2;
  entries[0].flags = 1;
  p.emit(O::loadi, 1, 0, 0, 3);
  p.emit(O::callmq, 1, 0, 0, 3);    // nothing
  p.emit(O::callmf, 1, 0, 0, 3);    // skips the next instruction
  p.emit(O::loadi, 1, 0, 0, -1);
  p.emit(O::newobj, 2, 0, 0, 0);
  p.emit(O::loadi, 3, 0, 0, 20);
  p.emit(O::loadi, 4, 0, 0, 22);
  p.emit(O::callm, 2, 2, 0, 3);     // 20 + 22
  p.emit(O::newobj, 5, 0, 0, 0);
  p.emit(O::ptry, 6, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::callm, 5, 1, 0, 3);     // one argument short: R19
  p.emit(O::halt, 5);
  p.emit(O::vnew, 7, 0, 1, 3);
  p.emit(O::vpush, 7, 1, 1);
  p.emit(O::vpush, 7, 2, 1);
  p.emit(O::vpush, 7, 6, 1);
  p.emit(O::halt, 7);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(l->items[0].payload, 3u);
  EXPECT_EQ(l->items[1].payload, 42u);
  EXPECT_EQ(caught_text(l->items[2]), "Error (R19) : Calling function with less number of parameters");
  finish();
}


// ---- returns and the calls pushed inline ----

// How a callee's frame is set up for the return: its register mask (when it
// has one) and its size.
struct ReturnCase {
  const char* name;
  uint64_t mask;
  bool has_mask;
  uint8_t frame;
};

class ReturnTable : public VmTest, public ::testing::WithParamInterface<ReturnCase> {};

// The caller fills every register of the callee's window but the first with
// a reference to one list; the callee returns at once. `ret` releases and
// clears exactly the registers its mask names (all of them without a mask,
// and those from 64 on in every case); the others keep their reference.
TEST_P(ReturnTable, ReleasesExactlyTheRegistersTheFrameOwns) {
  const ReturnCase& c = GetParam();
  constexpr uint8_t kWindow = 120;
  Program p;
  uint32_t j = p.emit(O::jmp);
  uint32_t f = p.function("callee", c.frame);
  if (c.has_mask) program_tables().mask_table[f] = c.mask;
  uint32_t entry = p.here();
  p.emit(O::ret, 0, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::vnew, 100, 0, 1, 0);
  p.emit(O::loadi, kWindow, 0, 0, 5);
  for (uint8_t i = 1; i < c.frame; ++i) p.emit(O::move, static_cast<uint8_t>(kWindow + i), 100, 1);
  p.emit(O::call, kWindow, c.frame, c.has_mask ? static_cast<uint8_t>(f) : kNoMaskSlot, static_cast<int32_t>(entry));
  p.emit(O::halt, 100);
  Value list = run(p);
  uint32_t kept = 0;
  for (uint32_t i = 1; i < c.frame; ++i) {
    bool released = !c.has_mask || i >= kMaskSlots || ((c.mask >> i) & 1) != 0;
    const Value& r = vm.registers[kWindow + i];
    EXPECT_EQ(r.tag, released ? ValueTag::None : ValueTag::List) << "register " << i;
    if (!released) ++kept;
  }
  EXPECT_EQ(vm.registers[kWindow].payload, 5u);
  EXPECT_EQ(as_list(list)->ref_count, 1 + kept);
  finish();
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ReturnTable,
    ::testing::Values(ReturnCase{"empty", 0, true, 8}, ReturnCase{"one_run", 0b11110, true, 8},
                      ReturnCase{"runs_and_gaps", 0b10110110, true, 8},
                      ReturnCase{"lowest_and_highest", (uint64_t{1} << 63) | 0b11, true, 64},
                      ReturnCase{"all_but_the_first", ~uint64_t{1}, true, 64},
                      ReturnCase{"every_register", ~uint64_t{0}, true, 64},
                      ReturnCase{"run_up_to_the_top", ~uint64_t{0} << 40, true, 64},
                      ReturnCase{"frame_past_the_mask", 0b110, true, 70}, ReturnCase{"no_mask", 0, false, 10}),
    [](const ::testing::TestParamInfo<ReturnCase>& row) { return std::string(row.param.name); });

// A callee that calls itself through a function value (calli) or as a
// method of its object (callm, callmq, callmf) until the depth limit: the
// call past it raises R4, the try catches it, and every reference the
// frames held is given back.
class RecursionTable : public ObjectTest, public ::testing::WithParamInterface<Opcode> {};

TEST_P(RecursionTable, StopsAtTheDepthLimitAndGivesEverythingBack) {
  O op = GetParam();
  {
    Program p;
    uint32_t j = p.emit(O::jmp);
    uint32_t f = p.function("point::getx", 3);
    program_tables().mask_table[f] = 0b111;
    uint32_t entry = p.here();
    p.emit(O::vnew, 2, 0, 1, 0);        // a list in every frame
    p.emit(O::move, 1, 0, 1);           // the function value or the object
    p.emit(op, 1, 0, 0, 3);
    p.emit(O::ret, 1, 1);
    p.fn = 0;
    p.code[j].d = static_cast<int32_t>(p.here());
    tables(p, entry, -1);
    if (op == O::calli) {
      p.emit(O::vnew, 1, 1, 1, 2);
      p.emit(O::loadi, 2, 0, 0, static_cast<int32_t>(kFunctionValueBase + f));
      p.emit(O::vpush, 1, 2, 1);
    } else {
      p.emit(O::newobj, 1, 0, 0, 0);
    }
    p.emit(O::ptry, 3, 0, 0, static_cast<int32_t>(p.here() + 3));
    p.emit(op, 1, 0, 0, 3);
    p.emit(O::halt, 1);
    p.emit(O::halt, 3);
    Value v = run(p);
    EXPECT_EQ(caught_text(v), "Error (R4) : Stack Overflow");
    finish();
  }
}

INSTANTIATE_TEST_SUITE_P(CallKinds, RecursionTable, ::testing::Values(O::calli, O::callm, O::callmq, O::callmf),
                         [](const ::testing::TestParamInfo<Opcode>& row) {
                           return std::string(opcode_name(row.param));
                         });

// A function value whose index lies past the function table calls nothing
// and raises R3; so does callp for a class whose initialiser lies past it.
TEST_F(ObjectTest, CallsPastTheFunctionTableRaiseR3) {
  Program p;
  tables(p, 0, -1);
  std::vector<uint32_t> init{7};
  program_tables().class_init = {init.data(), init.size()};
  p.emit(O::vnew, 1, 1, 1, 2);
  p.emit(O::loadi, 2, 0, 0, static_cast<int32_t>(kFunctionValueBase + 9));
  p.emit(O::vpush, 1, 2, 1);
  p.emit(O::ptry, 3, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::calli, 1, 0);
  p.emit(O::halt, 1);
  p.emit(O::newobj, 4, 0, 0, 0);
  p.emit(O::ptry, 5, 0, 0, static_cast<int32_t>(p.here() + 3));
  p.emit(O::callp, 4);
  p.emit(O::halt, 4);
  p.emit(O::vnew, 6, 0, 1, 2);
  p.emit(O::vpush, 6, 3, 1);
  p.emit(O::vpush, 6, 5, 1);
  p.emit(O::halt, 6);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(caught_text(l->items[0]), "Error (R3) : Calling Function without definition: ?");
  EXPECT_EQ(caught_text(l->items[1]), "Error (R3) : Calling Function without definition: ?");
  finish();
}

// The for-in write-back of an item's own Value, held with a reference
// (iget) or as a borrowed view (vgetw), into a list item whose list carries
// a reference flag or not: the counts and the flag end as the store rule
// leaves them (take a reference, write, give the old one back, a release
// from 2 reverting the flag).
struct WriteBackCase {
  const char* name;
  bool borrowed;
  uint8_t flag;
  uint32_t count;  // the inner list's references afterwards
  uint8_t flag_after;
};

class WriteBackTable : public VmTest, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBackTable, WritingBackTheSameItemFollowsTheStoreRule) {
  const WriteBackCase& c = GetParam();
  Program p;
  p.emit(O::vnew, 1, 0, 1, 2);
  p.emit(O::vnew, 2, 0, 1, 0);
  p.emit(O::vpush, 1, 2, 0);  // the item takes the only reference
  p.emit(O::nilr, 2);
  p.emit(O::loadi, 5, 0, 0, 1);
  if (c.borrowed) {
    p.emit(O::vgetw, 3, 1, 5);
  } else {
    p.emit(O::iget, 3, 1, 5);
  }
  p.emit(O::halt, 1);
  uint32_t second = p.here();
  p.emit(O::vsetq, 1, 5, 3);
  if (c.borrowed) p.emit(O::nilr, 3);
  p.emit(O::halt, 1);
  Value outer = run(p);
  ListHeader* inner = as_list(as_list(outer)->items[0]);
  inner->ref_flag = c.flag;
  Value out;
  run_vm(out, vm, second, 0, 0, 0);
  EXPECT_EQ(as_list(outer)->items[0].payload, reinterpret_cast<uint64_t>(inner));
  EXPECT_EQ(as_list(outer)->items[0].scale, 0u);
  EXPECT_EQ(inner->ref_count, c.count);
  EXPECT_EQ(inner->ref_flag, c.flag_after);
  finish();
}

INSTANTIATE_TEST_SUITE_P(Holders, WriteBackTable,
                         ::testing::Values(WriteBackCase{"held", false, 0, 2, 0},
                                           WriteBackCase{"held_flagged", false, 1, 2, 1},
                                           WriteBackCase{"borrowed", true, 0, 1, 0},
                                           WriteBackCase{"borrowed_flagged", true, 1, 1, 0}),
                         [](const ::testing::TestParamInfo<WriteBackCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk
