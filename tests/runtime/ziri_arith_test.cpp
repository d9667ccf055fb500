// Ziri arithmetic on any operands: numeric texts, booleans, concatenation,
// list appends, and the strict refusals of the same paths.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/env_settings.h"
#include "runtime/environment.h"
#include "runtime/numbers/ziri_arith.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"
#include "runtime/values/maps.h"
#include <functional>
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// A small register file owning its values.
struct Registers {
  // All eight start as none, so the destructor can release registers that a test never filled.
  Value r[8]{};
  // Runs when the test body ends, before TearDown counts the live blocks, so a value left in a
  // register is not mistaken for a leak.
  ~Registers() {
    for (Value& v : r) release_value(&v);
  }
  // Storing takes a reference: a freshly made text or list ends with a count of 1, and storing the
  // same value in a second register makes it 2. The in-place tests depend on these counts.
  void set(int i, const Value& v) { store_value(&r[i], v); }
  // Pass is_left as true only when register i is also the left operand; it tells the addition that
  // the destination may be grown where it stands. The index is what the trace line prints as dst.
  ArithTarget target(int i, bool is_left = false) { return ArithTarget{&r[i], uint64_t(i), is_left}; }
};

// Puts every test on a counting allocator and on default settings. Values must be released before
// the body returns, because the leak check comes afterwards.
class ZiriArithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The allocator goes in before the body makes its first value, so that each block is counted
    // both when it is taken and when it is given back.
    allocator_.install();
    env_settings().no_inplace = false;
    env_settings().trace_add = false;
  }
  void TearDown() override {
    // The settings outlive a single test, so they are cleared here as well; a test that switches
    // one on need not switch it off.
    env_settings().no_inplace = false;
    env_settings().trace_add = false;
    EXPECT_EQ(allocator_.live_blocks(), 0u);
    EXPECT_EQ(allocator_.bad_frees(), 0u);
  }
  testing::TestAllocator allocator_;
};

// Makes a new text on each call. It has no owner until a register or a list stores it.
Value T(std::string_view s) { return make_text(new_text(s)); }
Value I(int64_t i) { return make_integer(i); }
Value F(double x) { return make_float(x); }
Value B(bool b) { return make_boolean(b); }

// Puts the kind before the value, so an integer 5 and a float 5 compare as different results. A
// list shows only its item count.
std::string show(const Value& v) {
  char buffer[kFloatTextCapacity];
  switch (v.tag) {
    case ValueTag::None: return "none";
    case ValueTag::Integer: return "int " + std::to_string(as_integer(v));
    case ValueTag::Float: {
      // The sign of a NaN can differ by platform and would show up in the digits, so every NaN
      // gets one spelling.
      if (std::isnan(as_float(v))) return "float nan";
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double: 3.5 gives "3.5" and 1e16 gives "1e+16".
      auto r = std::to_chars(buffer, buffer + sizeof buffer, as_float(v));
      return "float " + std::string(buffer, r.ptr);
    }
    case ValueTag::Text: return "text " + std::string(text_view(as_text(v)));
    case ValueTag::Decimal: return "dec " + std::string(format_decimal_text(v, buffer));
    case ValueTag::List: return "list " + std::to_string(as_list(v)->count);
    default: return "kind " + std::to_string(uint32_t(v.tag));
  }
}

