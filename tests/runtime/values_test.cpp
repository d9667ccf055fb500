// Values, texts, lists, objects, reference counting, copying and maps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime_allocators.h"
#include "runtime/environment.h"
#include "runtime/values/heap.h"
#include "runtime/values/maps.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// Every test runs with the checking allocator, plain and poisoning, and ends
// with no live block and no free of a wrong size.
// Texts made by `temp` for one call that may or may not keep them; released
// before the leak check.
std::vector<Value> temporaries;

// A new text starts with no references, so the one taken here keeps it alive if the call doesn't
// keep it, for example when a map already has the key.
Value temp(std::string_view s) {
  Value v = make_text(new_text(s));
  retain_value(v);
  temporaries.push_back(v);
  return v;
}

// The parameter turns poisoning on. Slots in a test body are gone before TearDown runs, so what is
// still live there was leaked or sits in temporaries.
class ValuesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { allocator_.install(); }
  void TearDown() override {
    // These are released before the count, and the vector is emptied because it is shared by all
    // the tests.
    for (Value& v : temporaries) release_value(&v);
    temporaries.clear();
    EXPECT_EQ(allocator_.live_blocks(), 0u) << "leaked bytes: " << allocator_.live_bytes();
    EXPECT_EQ(allocator_.bad_frees(), 0u);
    EXPECT_TRUE(allocator_.poison_intact());
  }
  testing::TestAllocator allocator_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Allocators, ValuesTest, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "poisoning" : "plain"; });

// The text comes back with a count of 0: whoever stores it first becomes its owner, and nothing
// frees it if nobody does.
Value text_value(std::string_view s) { return make_text(new_text(s)); }

// A slot that owns its value, as a register does.
struct Slot {
  // Starts as none, because store_value also lets go of what the slot held before.
  Value v{};
  Slot() = default;
  explicit Slot(const Value& x) { store_value(&v, x); }
  ~Slot() { release_value(&v); }
  void set(const Value& x) { store_value(&v, x); }
};

TEST_P(ValuesTest, TextsAreFreedWithTheirLastReference) {
  Value t = text_value("hello");
  // Making a text takes no reference; each Slot below adds one.
  EXPECT_EQ(as_text(t)->ref_count, 0u);
  {
    Slot a(t), b(t);
    EXPECT_EQ(as_text(t)->ref_count, 2u);
    EXPECT_EQ(expect_text(a.v), "hello");
  }
  // Both slots gone: the text and its buffer were given back (TearDown checks).
}

TEST_P(ValuesTest, StoringAValueIntoItsOwnSlotKeepsIt) {
  Slot a(text_value("x"));
  // The argument is the slot's own value. If the store released the old value before retaining the
  // new one, the count would go from 1 to 0 and the text would be freed while it is being stored.
  a.set(a.v);
  EXPECT_EQ(as_text(a.v)->ref_count, 1u);
  EXPECT_EQ(expect_text(a.v), "x");
}

TEST_P(ValuesTest, StaticEmptyTextIsNeverFreed) {
  TextHeader* empty = static_empty_text();
  uint32_t start = empty->ref_count;
  Slot r;
  // Each round stores the shared empty text and then replaces it, so one reference too many or too
  // few per round would show up as a drift from the starting count.
  for (int i = 0; i < 1000; i++) {
    r.set(make_text(empty));
    r.set(make_integer(i));
  }
  EXPECT_EQ(empty->ref_count, start);
  EXPECT_EQ(empty->length, 0u);
}

TEST_P(ValuesTest, ConstantTextsSurviveReleases) {
  TextHeader* k = new_constant_text("konst", 5);
  // The special count marks the text as constant; two slots coming and going must leave it as it
  // was.
  EXPECT_EQ(k->ref_count, kStaticTextCount);
  {
    Slot a(make_text(k)), b(make_text(k));
  }
  EXPECT_EQ(k->ref_count, kStaticTextCount);
  // Give it back by hand so the leak check stays meaningful.
  k->ref_count = 1;
  // With the count set to 1 the text is an ordinary one again, and this release frees it.
  Value v = make_text(k);
  release_value(&v);
}

TEST_P(ValuesTest, TextBufferIsFreedWithItsCapacity) {
  // Two bytes of content in a buffer of 40. The free must be made with 40; a free with 2 would be
  // counted in bad_frees.
  TextHeader* t = new_text_with_room("ab", 2, 40);
  EXPECT_EQ(t->capacity, 40u);
  EXPECT_EQ(text_buffer_size(t), 40u);
  Slot s(make_text(t));
}

