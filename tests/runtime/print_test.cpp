// Printing values in both rule sets, the display form and the debug form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/environment.h"
#include "runtime/print/print.h"
#include "runtime/values/heap.h"
#include "runtime/values/maps.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// Each test runs on the checking allocator with default settings. Values made through the helpers
// stay in held_ until TearDown, so a test can print one value under both rule sets. A block that
// neither held_ nor a held value owns is still live at the final count and fails the test.
class PrintTest : public ::testing::Test {
 protected:
  // The allocator goes in before a test makes its first value; a block taken from another
  // allocator would be unknown to this one when freed.
  void SetUp() override {
    allocator_.install();
    runtime_settings() = RuntimeSettings{};
  }
  // The order matters: the held references go first, and only then must the live block count be
  // zero. Settings and hooks are shared by the whole process, so they are put back for the next
  // test.
  void TearDown() override {
    for (Value& v : held_) release_value(&v);
    held_.clear();
    runtime_settings() = RuntimeSettings{};
    runtime_hooks().resolve_pointer = nullptr;
    EXPECT_EQ(allocator_.live_blocks(), 0u);
  }
  // Takes one reference for the fixture. A value that also sits in a list or an attribute then has
  // a second owner, and either may let go first.
  Value hold(const Value& v) {
    retain_value(v);
    held_.push_back(v);
    return v;
  }
  Value T(std::string_view s) { return hold(make_text(new_text(s))); }
  // Appending with true retains each item, so an item made by T is owned by held_ and by this
  // list.
  Value list_of(std::vector<Value> items) {
    ListHeader* l = new_list_object(uint32_t(items.size()));
    for (const Value& v : items) (void)list_append(l, v, true);
    return hold(make_list(l));
  }
  // What say prints for v, with the file's rules.
  std::string say(const Value& v, bool strict, bool line_end = true, const ObjectPrintHooks* hooks = nullptr) {
    std::string out;
    // The lambda captures nothing, so the string reaches it through the void pointer; append joins
    // the output if it arrives in several pieces.
    PrintContext context{OutputSink{&out,
                                    [](void* c, std::string_view bytes) {
                                      static_cast<std::string*>(c)->append(bytes);
                                      return true;
                                    }},
                         strict, hooks};
    EXPECT_TRUE(see_value(context, v, line_end));
    return out;
  }
  std::string display(const Value& v) {
    TextBuilder text;
    value_display_text(text, v, 0);
    return std::string(text.view());
  }
  testing::TestAllocator allocator_;
  std::vector<Value> held_;
};

Value I(int64_t i) { return make_integer(i); }
Value F(double x) { return make_float(x); }
// The value is digits divided by ten to the power of scale: D(125, 2) is 1.25.
Value D(int64_t digits, uint32_t scale) { return make_decimal(digits, scale); }