// The order an instruction tries the functions in, for the tests: the
// non-`+` operators go arith_nonnumeric then zuze_arith; `+` goes
// arith_add_mixed then add_values.
std::string run(char op, Value left, Value right, bool strict = false, uint32_t d = 0) {
  // The operands live in registers so that they are owned during the call and released on every
  // return path. The result is turned into a string before that happens.
  Registers regs;
  regs.set(1, left);
  regs.set(2, right);
  // The destination is register 0 and not the left operand, so nothing run through here grows a
  // text in place.
  ArithTarget target = regs.target(0);
  RuntimeError error;
  if (op == '+') {
    ArithOutcome o = arith_add_mixed(strict, target, regs.r[1], regs.r[2], d, error);
    // Only NotHandled moves on to the second function. A failure from the first one is final,
    // which is how a strict refusal keeps add_values from running.
    if (o == ArithOutcome::NotHandled) o = add_values(target, regs.r[1], regs.r[2], d, error);
    if (o == ArithOutcome::Failed) return std::string(error.message());
    return show(regs.r[0]);
  }
  // Any character without a case of its own, '>' among them, becomes ShiftRight.
  ZiriOp code = op == '-' ? ZiriOp::Sub : op == '*' ? ZiriOp::Mul : op == '/' ? ZiriOp::Div
              : op == '%' ? ZiriOp::Mod : op == '&' ? ZiriOp::BitAnd : op == '|' ? ZiriOp::BitOr
              : op == '^' ? ZiriOp::BitXor : op == '<' ? ZiriOp::ShiftLeft : ZiriOp::ShiftRight;
  ArithOutcome o = arith_nonnumeric(strict, target, code, regs.r[1], regs.r[2], error);
  if (o == ArithOutcome::Failed) return std::string(error.message());
  if (o == ArithOutcome::NotHandled) {
    // zuze_arith takes no strict flag and returns the error itself instead of an outcome; an error
    // that tests false means the result is in the target.
    error = zuze_arith(target, code, regs.r[1], regs.r[2]);
    if (error) return std::string(error.message());
  }
  return show(regs.r[0]);
}