TEST_P(ValuesTest, ListsGrowByDoubling) {
  ListHeader* l = new_list_object(0);
  // Asking for room 0 gives the default room, not an empty buffer.
  EXPECT_EQ(l->capacity, kDefaultListRoom);
  Slot s(make_list(l));
  for (int i = 0; i < 9; i++) ASSERT_FALSE(list_append(l, make_integer(i), true));
  EXPECT_EQ(l->count, 9u);
  EXPECT_EQ(l->capacity, 16u);
  // Eight more make 17 items, one past 16, so the room doubles to 32.
  for (int i = 0; i < 8; i++) ASSERT_FALSE(list_append(l, make_integer(i), true));
  EXPECT_EQ(l->capacity, 32u);
  // The items written before the buffer grew must survive the move to the new one.
  EXPECT_EQ(as_integer(l->items[8]), 8);
}

TEST_P(ValuesTest, ListsPastThirtyTwoBitsAreRefused) {
  Value item{};
  // A header on the stack that claims to be full reaches the limit without four billion items. Its
  // buffer is really one value long, so the append must refuse before it writes or grows anything.
  ListHeader full{&item, nullptr, UINT32_MAX, UINT32_MAX, 1, 0, 0, 0};
  RuntimeError e = list_append(&full, make_integer(1), true);
  EXPECT_EQ(e.message(), "Error (SIZE_LIMIT) : a list holds at most 4294967295 items");
  EXPECT_EQ(full.count, UINT32_MAX);
}

TEST_P(ValuesTest, AppendWithRetainTakesAReference) {
  Value t = text_value("item");
  Slot holder(t);
  ListHeader* l = new_list_object(2);
  Slot list(make_list(l));
  ASSERT_FALSE(list_append(l, t, true));
  // One reference belongs to holder and one to the list; without the retain, both would later
  // release the same single reference.
  EXPECT_EQ(as_text(t)->ref_count, 2u);
}

TEST_P(ValuesTest, TextsPastThirtyTwoBitsAreRefused) {
  // The limit itself is allowed; one byte more is refused.
  EXPECT_FALSE(text_length_error(kMaxTextLength));
  RuntimeError e = text_length_error(kMaxTextLength + 1);
  EXPECT_EQ(e.code(), RuntimeErrorCode::SizeLimit);
  EXPECT_EQ(e.message(), "Error (SIZE_LIMIT) : a text holds at most 4294967295 bytes");
}

