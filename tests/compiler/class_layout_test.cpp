/*
 * Tests of what resolve_class_parents settles: attribute order and slots, parent links and the
 * statements of attribute initialisers. Each test pushes hand-made class records, runs the
 * resolver on the whole builder and reads the records back, mostly as the one string that layout
 * makes. All classes must be in the builder before the resolver runs, because parents are given by
 * name and looked up then.
 */
#include <string>

#include <gtest/gtest.h>

#include "compiler/core.h"
#include "compiler/front/front.h"
#include "test_arena.h"

namespace vesk {
namespace {

uint32_t add_class(ProgramBuilder& b, Text name, Text parent, std::initializer_list<Text> attrs) {
  ClassRecord k;
  k.name = name;
  k.parent_name = parent;
  k.index = uint16_t(b.classes.count);
  // Every slot starts at 0, so the rising numbers that the tests read back come from the resolver.
  for (Text a : attrs) k.attributes.push(b.allocator, AttributeEntry{a, 0, 0});
  b.classes.push(b.allocator, k);
  return k.index;
}

std::string layout(const ClassRecord& k) {
  std::string s;
  for (const AttributeEntry& e : k.attributes) s += std::string(e.name) + ":" + std::to_string(e.slot) + " ";
  return s;
}

TEST(ClassLayout, ParentAttributesComeFirst) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  add_class(b, "Base", "", {"a", "b"});
  // Names match without regard to case: "base" finds Base, and "B" repeats the inherited b. That
  // repeat keeps slot 1 and the parent's spelling, so only c needs a new slot, 2.
  uint32_t child = add_class(b, "Child", "base", {"B", "c"});
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  EXPECT_EQ(layout(b.classes[child]), "a:0 b:1 c:2 ");
  EXPECT_EQ(b.classes[child].own_attributes_from, 2u);
  // A second run must not put the parent's attributes in front again.
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  EXPECT_EQ(layout(b.classes[child]), "a:0 b:1 c:2 ");
}

TEST(ClassLayout, DuplicateOwnNamesKeepTheFirst) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t k = add_class(b, "K", "", {"x", "y", "X"});
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  EXPECT_EQ(layout(b.classes[k]), "x:0 y:1 ");
}

TEST(ClassLayout, NamespacedParentWins) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  add_class(b, "Base", "", {});
  uint32_t app_base = add_class(b, "app::Base", "", {});
  // Both Base and app::Base exist. The child's own namespace is tried with preference, although
  // the plain Base stands earlier in the list.
  uint32_t child = add_class(b, "app::Child", "Base", {});
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  ASSERT_TRUE(b.classes[child].parent.present);
  EXPECT_EQ(b.classes[child].parent.value, app_base);
}

TEST(ClassLayout, ParentCyclesEndWithoutError) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t a = add_class(b, "A", "B", {"p"});
  uint32_t c = add_class(b, "B", "A", {"q"});
  // A and B name each other as parent. The walk must still end, and only each class's own
  // attribute is checked, not its slot or order.
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  EXPECT_NE(layout(b.classes[a]).find("p"), std::string::npos);
  EXPECT_NE(layout(b.classes[c]).find("q"), std::string::npos);
}

TEST(ClassLayout, InitialisersRunOldestAncestorFirst) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  uint32_t g = add_class(b, "G", "", {});
  uint32_t p = add_class(b, "P", "G", {});
  uint32_t c = add_class(b, "C", "P", {});
  // Distinct fake statements, told apart by their source.
  auto statement = [](const char* tag) { return SourceNode{TSNode{}, tag}; };
  for (auto [k, tag] : {std::pair{g, "g"}, std::pair{p, "p"}, std::pair{c, "c"}}) {
    ASSERT_EQ(make_attrs_function(b, k), Err::Ok);
    // make_attrs_function has to come first, since it sets the attrs_function index that is used
    // here.
    b.functions[b.classes[k].attrs_function.value].statements.push(b.allocator, statement(tag));
  }
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  // Running twice shows that inherited statements are not copied again, which would make the
  // string longer than "gpc".
  ASSERT_EQ(resolve_class_parents(b), Err::Ok);
  const List<SourceNode>& s = b.functions[b.classes[c].attrs_function.value].statements;
  std::string order;
  for (const SourceNode& n : s) order += n.source;
  EXPECT_EQ(order, "gpc");
  EXPECT_EQ(b.functions[b.classes[c].attrs_function.value].name, "@@attrs");
  EXPECT_EQ(b.functions[b.classes[c].attrs_function.value].param_names[0], "this");
}

}  // namespace
}  // namespace vesk