TEST_F(ZiriArithTest, OutcomeTable) {
  const std::string r21 = "Error (R21) : Using operator with values of incorrect type";
  const std::string r24 = "Error (R24) : Using uninitialized variable";
  const std::string r41 = "Error (R41) : Invalid numeric string";
  const std::string r1 = "Error (R1) : Can't divide by zero";
  struct Row {
    char op;
    // Factories rather than values: each operand is made only when its row runs, and the registers
    // in run() then own it. A ready-made list or text in the table would have no owner to release
    // it.
    std::function<Value()> left, right;
    std::string expected;
    bool strict = false;
    // Passed on only for `+`. With 0, 5 + "\n" falls back to joining the texts; with 1, the same
    // operands give R41.
    uint32_t d = 0;
  };
  // The operand order matters for `+`: 0 + "0x10" reads the text as 16, while "0x10" + 0 joins to
  // "0x100". An empty text counts as 0, but one of only spaces is R41. Shift counts wrap at 64, so
  // 1 << 64 is 1. Bit operations clamp a number that is too large, so "1e30" ^ 0 gives the largest
  // 64-bit integer. A divisor of -0.0 counts as zero.
  std::vector<Row> rows = {
      {'*', [] { return T("5"); }, [] { return T("2"); }, "int 10"},
      {'*', [] { return T("2.5"); }, [] { return I(2); }, "int 5"},
      {'-', [] { return T(" 7 "); }, [] { return I(2); }, "int 5"},
      {'-', [] { return T("1_000"); }, [] { return I(0); }, r41},
      {'-', [] { return T(""); }, [] { return I(1); }, "int -1"},
      {'-', [] { return T("   "); }, [] { return I(1); }, r41},
      {'+', [] { return I(0); }, [] { return T("0x10"); }, "int 16"},
      {'+', [] { return T("0x10"); }, [] { return I(0); }, "text 0x100"},
      {'*', [] { return T("inf"); }, [] { return I(0); }, "float nan"},
      {'/', [] { return T("7"); }, [] { return I(2); }, "float 3.5"},
      {'/', [] { return T("6"); }, [] { return I(2); }, "int 3"},
      {'*', [] { return T("100000000"); }, [] { return T("100000000"); }, "float 1e+16"},
      {'+', [] { return B(true); }, [] { return B(true); }, "int 2"},
      {'+', [] { return T("a"); }, [] { return B(true); }, "text a1"},
      {'+', [] { return B(true); }, [] { return T("2"); }, "int 3"},
      {'+', [] { return I(5); }, [] { return T("\n"); }, "text 5\n"},
      {'+', [] { return I(5); }, [] { return T("\n"); }, r41, false, 1},
      {'+', [] { return T("ab"); }, [] { return make_decimal(15, 1); }, "text ab1.50"},
      {'+', [] { return T("ab"); }, [] { return F(1.5); }, "text ab1.50"},
      {'+', [] { return T("ab"); }, [] { return F(3.0); }, "text ab3"},
      {'+', [] { return T("ab"); }, [] { return I(-4); }, "text ab-4"},
      {'+', [] { return Value{}; }, [] { return I(1); }, r24},
      {'+', [] { return Value{}; }, [] { return I(1); }, r24, true},
      {'+', [] { return T("a"); }, [] { return make_list(new_list_object(0)); }, r21},
      {'+', [] { return I(1); }, [] { return make_list(new_list_object(0)); }, r21},
      {'+', [] { return make_object(new_object(0, 0, 0)); }, [] { return I(1); }, r21},
      {'+', [] { return Value{3, ValueTag::Pointer, 0}; }, [] { return T("x"); }, r21},
      {'%', [] { return T("-7"); }, [] { return I(2); }, "int -1"},
      {'%', [] { return T("7"); }, [] { return I(0); }, r1},
      {'/', [] { return T("7"); }, [] { return F(-0.0); }, r1},
      {'<', [] { return T("1"); }, [] { return I(64); }, "int 1"},
      {'>', [] { return T("-8"); }, [] { return I(1); }, "int -4"},
      {'&', [] { return T("12"); }, [] { return I(10); }, "int 8"},
      {'|', [] { return B(true); }, [] { return I(2); }, "int 3"},
      {'^', [] { return T("1e30"); }, [] { return I(0); }, "int 9223372036854775807"},
      {'-', [] { return B(true); }, [] { return make_decimal(5, 1); }, "float 0.5"},
      {'-', [] { return T("5"); }, [] { return make_list(new_list_object(0)); }, r21},
      {'-', [] { return Value{}; }, [] { return T("5"); }, r24},
      {'*', [] { return T("5"); }, [] { return Value{2, ValueTag::Library, 0}; }, r41},
      {'+', [] { return I(2); }, [] { return T("1.5"); }, "float 3.5"},
      {'+', [] { return make_decimal(25, 1); }, [] { return T("2.5"); }, "int 5"},
      {'+', [] { return T("x"); }, [] { return make_decimal(25, 1); }, "text x2.50"},
      // strict refusals of the same paths
      {'+', [] { return B(true); }, [] { return I(1); },
       "Error (NO_COERCION) : boolean + integer -- a value changes type only when asked: a comparison, or string(b)",
       true},
      {'+', [] { return I(1); }, [] { return T("2"); },
       "Error (NO_COERCION) : integer + text -- a value changes type only when asked: string(x) or number(x)", true},
      {'*', [] { return T("2"); }, [] { return I(3); },
       "Error (NO_COERCION) : text * integer -- a value changes type only when asked: string(x) or number(x)", true},
      {'<', [] { return B(false); }, [] { return I(3); },
       "Error (NO_COERCION) : boolean << integer -- a value changes type only when asked: a comparison, or "
       "string(b)",
       true},
      {'+', [] { return T("a"); }, [] { return T("b"); }, "text ab", true},
  };
  for (const Row& row : rows) {
    // Rows share their expected texts, so the operator and the strict flag are printed to help
    // find the one that failed.
    EXPECT_EQ(run(row.op, row.left(), row.right(), row.strict, row.d), row.expected)
        << "op " << row.op << " strict " << row.strict;
  }
}

