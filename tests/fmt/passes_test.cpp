// The regrouping and comment passes over hand-built trees.
#include "fmt/passes.h"

#include <gtest/gtest.h>

#include <string>

#include "fmt/fmt_command.h"
#include "platform/stack_thread.h"
#include "tests/fmt/tree_builder.h"

namespace vesk {
namespace {

using fmt_test::TreeBuilder;

// A tree's shape: statements by name, bodies in brackets; a trailing
// comment after "~".
std::string shape(const FmtNodeList* list);

// Goes back to the list overload for a body, so nesting shows as nested brackets. A kind without a
// case of its own, such as a function, class or package, gives its kind name and then its name.
std::string shape(const FmtNode* node) {
  std::string out;
  switch (node->fmt_kind()) {
    case FmtKind::comment:
    case FmtKind::id:
      out = std::string(node->text.view());
      break;
    case FmtKind::expr:
      // An expression statement shows as its value alone, so a statement holding the id `a` reads
      // "a" in the rows below.
      out = shape(node->value);
      break;
    case FmtKind::private_:
      out = "private";
      break;
    default:
      out = std::string(fmt_kind_name(node->fmt_kind())) + " " + std::string(node->name.view());
      // A null body gives no brackets and an empty one gives "[]", so an expected "func f[]" also
      // shows that the body is there.
      if (node->body != nullptr) out += "[" + shape(node->body) + "]";
  }
  // Added after the closing bracket, so the place of the "~" tells the owner: in "func f[a
  // b~#own]~#t" one comment belongs to `b` and the other to the function.
  if (node->trailing_comment != nullptr) out += "~" + std::string(node->trailing_comment->text.view());
  return out;
}

std::string shape(const FmtNodeList* list) {
  std::string out;
  // A null list reads the same as one with no items. A test that must tell them apart has to look
  // at the pointer, as AbsentBodiesAreMade does.
  if (list == nullptr) return out;
  for (uint32_t i = 0; i < list->count; i++) {
    if (i > 0) out += " ";
    out += shape(list->items[i]);
  }
  return out;
}

// Runs the four passes as the command does, on a file holding `top`.
std::string run_passes(TreeBuilder& b, FmtNodeList* top) {
  FmtNode* file = b.node(FmtKind::file);
  file->body = top;
  // Each pass works on what the one before left in the tree. The third hands its result back
  // through `hoisted`, so the last pass and the shape read that list and not file->body.
  EXPECT_EQ(lift_private_sections(b.allocator(), file, 0), ErrorCode::Ok);
  EXPECT_EQ(attach_following_statements(b.allocator(), file, 0), ErrorCode::Ok);
  FmtNodeList* hoisted = nullptr;
  EXPECT_EQ(hoist_trailing_comment_lines(b.allocator(), file->body, &hoisted), ErrorCode::Ok);
  sink_trailing_comments(hoisted);
  return shape(hoisted);
}

TEST(FmtPasses, Regrouping) {
  TreeBuilder b;
  auto s = [&](std::string_view name) { return b.expr(b.id(name)); };
  auto c = [&](std::string_view text) { return b.comment(text); };
  auto f = [&](std::string_view name, std::initializer_list<FmtNode*> body) { return b.func(name, body); };
  auto klass = [&](std::string_view name, std::initializer_list<FmtNode*> body) {
    return b.container(FmtKind::class_, name, body);
  };
  auto package = [&](std::string_view name, std::initializer_list<FmtNode*> body) {
    return b.container(FmtKind::package, name, body);
  };
  // The trailing comment can be set once the node exists, so these trees are built ahead of the
  // table. Each belongs to one row: the passes change nodes, and a shared one would carry the
  // result of one row into the next.
  FmtNode* commented = f("f", {s("a")});
  commented->trailing_comment = c("#t");
  FmtNode* owned = s("b");
  owned->trailing_comment = c("#own");
  FmtNode* keeps = f("f", {s("a"), owned});
  keeps->trailing_comment = c("#t");
  FmtNode* empty = f("f", {});
  empty->trailing_comment = c("#t");
  // The comment starts on the class and has to sink two levels, past `m`, to reach `a`.
  FmtNode* nested = klass("C", {f("m", {s("a")})});
  nested->trailing_comment = c("#t");
  const struct {
    std::string_view label;
    FmtNodeList* top;
    std::string_view after;
  } rows[] = {
      {"private leaves the method; what follows it stays in the class",
       b.list({klass("C", {f("m", {s("s1"), b.node(FmtKind::private_), s("s2")})})}),
       "class C[func m[s1] private s2]"},
      {"only the first private of a method counts",
       b.list({klass("C", {f("m", {b.node(FmtKind::private_), f("n", {}), b.node(FmtKind::private_), s("x")})})}),
       "class C[func m[] private func n[] private x]"},
      {"statements after a function join it; the comment before the next stays",
       b.list({f("f", {}), s("a"), s("b"), c("#g"), f("g", {})}), "func f[a b] #g func g[]"},
      {"a class without methods takes the statements",
       b.list({klass("C", {}), s("a"), s("b")}), "class C[a b]"},
      {"a class with methods gives them to its last method",
       b.list({klass("C", {f("m", {}), f("n", {})}), s("a")}), "class C[func m[] func n[a]]"},
      {"a package's last class's last method is the target",
       b.list({package("P", {klass("C", {f("m", {})})}), s("a")}), "package P[class C[func m[a]]]"},
      {"comment lines ending a class's last method leave the class, in order",
       b.list({klass("C", {f("m", {s("a"), c("#1"), c("#2")})})}), "class C[func m[a]] #1 #2"},
      {"comments only in the body leave it", b.list({f("f", {c("#1")})}), "func f[] #1"},
      {"a comment run at the end of the file stays at the top",
       b.list({f("f", {}), s("a"), c("#end")}), "func f[a] #end"},
      {"statements before any definition stay", b.list({s("a"), f("f", {})}), "a func f[]"},
      {"a trailing comment moves to the last statement", b.list({commented}), "func f[a~#t]"},
      {"a last statement with its own comment keeps it; so does the function",
       b.list({keeps}), "func f[a b~#own]~#t"},
      {"an empty function keeps its trailing comment", b.list({empty}), "func f[]~#t"},
      {"a class's trailing comment goes to its last method's last statement",
       b.list({nested}), "class C[func m[a~#t]]"},
  };
  for (const auto& row : rows) EXPECT_EQ(run_passes(b, row.top), row.after) << row.label;
}

TEST(FmtPasses, PrivateStopsTheFollowers) {
  TreeBuilder b;
  // The private stands between `m` and `x`, so `x` cannot join `m` and stays in the class. `n` is
  // a new target after it and takes `y`.
  FmtNode* klass = b.container(FmtKind::class_, "C", {b.func("m", {}), b.node(FmtKind::private_),
                                                       b.expr(b.id("x")), b.func("n", {}), b.expr(b.id("y"))});
  EXPECT_EQ(run_passes(b, b.list({klass})), "class C[func m[] private x func n[y]]");
}

TEST(FmtPasses, AbsentBodiesAreMade) {
  TreeBuilder b;
  FmtNode* file = b.node(FmtKind::file);
  EXPECT_EQ(lift_private_sections(b.allocator(), file, 0), ErrorCode::Ok);
  ASSERT_NE(file->body, nullptr);
  // Set back to null so that the second pass also meets a file without a body, and not the list
  // the first pass made.
  file->body = nullptr;
  EXPECT_EQ(attach_following_statements(b.allocator(), file, 0), ErrorCode::Ok);
  ASSERT_NE(file->body, nullptr);
  FmtNodeList* hoisted = nullptr;
  EXPECT_EQ(hoist_trailing_comment_lines(b.allocator(), nullptr, &hoisted), ErrorCode::Ok);
  ASSERT_NE(hoisted, nullptr);
  EXPECT_EQ(hoisted->count, 0u);
}

// A chain of paren nodes `levels` deep under the file node, through both
// walking passes.
struct DeepPasses {
  // The level of the deepest node. With 5, three parens stand at levels 2 to 4 and the id `x` at
  // level 5.
  uint32_t levels;
  ErrorCode lift;
  ErrorCode attach;
};

void run_deep_passes(void* context) {
  auto* run = static_cast<DeepPasses*>(context);
  TreeBuilder b;
  FmtNode* e = b.id("x");
  // The file is level 0, the statement 1, its expression 2.
  for (uint32_t level = run->levels; level > 2; level--) e = b.with_value(FmtKind::paren, e);
  FmtNode* file = b.node(FmtKind::file);
  file->body = b.list({b.expr(e)});
  // The detail is kept outside the calls, so it is cleared first: a message found afterwards then
  // comes from this run.
  set_fmt_error_detail({});
  run->lift = lift_private_sections(b.allocator(), file, 0);
  // Runs on the same file even when the lift has failed, so that each pass shows its own depth
  // check in its own field.
  run->attach = attach_following_statements(b.allocator(), file, 0);
}

TEST(FmtPasses, DepthLimit) {
  // Walked with a stack of their own: the default thread's stack is enough.
  DeepPasses at{FORMAT_DEPTH_LIMIT, ErrorCode::Ok, ErrorCode::Ok};
  run_deep_passes(&at);
  EXPECT_EQ(at.lift, ErrorCode::Ok);
  EXPECT_EQ(at.attach, ErrorCode::Ok);
  // One paren more puts `x` at level 60,001, the first level that both passes must refuse.
  DeepPasses past{FORMAT_DEPTH_LIMIT + 1, ErrorCode::Ok, ErrorCode::Ok};
  run_deep_passes(&past);
  EXPECT_EQ(past.lift, ErrorCode::TooDeep);
  EXPECT_EQ(past.attach, ErrorCode::TooDeep);
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
}

}  // namespace
}  // namespace vesk