// kind_name looks at more flags than kind_word: a map is "a map" to the first but "vector" to the
// second. The function flag changes both.
TEST_P(ValuesTest, KindNamesFollowFlags) {
  ListHeader* l = new_list_object(1);
  Slot s(make_list(l));
  EXPECT_STREQ(kind_name(s.v), "a vector");
  EXPECT_STREQ(kind_word(s.v), "vector");
  l->is_map = 1;
  EXPECT_STREQ(kind_name(s.v), "a map");
  EXPECT_STREQ(kind_word(s.v), "vector");
  // is_map is still set here, so the function flag takes precedence over it.
  l->is_function = 1;
  EXPECT_STREQ(kind_name(s.v), "a function");
  EXPECT_STREQ(kind_word(s.v), "function");
  // The third argument sets the record flag, which is all that tells a record from an object in
  // these names.
  ObjectHeader* o = new_object(0, 0, 1);
  Slot r(make_object(o));
  EXPECT_STREQ(kind_name(r.v), "a record");
  o->record_flag = 0;
  EXPECT_STREQ(kind_name(r.v), "an object");
  struct Row {
    Value v;
    const char* name;
    const char* word;
  } rows[] = {
      {none_value(), "none", "none"},
      {make_integer(1), "an integer", "integer"},
      {make_float(1.5), "a float", "float"},
      {make_boolean(true), "a boolean", "boolean"},
      {make_decimal(15, 1), "a decimal", "decimal"},
      {Value{1, ValueTag::Library, 0}, "a handle", "handle"},
      {Value{1, ValueTag::Pointer, 0}, "a handle", "handle"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(kind_name(row.v), row.name);
    EXPECT_STREQ(kind_word(row.v), row.word);
  }
}

TEST_P(ValuesTest, ReferenceFlagRevertsWhenCountFallsFromTwoToOne) {
  ListHeader* l = new_list_object(0);
  Slot a(make_list(l));
  l->ref_flag = 1;
  {
    // The second holder brings the count to 2. When it leaves, the count falls to 1 and flag 1 is
    // cleared, since a reference with a single holder is shared with nobody.
    Slot b(a.v);
    EXPECT_EQ(l->ref_count, 2u);
  }
  EXPECT_EQ(l->ref_count, 1u);
  EXPECT_EQ(l->ref_flag, 0);
  // Flag 2 never reverts.
  l->ref_flag = 2;
  { Slot b(a.v); }
  EXPECT_EQ(l->ref_flag, 2);
}

TEST_P(ValuesTest, DeepCopyRoomAndSharing) {
  ListHeader* empty = new_list_object(0);
  Slot e(make_list(empty));
  RuntimeError error;
  Slot c(deep_copy_value(e.v, 0, false, error));
  EXPECT_FALSE(error);
  // A copy of an empty list gets room for 8, while the copy of three items below gets room for
  // exactly 3.
  EXPECT_EQ(as_list(c.v)->capacity, 8u);

  ListHeader* three = new_list_object(0);
  Slot t(make_list(three));
  Value shared_text = text_value("t");
  ASSERT_FALSE(list_append(three, shared_text, true));
  ASSERT_FALSE(list_append(three, make_integer(2), true));
  ListHeader* ref = new_list_object(0);
  ref->ref_flag = 1;
  // The third item is a list with flag 1, a reference, which the copy must share and not
  // duplicate.
  ASSERT_FALSE(list_append(three, make_list(ref), true));
  Slot copy(deep_copy_value(t.v, 0, true, error));
  EXPECT_FALSE(error);
  ListHeader* cl = as_list(copy.v);
  EXPECT_EQ(cl->capacity, 3u);
  EXPECT_EQ(cl->count, 3u);
  EXPECT_EQ(cl->items[0].payload, shared_text.payload);  // texts are shared
  // One reference from each list: the copy shares the text but counts its own hold on it.
  EXPECT_EQ(as_text(shared_text)->ref_count, 2u);
  EXPECT_EQ(as_list(cl->items[2]), ref);  // references are shared, marked 2 below depth 0
  EXPECT_EQ(ref->ref_flag, 2);
  EXPECT_EQ(ref->ref_count, 2u);
  EXPECT_NE(cl, three);
}

TEST_P(ValuesTest, DeepCopyKeepsFunctionAndMapFlags) {
  ListHeader* m = new_list_object(0);
  m->is_map = 1;
  Slot s(make_list(m));
  // The pair takes over the new text, so the map is its only owner.
  ASSERT_FALSE(map_set(m, make_integer(1), text_value("one")));
  RuntimeError error;
  Slot copy(deep_copy_value(s.v, 0, false, error));
  EXPECT_EQ(as_list(copy.v)->is_map, 1);
  Value got;
  // got is borrowed from the map: the test never releases it, and a reference taken by map_get
  // would show up as a leak.
  ASSERT_FALSE(map_get(as_list(copy.v), make_integer(1), got));
  EXPECT_EQ(expect_text(got), "one");
}

// Lists nested `depth` deep; the innermost holds `inner_item` items.
Value nested_lists(uint32_t depth, bool inner_item) {
  ListHeader* inner = new_list_object(1);
  if (inner_item) (void)list_append(inner, make_integer(7), true);
  Value v = make_list(inner);
  // Starts at 1 because the innermost list already counts as a level. The outermost list is
  // returned with a count of 0, so the caller must store it.
  for (uint32_t i = 1; i < depth; i++) {
    ListHeader* outer = new_list_object(1);
    (void)list_append(outer, v, true);
    v = make_list(outer);
  }
  return v;
}

TEST_P(ValuesTest, DeepCopyDepthLimit) {
  {
    // The 7 lies below 5001 lists, one level too deep to copy.
    Slot deep(nested_lists(5001, true));
    RuntimeError error;
    // On failure the levels copied so far have to be given back too, or the leak check would find
    // them.
    Slot copy(deep_copy_value(deep.v, 0, false, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error.message(), "Error (R4) : Stack Overflow");
    EXPECT_EQ(error.code(), RuntimeErrorCode::R4);
  }
  {
    // The same 5001 lists without the 7 can be copied: the limit is met on reaching an item that
    // deep, not by the number of lists.
    Slot deep(nested_lists(5001, false));
    RuntimeError error;
    Slot copy(deep_copy_value(deep.v, 0, false, error));
    EXPECT_FALSE(error);
  }
}

TEST_P(ValuesTest, MarkNestedReferences) {
  ListHeader* inner = new_list_object(0);
  inner->ref_flag = 1;
  ListHeader* outer = new_list_object(0);
  Slot o(make_list(outer));
  ASSERT_FALSE(list_append(outer, make_list(inner), true));
  outer->ref_flag = 1;  // the container itself at depth 0 is not marked
  // Only lists inside the container are marked: inner goes from 1 to 2 and outer keeps its 1.
  mark_nested_references(o.v, 0);
  EXPECT_EQ(outer->ref_flag, 1);
  EXPECT_EQ(inner->ref_flag, 2);
}

TEST_P(ValuesTest, CopyOnAssignment) {
  // a = [1]; b = a: the list held by a and b is copied for b; its count returns to 1.
  ListHeader* l = new_list_object(0);
  Slot a(make_list(l));
  ASSERT_FALSE(list_append(l, make_integer(1), true));
  Slot b(a.v);
  // Works on the slot in place. b held l together with a, so b gets a copy of its own and gives up
  // its reference to l.
  ASSERT_FALSE(copy_on_assignment(&b.v, false, nullptr, nullptr));
  EXPECT_NE(as_list(b.v), l);
  EXPECT_EQ(l->ref_count, 1u);
  EXPECT_EQ(as_list(b.v)->ref_count, 1u);
  // A sole holder keeps its value.
  ListHeader* before = as_list(b.v);
  // The count is 1, so nobody else could see a change and no copy is made.
  ASSERT_FALSE(copy_on_assignment(&b.v, false, nullptr, nullptr));
  EXPECT_EQ(as_list(b.v), before);
  // A reference is shared; it becomes plain when held once outside the frames.
  l->ref_flag = 1;
  // l now has flag 1 and two holders, a and c. A plain list held twice would be copied at this
  // point.
  Slot c(a.v);
  // The callback reports how many holders lie outside the frames. It captures nothing; the number
  // comes in through the pointer, so the test can change it between calls.
  auto outside = [](void* n, const Value&) { return *static_cast<uint32_t*>(n); };
  uint32_t holders = 2;
  ASSERT_FALSE(copy_on_assignment(&c.v, false, outside, &holders));
  EXPECT_EQ(as_list(c.v), l);
  EXPECT_EQ(l->ref_flag, 1);
  // With one holder outside, the flag is cleared first and the plain rule is applied in the same
  // call, which is why c ends up with a copy.
  holders = 1;
  ASSERT_FALSE(copy_on_assignment(&c.v, false, outside, &holders));
  EXPECT_EQ(l->ref_flag, 0);
  EXPECT_NE(as_list(c.v), l);  // now plain and held twice: copied
  // A list literal holding ref(x): x gets flag 2 and stays shared.
  ListHeader* x = new_list_object(0);
  x->ref_flag = 1;
  ListHeader* literal = new_list_object(0);
  ASSERT_FALSE(list_append(literal, make_list(x), true));
  Slot d(make_list(literal));
  // The second argument is true for a value that comes from a list literal.
  ASSERT_FALSE(copy_on_assignment(&d.v, true, nullptr, nullptr));
  EXPECT_EQ(x->ref_flag, 2);
  // Numbers and texts are left alone.
  Slot t(make_integer(3));
  ASSERT_FALSE(copy_on_assignment(&t.v, false, nullptr, nullptr));
  // Too deep a copy leaves the slot and reports R4.
  Slot deep(nested_lists(5002, true));
  // A second holder is needed here; a sole holder would keep its value and the depth would never
  // matter.
  Slot other(deep.v);
  RuntimeError e = copy_on_assignment(&other.v, false, nullptr, nullptr);
  EXPECT_EQ(e.message(), "Error (R4) : Stack Overflow");
  // The slot still refers to the old value, so both slots can release it as usual.
  EXPECT_EQ(other.v.payload, deep.v.payload);
}

TEST_P(ValuesTest, DroppingAMillionDeepListDoesNotRecurse) {
  if (GetParam()) GTEST_SKIP() << "the plain allocator run covers it";
  Value deep = nested_lists(1000000, true);
  // When this slot ends, its release frees a million lists, each owned by the one around it. One
  // call per level would exhaust the stack.
  Slot s(deep);
}

// Shared by the run on the checking allocator and the one on the poisoning allocator. It returns
// void because the ASSERT macros leave the function with a plain return. Its slots are released on
// the way out, but the texts in temporaries are left to the caller.
void build_share_mutate_and_drop() {
  // An object holding a list of maps and texts, an added-attribute list, and
  // a second object sharing the inner list.
  ObjectHeader* obj = new_object(3, 4, 0);
  Slot o(make_object(obj));
  ListHeader* list = new_list_object(0);
  store_value(&obj->attributes[0], make_list(list));
  store_value(&obj->attributes[1], text_value("name"));
  store_value(&obj->attributes[2], make_decimal(150, 2));
  ListHeader* map = new_list_object(0);
  map->is_map = 1;
  ASSERT_FALSE(map_set(map, text_value("k"), text_value("v")));
  ASSERT_FALSE(map_set(map, make_integer(3), make_list(new_list_object(0))));
  ASSERT_FALSE(list_append(list, make_list(map), true));
  // The text "name" now has two owners, the attribute and the list.
  ASSERT_FALSE(list_append(list, obj->attributes[1], true));
  obj->added_attributes = new_list_object(0);
  // The field is set directly, so the object's reference is counted by hand; store_value would
  // have done it otherwise.
  obj->added_attributes->ref_count = 1;
  ASSERT_FALSE(list_append(obj->added_attributes, text_value("extra"), true));
  // The map is also reachable twice, from the list and from the added attributes.
  ASSERT_FALSE(list_append(obj->added_attributes, make_list(map), true));

  ObjectHeader* other = new_object(1, 4, 0);
  Slot p(make_object(other));
  store_value(&other->attributes[0], make_list(list));
  // One reference from each object's first attribute.
  EXPECT_EQ(list->ref_count, 2u);

  // The copy rule: a shared object is copied deep; mutating the copy leaves the first alone.
  RuntimeError error;
  Slot copy(deep_copy_value(o.v, 0, false, error));
  ASSERT_FALSE(error);
  ObjectHeader* co = as_object(copy.v);
  ListHeader* clist = as_list(co->attributes[0]);
  EXPECT_NE(clist, list);
  // Writes through the copy. If the inner map were shared, the lookup in the original below would
  // find 9 and not "v".
  ASSERT_FALSE(map_set(as_list(clist->items[0]), temp("k"), make_integer(9)));
  Value got;
  ASSERT_FALSE(map_get(map, temp("k"), got));
  EXPECT_EQ(expect_text(got), "v");
  ASSERT_NE(co->added_attributes, nullptr);
  // The copy has an added list of its own, with the copied object as its one owner.
  EXPECT_EQ(co->added_attributes->ref_count, 1u);
  ASSERT_FALSE(map_remove(map, make_integer(3)));
  EXPECT_EQ(map->count, 1u);
  // Dropping in any order frees everything (TearDown checks).
  o.set(none_value());
  // The first object is gone and the list lives on through the second object's attribute.
  EXPECT_EQ(list->ref_count, 1u);
}

TEST_P(ValuesTest, BuildShareMutateAndDropNestedValues) { build_share_mutate_and_drop(); }

// The same under the system's own poisoning allocator (freed memory 0xDD, never reused).
TEST(PoisonAllocator, BuildShareMutateAndDropNestedValues) {
  AllocatorRef previous = runtime_allocator();
  runtime_allocator() = poison_allocator();
  build_share_mutate_and_drop();
  // This must come before the previous allocator is put back, or these blocks would be handed to
  // one that didn't make them.
  for (Value& v : temporaries) release_value(&v);
  temporaries.clear();
  runtime_allocator() = previous;
}

TEST_P(ValuesTest, ErrorTextsGiveBackTheirRecord) {
  // The hook's lambda captures nothing, so it can reach these only because they are static.
  static std::vector<uint32_t> taken;
  static Value cause;
  taken.clear();
  cause = text_value("cause");
  // This reference passes to whoever takes the record. The test never releases cause itself, so
  // the run time must do so once the hook has returned it.
  retain_value(cause);  // held by the record
  runtime_hooks().take_error_record = [](void*, uint32_t link) {
    taken.push_back(link);
    return cause;
  };
  {
    Value t = text_value("Error (R1) : Can't divide by zero");
    // A link in the header ties the text to its record; freeing the text must pass this 3 to the
    // hook, and just once.
    as_text(t)->error_link = 3;
    Slot s(t);
  }
  // The hook is process-wide, so it is cleared before later tests free their texts.
  runtime_hooks().take_error_record = nullptr;
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], 3u);
}