// `+` and `-` by operand kinds, Ziri rules (the interpreter itself does two
// numbers and objects). Representatives: none, integer 1, true, text '2', a
// list, a library handle.
TEST_F(ZiriArithTest, OperandKindMatrix) {
  // The position here is the row of the left operand and the column of the right operand in both
  // tables. Each call makes a new value, which matters for the list because `+` changes it.
  std::function<Value()> reps[6] = {
      [] { return Value{}; },     [] { return I(1); },
      [] { return B(true); },     [] { return T("2"); },
      [] { return make_list(new_list_object(0)); }, [] { return Value{1, ValueTag::Library, 0}; },
  };
  const std::string r24 = "Error (R24) : Using uninitialized variable";
  const std::string r21 = "Error (R21) : Using operator with values of incorrect type";
  const std::string r41 = "Error (R41) : Invalid numeric string";
  const std::string skip = "(two numbers: the interpreter's)";
  // None on either side wins over every other rule. A text on the left joins, with true written as
  // 1, so "2" + true is "21"; with the text on the right the same pair adds up to 3. A list on the
  // left takes any right operand except none as a new item.
  const std::string add[6][6] = {
      {r24, r24, r24, r24, r24, r24},
      {r24, skip, "int 2", "int 3", r21, r21},
      {r24, "int 2", "int 2", "int 3", r21, r21},
      {r24, "text 21", "text 21", "text 22", r21, r21},
      {r24, "list 1", "list 1", "list 1", "list 1", "list 1"},
      {r24, r21, r21, r21, r21, r21},
  };
  // Where a list meets a library handle, the list decides: R21 in both orders. A handle against a
  // number, a boolean, a text or another handle is R41. Text is always read as a number here, so
  // true - "2" is 1 - 2 = -1.
  const std::string sub[6][6] = {
      {r24, r24, r24, r24, r24, r24},
      {r24, skip, "int 0", "int -1", r21, r41},
      {r24, "int 0", "int 0", "int -1", r21, r41},
      {r24, "int 1", "int 1", "int 0", r21, r41},
      {r24, r21, r21, r21, r21, r21},
      {r24, r41, r41, r41, r21, r41},
  };
  for (int i = 0; i < 6; i++) {
    for (int j = 0; j < 6; j++) {
      // Looks only at the `+` table but skips the `-` check too, so the marker has to stand in the
      // same cell of both tables.
      if (add[i][j] == skip) continue;
      EXPECT_EQ(run('+', reps[i](), reps[j]()), add[i][j]) << i << " + " << j;
      EXPECT_EQ(run('-', reps[i](), reps[j]()), sub[i][j]) << i << " - " << j;
    }
  }
}

// A whole float becomes an integer only while its size is below 2^53 = 9007199254740992. From
// there on doubles can no longer tell neighbouring integers apart, so the value stays a float.
TEST_F(ZiriArithTest, WholeNumberRule) {
  EXPECT_EQ(whole_number_value(3.0).tag, ValueTag::Integer);
  EXPECT_EQ(whole_number_value(-0.0).tag, ValueTag::Integer);
  // The sign of a negative zero is lost: the result is plain integer 0.
  EXPECT_EQ(as_integer(whole_number_value(-0.0)), 0);
  EXPECT_EQ(whole_number_value(9007199254740991.0).tag, ValueTag::Integer);
  EXPECT_EQ(whole_number_value(9007199254740992.0).tag, ValueTag::Float);
  EXPECT_EQ(whole_number_value(-9007199254740992.0).tag, ValueTag::Float);
  EXPECT_EQ(whole_number_value(2.5).tag, ValueTag::Float);
  EXPECT_EQ(whole_number_value(INFINITY).tag, ValueTag::Float);
  EXPECT_EQ(whole_number_value(NAN).tag, ValueTag::Float);
}

