// Lowering source text into the document tree: each rule and repair, input
// text against the expected tree shape.
#include <gtest/gtest.h>

#include <string>

#include "fmt_test_support.h"

namespace vesk {
namespace {

// Checks how statement lists and definitions lower, by comparing source text with the printed
// tree. The first table covers what stands between statements: comments, which either trail a
// statement or stand alone, stray block words, `private` and scanner commands. The second covers
// functions, classes and packages, and where nested ones end up in the surrounding list.
TEST(LowerLists, CommentsEndWordsPrivateScanner) {
  // Carriage returns are stripped only from the end of line comments: `# c` followed by three of
  // them and a newline becomes plain `# c`. Inside a block comment they are part of the text and
  // must stay.
  const test::LowerCase cases[] = {
      {"a comment on the statement's line trails it; one on the next line stands alone",
       "x = 1  # one\n# two\ny\n",
       "[expr(value=assign(op==, left=id:x, right=num:1), trail=comment:# one), comment:# two, expr(value=id:y)]"},
      {"two comments on one line: the first trails, the second stands",
       "x /* a */ /* b */\n",
       "[expr(value=id:x, trail=comment:/* a */), comment:/* b */]"},
      {"a line comment loses its carriage return, a block comment keeps its bytes",
       "x // c\r\ny /* d\r\n*/\n",
       "[expr(value=id:x, trail=comment:// c), expr(value=id:y, trail=comment:/* d\r\n*/)]"},
      {"a line comment loses every carriage return at its end, also at the end of the file",
       "x # c\r\r\r\n# d\r\r",
       "[expr(value=id:x, trail=comment:# c), comment:# d]"},
      {"end alone is left out, in any case; private alone is a private node",
       "a\nEND\nend\nprivate\nb\n",
       "[expr(value=id:a), private, expr(value=id:b)]"},
      {"endfunc alone is a name to the compiler, not a word to leave out",
       "a\nEndFunc\nb\n",
       "error Unprintable: a statement that begins with a name spelled as a keyword"},
      {"a scanner command is kept verbatim",
       "changezuzekeyword  see  show\nx\n",
       "[scanner:changezuzekeyword  see  show, expr(value=id:x)]"},
  };
  test::expect_lowered(cases);
}

// Definitions nested in a class or package do not all stay there. A method remains in the class
// body, but a class inside a class, or a package inside a package, is moved out behind the one
// around it: `class A` holding `class B` gives two siblings, A then B. A comment after B moves
// along and follows B. A private section is flattened into a `private` node followed by its
// statements, in the same class body.
TEST(LowerLists, Definitions) {
  const test::LowerCase cases[] = {
      {"a function with typed and plain parameters",
       "func f(int a, b)\n  return a\n",
       "[func(name=f, params=[param(name=a, type=int), param(name=b)], body=[ret(value=id:a)])]"},
      {"a class with a parent and a method",
       "class K < base.Thing\n  x = 1\n  func m\n    y\n",
       "[class(name=K, parent=base.Thing, body=[expr(value=assign(op==, left=id:x, right=num:1)), "
       "func(name=m, body=[expr(value=id:y)])])]"},
      {"a nested class and the comment after it are placed after the enclosing class",
       "class A\n  a = 1\n  class B\n    b = 1\n  # after B\n",
       "[class(name=A, body=[expr(value=assign(op==, left=id:a, right=num:1))]), "
       "class(name=B, body=[expr(value=assign(op==, left=id:b, right=num:1))]), comment:# after B]"},
      {"a package inside a package follows it at the same level",
       "package outer.p\n  x\n  package inner\n    y\n",
       "[package(path=outer.p, body=[expr(value=id:x)]), package(path=inner, body=[expr(value=id:y)])]"},
      {"a private section in a class: a private node and its content in the class body",
       "class K\n  func m\n    a\n  private\n  z = 1\n",
       "[class(name=K, body=[func(name=m, body=[expr(value=id:a)]), private, "
       "expr(value=assign(op==, left=id:z, right=num:1))])]"},
  };
  test::expect_lowered(cases);
}

}  // namespace
}  // namespace vesk