// ---- maps ---------------------------------------------------------------------

struct MapFixture {
  // is_map is set while the list is still empty, before the slot takes its reference, so no pair
  // is ever added to it as a plain list.
  Slot map{make_list([] {
    ListHeader* m = new_list_object(0);
    m->is_map = 1;
    return m;
  }())};
  ListHeader* m() { return as_list(map.v); }
};

TEST_P(ValuesTest, MapKeysAreExactAndCaseSensitive) {
  MapFixture f;
  ASSERT_FALSE(map_set(f.m(), text_value("a"), make_integer(1)));
  ASSERT_FALSE(map_set(f.m(), text_value("A"), make_integer(2)));
  ASSERT_FALSE(map_set(f.m(), make_integer(1), make_integer(3)));
  ASSERT_FALSE(map_set(f.m(), text_value("1"), make_integer(4)));
  // Nothing is folded or converted: "a" and "A" are two keys, and so are the integer 1 and the
  // text "1".
  EXPECT_EQ(f.m()->count, 4u);
  Value got;
  ASSERT_FALSE(map_get(f.m(), temp("A"), got));
  EXPECT_EQ(as_integer(got), 2);
  ASSERT_FALSE(map_get(f.m(), make_integer(1), got));
  EXPECT_EQ(as_integer(got), 3);
  ASSERT_FALSE(map_get(f.m(), temp("zz"), got));
  // A missing key is no error; it gives none and overwrites the 3 left in got by the lookup
  // before.
  EXPECT_EQ(got.tag, ValueTag::None);
  // Replacing keeps the order; removing keeps the rest in first-set order.
  ASSERT_FALSE(map_set(f.m(), temp("a"), make_integer(5)));
  ASSERT_FALSE(map_remove(f.m(), temp("A")));
  // Removing a key that isn't there succeeds as well.
  ASSERT_FALSE(map_remove(f.m(), temp("absent")));
  Value keys;
  Value arg = f.map.v;
  ASSERT_FALSE(run_map_builtin(kBuiltinKeys, &arg, keys));
  Slot k(keys);
  // Four keys less "A". The new value for "a" did not move it from the front.
  ASSERT_EQ(as_list(keys)->count, 3u);
  EXPECT_EQ(expect_text(as_list(keys)->items[0]), "a");
  EXPECT_EQ(as_integer(as_list(keys)->items[1]), 1);
  EXPECT_EQ(expect_text(as_list(keys)->items[2]), "1");
}