// White space is not treated alike at both ends: a vertical tab may lead but not trail.
// Hexadecimal takes a sign, so "-0X1f" is -(16 + 15) = -31. A number too large for a double is
// still numeric and becomes an infinity. Blank is kept apart from NotNumeric so that callers can
// choose what an empty text means.
TEST_F(ZiriArithTest, NumericTextRule) {
  struct Row {
    const char* text;
    NumericText kind;
    double value;
  } rows[] = {
      {"12", NumericText::Numeric, 12},       {" \t12\r\n", NumericText::Numeric, 12},
      {"\v12", NumericText::Numeric, 12},     {"12\v", NumericText::NotNumeric, 0},
      {"+1.5", NumericText::Numeric, 1.5},    {"-1e3", NumericText::Numeric, -1000},
      {"0x10", NumericText::Numeric, 16},     {"-0X1f", NumericText::Numeric, -31},
      {"INF", NumericText::Numeric, INFINITY}, {"-Infinity", NumericText::Numeric, -INFINITY},
      {"1_0", NumericText::NotNumeric, 0},    {"", NumericText::Blank, 0},
      {" \n ", NumericText::Blank, 0},        {"--1", NumericText::NotNumeric, 0},
      {"+-1", NumericText::NotNumeric, 0},    {"1e", NumericText::NotNumeric, 0},
      {"abc", NumericText::NotNumeric, 0},    {"0x", NumericText::NotNumeric, 0},
      {"5.", NumericText::Numeric, 5},        {".5", NumericText::Numeric, 0.5},
      {"1e400", NumericText::Numeric, INFINITY}, {"-1e400", NumericText::Numeric, -INFINITY},
      {"1 2", NumericText::NotNumeric, 0},
  };
  for (const Row& r : rows) {
    // No row expects -1, so a reader that reports Numeric without storing a value fails the
    // comparison below.
    double x = -1;
    EXPECT_EQ(read_numeric_text(r.text, &x), r.kind) << r.text;
    if (r.kind == NumericText::Numeric) {
      EXPECT_EQ(x, r.value) << r.text;
    }
  }
  double x;
  // NaN is unequal even to itself, so it cannot be a row of the table and is checked with isnan.
  EXPECT_EQ(read_numeric_text("nan", &x), NumericText::Numeric);
  EXPECT_TRUE(std::isnan(x));
}

TEST_F(ZiriArithTest, CoerceToNumber) {
  Registers regs;
  regs.set(0, T("  12 "));
  // The returned error tests false on success, and the number has then replaced the text in the
  // same register.
  EXPECT_FALSE(coerce_to_number(&regs.r[0], RuntimeErrorCode::R29, kMsgBadForLoop));
  EXPECT_EQ(show(regs.r[0]), "int 12");
  regs.set(0, T(""));
  EXPECT_FALSE(coerce_to_number(&regs.r[0], RuntimeErrorCode::R29, kMsgBadForLoop));
  EXPECT_EQ(show(regs.r[0]), "int 0");
  regs.set(0, T("2.5"));
  EXPECT_FALSE(coerce_to_number(&regs.r[0], RuntimeErrorCode::R29, kMsgBadForLoop));
  EXPECT_EQ(show(regs.r[0]), "float 2.5");
  regs.set(0, T("x"));
  // A text that is not a number gives R41 whatever code the caller passes; the passed code and
  // message are used for kinds that are not converted at all.
  EXPECT_EQ(coerce_to_number(&regs.r[0], RuntimeErrorCode::R29, kMsgBadForLoop).message(),
            "Error (R41) : Invalid numeric string");
  // A failed conversion leaves the register as it was.
  EXPECT_EQ(show(regs.r[0]), "text x");
  regs.set(0, B(true));
  // A boolean is refused here, although arithmetic counts true as 1.
  EXPECT_EQ(coerce_to_number(&regs.r[0], RuntimeErrorCode::R28, kMsgBadStepValue).message(),
            "Error (R28) : Using bad data type as step value");
  regs.set(0, Value{});
  EXPECT_EQ(coerce_to_number(&regs.r[0], RuntimeErrorCode::R29, kMsgBadForLoop).message(),
            "Error (R29) : Using bad data type in for loop");
}

