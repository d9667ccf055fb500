/*
 * Tests of the flat tables built from the class and name records: method dispatch, attribute
 * lists, parents and accessor pairs. Classes and methods go into a builder by hand, and those with
 * parents or attributes pass through resolve_class_parents before build_class_tables reads them.
 * Names tie the parts together, as their interned ids index the dispatch rows and the accessor
 * arrays. The row width is therefore read from the names table once the methods are in.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/compile_stats.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/link/link.h"
#include "test_arena.h"

namespace vesk {
namespace {

uint32_t add_class(ProgramBuilder& b, Text name, Text parent, std::initializer_list<Text> attrs) {
  ClassRecord k;
  k.name = name;
  k.parent_name = parent;
  k.index = uint16_t(b.classes.count);
  for (Text a : attrs) k.attributes.push(b.allocator, AttributeEntry{a, 0, 0});
  b.classes.push(b.allocator, k);
  return k.index;
}

uint32_t add_method(ProgramBuilder& b, uint32_t cls, Text name, std::initializer_list<Text> params, uint32_t entry) {
  FunctionRecord f;
  f.name = name;
  // Interning folds case, so "Show" in a child gets the id of "show" in its parent and overrides
  // it.
  EXPECT_EQ(intern_name(b, name, &f.name_id), Err::Ok);
  f.class_index = Optional<uint16_t>::of(uint16_t(cls));
  for (Text p : params) f.param_names.push(b.allocator, p);
  f.entry = entry;
  f.frame_size = 7;
  b.functions.push(b.allocator, f);
  uint32_t index = uint32_t(b.functions.count - 1);
  // The class lists only its own methods, as indices into b.functions; inherited ones turn up
  // later through the dispatch table.
  b.classes[cls].methods.push(b.allocator, index);
  return index;
}

// Looking up a name that is not there yet adds it and so raises b.names.count. Ask for new names
// before the row width is read, not after.
uint16_t id_of(ProgramBuilder& b, Text name) {
  uint16_t id = 0;
  EXPECT_EQ(intern_name(b, name, &id), Err::Ok);
  return id;
}

std::string text_constant(const ProgramBuilder& b, uint32_t k) {
  const auto* h = reinterpret_cast<const ConstTextHeader*>(b.constants[k].payload);
  return std::string(h->bytes, h->length);
}

TEST(ClassTables, NearestDefinitionWinsAndOwnMethodsStay) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t a = add_class(b, "A", "", {"x"});
  uint32_t bb = add_class(b, "B", "a", {"y"});
  uint32_t d = add_class(b, "D", "b", {});
  uint32_t e = add_class(b, "Empty", "", {});
  uint32_t a_show = add_method(b, a, "show", {"this"}, 10);
  uint32_t a_hide = add_method(b, a, "hide", {"this", "p"}, 20);
  // Neither parameter is called "this", so both are counted further down.
  uint32_t b_show = add_method(b, bb, "Show", {"x", "y"}, 30);
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  uint64_t width = b.names.count;
  ClassTables t;
  ASSERT_EQ(build_class_tables(b, b.allocator, width, &t), Err::Ok);
  uint16_t show = id_of(b, "show"), hide = id_of(b, "hide");
  // The dispatch table has one row of width cells per class. A cell holds a position in method_ent
  // plus one, and 0 means that the class has no such method, which is why the checks below
  // subtract 1.
  auto cell = [&](uint32_t cls, uint16_t name) { return t.dispatch[cls * width + name]; };
  // Inherited methods get no entries of their own: the three definitions serve all four classes.
  ASSERT_EQ(t.method_count, 3u);
  EXPECT_EQ(t.method_ent[cell(a, show) - 1].entry, b.functions[a_show].entry);
  EXPECT_EQ(t.method_ent[cell(bb, show) - 1].entry, b.functions[b_show].entry);
  EXPECT_EQ(t.method_ent[cell(bb, hide) - 1].entry, b.functions[a_hide].entry);
  // D defines nothing and takes Show from B, its nearest ancestor with that name, not show from A.
  EXPECT_EQ(t.method_ent[cell(d, show) - 1].entry, b.functions[b_show].entry);
  EXPECT_EQ(cell(e, show), 0u);
  EXPECT_EQ(cell(e, hide), 0u);
  // "this" first does not count; other parameters do.
  EXPECT_EQ(t.method_ent[cell(a, show) - 1].param_count, 0);
  EXPECT_EQ(t.method_ent[cell(a, hide) - 1].param_count, 1);
  EXPECT_EQ(t.method_ent[cell(bb, show) - 1].param_count, 2);
  EXPECT_EQ(t.method_ent[0].frame, 7);
  // For a low function index the mask id is that index itself.
  EXPECT_EQ(t.method_ent[0].mask_id, a_show);
  EXPECT_EQ(t.class_parent[a], kNoParentClass);
  EXPECT_EQ(t.class_parent[bb], a);
  EXPECT_EQ(t.class_parent[d], bb);
  // The class name constant is in lower case, whatever the spelling in the declaration.
  EXPECT_EQ(text_constant(b, t.class_konst[e]), "empty");
  EXPECT_EQ(text_constant(b, t.class_konst[a]), "a");
}

TEST(ClassTables, AttributeSlotsParentFirstWithATotalMark) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t base = add_class(b, "Base", "", {"a", "b"});
  uint32_t child = add_class(b, "Child", "base", {"c"});
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  ClassTables t;
  ASSERT_EQ(build_class_tables(b, b.allocator, b.names.count, &t), Err::Ok);
  EXPECT_EQ(t.class_slots[base], 2u);
  EXPECT_EQ(t.class_slots[child], 3u);
  // Entries attr_from[i] up to attr_from[i + 1] belong to class i, so the array has one element
  // more than there are classes. Here Base has entries 0 and 1, Child has 2 to 4, and the last
  // mark equals the total of 5.
  ASSERT_EQ(t.attr_from[0], 0u);
  ASSERT_EQ(t.attr_from[1], 2u);
  ASSERT_EQ(t.attr_from[2], t.attr_count);
  ASSERT_EQ(t.attr_count, 5u);
  // Child: a, b (inherited, already in its list) and c; no extra slots.
  EXPECT_EQ(t.attr_ent[2].name_id, id_of(b, "a"));
  // Slots count from the start of the object, not of the table: entry 2 is Child's first and has
  // slot 0.
  EXPECT_EQ(t.attr_ent[2].slot, 0u);
  EXPECT_EQ(t.attr_ent[4].name_id, id_of(b, "c"));
  EXPECT_EQ(t.attr_ent[4].slot, 2u);
}

// A chain of inheriting classes, each with one attribute and one method:
// every class's row and slot list is made from its parent's alone, so the
// work grows as the tables do (classes x names), not once more per ancestor.
TEST(ClassTables, WorkAlongAChainGrowsAsTheTables) {
  auto work = [](int classes, uint64_t* cells_and_slots) {
    test::TestHeap heap;
    ProgramBuilder b = test::make_builder(heap);
    std::vector<std::string> names;
    for (int i = 0; i < classes; ++i) {
      names.push_back("c" + std::to_string(i));
      names.push_back("a" + std::to_string(i));
      names.push_back("m" + std::to_string(i));
    }
    // Names are only used once the vector is complete. A Text points at the bytes of its string,
    // and a growing vector may move short strings together with their bytes.
    for (int i = 0; i < classes; ++i) {
      // Class i owns three names from 3 * i on: class, attribute and method. Class 2, for example,
      // is names[6] and extends names[3].
      uint32_t k = add_class(b, names[3 * i], i == 0 ? Text() : Text(names[3 * (i - 1)]), {names[3 * i + 1]});
      add_method(b, k, names[3 * i + 2], {"this"}, 10 + i);
    }
    EXPECT_EQ(resolve_class_parents(b), Err::Ok);
    const uint16_t m0 = id_of(b, "m0");
    const uint64_t width = b.names.count;
    // The counter runs on across builds, so this build's work is the difference between two
    // readings.
    const uint64_t before = compile_stats().class_table;
    ClassTables t;
    EXPECT_EQ(build_class_tables(b, b.allocator, width, &t), Err::Ok);
    // The last class inherits every method and every attribute.
    const uint32_t last = uint32_t(classes - 1);
    EXPECT_EQ(t.attr_from[last + 1] - t.attr_from[last], uint32_t(classes));
    // m0 is the first method entry, so its cell holds 0 + 1 even in the last class of the chain.
    EXPECT_EQ(t.dispatch[last * width + m0], 1u);
    *cells_and_slots = t.class_count * width + t.attr_count;
    return compile_stats().class_table - before;
  };
  uint64_t size_small = 0, size_large = 0;
  const uint64_t small = work(40, &size_small), large = work(80, &size_large);
  // The attribute lists alone hold 1 + 2 + ... + 40 = 820 entries here and 3240 for 80 classes.
  // Work repeated for every ancestor would multiply by a depth that averages about 20 and then 40,
  // well past the allowed factor of 2.
  EXPECT_LE(small, 2 * size_small);
  EXPECT_LE(large, 2 * size_large);
}

TEST(ClassTables, HighFunctionIdsShareNoMaskSlot) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t k = add_class(b, "K", "", {});
  // The fillers push the method's function index to 64 or beyond.
  for (int i = 0; i < 64; ++i) b.functions.push(b.allocator, FunctionRecord{});
  add_method(b, k, "late", {"this"}, 5);
  ClassTables t;
  ASSERT_EQ(build_class_tables(b, b.allocator, b.names.count, &t), Err::Ok);
  // Such an index gets the shared mark 0xFF instead of its own number.
  EXPECT_EQ(t.method_ent[0].mask_id, 0xFF);
}

TEST(AccessorTables, GetterAndSetterNamesMeetTheirAttribute) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint16_t x = id_of(b, "x");
  // The prefix and the attribute are matched without regard to case, so GETX serves x.
  uint16_t getx = id_of(b, "GETX");
  uint16_t setx = id_of(b, "setx");
  // No name "nothing" is interned, so this getter has no attribute to meet; the bare "get" below
  // has nothing after its prefix.
  id_of(b, "getnothing");
  id_of(b, "get");
  // The names table keeps the spelling's bytes: the texts live as long as b.
  const std::string long_name = "get" + std::string(254, 'q');
  const std::string rest(254, 'q');
  id_of(b, long_name);
  id_of(b, rest);
  AccessorTables t;
  ASSERT_EQ(build_accessor_tables(b, b.allocator, &t), Err::Ok);
  ASSERT_EQ(t.count, b.names.count);
  EXPECT_EQ(t.getter[x], getx);
  EXPECT_EQ(t.setter[x], setx);
  for (uint64_t i = 0; i < t.count; ++i) {
    if (i == x) continue;
    EXPECT_EQ(t.getter[i], kNoAccessor) << i;
    EXPECT_EQ(t.setter[i], kNoAccessor) << i;
  }
}

TEST(AccessorTables, NoAccessorNamesLeaveEveryCellEmpty) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  id_of(b, "alpha");
  id_of(b, "beta");
  AccessorTables t;
  ASSERT_EQ(build_accessor_tables(b, b.allocator, &t), Err::Ok);
  for (uint64_t i = 0; i < t.count; ++i) EXPECT_EQ(t.getter[i] & t.setter[i], kNoAccessor);
}

}  // namespace
}  // namespace vesk
