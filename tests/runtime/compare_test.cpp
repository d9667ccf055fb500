// Equality, ordering, their refusals under both rule sets, the sort, and truth.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/environment.h"
#include "runtime/numbers/compare.h"
#include "runtime/numbers/truth.h"
#include "runtime/values/heap.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// Feeds small tables of value pairs to the comparison, sorting and truth functions and checks the
// results, down to the exact error text. T, L and O build heap values through hold, which keeps a
// reference in held_, so rows can carry plain copies of them. TearDown gives those references back
// and then expects no live block, so a test also fails when a function under test leaks a
// reference. The helpers outside the fixture build values that need no such release.
class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { allocator_.install(); }
  void TearDown() override {
    // The release has to come before the block count below, since the references in held_ keep the
    // test's texts, lists and objects alive.
    for (Value& v : held_) release_value(&v);
    held_.clear();
    // The hook is shared state that outlives the fixture. Resetting it keeps the resolver of the
    // pointer test out of later tests, such as Truth, which expects P(0) to be false.
    runtime_hooks().resolve_pointer = nullptr;
    EXPECT_EQ(allocator_.live_blocks(), 0u);
  }
  // A value kept alive until the end of the test.
  Value hold(const Value& v) {
    // One retain here pairs with one release in TearDown. For the block count to reach zero, a
    // freshly made block must carry no counted reference of its own.
    retain_value(v);
    held_.push_back(v);
    return v;
  }
  Value T(std::string_view s) { return hold(make_text(new_text(s))); }
  // A function value is a list with is_function set, so one helper makes both kinds. The flag
  // changes the kind named in messages and how equality treats the value.
  Value L(bool function = false) {
    ListHeader* l = new_list_object(0);
    l->is_function = function;
    return hold(make_list(l));
  }
  Value O() { return hold(make_object(new_object(0, 0, 0))); }
  testing::TestAllocator allocator_;
  std::vector<Value> held_;
};

Value I(int64_t i) { return make_integer(i); }
Value F(double x) { return make_float(x); }
Value B(bool b) { return make_boolean(b); }
// The number is digits divided by ten to the power of scale: D(150, 2) is 1.50 and D(15, 1) is
// 1.5, equal in value but different in stored form.
Value D(int64_t digits, uint32_t scale) { return make_decimal(digits, scale); }
Value N() { return Value{}; }
Value H() { return Value{1, ValueTag::Library, 0}; }
// The payload is the index that the resolve_pointer hook receives, not an address.
Value P(uint64_t i) { return Value{i, ValueTag::Pointer, 0}; }