TEST_F(ZiriArithTest, ListAddition) {
  Registers regs;
  ListHeader* list = new_list_object(0);
  regs.set(1, make_list(list));
  // list + 5 appends, the destination holds the same list.
  RuntimeError error;
  ASSERT_EQ(add_values(regs.target(0), regs.r[1], I(5), 0, error), ArithOutcome::Done);
  // The append changes the left list itself even though the destination is another register, so
  // registers 0 and 1 now share one list and its count is 2.
  EXPECT_EQ(as_list(regs.r[0]), list);
  EXPECT_EQ(list->count, 1u);
  EXPECT_EQ(list->ref_count, 2u);
  // compound list += 5 is R21
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], I(5), 1, error), ArithOutcome::Failed);
  EXPECT_EQ(error.message(), "Error (R21) : Using operator with values of incorrect type");
  // list + list appends a copy: a later change of the appended list does not show.
  ListHeader* other = new_list_object(0);
  regs.set(2, make_list(other));
  // list_append also returns an error that tests false on success.
  ASSERT_FALSE(list_append(other, I(1), true));
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 0, error), ArithOutcome::Done);
  ASSERT_EQ(list->count, 2u);
  ASSERT_FALSE(list_append(other, I(2), true));
  // The item is a separate list that still has one element, while the appended list has grown to
  // two.
  EXPECT_NE(as_list(list->items[1]), other);
  EXPECT_EQ(as_list(list->items[1])->count, 1u);
  // A text is appended shared.
  regs.set(3, T("shared"));
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[3], 0, error), ArithOutcome::Done);
  // One reference is held by the register and one by the new list item; no bytes were copied.
  EXPECT_EQ(as_text(regs.r[3])->ref_count, 2u);
  // With the list-literal bit, references inside the copy are marked 2.
  ListHeader* literal = new_list_object(0);
  ListHeader* ref = new_list_object(0);
  ref->ref_flag = 1;
  ASSERT_FALSE(list_append(literal, make_list(ref), true));
  regs.set(4, make_list(literal));
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[4], kAddListLiteral, error), ArithOutcome::Done);
  // The mark is read through the original pointer, so it was set on this very list and not on a
  // duplicate of it.
  EXPECT_EQ(ref->ref_flag, 2);
}

TEST_F(ZiriArithTest, ListAdditionDropsTheKeyIndex) {
  Registers regs;
  ListHeader* list = new_list_object(0);
  regs.set(1, make_list(list));
  list->key_index = nullptr;
  RuntimeError error;
  // Give it an index, then append.
  for (int i = 0; i < 8; i++) ASSERT_FALSE(list_append(list, I(i), true));
  build_key_index(list);
  // Makes sure there was an index to drop; without this the last check could pass for nothing.
  ASSERT_NE(list->key_index, nullptr);
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], I(5), 0, error), ArithOutcome::Done);
  // An index built for eight items would not know the ninth, so the append discards it.
  EXPECT_EQ(list->key_index, nullptr);
}

TEST_F(ZiriArithTest, ListAdditionFailsOnTooDeepCopy) {
  Registers regs;
  regs.set(1, make_list(new_list_object(0)));
  ListHeader* inner = new_list_object(1);
  ASSERT_FALSE(list_append(inner, I(7), true));
  Value v = make_list(inner);
  // Each turn wraps the previous list in a new one. Only the outermost is stored in a register,
  // and releasing it has to free the whole chain of 5002 lists.
  for (int i = 0; i < 5001; i++) {
    ListHeader* outer = new_list_object(1);
    ASSERT_FALSE(list_append(outer, v, true));
    v = make_list(outer);
  }
  regs.set(2, v);
  RuntimeError error;
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 0, error), ArithOutcome::Failed);
  EXPECT_EQ(error.message(), "Error (R4) : Stack Overflow");
  // The copy fails before anything is appended, so the left list stays empty. The leak check in
  // TearDown also covers whatever part of the copy had been made.
  EXPECT_EQ(as_list(regs.r[1])->count, 0u);
}

