// Hand-assembled programs run on the virtual machine: results, errors,
// try/catch across calls, the error report byte for byte, the depth limit,
// and reference-count cleanliness (every block given back at the end).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vm/disassemble.h"
#include "vm/interp_internal.h"
#include "vm/vm.h"

namespace vesk {

namespace {

// Runs `body` with standard output sent to a temporary file; returns what
// was written (the StdoutBuffer is flushed before and after).
template <typename F>
std::string capture_stdout(F body) {
  flush_stdout();
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), STDOUT_FILENO);
  body();
  flush_stdout();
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

// An allocator that counts live blocks.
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

// A program under construction: code with its per-instruction tables.
struct Program {
  std::vector<Instruction> code;
  std::vector<uint32_t> lines;
  std::vector<uint16_t> files;
  std::vector<uint32_t> fn_of;
  std::vector<std::string_view> fn_names{"@@main"};
  std::vector<uint32_t> fn_entry{0};
  std::vector<uint8_t> fn_frame{200};
  std::vector<uint8_t> fn_method{0};
  std::vector<std::string_view> file_names{"main.zuze"};
  std::vector<std::string_view> names;
  uint32_t fn = 0;
  uint32_t line = 1;
  uint16_t file = 0;

  uint32_t emit(O op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, int32_t d = 0) {
    code.push_back(make_instruction(op, a, b, c, d));
    lines.push_back(line);
    files.push_back(file);
    fn_of.push_back(fn);
    return static_cast<uint32_t>(code.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(code.size()); }
  // Starts a function; returns its index.
  uint32_t function(std::string_view name, uint8_t frame) {
    fn_names.push_back(name);
    fn_entry.push_back(here());
    fn_frame.push_back(frame);
    fn_method.push_back(0);
    fn = static_cast<uint32_t>(fn_names.size() - 1);
    return fn;
  }
};

class VmTest : public ::testing::Test {
 protected:
  Counting counting;
  VmState vm;
  std::vector<TextHeader> konst_texts;
  std::vector<Value> konst;
  std::vector<std::string> konst_bytes;

  void SetUp() override {
    program_tables() = ProgramTables{};
    konst_pool() = KonstPool{};
    konst_texts.reserve(64);
    konst_bytes.reserve(64);
  }

  // A static text constant; returns its index.
  int32_t text_konst(std::string_view s) {
    konst_bytes.emplace_back(s);
    konst_texts.push_back(TextHeader{konst_bytes.back().data(), static_cast<uint32_t>(s.size()), kStaticTextCount, 0, 0});
    konst.push_back(text_value(&konst_texts.back()));
    return static_cast<int32_t>(konst.size() - 1);
  }

  void install(Program& p, uint64_t globals = 4) {
    init_vm_state(vm, AllocatorRef{&counting, &kCountingHooks}, globals);
    konst_pool().items = konst.data();
    konst_pool().count = konst.size();
    vm.code = p.code.data();
    vm.code_length = p.code.size();
    vm.line_of = {p.lines.data(), p.lines.size()};
    vm.file_of = {p.files.data(), p.files.size()};
    vm.fn_of = {p.fn_of.data(), p.fn_of.size()};
    vm.fn_names = {p.fn_names.data(), p.fn_names.size()};
    vm.fn_entry = {p.fn_entry.data(), p.fn_entry.size()};
    vm.fn_frame = {p.fn_frame.data(), p.fn_frame.size()};
    vm.fn_method = {p.fn_method.data(), p.fn_method.size()};
    vm.file_names = {p.file_names.data(), p.file_names.size()};
    vm.names = {p.names.data(), p.names.size()};
    vm.top_fn = 0;
  }

  // Runs from instruction 0; returns the halt's value (copied before teardown).
  Value run(Program& p) {
    install(p);
    Value out;
    run_vm(out, vm, 0, 0, 0, 0);
    return out;
  }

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

}  // namespace
}  // namespace vesk