TEST_P(ValuesTest, MapRefusals) {
  MapFixture f;
  struct Row {
    Value key;
    const char* message;
  } rows[] = {
      {make_float(1.5), "Error (KEY_TYPE) : a map's key is a text or an integer, and this is a float"},
      {none_value(), "Error (KEY_TYPE) : a map's key is a text or an integer, and this is none"},
      {make_boolean(true), "Error (KEY_TYPE) : a map's key is a text or an integer, and this is a boolean"},
      {make_decimal(1, 0), "Error (KEY_TYPE) : a map's key is a text or an integer, and this is a decimal"},
  };
  // Reading, writing and removing all refuse a bad key with the same message.
  for (const Row& row : rows) {
    Value got;
    RuntimeError e = map_get(f.m(), row.key, got);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), row.message);
    EXPECT_EQ(e.code(), RuntimeErrorCode::KeyType);
    EXPECT_EQ(map_set(f.m(), row.key, make_integer(1)).message(), row.message);
    EXPECT_EQ(map_remove(f.m(), row.key).message(), row.message);
  }
  Value args[2] = {f.map.v, make_float(1.5)};
  Value out;
  EXPECT_EQ(run_map_builtin(kBuiltinHasKey, args, out).message(),
            "Error (KEY_TYPE) : a map's key is a text or an integer, and this is a float");
  Slot plain(make_list(new_list_object(0)));
  // args[1] is still the float 1.5, so this also shows that the map is checked before the key.
  args[0] = plain.v;
  EXPECT_EQ(run_map_builtin(kBuiltinHasKey, args, out).message(),
            "Error (TYPE_LETTER) : a map is asked for, and this is a vector");
  EXPECT_EQ(run_map_builtin(kBuiltinValues, args, out).message(),
            "Error (TYPE_LETTER) : a map is asked for, and this is a vector");
  args[0] = make_integer(3);
  EXPECT_EQ(run_map_builtin(kBuiltinMapOf, args, out).message(), "Bad parameter type!");
  EXPECT_EQ(run_map_builtin(99, args, out).message(), "Bad parameter type!");
}