// ---- concatenation in place ----------------------------------------------------------

TEST_F(ZiriArithTest, ThousandAppendsToAnUnsharedTextAllocateLittle) {
  Registers regs;
  regs.set(1, T(""));
  regs.set(2, T("x"));
  // Read after both texts exist, so that only the appends are counted.
  uint64_t before = allocator_.allocations();
  for (int i = 0; i < 1000; i++) {
    RuntimeError error;
    ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  }
  // Fewer than 10 allocations for 1000 appends is possible only if growing leaves spare room that
  // later appends fill.
  EXPECT_LT(allocator_.allocations() - before, 10u);
  EXPECT_EQ(as_text(regs.r[1])->length, 1000u);
  EXPECT_EQ(text_view(as_text(regs.r[1])), std::string(1000, 'x'));
}

TEST_F(ZiriArithTest, NoInplaceMakesANewTextEveryTime) {
  env_settings().no_inplace = true;
  Registers regs;
  regs.set(1, T("a"));
  regs.set(2, T("x"));
  uint64_t before = allocator_.allocations();
  for (int i = 0; i < 100; i++) {
    RuntimeError error;
    ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  }
  EXPECT_GE(allocator_.allocations() - before, 200u);  // header and bytes each time
  EXPECT_EQ(as_text(regs.r[1])->length, 101u);
}

TEST_F(ZiriArithTest, SharedTextIsNeverChangedInPlace) {
  Registers regs;
  regs.set(1, T("abc"));
  // Grow it once so it has room.
  RuntimeError error;
  regs.set(2, T("d"));
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  // Without spare room the next append would need new memory anyway, and the test would not show
  // that sharing is what prevents the change.
  ASSERT_GT(as_text(regs.r[1])->capacity, 4u);
  // Now a list holds it too.
  ListHeader* holder = new_list_object(0);
  regs.set(3, make_list(holder));
  ASSERT_FALSE(list_append(holder, regs.r[1], true));
  // The pointer stays valid after register 1 moves on, because the list still holds a reference to
  // this text.
  TextHeader* before = as_text(regs.r[1]);
  // With d = 1 the text must have a single owner to be grown in place. Here it has two, so a new
  // text is made.
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  EXPECT_NE(as_text(regs.r[1]), before);
  EXPECT_EQ(text_view(before), "abcd");
  EXPECT_EQ(text_view(as_text(regs.r[1])), "abcdd");
  // A global compound += (d = 2) accepts a count of 2.
  regs.set(4, Value{});
  TextHeader* mine = as_text(regs.r[1]);
  regs.set(5, regs.r[1]);  // stands for the global
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 2, error), ArithOutcome::Done);
  // Same header as before: with two owners allowed, the text grew where it was, and register 5
  // sees the longer text too.
  EXPECT_EQ(as_text(regs.r[1]), mine);
  EXPECT_EQ(text_view(mine), "abcddd");
}

TEST_F(ZiriArithTest, AnErrorTextGrowsIntoAPlainText) {
  // Static because the hook below captures nothing and can reach only variables of static storage.
  static int records_given_back = 0;
  // The static keeps its value if the test is run again in the same process.
  records_given_back = 0;
  runtime_hooks().take_error_record = [](void*, uint32_t) {
    records_given_back++;
    return Value{};
  };
  Registers regs;
  regs.set(1, T("Error (R1) : Can't divide by zero"));
  // A link other than zero ties the text to an error record. Growing the text must clear the link
  // and hand the record back exactly once.
  as_text(regs.r[1])->error_link = 1;
  regs.set(2, T("!"));
  RuntimeError error;
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  runtime_hooks().take_error_record = nullptr;
  EXPECT_EQ(as_text(regs.r[1])->error_link, 0u);
  EXPECT_EQ(records_given_back, 1);
  EXPECT_EQ(show(regs.r[1]), "text Error (R1) : Can't divide by zero!");
  // The text is now 34 bytes long, 33 and the added "!", so a capacity above 40 is real spare
  // room.
  EXPECT_GT(as_text(regs.r[1])->capacity, 40u);  // room for the next appends
}