TEST_F(PrintTest, ScalarsInBothFiles) {
  struct Row {
    Value v;
    const char* ziri;
    const char* strict;
  } rows[] = {
      {Value{}, "NULL\n", "NULL\n"},
      {I(-12), "-12\n", "-12\n"},
      {F(3.0), "3\n", "3\n"},
      {F(2.5), "2.50\n", "2.5\n"},
      {F(0.1), "0.10\n", "0.1\n"},
      {F(0.125), "0.12\n", "0.125\n"},
      {F(0.375), "0.38\n", "0.375\n"},
      {F(1000000000000000.5), "1000000000000000.50\n", "1000000000000000.5\n"},
      {F(9007199254740992.0), "9007199254740992.00\n", "9007199254740992\n"},
      {F(-0.001), "-0.00\n", "-0.001\n"},
      {F(INFINITY), "inf\n", "inf\n"},
      {F(NAN), "nan\n", "nan\n"},
      {make_boolean(true), "1\n", "true\n"},
      {make_boolean(false), "0\n", "false\n"},
      {D(125, 2), "1.25\n", "1.25\n"},
      {D(150, 2), "1.50\n", "1.50\n"},
      {D(3, 0), "3\n", "3\n"},
      {D(5, 3), "0.01\n", "0.005\n"},
      {Value{1, ValueTag::Library, 0}, "[DLL]\n", "[DLL]\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(say(r.v, false), r.ziri) << kind_word(r.v);
    EXPECT_EQ(say(r.v, true), r.strict) << kind_word(r.v);
  }
  EXPECT_EQ(say(T("plain"), false), "plain\n");
  EXPECT_EQ(say(T("plain"), true, false), "plain");
  // A float far too long for a 128-byte text still prints in full.
  EXPECT_EQ(say(F(1e200), false).size(), 201u + 3u + 1u);
}

TEST_F(PrintTest, DecimalsSetting) {
  runtime_settings().decimals = 0;
  // Both halves go to the even neighbour, 2.5 down to 2 and 3.5 up to 4.
  EXPECT_EQ(say(F(2.5), false), "2\n");
  EXPECT_EQ(say(F(3.5), false), "4\n");
  runtime_settings().decimals = 5;
  EXPECT_EQ(say(F(2.5), false), "2.50000\n");
  runtime_settings().decimals = 90;
  // All 90 decimals come out: the 5 and 89 zeros.
  EXPECT_EQ(say(F(0.5), false), "0." + std::string("5") + std::string(89, '0') + "\n");
}

TEST_F(PrintTest, ListsFlattenOnePerLine) {
  Value inner = list_of({I(2), I(3)});
  Value outer = list_of({I(1), inner});
  // Only the outermost list adds the closing empty line; the inner list's 2 and 3 come out as if
  // they were items of the outer one.
  EXPECT_EQ(say(outer, false), "1\n2\n3\n\n");
  EXPECT_EQ(say(outer, true), "1\n2\n3\n\n");
  EXPECT_EQ(say(list_of({}), false), "\n");
  // Deep nesting prints without recursion.
  Value deep = list_of({I(7)});
  // held_ keeps every level too. TearDown releases the innermost first, so the last release, of
  // the outermost list, has to run down the whole chain.
  for (int i = 0; i < 100000; i++) deep = list_of({deep});
  EXPECT_EQ(say(deep, false), "7\n\n");
}

TEST_F(PrintTest, MapsInStrictFilesPrintAsLiterals) {
  // A map is a list header with is_map set; each entry is a [key, value] pair in the list.
  ListHeader* m = new_list_object(0);
  m->is_map = 1;
  Value map = hold(make_list(m));
  EXPECT_EQ(say(map, true), "[:]\n");
  ASSERT_FALSE(map_set(m, T("a"), I(1)));
  ASSERT_FALSE(map_set(m, I(2), T("two")));
  ASSERT_FALSE(map_set(m, T("f"), F(0.5)));
  EXPECT_EQ(say(map, true), "[\"a\": 1, 2: \"two\", \"f\": 0.5]\n");
  // In a Ziri file a map is a list of pairs.
  EXPECT_EQ(say(map, false), "a\n1\n2\ntwo\nf\n0.50\n\n");
}

TEST_F(PrintTest, ObjectsByTheirLayout) {
  ObjectPrintHooks hooks;
  // Slots 0 to 3 have names, which the output shows in lower case. For slots 4 and 5 the hook
  // returns false and a question mark stands in for the name.
  hooks.attribute_name = [](void*, uint16_t, uint32_t slot, std::string_view* name) {
    static const char* names[] = {"Name", "Items", "Child", "Empty"};
    if (slot >= 4) return false;
    *name = names[slot];
    return true;
  };
  // Six attribute slots of class 1. Slot 3 is never stored to, which gives the line with a name
  // and no value.
  ObjectHeader* o = new_object(6, 1, 0);
  Value object = hold(make_object(o));
  store_value(&o->attributes[0], T("box"));
  store_value(&o->attributes[1], list_of({I(1)}));
  store_value(&o->attributes[2], make_object(new_object(0, 2, 0)));
  store_value(&o->attributes[4], I(5));
  store_value(&o->attributes[5], Value{0, ValueTag::Pointer, 0});
  o->added_attributes = new_list_object(0);
  // The field is assigned directly, not through store_value, so the object's one reference has to
  // be counted by hand.
  o->added_attributes->ref_count = 1;
  (void)list_append(o->added_attributes, T("extra"), true);
  (void)list_append(o->added_attributes, F(1.5), true);
  (void)list_append(o->added_attributes, I(3), true);
  (void)list_append(o->added_attributes, T("v"), true);
  // The added list is read two items at a time, name then value. The pair "extra" and 1.5 prints
  // as a named line; in the pair 3 and "v" the name is not a text, so the value stands alone.
  EXPECT_EQ(say(object, false, true, &hooks),
            "name: box\n"
            "items: [This Attribute Contains A List]\n"
            "child: Object...\n"
            "empty: \n"
            "?: 5\n"
            "?: [This Attribute Contains A List]\n"
            "extra: 1.50\n"
            "v\n"
            "\n");
  // A list holding the object prints the object's layout among the items.
  EXPECT_EQ(say(list_of({I(9), make_object(new_object(0, 0, 0))}), false), "9\n\n");
  // Value classes print their text.
  hooks.is_value_class = [](void*, uint16_t class_index) { return class_index == 7; };
  ObjectHeader* sentence = new_object(3, 7, 0);
  Value s = hold(make_object(sentence));
  // The text sits in slot 2 and the other two slots stay empty; the value class prints just this
  // text, without an attribute name.
  store_value(&sentence->attributes[2], T("a sentence"));
  EXPECT_EQ(say(s, true, true, &hooks), "a sentence\n");
  // The display form is given no hooks, so it names the kind and shows no text even for class 7.
  EXPECT_EQ(display(s), "an object");
  sentence->record_flag = 1;
  EXPECT_EQ(display(s), "a record");
}

TEST_F(PrintTest, PointerHandles) {
  runtime_hooks().resolve_pointer = [](uint64_t index, uint64_t* pointer, std::string_view* name) {
    if (index != 1) return false;
    *pointer = 0xABC123;
    *name = "FILE";
    return true;
  };
  // A handle prints like a list of three items: the pointer as 16 upper-case hex digits, the name
  // and a 0, then the closing empty line.
  EXPECT_EQ(say(Value{1, ValueTag::Pointer, 0}, false), "0000000000ABC123\nFILE\n0\n\n");
  // The hook refuses index 5, which leaves a zero pointer and an empty name; the layout is
  // unchanged.
  EXPECT_EQ(say(Value{5, ValueTag::Pointer, 0}, true), "0000000000000000\n\n0\n\n");
}

TEST_F(PrintTest, DisplayForm) {
  EXPECT_EQ(display(Value{}), "none");
  EXPECT_EQ(display(I(4)), "4");
  EXPECT_EQ(display(D(150, 2)), "1.50");
  EXPECT_EQ(display(F(0.1)), "0.1");
  EXPECT_EQ(display(F(2.0)), "2");
  // A quote inside the text is not escaped.
  EXPECT_EQ(display(T("a\"b")), "\"a\"b\"");
  EXPECT_EQ(display(make_boolean(true)), "true");
  EXPECT_EQ(display(Value{1, ValueTag::Library, 0}), "a handle");
  EXPECT_EQ(display(list_of({I(1), T("x"), list_of({})})), "[1, \"x\", []]");
  // Depth 17 shows [...].
  Value deep = list_of({});
  // Seventeen wraps around an empty list make 18 levels. The outer 17 show their brackets and the
  // innermost is replaced by [...], although it is empty.
  for (int i = 0; i < 17; i++) deep = list_of({deep});
  std::string text = display(deep);
  EXPECT_EQ(text, std::string(17, '[') + "[...]" + std::string(17, ']'));
}

TEST_F(PrintTest, DebugForm) {
  EXPECT_EQ(value_debug_text(Value{}), "nil");
  EXPECT_EQ(value_debug_text(I(-3)), "int -3");
  EXPECT_EQ(value_debug_text(F(0.5)), "num 0.5");
  // A number this large shows a question mark in place of its digits.
  EXPECT_EQ(value_debug_text(F(1e300)), "num ?");
  EXPECT_EQ(value_debug_text(list_of({I(1), I(2)})), "vec len=2");
  // A null object pointer must be accepted, so the debug form can't read the header here.
  EXPECT_EQ(value_debug_text(make_object(nullptr)), "obj");
  EXPECT_EQ(value_debug_text(Value{1, ValueTag::Library, 0}), "dll");
  EXPECT_EQ(value_debug_text(Value{1, ValueTag::Pointer, 0}), "cptr");
  EXPECT_EQ(value_debug_text(make_boolean(false)), "boolean false");
  // Shows the stored digits and the scale apart, not -1.50.
  EXPECT_EQ(value_debug_text(D(-150, 2)), "dec -150 scale 2");
  Value t = T("Ab");
  std::string form(value_debug_text(t));
  // The address differs from run to run, so only the start of the text is compared. The count of 1
  // is the fixture's reference, and 65 is the code of "A".
  EXPECT_EQ(form.rfind("str len=2 rc=1 first=65 ptr=0x", 0), 0u) << form;
  EXPECT_EQ(std::string(value_debug_text(make_text(static_empty_text()))).rfind("str len=0 rc=", 0), 0u);
}

}  // namespace
}  // namespace vesk