// A list of lists built from a compact description: each inner vector is one item.
Value list_of(std::initializer_list<std::vector<Value>> items) {
  ListHeader* l = new_list_object(0);
  for (const auto& item : items) {
    // A single value that isn't a list goes in bare; anything else becomes an inner list. So {a,
    // 1} gives the pair [a, 1], while {a} gives just a.
    if (item.size() == 1 && item[0].tag != ValueTag::List) {
      (void)list_append(l, item[0], true);
      continue;
    }
    ListHeader* inner = new_list_object(0);
    for (const Value& v : item) (void)list_append(inner, v, true);
    (void)list_append(l, make_list(inner), true);
  }
  return make_list(l);
}

TEST_P(ValuesTest, BuildMapFromPairs) {
  struct Row {
    // A function and not a ready value, so that a row's texts and lists are made when its turn
    // comes and are owned by source at once.
    std::function<Value()> make;
    const char* message;  // nullptr: accepted
  };
  std::vector<Row> rows = {
      {[] { return list_of({{make_integer(1), text_value("x")}, {make_integer(1), text_value("y")}}); },
       "Error (DUPLICATE_KEY) : the map holds the key 1 once"},
      {[] { return list_of({{text_value("a"), make_integer(1)}, {make_integer(2)}}); },
       "Error (TYPE_LETTER) : a map is made of [key, value] pairs, and item 2 is an integer"},
      {[] { return list_of({{text_value("a"), make_integer(1)}, {make_integer(2), make_integer(3), make_integer(4)}}); },
       "Error (TYPE_LETTER) : a map is made of [key, value] pairs, and item 2 is a vector"},
      {[] { return list_of({{make_float(2.0), make_integer(1)}}); },
       "Error (KEY_TYPE) : a map's key is a text or an integer, and this is a float"},
      {[] { return list_of({{text_value("a"), make_integer(1)}, {text_value("b"), make_integer(2)}}); }, nullptr},
  };
  for (const Row& row : rows) {
    Slot source(row.make());
    Value out;
    RuntimeError e = build_map_from_pairs(source.v, out);
    // Takes over the new map. After a refusal out is none, so there is nothing for this slot to
    // release.
    Slot result(out);
    if (row.message == nullptr) {
      ASSERT_FALSE(e) << e.message();
      EXPECT_EQ(as_list(out)->is_map, 1);
      EXPECT_EQ(as_list(out)->count, 2u);
      // The map has pair lists of its own, so a later change to the source's pairs can't reach
      // into it.
      EXPECT_NE(as_list(out)->items[0].payload, as_list(source.v)->items[0].payload);  // new pair lists
    } else {
      EXPECT_EQ(e.message(), row.message);
      // Even when the refusal comes at the second item, no half-built map is handed out.
      EXPECT_EQ(out.tag, ValueTag::None);
    }
  }
}