TEST_F(ZiriArithTest, DestinationOtherThanLeftCopies) {
  Registers regs;
  regs.set(1, T("ab"));
  regs.set(2, T("ab"));
  RuntimeError error;
  // Both operands are the same register, and the result must not change it.
  ASSERT_EQ(add_values(regs.target(0), regs.r[1], regs.r[1], 0, error), ArithOutcome::Done);
  EXPECT_EQ(show(regs.r[0]), "text abab");
  EXPECT_EQ(show(regs.r[1]), "text ab");
  // s = s + s in place.
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[1], 0, error), ArithOutcome::Done);
  // The right operand is the very buffer being grown, so its bytes must still be readable when
  // they are copied. The length goes from 2 to 4 to 8 bytes over the two rounds.
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[1], 0, error), ArithOutcome::Done);
  EXPECT_EQ(show(regs.r[1]), "text abababab");
}

TEST_F(ZiriArithTest, ConcatenationPastThirtyTwoBitsIsRefused) {
  // A header that claims almost 4 GiB; the refusal comes before any byte is touched.
  uint8_t byte = 'a';
  // The length is 4294967294, so adding the two bytes of "xy" gives 4294967296, one past the
  // limit.
  TextHeader huge{&byte, UINT32_MAX - 1, 1, 0, 0};
  Registers regs;
  regs.set(2, T("xy"));
  RuntimeError error;
  // The header lives on the stack and is passed directly; a register would take a reference and
  // release it at the end as if it were a heap block.
  ASSERT_EQ(add_values(regs.target(0), make_text(&huge), regs.r[2], 0, error), ArithOutcome::Failed);
  EXPECT_EQ(error.message(), "Error (SIZE_LIMIT) : a text holds at most 4294967295 bytes");
  // A refused addition leaves the destination unwritten.
  EXPECT_EQ(regs.r[0].tag, ValueTag::None);
}

TEST_F(ZiriArithTest, TraceLine) {
  static std::string traced;
  traced.clear();
  // The hook is shared by the whole process, so the old one is kept and put back before the traced
  // text is examined.
  auto previous = runtime_hooks().write_trace;
  runtime_hooks().write_trace = [](std::string_view line) { traced += line; };
  env_settings().trace_add = true;
  Registers regs;
  regs.set(1, T(std::string(40, 'a')));
  regs.set(2, T(std::string(30, 'b')));
  RuntimeError error;
  ASSERT_EQ(add_values(regs.target(1, true), regs.r[1], regs.r[2], 1, error), ArithOutcome::Done);
  runtime_hooks().write_trace = previous;
  ASSERT_FALSE(traced.empty());
  // A fresh text has no spare room (cap=0), so this addition is not in place although the
  // destination is the left operand. The comparison stops at ptr= because the address changes from
  // run to run.
  EXPECT_EQ(traced.rfind("ADD dst=1 l=40 rc=1 cap=0 +30 inplace=false ptr=", 0), 0u) << traced;
  // Both operands are longer than what is printed: the trace shows only the beginning of each.
  EXPECT_NE(traced.find(" [aaaaaaaaaaaaaaaaaaaaaaaa] rhs=[bbbbbbbbbbbbbbbbbbbbbbbb]\n"), std::string::npos) << traced;
}

}  // namespace
}  // namespace vesk
