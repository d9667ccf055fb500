// Definition regrouping and statement runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt/lower_expressions.h"
#include "fmt_test_support.h"

namespace vesk {
namespace {

// Gates flatten: a node accepted here has its body pulled out, while other nodes, comments and
// statements included, move as they are with their children untouched.
bool is_definition(const PlainSyntaxNode* n) {
  return n->is(FmtSyntax::FunctionDefinition) || n->is(FmtSyntax::ClassDefinition) ||
         n->is(FmtSyntax::PackageDefinition);
}

// Puts every definition's body beside it, as a grammar that nests nothing
// would give it: each definition keeps its keyword, name and parameters or
// parent; everything else follows it as a sibling.
void flatten(PlainSyntaxNode* n, std::vector<PlainSyntaxNode*>& out) {
  // The node goes in before its body, so `out` keeps source order: a class A holding x and a
  // function f with body y comes out as A, x, f, y.
  out.push_back(n);
  if (!is_definition(n)) return;
  // The keyword and the name are the two children kept in every case. A parameter list or parent
  // can only stand at index 2, and the count is checked before that slot is read, since a
  // definition may have nothing after its name.
  uint32_t header = 2;
  if (n->child_count > 2 && (n->children[2]->is(FmtSyntax::ParamList) || n->children[2]->is(FmtSyntax::ClassParent))) {
    header = 3;
  }
  // A definition without a body keeps its range as parsed; only one that loses children has its
  // end pulled back below.
  if (n->child_count <= header) return;
  std::vector<PlainSyntaxNode*> rest(n->children + header, n->children + n->child_count);
  n->child_count = header;
  // The shortened node must not go on covering text that now belongs to its siblings, so it ends
  // where its last header child ends: for `func f` followed by a, at the end of `f`.
  n->end = n->children[header - 1]->end;
  // Recursion strips definitions nested in the body too, so no level of nesting is left for the
  // regrouping to lean on.
  for (PlainSyntaxNode* c : rest) flatten(c, out);
}

// Flattens the tree between parsing and lowering. The callback changes the root in place, and the
// returned text shows what nesting the lowering rebuilt from the flat list.
std::string lower_flat(const char* text) {
  test::FmtLowering lowering;
  return lowering.lower_changed(text, [&](PlainSyntaxNode* root) {
    std::vector<PlainSyntaxNode*> flat;
    for (uint32_t i = 0; i < root->child_count; ++i) flatten(root->children[i], flat);
    // The root's new child array comes from the lowering's arena because the root is still read
    // after the callback returns, when the vector `flat` is gone.
    auto** items = static_cast<PlainSyntaxNode**>(lowering.arena().alloc(flat.size() * sizeof(PlainSyntaxNode*), 3));
    for (size_t i = 0; i < flat.size(); ++i) items[i] = flat[i];
    root->children = items;
    root->child_count = static_cast<uint32_t>(flat.size());
  });
}

TEST(RegroupDefinitions, StatementsAfterAHeaderNestIntoIt) {
  // In the package case p, A, x, f, y, q and z all stand side by side once flat. The expected text
  // has only p and q at the top, with A inside p, and x and f inside A.
  const test::LowerCase cases[] = {
      {"statements after a function header are its own up to the next function; a comment in the middle moves with "
       "them, one right before the next function stays outside",
       "func f\n  a\n  # mid\n  b\n# before g\nfunc g\n  c\n",
       "[func(name=f, body=[expr(value=id:a), comment:# mid, expr(value=id:b)]), comment:# before g, "
       "func(name=g, body=[expr(value=id:c)])]"},
      {"in a class a function ends at a private section, which the function does not absorb",
       "class K\n  func m\n    a\n  private\n    b\n",
       "[class(name=K, body=[func(name=m, body=[expr(value=id:a)]), private, expr(value=id:b)])]"},
      {"a package absorbs classes and functions up to the next package; each takes its own statements",
       "package p\nclass A\n  x\n  func f\n    y\npackage q\n  z\n",
       "[package(path=p, body=[class(name=A, body=[expr(value=id:x), func(name=f, body=[expr(value=id:y)])])]), "
       "package(path=q, body=[expr(value=id:z)])]"},
      {"a class followed by a function takes it with its statements; a second class ends the first",
       "class A\n  x\nfunc f\n  y\nclass B\n  z\n",
       "[class(name=A, body=[expr(value=id:x), func(name=f, body=[expr(value=id:y)])]), "
       "class(name=B, body=[expr(value=id:z)])]"},
      {"comments alone after a definition stay outside it", "func f\n# one\n# two\n",
       "[func(name=f, body=[]), comment:# one, comment:# two]"},
  };
  for (const test::LowerCase& c : cases) EXPECT_EQ(lower_flat(c.source), c.tree) << c.title;
}

// The first two blocks must give the same tree from different readings of one source, so they
// share the expected text. The third shows where the repair stops.
TEST(RegroupDefinitions, ReturnedFunctionLiteral) {
  const char* const repaired =
      "[func(name=outer, body=[ret(value=lambda(params=[param(name=x)], "
      "body=[expr(value=bin(op=+, left=id:x, right=num:1))])), expr(value=id:after)])]";
  {
    // return func x { ... } read as a definition named x: an anonymous
    // function with the parameter x, the value of the return.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower("func outer\n  return func x { x + 1 }\n  after\n"), repaired);
  }
  {
    // Statements the misread definition swallowed after its brace go back to
    // the enclosing function.
    test::FmtLowering lowering;
    // As parsed, the root holds outer, the definition x and the statement `after`. The callback
    // rebuilds the reading in which x also took `after`, and the lowering has to hand that
    // statement back to outer.
    EXPECT_EQ(lowering.lower_changed("func outer\n  return func x { x + 1 }\n  after\n",
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* y = root->children[1];
                                       PlainSyntaxNode* after = root->children[2];
                                       PlainSyntaxNode** kids = lowering.node_array(
                                           {y->children[0], y->children[1], y->children[2], y->children[3],
                                            y->children[4], after});
                                       // The new array repeats the five children the definition
                                       // had and adds `after` as the sixth, so the count and the
                                       // end must change with it.
                                       y->children = kids;
                                       y->child_count = 6;
                                       y->end = after->end;
                                       // Cutting the count to 2 takes `after` off the root. Left
                                       // at 3, the same node would be reachable from both the root
                                       // and x.
                                       root->child_count = 2;
                                     }),
              repaired);
  }
  {
    // The brace on the next line: no repair, the definition stays one.
    test::FmtLowering lowering;
    // Here the return stays bare and x stands beside outer instead of inside it, with its braces
    // read as an ordinary body.
    EXPECT_EQ(lowering.lower("func outer\n  return func x\n{ x + 1 }\n"),
              "[func(name=outer, body=[ret]), func(name=x, body=[expr(value=bin(op=+, left=id:x, right=num:1))])]");
  }
}

TEST(StatementRuns, SplitsJoinsAndComments) {
  // In the printed trees `op==` is the field `op=` followed by the operator `=`. Whether that is
  // an assignment or a comparison shows only in the node's name, `assign` or `bin`.
  const test::LowerCase cases[] = {
      {"a line ending with an operand and one beginning with a sign: two statements", "x = y\n-1\n",
       "[expr(value=assign(op==, left=id:x, right=id:y)), expr(value=un(op=-, value=num:1))]"},
      {"the same after see", "see x\n-1\n", "[see(value=id:x), expr(value=un(op=-, value=num:1))]"},
      {"a plus sign before a call", "f(1)\n+ g(2)\n",
       "[expr(value=call(callee=id:f, args=[num:1])), expr(value=un(op=+, value=call(callee=id:g, args=[num:2])))]"},
      {"a line ending with a comma is not split", "f(1,\n-2)\n",
       "[expr(value=call(callee=id:f, args=[num:1, un(op=-, value=num:2)]))]"},
      {"a comment inside the run comes after the run's statements", "x = a # c\n- b\n",
       "[expr(value=assign(op==, left=id:x, right=id:a)), expr(value=un(op=-, value=id:b)), comment:# c]"},
      {"a statement ending in a period joins the next; when the pieces do not read as one the run is abandoned",
       "f().\nsee 1\n", "[expr(value=call(callee=id:f)), see(value=num:1)]"},
  };
  for (const test::LowerCase& c : cases) {
    // Each case gets a lowering of its own, so no arena or parser state carries over from the case
    // before.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower(c.source), c.tree) << c.title;
  }
}

TEST(StatementRuns, BareReturnAndItsValueOnOneLine) {
  // The grammar's reading made by hand: a bare return, then its value as an
  // expression statement on the same line. Re-read together, "=" inside a
  // return compares.
  test::FmtLowering lowering;
  // The same `=` that gives `assign` in a plain statement must come out as `bin` here. That shows
  // the two pieces were read again as one return, not merely glued together.
  EXPECT_EQ(lowering.lower_changed("func f\n  return x = 1\n",
                                   [&](PlainSyntaxNode* root) {
                                     PlainSyntaxNode* f = root->children[0];
                                     PlainSyntaxNode* ret = f->children[2];
                                     PlainSyntaxNode* value = ret->children[1];
                                     // The value was fetched above, so dropping it from the return
                                     // loses nothing. The return then ends with its keyword, which
                                     // keeps its range clear of the new statement's.
                                     ret->child_count = 1;
                                     ret->end = ret->children[0]->end;
                                     auto* statement = static_cast<PlainSyntaxNode*>(
                                         lowering.arena().alloc(sizeof(PlainSyntaxNode), 3));
                                     *statement = PlainSyntaxNode{};
                                     statement->type = fmt_text("expression_statement");
                                     statement->syntax = FmtSyntax::ExpressionStatement;
                                     statement->named = 1;
                                     statement->start = value->start;
                                     statement->end = value->end;
                                     statement->children = lowering.node_array({value});
                                     statement->child_count = 1;
                                     // The function's own range can stay, since the value already
                                     // lay inside it; only its child list grows from three to
                                     // four.
                                     f->children =
                                         lowering.node_array({f->children[0], f->children[1], ret, statement});
                                     f->child_count = 4;
                                   }),
            "[func(name=f, body=[ret(value=bin(op==, left=id:x, right=num:1))])]");
}

// Wraps one node in an expression statement made in the lowering's arena. The caller gives the
// range, which should match the child's, as the two statements are told apart by their positions.
PlainSyntaxNode* statement_of(test::FmtLowering& lowering, PlainSyntaxNode* child, uint32_t start, uint32_t end) {
  auto* node = static_cast<PlainSyntaxNode*>(lowering.arena().alloc(sizeof(PlainSyntaxNode), 3));
  *node = PlainSyntaxNode{};
  node->type = fmt_text("expression_statement");
  node->syntax = FmtSyntax::ExpressionStatement;
  node->named = 1;
  node->start = start;
  node->end = end;
  node->children = lowering.node_array({child});
  node->child_count = 1;
  return node;
}

TEST(StatementRuns, ASignedStatementOnTheSameLineJoins) {
  // f(x) -1 as two statements, the second with a leading sign: read again
  // together, one statement.
  test::FmtLowering lowering;
  EXPECT_EQ(lowering.lower_changed("f(x) -1\n",
                                   [&](PlainSyntaxNode* root) {
                                     PlainSyntaxNode* bin = root->children[0]->children[0];
                                     // The call has to be saved first: the binary node is about to
                                     // become the unary one, and its new child array no longer
                                     // holds the call.
                                     PlainSyntaxNode* call = bin->children[0];
                                     // The binary node becomes the unary "-1".
                                     bin->type = fmt_text("unary_expression");
                                     bin->syntax = FmtSyntax::UnaryExpression;
                                     bin->children = lowering.node_array({bin->children[1], bin->children[2]});
                                     bin->child_count = 2;
                                     // This must follow the change of children. Child 0 is now the
                                     // minus sign, so the start moves from `f` to the sign, five
                                     // characters further on; before the change child 0 was the
                                     // call.
                                     bin->start = bin->children[0]->start;
                                     root->children = lowering.node_array(
                                         {statement_of(lowering, call, call->start, call->end),
                                          statement_of(lowering, bin, bin->start, bin->end)});
                                     root->child_count = 2;
                                   }),
            "[expr(value=bin(op=-, left=call(callee=id:f, args=[id:x]), right=num:1))]");
}

TEST(StatementRuns, AFragmentThatDoesNotParseGivesNothing) {
  test::FmtLowering lowering;
  LineTable lines;
  FmtLoweringContext ctx = make_lowering_context(lowering.arena(), lowering.parser(), "", lines, false);
  for (const char* fragment : {"x = (", "if", "func g\n  y\n"}) {
    // A made-up non-null pointer, never dereferenced: the null check below passes only if
    // reread_fragment itself clears the result.
    FmtNodeList* nodes = reinterpret_cast<FmtNodeList*>(1);
    // A fragment that gives nothing is no error. The code stays Ok, and callers have to look at
    // the list for null.
    EXPECT_EQ(reread_fragment(ctx, fragment, 0, &nodes), ErrorCode::Ok) << fragment;
    EXPECT_EQ(nodes, nullptr) << fragment;
  }
  FmtNodeList* nodes = nullptr;
  // The counterpart with a readable fragment, so that a function returning null for everything
  // would not pass. The assertion stops the test before the list is printed if reading failed.
  ASSERT_EQ(reread_fragment(ctx, "a + 1", 0, &nodes), ErrorCode::Ok);
  EXPECT_EQ(test::print_fmt_list(nodes), "[expr(value=bin(op=+, left=id:a, right=num:1))]");
}

}  // namespace
}  // namespace vesk
