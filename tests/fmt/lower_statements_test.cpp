// Statement lowering: each statement form, its clauses and its repairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt_test_support.h"

namespace vesk {
namespace {

TEST(LowerStatements, SeeGiveReturn) {
  const test::LowerCase cases[] = {
      {"? is say, see is see, SEE too", "? 1\nsee 2\nSEE 3\n",
       "[say(value=num:1), see(value=num:2), see(value=num:3)]"},
      {"give takes its target", "give x\n", "[give(value=id:x)]"},
      {"return & with a value", "func f\n  return & x\n", "[func(name=f, body=[ret(by_ref=1, value=id:x)])]"},
      {"return with a value on its line", "func f\n  return a + 1\n",
       "[func(name=f, body=[ret(value=bin(op=+, left=id:a, right=num:1))])]"},
      {"return at the end of a line, its value on the next: a bare ret and the value's statement",
       "func f\n  return\n    g(1)\n",
       "[func(name=f, body=[ret, expr(value=call(callee=id:g, args=[num:1]))])]"},
      {"bye, exit and loop, with and without a level", "bye\nexit\nexit 2\nloop\nloop 1\n",
       "[bye, exit, exit(value=num:2), loop, loop(value=num:1)]"},
  };
  test::expect_lowered(cases);
}

TEST(LowerStatements, IfWhileDo) {
  const test::LowerCase cases[] = {
      {"if with but and else", "if a\n  x\nbut b\n  y\nelse\n  z\nok\n",
       "[if_(cond=id:a, then=[expr(value=id:x)], elifs=[elif(cond=id:b, body=[expr(value=id:y)])], "
       "else=[expr(value=id:z)])]"},
      {"if without else has no else part; an empty else has one", "if a\n  x\nok\nif b\nelse\nok\n",
       "[if_(cond=id:a, then=[expr(value=id:x)], elifs=[]), if_(cond=id:b, then=[], elifs=[], else=[])]"},
      {"while", "while i < 3\n  i++\nend\n",
       "[while_(cond=bin(op=<, left=id:i, right=num:3), body=[expr(value=post(op=++, value=id:i))])]"},
      {"do again", "do\n  a\nagain x > 1\n",
       "[dowhile(cond=bin(op=>, left=id:x, right=num:1), body=[expr(value=id:a)])]"},
  };
  test::expect_lowered(cases);
}

TEST(LowerStatements, ForLoops) {
  const test::LowerCase cases[] = {
      {"counted, with step", "for i = 1 to 10 step 2\n  x\nnext\n",
       "[for_(name=i, start=num:1, limit=num:10, step=num:2, body=[expr(value=id:x)])]"},
      {"counted, without step", "for i = 1 to n\nnext\n", "[for_(name=i, start=num:1, limit=id:n, body=[])]"},
      {"for-in has a collection and no limit", "for x in items\n  see x\nnext\n",
       "[for_(name=x, for_in=1, start=id:items, body=[see(value=id:x)])]"},
  };
  test::expect_lowered(cases);
}

TEST(LowerStatements, SwitchTryLoadImport) {
  const test::LowerCase cases[] = {
      {"switch with cases and other", "switch x\non 1, 2\n  a\non 3\nother\n  b\noff\n",
       "[switch_(subject=id:x, cases=[case(on=[num:1, num:2], body=[expr(value=id:a)]), case(on=[num:3], body=[])], "
       "other=[expr(value=id:b)])]"},
      {"comments between switch and its first case become comment lines before it",
       "switch x  # s\n# t\non 1\n  a\noff\n",
       "[comment:# s, comment:# t, switch_(subject=id:x, cases=[case(on=[num:1], body=[expr(value=id:a)])])]"},
      {"try with catch and finally", "try\n  a\ncatch\n  b\nfinally\n  c\ndone\n",
       "[try_(catch=catch_(body=[expr(value=id:b)]), body=[expr(value=id:a)], finally=[expr(value=id:c)])]"},
      {"a name after catch on its line names the error", "try\n  a\ncatch e\n  b\ndone\n",
       "[try_(catch=catch_(name=e, body=[expr(value=id:b)]), body=[expr(value=id:a)])]"},
      {"the same name on the next line is a statement of the catch body", "try\n  a\ncatch\n  e\ndone\n",
       "[try_(catch=catch_(body=[expr(value=id:e)]), body=[expr(value=id:a)])]"},
      {"a name in parentheses after catch names it", "try\n  a\ncatch (err)\n  b\ndone\n",
       "[try_(catch=catch_(name=err, body=[expr(value=id:b)]), body=[expr(value=id:a)])]"},
      {"load again keeps the word and the literal with its quotes", "load again \"lib.zuze\"\nload 'x'\n",
       "[load(op=again, file=str:\"lib.zuze\"), load(file=str:'x')]"},
      {"import takes the qualified name", "import a.b.c\n", "[import(path=a.b.c)]"},
  };
  test::expect_lowered(cases);
}

TEST(LowerStatements, WithinAndUsingBlocks) {
  const test::LowerCase cases[] = {
      {"a lifted within block is a within block again", "within f = open(\"x\")\n  read(f)\nend\n",
       "[try_(op=within, value=assign(op==, left=id:f, right=call(callee=id:open, args=[str:\"x\"])), "
       "body=[expr(value=call(callee=id:read, args=[id:f]))])]"},
      // A try written around a block stays one (the lift did not make it).
      // The lift reads only the word in lower case: `USING` is a name to
      // the compiler, and printed as `using` it would open a block.
      {"a hand-written try around a block, USING in capitals: the lower-case word",
       "try USING r = take()\n  r.go()\nfinally\ndone\n",
       "[try_(op=using, by_ref=1, value=assign(op==, left=id:r, right=call(callee=id:take)), "
       "body=[expr(value=call(callee=member(object=id:r, member=id:go)))], finally=[])]",
       "the printed text would compile differently (line 1)"},
      {"a hand-written within try with a catch part", "try within f = g()\n  a\ncatch\n  b\ndone\n",
       "[try_(op=within, by_ref=1, value=assign(op==, left=id:f, right=call(callee=id:g)), "
       "catch=catch_(body=[expr(value=id:b)]), body=[expr(value=id:a)])]"},
      {"a hand-written within try with statements in its finally part",
       "try within f = g()\n  a\nfinally\n  b\ndone\n",
       "[try_(op=within, by_ref=1, value=assign(op==, left=id:f, right=call(callee=id:g)), body=[expr(value=id:a)], "
       "finally=[expr(value=id:b)])]"},
      {"a hand-written within try with a comment in its finally part",
       "try within f = g()\n  a\nfinally  # c\ndone\n",
       "[try_(op=within, by_ref=1, value=assign(op==, left=id:f, right=call(callee=id:g)), body=[expr(value=id:a)], "
       "finally=[comment:# c])]"},
      // The lift opens a block only where an assignment to a name follows
      // the word; any other statement there keeps the try as written.
      // The compiler refuses the word there; printed on a line of its own
      // it is refused on another line, with other registers after it.
      {"a try whose word is followed by a bare name stays a try", "try within x\n  a\nfinally\ndone\n",
       "[try_(body=[expr(value=id:within), expr(value=id:x), expr(value=id:a)], finally=[])]",
       "the printed text would compile differently (line 1)"},
      {"a try whose word is followed by an assignment to a member stays a try",
       "try using a.b = 1\nfinally\ndone\n",
       "[try_(body=[expr(value=id:using), expr(value=assign(op==, left=member(object=id:a, member=id:b), "
       "right=num:1))], finally=[])]",
       "the printed text would compile differently (line 1)"},
  };
  test::expect_lowered(cases);
}

// What the tree has no place for fails the file, the construct as detail.
TEST(LowerStatements, NothingIsDropped) {
  const test::LowerCase cases[] = {
      // Where the operator is out of place the grammar reads `and` or `or`
      // as a name; on a line of its own it would join the line above.
      {"a statement that is the name `and`", "func f\n  a\nend and b\n",
       "error Unprintable: a statement that begins with a name spelled as a keyword"},
      {"a statement that begins with the name `Or`", "func f\n  a\nend Or.x = 1\n",
       "error Unprintable: a statement that begins with a name spelled as a keyword"},
      // The grammar gives a bare exit the expression on the next line as
      // its value; only the stray `end` keeps `x = 1` a statement.
      {"a stray end after a bare exit", "exit\nend\nx = 1\n",
       "error Unprintable: an `end` between a bare exit or loop and the next statement"},
      // Where no definition is open `end * try` multiplies two names;
      // printed inside a function, `end` would close it.
      {"a statement that begins with the name `end`", "func f\n  a = 1\nend\nend * try\n",
       "error Unprintable: a statement that begins with a name spelled as a keyword"},
  };
  test::expect_lowered(cases);
}

// Shapes the grammar does not make on its own, made by changing the copy:
// the first statement's children, rearranged (indices into its own).
TEST(LowerStatements, ChangedShapes) {
  const struct {
    const char* title;
    const char* source;
    std::vector<uint32_t> order;
    const char* tree;
  } cases[] = {
      {"a second else part would be lost", "if a\n  x\nelse\n  y\nok\n", {0, 1, 2, 3, 3, 4},
       "error Unprintable: else_clause"},
      {"a second other part would be lost", "switch a\non 1\nother\n  y\noff\n", {0, 1, 2, 3, 3, 4},
       "error Unprintable: other_clause"},
      {"a second catch part would be lost", "try\n  a\ncatch\n  b\ndone\n", {0, 1, 2, 2, 3},
       "error Unprintable: catch_clause"},
      {"a second finally part would be lost", "try\n  a\nfinally\n  b\ndone\n", {0, 1, 2, 2, 3},
       "error Unprintable: finally_clause"},
      {"do a again a again x: the last again separates body and condition", "do\n  a\nagain x\n",
       {0, 1, 2, 1, 2, 3}, "[dowhile(cond=id:x, body=[expr(value=id:a), expr(value=id:a)])]"},
  };
  for (const auto& c : cases) {
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower_changed(c.source,
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* s = root->children[0];
                                       auto** kids = static_cast<PlainSyntaxNode**>(
                                           lowering.arena().alloc(c.order.size() * sizeof(PlainSyntaxNode*), 3));
                                       for (size_t i = 0; i < c.order.size(); ++i) kids[i] = s->children[c.order[i]];
                                       s->children = kids;
                                       s->child_count = static_cast<uint32_t>(c.order.size());
                                     }),
              c.tree)
        << c.title;
  }
  {
    // return & without a value.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower_changed("func f\n  return & x\n",
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* ret = root->children[0]->children[2];
                                       ret->child_count = 2;
                                       ret->end = ret->children[1]->end;
                                     }),
              "[func(name=f, body=[ret(by_ref=1)])]");
  }
  {
    // Statements the grammar put after a but part, at the if's level, are
    // that part's body.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower_changed("if a\n  x\nbut b\n  y\nok\n",
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* s = root->children[0];
                                       PlainSyntaxNode* but = s->children[3];
                                       PlainSyntaxNode* y = but->children[2];
                                       but->child_count = 2;
                                       s->children = lowering.node_array(
                                           {s->children[0], s->children[1], s->children[2], but, y, s->children[4]});
                                       s->child_count = 6;
                                     }),
              "[if_(cond=id:a, then=[expr(value=id:x)], elifs=[elif(cond=id:b, body=[expr(value=id:y)])])]");
  }
  {
    // A private section outside a class body would lose its content.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower_changed("class K\n  private\n  x\n",
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* k = root->children[0];
                                       root->children[0] = k->children[k->child_count - 1];
                                     }),
              "error Unprintable: private_section");
  }
  {
    // A named node no rule takes would lose its text.
    test::FmtLowering lowering;
    EXPECT_EQ(lowering.lower_changed("x = [1]\n",
                                     [&](PlainSyntaxNode* root) {
                                       PlainSyntaxNode* list = root->children[0]->children[0]->children[2];
                                       root->children[0] = list;
                                     }),
              "error Unprintable: list_literal");
  }
}

}  // namespace
}  // namespace vesk
