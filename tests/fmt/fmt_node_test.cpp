// The document tree: kind names, groups, lists and the child walk.
#include "fmt/fmt_node.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
#include "platform/page_allocator.h"

namespace vesk {
namespace {

// The low six bits of the kind byte pick the name, so the two high bits don't matter: 64 + 45 is
// 109, whose low six bits are 45, and it gives "self_" as 45 does. A low-six-bit value past the
// last kind falls back to "file", the name of kind 0.
TEST(FmtKindName, NamesByLowSixBits) {
  struct Case {
    uint8_t kind;
    const char* name;
  };
  // 48 and 49 sit on either side of the end of the names, and 255 has both high bits set over 63,
  // so it takes the fallback too.
  const Case cases[] = {
      {0, "file"},    {2, "class"},     {3, "private"}, {11, "if_"},   {17, "case"},     {26, "comment"},
      {36, "new"},    {45, "self_"},    {48, "null_"},  {49, "file"},  {63, "file"},     {64 + 45, "self_"},
      {128 + 4, "func"}, {255, "file"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_kind_name(c.kind), c.name) << int(c.kind);
}

// Asks the four group predicates about each kind in numeric order and joins the names that match.
// The expected strings therefore fix both the membership and the order of the enum, and moving or
// adding a kind can change them. The groups overlap: "package" and "class" are declarations,
// containers and statement ends at once, while "file" is a container only.
TEST(FmtKindGroups, DeclarationsContainersStatementsExpressions) {
  std::string declarations, containers, statement_ends, expressions;
  for (uint8_t k = 0; k < kFmtKindCount; ++k) {
    auto kind = static_cast<FmtKind>(k);
    std::string name(fmt_kind_name(kind));
    if (is_fmt_declaration_kind(kind)) declarations += name + " ";
    if (is_fmt_container_kind(kind)) containers += name + " ";
    if (is_fmt_statement_end_kind(kind)) statement_ends += name + " ";
    if (is_fmt_expression_kind(kind)) expressions += name + " ";
  }
  EXPECT_EQ(declarations, "package class func ");
  EXPECT_EQ(containers, "file package class ");
  EXPECT_EQ(statement_ends,
            "package class private func expr ret say see give if_ while_ for_ dowhile switch_ try_ load import exit "
            "loop bye scanner ");
  EXPECT_EQ(expressions,
            "assign bin un post call callkw member index brace new lambda paren list pair id num str sym self_ "
            "super_ bool_ null_ ");
}

// Each test gets its own fixture object and so its own arena. Nodes and lists are never freed
// singly; they go when TearDown releases the arena, so no pointer to them may outlive the test.
class FmtNodeTest : public ::testing::Test {
 protected:
  void TearDown() override { arena_deinit(arena_); }
  FmtNode* node(FmtKind kind, const char* text = "") {
    FmtNode* n = make_fmt_node(arena(), kind);
    n->text = fmt_text(text);
    return n;
  }
  AllocatorRef arena() { return arena_allocator(arena_); }
  Arena arena_ = make_arena(page_allocator());
};

TEST_F(FmtNodeTest, ANewNodeHasEveryFieldEmpty) {
  FmtNode* n = make_fmt_node(arena(), FmtKind::for_);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->is(FmtKind::for_));
  EXPECT_EQ(n->body, nullptr);
  EXPECT_EQ(n->limit, nullptr);
  EXPECT_EQ(n->pos, 0u);
  EXPECT_EQ(n->for_in, 0);
  EXPECT_TRUE(n->name.empty());
  EXPECT_EQ(n->path.count, 0u);
}

// A null list pointer means that the source had no such list, and a list with count 0 that it had
// an empty one. fmt_list_append takes the address of the field because it makes the list when the
// field is still null, as for `body` here.
TEST_F(FmtNodeTest, AbsentAndPresentEmptyListsDiffer) {
  FmtNode* n = node(FmtKind::new_);
  EXPECT_EQ(n->args, nullptr);
  n->args = make_fmt_node_list(arena());
  ASSERT_NE(n->args, nullptr);
  EXPECT_EQ(n->args->count, 0u);
  ASSERT_TRUE(fmt_list_append(arena(), &n->body, node(FmtKind::expr)));
  ASSERT_NE(n->body, nullptr);
  EXPECT_EQ(n->body->count, 1u);
}

// The items are compared only after the last push, so an earlier pointer lost or moved when the
// list grows would show up.
TEST_F(FmtNodeTest, ListsGrowPastTheirFirstCapacity) {
  FmtNodeList* list = make_fmt_node_list(arena());
  FmtNode* items[100];
  for (int i = 0; i < 100; ++i) {
    items[i] = node(FmtKind::num);
    ASSERT_TRUE(fmt_list_push(arena(), list, items[i]));
  }
  ASSERT_EQ(list->count, 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*list)[i], items[i]);
}

// Every pointer field and every list field set at once: the walk gives the
// pointers in their fixed order, then the lists' items in theirs.
TEST_F(FmtNodeTest, CollectChildNodesOrder) {
  // A `file` node is given every field here, and the walk must return them all: it goes by which
  // fields are set.
  FmtNode* n = node(FmtKind::file);
  FmtNode** const pointers[] = {&n->value,   &n->left,        &n->right,     &n->start,   &n->limit,
                                &n->step,    &n->cond,        &n->callee,    &n->object,  &n->member_name,
                                &n->subscript, &n->key,       &n->pair_value, &n->subject, &n->file_literal,
                                &n->catch_part, &n->trailing_comment};
  static const char* const pointer_names[] = {"value",  "left",        "right",     "start",       "limit",
                                              "step",   "cond",        "callee",    "object",      "member_name",
                                              "subscript", "key",      "pair_value", "subject",    "file_literal",
                                              "catch_part", "trailing_comment"};
  // Each child's text is the name of the field that holds it, so the joined texts spell out the
  // order of the walk. The two arrays must stay parallel, and the bounds 17 and 10 must follow
  // their lengths when a field is added.
  for (int i = 0; i < 17; ++i) *pointers[i] = node(FmtKind::id, pointer_names[i]);
  FmtNodeList** const lists[] = {&n->body,  &n->then_body, &n->elifs,     &n->params,       &n->args,
                                 &n->cases, &n->on_values, &n->else_body, &n->finally_body, &n->other_body};
  static const char* const list_names[] = {"body",  "then_body", "elifs",     "params",       "args",
                                           "cases", "on_values", "else_body", "finally_body", "other_body"};
  // Two items per list show that one list is finished before the next begins: "body body then_body
  // then_body".
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(fmt_list_append(arena(), lists[i], node(FmtKind::id, list_names[i])));
    ASSERT_TRUE(fmt_list_append(arena(), lists[i], node(FmtKind::num, list_names[i])));
  }
  FmtNodeList out{};
  ASSERT_EQ(collect_child_nodes(arena(), n, &out), ErrorCode::Ok);
  std::string got;
  for (FmtNode* child : out) got += std::string(child->text.view()) + " ";
  EXPECT_EQ(got,
            "value left right start limit step cond callee object member_name subscript key pair_value subject "
            "file_literal catch_part trailing_comment body body then_body then_body elifs elifs params params args "
            "args cases cases on_values on_values else_body else_body finally_body finally_body other_body "
            "other_body ");
}

// Null fields add nothing and neither does a list that is present but empty, so `cond` is the only
// child.
TEST_F(FmtNodeTest, CollectChildNodesSkipsAbsentFields) {
  FmtNode* n = node(FmtKind::if_);
  n->cond = node(FmtKind::id, "c");
  n->else_body = make_fmt_node_list(arena());
  FmtNodeList out{};
  ASSERT_EQ(collect_child_nodes(arena(), n, &out), ErrorCode::Ok);
  ASSERT_EQ(out.count, 1u);
  EXPECT_EQ(out[0], n->cond);
}

// The error detail outlives a single call. It is cleared first so that the text compared must come
// from fmt_too_deep, and cleared again so that later tests don't find it.
TEST(FmtErrorDetail, TooDeepSetsItsDetail) {
  set_fmt_error_detail("");
  EXPECT_EQ(fmt_too_deep(), ErrorCode::TooDeep);
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
  set_fmt_error_detail("");
}

}  // namespace
}  // namespace vesk