TEST_P(ValuesTest, MapLiteralBuiltin) {
  // The builtin takes one flat list, key and value in turn, not a list of pairs; here the key "a"
  // comes twice.
  Slot flat(list_of({{text_value("a")}, {make_integer(1)}, {text_value("a")}, {make_integer(2)}}));
  Value out;
  EXPECT_EQ(run_map_builtin(kBuiltinMapOf, &flat.v, out).message(),
            "Error (DUPLICATE_KEY) : the map holds the key \"a\" once");
  // Five items make two pairs, a with 1 and 5 with 2, and "tail" is left over.
  Slot good(list_of({{text_value("a")}, {make_integer(1)}, {make_integer(5)}, {make_integer(2)}, {text_value("tail")}}));
  ASSERT_FALSE(run_map_builtin(kBuiltinMapOf, &good.v, out));
  Slot m(out);
  EXPECT_EQ(as_list(out)->count, 2u);  // the last key without a value is ignored
  Value args[2] = {out, make_integer(5)};
  Value has;
  ASSERT_FALSE(run_map_builtin(kBuiltinHasKey, args, has));
  // The answer is the integer 1, not a boolean.
  EXPECT_EQ(has.tag, ValueTag::Integer);
  EXPECT_EQ(as_integer(has), 1);
  Slot empty_flat(list_of({}));
  // No items is not an error but gives an empty map, whose list of keys is empty too.
  ASSERT_FALSE(run_map_builtin(kBuiltinMapOf, &empty_flat.v, out));
  Slot e(out);
  Value keys;
  ASSERT_FALSE(run_map_builtin(kBuiltinKeys, &e.v, keys));
  Slot k(keys);
  EXPECT_EQ(as_list(keys)->count, 0u);
}