// Numbers compare across kinds by value. 9007199254740993 is 2^53 + 1, which no double can hold,
// so it equals the float 2^53. A text facing a number is read as one: outer spaces are ignored and
// "" counts as 0, but "   ", "abc" and "1_000" match no number. None and library handles are
// unequal even to themselves.
TEST_F(CompareTest, Equality) {
  struct Row {
    Value a, b;
    bool equal;
  } rows[] = {
      {D(150, 2), D(15, 1), true},
      {I(2), D(200, 2), true},
      {D(1, 1), F(0.1), true},
      {I(9007199254740993), F(9007199254740992.0), true},
      {F(NAN), F(NAN), false},
      {F(0.0), F(-0.0), true},
      {T(" 12 "), I(12), true},
      {T("12.0"), I(12), true},
      {I(12), T("12.0"), true},
      {T("1_000"), I(1000), false},
      {T(""), I(0), true},
      {T(""), F(0.5), false},
      {T("abc"), I(0), false},
      {T("   "), I(0), false},
      {T("abc"), T("abc"), true},
      {T("abc"), T("abd"), false},
      {T(""), T(""), true},
      {B(true), I(1), true},
      {B(false), D(0, 3), true},
      {B(true), T("1"), true},
      {N(), N(), false},
      {N(), I(0), false},
      {H(), H(), false},
      {O(), I(1), false},
      {T("1"), make_list(nullptr), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(values_equal(r.a, r.b), r.equal) << kind_word(r.a) << " = " << kind_word(r.b);
  }
  // Plain lists and objects are equal by identity: two separate empty lists differ although their
  // contents agree.
  Value list = L();
  EXPECT_TRUE(values_equal(list, list));
  EXPECT_FALSE(values_equal(list, L()));
  Value object = O();
  EXPECT_TRUE(values_equal(object, object));
  EXPECT_FALSE(values_equal(object, O()));
  // Function values of one function are equal whatever they captured.
  Value f1 = L(true), f2 = L(true);
  // The first element identifies the function and the later ones are captured values. Here both
  // lists start with kFunctionValueBase + 3 and then differ, 10 against 20, so equality must stop
  // at the first element.
  ASSERT_FALSE(list_append(as_list(f1), I(kFunctionValueBase + 3), true));
  ASSERT_FALSE(list_append(as_list(f1), I(10), true));
  ASSERT_FALSE(list_append(as_list(f2), I(kFunctionValueBase + 3), true));
  ASSERT_FALSE(list_append(as_list(f2), I(20), true));
  EXPECT_TRUE(values_equal(f1, f2));
  ASSERT_FALSE(list_append(as_list(L()), I(1), true));
  // Maps with the same pairs are different maps.
  Value m1 = L(), m2 = L();
  // Both maps are empty, so they trivially hold the same pairs. They still compare unequal because
  // identity decides, as for lists.
  as_list(m1)->is_map = as_list(m2)->is_map = 1;
  EXPECT_FALSE(values_equal(m1, m2));
}

TEST_F(CompareTest, PointerHandlesCompareByPointer) {
  runtime_hooks().resolve_pointer = [](uint64_t index, uint64_t* pointer, std::string_view* name) {
    // Returning false marks the index as invalid, so 0, 1 and 2 resolve while 7 and 9 do not.
    if (index >= 3) return false;
    *pointer = index == 2 ? 0x1000 : 0x1000 + index;  // handles 0 and 2 share a pointer
    *name = "FILE";
    return true;
  };
  // Handles 0 and 2 both resolve to 0x1000, so they are equal despite different payloads, while
  // handle 1 resolves to 0x1001.
  EXPECT_TRUE(values_equal(P(0), P(2)));
  EXPECT_FALSE(values_equal(P(0), P(1)));
  // Two handles that fail to resolve compare equal, but a failed one never matches the valid
  // handle 0 below. Truth follows the same lookup: resolved handle 1 is true and unresolved handle
  // 9 is false.
  EXPECT_TRUE(values_equal(P(7), P(9)));  // two invalid handles
  EXPECT_FALSE(values_equal(P(0), P(9)));
  EXPECT_TRUE(value_truth(P(1)));
  EXPECT_FALSE(value_truth(P(9)));
}

// The result is -1, 0 or 1. A NaN on either side gives 0, so 0 does not prove equality. Texts
// order byte by byte without regard to language: "B" (0x42) precedes "a" (0x61), and a text that
// is a prefix of another comes first. Against a number, a text is read as one, so "" orders as 0
// and " 5 " as 5.
TEST_F(CompareTest, Ordering) {
  struct Row {
    Value a, b;
    int32_t order;
  } rows[] = {
      {I(1), I(2), -1},
      {I(INT64_MIN), I(INT64_MAX), -1},
      {D(15, 1), D(150, 2), 0},
      {D(15, 1), I(2), -1},
      {I(9007199254740993), F(9007199254740992.0), 0},
      {F(NAN), I(1), 0},
      {I(1), F(NAN), 0},
      {T("abc"), T("abd"), -1},
      {T("ab"), T("abc"), -1},
      {T("B"), T("a"), -1},
      {T("\xC3\xA9"), T("z"), 1},
      {T("abc"), T("abc"), 0},
      {T(""), I(1), -1},
      {T("5"), I(3), 1},
      {I(3), T(" 5 "), -1},
      {B(true), B(false), 1},
      {B(true), D(5, 1), 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(order_values(r.a, r.b), r.order) << kind_word(r.a) << " < " << kind_word(r.b);
  }
  // This function has its own result code, unlike order_values: 1 when the first text is smaller,
  // 0 when it is greater and 2 when both are equal.
  EXPECT_EQ(compare_text_bytes("a", "b"), 1);
  EXPECT_EQ(compare_text_bytes("b", "a"), 0);
  EXPECT_EQ(compare_text_bytes("ab", "ab"), 2);
  EXPECT_EQ(compare_text_bytes("", "a"), 1);
  // Bytes must compare as unsigned. As a signed char 0xff would be -1 and would wrongly sort
  // before "a".
  EXPECT_EQ(compare_text_bytes("\xff", "a"), 0);
}

// The refusals of each comparison: (strict?, operator, a, b) -> message or "".
TEST_F(CompareTest, RefusalTables) {
  const std::string r24 = "Error (R24) : Using uninitialized variable";
  const std::string r21 = "Error (R21) : Using operator with values of incorrect type";
  const std::string r41 = "Error (R41) : Invalid numeric string";
  const std::string mix = " -- an integer and a float do not mix; convert one: Float(i)";
  struct Row {
    bool strict;
    // Picks the strict check to run: check_strict_comparison when true, check_float_equality when
    // false.
    bool ordering;  // <, <=, >, >= (else = and !=)
    std::string op;
    Value a, b;
    std::string expected;
  };
  std::vector<Row> rows = {
      // Vantra equality
      {true, false, "=", F(0.5), F(0.5),
       "Error (FLOAT_EQUALITY) : float = float claims a sameness binary floating point does not keep -- say how near: "
       "Near(fA, fB, fTolerance)"},
      {true, false, "=", I(1), F(1.0), "Error (NUMBER_MIX) : integer = float" + mix},
      {true, false, "!=", D(10, 1), F(1.0),
       "Error (NUMBER_MIX) : decimal != float -- a decimal and a float do not mix; convert one: Float(d), or "
       "Decimal(f, iPlaces)"},
      {true, false, "=", I(1), D(10, 1), ""},
      {true, false, "=", B(true), I(1),
       "Error (TYPE_MISMATCH) : boolean = integer -- = compares two values of one type"},
      {true, false, "=", T("a"), L(), "Error (TYPE_MISMATCH) : text = vector -- = compares two values of one type"},
      {true, false, "=", L(true), T("a"),
       "Error (TYPE_MISMATCH) : function = text -- = compares two values of one type"},
      {true, false, "=", B(true), B(false), ""},
      {true, false, "=", N(), N(), ""},
      {true, false, "!=", O(), O(), ""},
      // Ziri equality refuses nothing
      {false, false, "=", F(0.5), F(0.5), ""},
      {false, false, "=", I(1), T("x"), ""},
      // Vantra ordering
      {true, true, "<", I(1), F(1.5), "Error (NUMBER_MIX) : integer < float" + mix},
      {true, true, "<", B(true), B(false),
       "Error (TYPE_MISMATCH) : boolean < boolean -- < orders numbers and texts"},
      {true, true, ">=", I(1), T("a"), "Error (TYPE_MISMATCH) : integer >= text -- >= compares two values of one type"},
      {true, true, "<", I(1), D(15, 1), ""},
      {true, true, "<", T("a"), T("b"), ""},
      {true, true, "<", N(), N(), r24},  // passes the strict check, then Ziri's
      {true, true, "<", L(), L(), r21},
      // Ziri ordering
      {false, true, "<", T("abc"), I(1), r41},
      {false, true, "<", T(" "), I(1), r41},
      {false, true, "<", T(""), I(1), ""},
      {false, true, "<", I(1), T("2"), ""},
      {false, true, "<", N(), I(1), r24},
      {false, true, "<", I(1), N(), r24},
      {false, true, "<", L(), L(), r21},
      {false, true, "<", I(1), L(), r21},
      {false, true, "<", B(true), T("x"), r41},
      {false, true, "<", B(true), I(0), ""},
      {false, true, "<", F(1), T("abc"), r41},
      {false, true, "<", H(), I(1), r21},
      {false, true, "<", T("a"), P(0), r21},
  };
  for (const Row& r : rows) {
    RuntimeError e = r.ordering ? check_strict_comparison(r.strict, r.a, r.b, r.op)
                                : check_float_equality(r.strict, r.a, r.b, r.op);
    // Ordering has two stages: the general check runs after the strict one has passed. For none <
    // none the strict check sees two equal kinds and passes, then this call yields R24. Equality
    // has no second stage, so its rows end with the first result.
    if (!e && r.ordering) e = zuze_comparison_error(r.a, r.b);
    // A RuntimeError without an error has an empty message, which is why "" in the table means
    // that the comparison is accepted.
    EXPECT_EQ(std::string(e.message()), r.expected)
        << (r.strict ? "vantra " : "ziri ") << kind_word(r.a) << " " << r.op << " " << kind_word(r.b);
  }
  // A strict check in a Ziri file is always ok.
  EXPECT_FALSE(check_float_equality(false, B(true), I(1), "="));
  EXPECT_FALSE(check_strict_comparison(false, B(true), B(false), "<"));
}

// The outcome tables by kinds. Representatives, in row and column order:
// none, integer 1, decimal 1.0, float 1.0, true, text '1', a list, an object,
// a library handle. Codes: '-' passes, 'F' FLOAT_EQUALITY, 'M' NUMBER_MIX,
// 'T' TYPE_MISMATCH, '4' R24, '1' R21, 'R' R41; 'e'/'u' equal/unequal.
TEST_F(CompareTest, OutcomesByKind) {
  // The list and the object are made once and reused, so the diagonal of the tables compares each
  // with itself and shows 'e' under identity equality.
  Value list = L(), object = O();
  const Value reps[9] = {N(), I(1), D(10, 1), F(1.0), B(true), T("1"), list, object, H()};
  auto code = [](const RuntimeError& e) {
    switch (e.code()) {
      case RuntimeErrorCode::None: return '-';
      case RuntimeErrorCode::FloatEquality: return 'F';
      case RuntimeErrorCode::NumberMix: return 'M';
      case RuntimeErrorCode::TypeMismatch: return 'T';
      case RuntimeErrorCode::R24: return '4';
      case RuntimeErrorCode::R21: return '1';
      case RuntimeErrorCode::R41: return 'R';
      // An unforeseen code becomes '?', a letter that appears in no table, so it shows up as a
      // mismatch.
      default: return '?';
    }
  };
  // Integer, decimal, float, true and '1' all stand for the number one, which gives the five by
  // five block of 'e'. Outside it just the list and the object equal themselves.
  const char* ziri_equal[9] = {"uuuuuuuuu", "ueeeeeuuu", "ueeeeeuuu", "ueeeeeuuu", "ueeeeeuuu",
                               "ueeeeeuuu", "uuuuuueuu", "uuuuuuueu", "uuuuuuuuu"};
  // The diagonal passes except for float with float. Integer and decimal mix freely, while either
  // of them with a float gives 'M'. Other mixed kinds give 'T', booleans with integers included.
  const char* vantra_equal[9] = {"-TTTTTTTT", "T--MTTTTT", "T--MTTTTT", "TMMFTTTTT", "TTTT-TTTT",
                                 "TTTTT-TTT", "TTTTTT-TT", "TTTTTTT-T", "TTTTTTTT-"};
  // This table joins both stages. On the diagonal, none passes the strict check and then gets '4',
  // and a list, object or handle gets '1'. Two booleans are already refused by the strict check.
  const char* vantra_order[9] = {"4TTTTTTTT", "T--MTTTTT", "T--MTTTTT", "TMM-TTTTT", "TTTTTTTTT",
                                 "TTTTT-TTT", "TTTTTT1TT", "TTTTTTT1T", "TTTTTTTT1"};
  // None wins over the other refusals: none against a list is '4', not '1', on whichever side it
  // stands.
  const char* ziri_order[9] = {"444444444", "4-----111", "4-----111", "4-----111", "4-----111",
                               "4-----111", "411111111", "411111111", "411111111"};
  for (int i = 0; i < 9; i++) {
    std::string equal, strict_equal, strict_order, order;
    for (int j = 0; j < 9; j++) {
      equal += values_equal(reps[i], reps[j]) ? 'e' : 'u';
      strict_equal += code(check_float_equality(true, reps[i], reps[j], "="));
      RuntimeError e = check_strict_comparison(true, reps[i], reps[j], "<");
      if (!e) e = zuze_comparison_error(reps[i], reps[j]);
      strict_order += code(e);
      order += code(zuze_comparison_error(reps[i], reps[j]));
    }
    EXPECT_EQ(equal, ziri_equal[i]) << "row " << i;
    EXPECT_EQ(strict_equal, vantra_equal[i]) << "row " << i;
    EXPECT_EQ(strict_order, vantra_order[i]) << "row " << i;
    EXPECT_EQ(order, ziri_order[i]) << "row " << i;
  }
  // A text that holds no number: R41 against numbers, fine against texts.
  Value word = T("abc");
  // Indexes 1 to 4 are the integer, decimal, float and boolean, so a boolean also forces the text
  // to be read as a number. Index 5 is the text '1', where two texts compare by bytes.
  for (int j = 1; j <= 4; j++) {
    EXPECT_EQ(code(zuze_comparison_error(word, reps[j])), 'R');
    EXPECT_EQ(code(zuze_comparison_error(reps[j], word)), 'R');
    EXPECT_FALSE(values_equal(word, reps[j]));
  }
  EXPECT_EQ(code(zuze_comparison_error(word, reps[5])), '-');
}

TEST_F(CompareTest, SortOrdersNumbersBeforeTexts) {
  std::vector<Value> items = {I(3), T("b"), I(1), T("a")};
  // The 0 sorts by the items themselves instead of by a column, and the true selects the Ziri
  // rules.
  sort_values(items.data(), items.size(), SortContext{items.data(), 0, true});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(as_integer(items[0]), 1);
  EXPECT_EQ(as_integer(items[1]), 3);
  EXPECT_EQ(text_view(as_text(items[2])), "a");
  EXPECT_EQ(text_view(as_text(items[3])), "b");
  // Booleans count as numbers in Ziri files only.
  SortContext ziri{nullptr, 0, true}, vantra{nullptr, 0, false};
  EXPECT_TRUE(sort_item_before(ziri, B(false), I(1)));
  // Under the Vantra rules neither the boolean nor the integer comes before the other, so the sort
  // treats them as tied. The NaN pairs below behave the same way.
  EXPECT_FALSE(sort_item_before(vantra, B(false), I(1)));
  EXPECT_FALSE(sort_item_before(vantra, I(1), B(false)));
  EXPECT_FALSE(sort_item_before(ziri, F(NAN), I(1)));
  EXPECT_FALSE(sort_item_before(ziri, I(1), F(NAN)));
  EXPECT_TRUE(sort_item_before(ziri, D(15, 1), I(2)));
  // The sort never reads a text as a number: "1" does not come before 2, although order_values
  // would convert it.
  EXPECT_FALSE(sort_item_before(ziri, T("1"), I(2)));
  EXPECT_FALSE(sort_item_before(ziri, L(), I(2)));
  // By column: lists holding that column compare by it.
  Value r1 = L(), r2 = L();
  ASSERT_FALSE(list_append(as_list(r1), T("x"), true));
  ASSERT_FALSE(list_append(as_list(r1), I(9), true));
  ASSERT_FALSE(list_append(as_list(r2), T("y"), true));
  ASSERT_FALSE(list_append(as_list(r2), I(2), true));
  Value rows[2] = {r1, r2};
  // Columns count from 1, so 2 picks the values 9 and 2. Row 1 then comes before row 0, whereas
  // the first column, "x" and "y", would give the opposite order. The last two arguments of
  // compare_sort_items are indexes into rows.
  SortContext by_column{rows, 2, true};
  EXPECT_TRUE(compare_sort_items(by_column, 1, 0));
  EXPECT_FALSE(compare_sort_items(by_column, 0, 1));
}

TEST_F(CompareTest, MergeSortIsStableAndSurvivesAnyComparator) {
  std::mt19937_64 random(7);
  std::vector<Value> items;
  // The scale field carries the insertion index, which as_integer ignores. With 1000 items and at
  // most 50 distinct keys there must be many ties, and the index then shows whether tied items
  // kept their order.
  for (int i = 0; i < 1000; i++) items.push_back(Value{uint64_t(random() % 50), ValueTag::Integer, uint32_t(i)});
  merge_sort_values(
      items.data(), items.size(),
      [](void*, const Value& a, const Value& b) { return as_integer(a) < as_integer(b); }, nullptr);
  for (size_t i = 1; i < items.size(); i++) {
    ASSERT_LE(as_integer(items[i - 1]), as_integer(items[i]));
    if (as_integer(items[i - 1]) == as_integer(items[i])) {
      ASSERT_LT(items[i - 1].scale, items[i].scale);
    }
  }
  // A comparator that answers at random still gives a permutation.
  for (int round = 0; round < 20; round++) {
    std::vector<Value> values;
    uint64_t n = 1 + random() % 300;
    // The values 0 to n - 1 are distinct, so a lost or doubled item can be detected after the
    // sort.
    for (uint64_t i = 0; i < n; i++) values.push_back(I(int64_t(i)));
    merge_sort_values(
        values.data(), values.size(),
        [](void* r, const Value&, const Value&) { return ((*static_cast<std::mt19937_64*>(r))() & 1) != 0; },
        &random);
    std::vector<bool> seen(n, false);
    for (const Value& v : values) {
      // The range check comes before the index into seen. The unsigned cast makes a negative value
      // huge, so it fails here too. With n items and n marks, finding each mark set proves that
      // nothing was duplicated.
      ASSERT_LT(uint64_t(as_integer(v)), n);
      seen[as_integer(v)] = true;
    }
    for (bool s : seen) ASSERT_TRUE(s);
  }
}

// NaN is true, while zero of either sign is false. Just the empty text is false among the texts
// here, so " " is true even though it holds no number. An empty list is false but an empty object
// is true. P(0) is false because no resolver is installed.
TEST_F(CompareTest, Truth) {
  struct Row {
    Value v;
    bool truth;
  } rows[] = {
      {N(), false},       {I(0), false},      {I(-3), true},   {F(NAN), true},  {F(-0.0), false},
      {D(0, 2), false},   {D(1, 2), true},    {B(true), true}, {B(false), false}, {T(""), false},
      {T(" "), true},     {L(), false},       {O(), true},     {H(), true},     {P(0), false},
  };
  for (const Row& r : rows) EXPECT_EQ(value_truth(r.v), r.truth) << kind_word(r.v);
}

TEST_F(CompareTest, BooleanExpected) {
  const std::string head = "Error (BOOLEAN_EXPECTED) : a condition takes a boolean, and this is ";
  Value map = L();
  // This flag alone turns "a vector" into "a map" in the message, as record_flag below turns "an
  // object" into "a record".
  as_list(map)->is_map = 1;
  Value record = O();
  as_object(record)->record_flag = 1;
  struct Row {
    Value v;
    std::string tail;
  } rows[] = {
      {N(), "none -- say what is meant: a comparison"},
      {I(1), "an integer -- say what is meant: x != 0"},
      {F(1), "a float -- say what is meant: x != 0"},
      {D(1, 0), "a decimal -- say what is meant: a comparison"},
      {T("a"), "a text -- say what is meant: x != \"\""},
      {L(true), "a function -- say what is meant: len(x) > 0"},
      {map, "a map -- say what is meant: len(x) > 0"},
      {L(), "a vector -- say what is meant: len(x) > 0"},
      {record, "a record -- say what is meant: a comparison"},
      {O(), "an object -- say what is meant: a comparison"},
      {H(), "a handle -- say what is meant: a comparison"},
      {P(1), "a handle -- say what is meant: a comparison"},
  };
  for (const Row& r : rows) EXPECT_EQ(check_condition_boolean(r.v).message(), head + r.tail);
  // The check looks at the kind and not at the truth, so false is accepted as a condition.
  EXPECT_FALSE(check_condition_boolean(B(false)));
}

// Modes 0 and 2 take a value of any kind shown here and store its truth, as Integer or Boolean.
// Mode 4 stores a Boolean for the integers 0 and 1 and leaves 2 and the text "1" alone. Mode 1
// accepts a boolean and fails on an integer. Negate flips the stored truth: "a" is true, so mode 0
// with negate stores 0.
TEST_F(CompareTest, TruthInstructions) {
  struct Row {
    uint8_t mode;
    bool negate;
    Value v;
    TruthStore store;
    ValueTag tag;
    uint64_t payload;
  } rows[] = {
      {0, true, T("a"), TruthStore::Store, ValueTag::Integer, 0},
      {2, true, T("a"), TruthStore::Store, ValueTag::Boolean, 0},
      {0, false, T("a"), TruthStore::Store, ValueTag::Integer, 1},
      {2, false, T(""), TruthStore::Store, ValueTag::Boolean, 0},
      {4, false, I(2), TruthStore::Leave, ValueTag::None, 0},
      {4, false, I(1), TruthStore::Store, ValueTag::Boolean, 1},
      {4, false, I(0), TruthStore::Store, ValueTag::Boolean, 0},
      {4, false, T("1"), TruthStore::Leave, ValueTag::None, 0},
      {1, false, B(true), TruthStore::Store, ValueTag::Boolean, 1},
      {1, true, B(true), TruthStore::Store, ValueTag::Boolean, 0},
      {1, false, I(1), TruthStore::Failed, ValueTag::None, 0},
      {1, true, I(1), TruthStore::Failed, ValueTag::None, 0},
  };
  for (const Row& r : rows) {
    Value out;
    RuntimeError error;
    ASSERT_EQ(truth_instruction(r.mode, r.negate, r.v, out, error), r.store) << int(r.mode);
    // The tag and payload columns count for Store rows alone. In Leave and Failed rows they are
    // fillers and out is not examined.
    if (r.store == TruthStore::Store) {
      EXPECT_EQ(out.tag, r.tag);
      EXPECT_EQ(out.payload, r.payload);
    }
    if (r.store == TruthStore::Failed) {
      EXPECT_EQ(error.message(),
                "Error (BOOLEAN_EXPECTED) : a condition takes a boolean, and this is an integer -- say what is "
                "meant: x != 0");
    }
  }
}

}  // namespace
}  // namespace vesk