TEST_P(ValuesTest, KeyedSearchIgnoresCaseAndIndexesFromEightItems) {
  ListHeader* l = new_list_object(0);
  Slot s(make_list(l));
  auto add_pair = [&](std::string_view key, int64_t value) {
    ListHeader* pair = new_list_object(2);
    (void)list_append(pair, text_value(key), true);
    (void)list_append(pair, make_integer(value), true);
    (void)list_append(l, make_list(pair), true);
  };
  add_pair("a", 1);
  add_pair("A", 2);
  // Five more bring the list to 7 pairs, one short of the size at which an index is used.
  for (int i = 0; i < 5; i++) add_pair("k" + std::to_string(i), 10 + i);
  ASSERT_EQ(l->count, 7u);
  PairSearch found = find_pair_ignoring_case(l, "A");
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.index, 0u);  // the first matching pair
  EXPECT_EQ(l->key_index, nullptr);  // 7 items: scanned
  add_pair("Eight", 8);
  found = find_pair_ignoring_case(l, "eIGHT");
  ASSERT_TRUE(found.found);
  // The new pair is the eighth, at index 7. This search is what builds the index.
  EXPECT_EQ(found.index, 7u);
  ASSERT_NE(l->key_index, nullptr);
  // Eight pairs in 16 slots leave the index exactly half full.
  EXPECT_EQ(l->key_index->capacity, 16u);
  // "a" and "A" are the same key here, and the index must give the first pair just as the scan
  // did.
  EXPECT_EQ(find_pair_ignoring_case(l, "a").index, 0u);
  EXPECT_FALSE(find_pair_ignoring_case(l, "missing").found);
  // A keyed write appending a pair keeps the index in step.
  add_pair("ninth", 9);
  // Appending to the list doesn't touch the index by itself, so the ninth pair has to be reported.
  key_index_note_append(l);
  found = find_pair_ignoring_case(l, "NINTH");
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.index, 8u);
  // A list of 9 pairs built afresh gets 32 slots.
  drop_key_index(l);
  // Nine pairs would fill more than half of 16 slots, hence the next doubling.
  build_key_index(l);
  EXPECT_EQ(l->key_index->capacity, 32u);
}

TEST_P(ValuesTest, KeyIndexGrowsPastHalfLoad) {
  ListHeader* l = new_list_object(0);
  Slot s(make_list(l));
  for (int i = 0; i < 40; i++) {
    ListHeader* pair = new_list_object(2);
    (void)list_append(pair, text_value("key" + std::to_string(i)), true);
    (void)list_append(pair, make_integer(i), true);
    (void)list_append(l, make_list(pair), true);
    // The search at 9 pairs creates the index; from then on it has to grow through the append
    // notes alone.
    if (i == 8) {
      ASSERT_TRUE(find_pair_ignoring_case(l, "key0").found);
    }
    key_index_note_append(l);
    // Twice the used slots may not exceed the capacity. While there is no index, both sides read 0
    // and the check passes.
    ASSERT_LE(uint64_t(l->key_index ? l->key_index->count : 0) * 2, l->key_index ? l->key_index->capacity : 0);
  }
  for (int i = 0; i < 40; i++) {
    // Searches in upper case for keys stored in lower case, and expects every pair at its old
    // position after the index has grown.
    PairSearch f = find_pair_ignoring_case(l, "KEY" + std::to_string(i));
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.index, uint32_t(i));
  }
}

TEST(KeyHash, IsFoldedFnv1a) {
  EXPECT_EQ(key_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(key_hash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(key_hash("A"), key_hash("a"));
  // These two differ by the same single bit as "A" and "a", so folding by setting that bit in
  // every byte would make them equal.
  EXPECT_NE(key_hash("["), key_hash("{"));  // only A..Z fold
}

}  // namespace
}  // namespace vesk
