// The formatter end to end: canonical texts of whole files in both dialects
// (each must also format to itself), the failures a file can meet, and what
// `--write` does to the files on the disk.
#include "fmt/fmt_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmt/fmt_node.h"
#include "fmt/verify.h"
#include "tests/fmt/fmt_test_support.h"

namespace vesk {
namespace {

using test::format;
using test::Formatted;

// Every input in the goldens folder formats to its `.canonical` twin, which
// formats to itself. The same files go through the repository sweeps
// (tests/fmt/fmt_fixtures.py): token equality, --check and the runs.
TEST(FmtGolden, GoldenFiles) {
  std::vector<test::GoldenFile> goldens = test::golden_files();
  EXPECT_GE(goldens.size(), 48u);
  for (const test::GoldenFile& golden : goldens) {
    Formatted once = format(golden.input, golden.path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << golden.path << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, golden.canonical) << golden.path;
    test::expect_fixed_point(golden.canonical, golden.path, golden.path);
  }
}

TEST(FmtGolden, Failures) {
  const struct {
    std::string_view path;
    std::string_view input;
    ErrorCode error;
    bool parse_failed;
    std::string_view detail;
  } rows[] = {
      {"a.zuze", "see (\n", ErrorCode::Shape, true, "the parser reports an error in the file"},
      {"a.vesk", "see 1\n", ErrorCode::Unprintable, false, "one spelling: `print`; written see"},
      {"a.vesk", "x = a && b\n", ErrorCode::Unprintable, false, "one spelling: `and`; written &&"},
      {"a.vesk", "x = !a\n", ErrorCode::Unprintable, false, "one spelling: `not`; written !"},
      {"a.vesk", "if x\nprint 1\nbut y\nend\n", ErrorCode::Unprintable, false, "one spelling: `elseif`; written but"},
      {"a.vesk", "switch x\non 1\nend\n", ErrorCode::Unprintable, false, "one spelling: `case`; written on"},
      {"a.vesk", "if x\nprint 1\nok\n", ErrorCode::Unprintable, false, "a block ends with `end`; written ok"},
      {"a.vesk", "while x {\nprint 1\n}\n", ErrorCode::Unprintable, false,
       "a block has no braces -- it ends with `end`; written {"},
      {"a.vesk", "def f\nend\n", ErrorCode::Unprintable, false, "a function is defined with `func`; written def"},
      {"a.vesk", "class C\nfunc m\nend\nend\n", ErrorCode::Unprintable, false,
       "a method is defined with `def`; written func"},
      {"a.vesk", "func f()\nend\n", ErrorCode::Unprintable, false,
       "a definition without parameters has no parentheses; written ()"},
      {"a.vesk", "func f a, b\nend\n", ErrorCode::Unprintable, false,
       "a definition's parameters stand in parentheses; written a, b"},
      {"a.vesk", "// note\nprint 1\n", ErrorCode::Unprintable, false, "one spelling: `#`; written // note"},
      {"a.vesk", "x = a.\nb()\n", ErrorCode::Unprintable, false,
       "a chain across lines continues with its dot at the start of the next line; written ."},
      {"a.vesk", "x = null\n", ErrorCode::Unprintable, false, "null_"},
      {"a.zuze", "func main a\v\nsee 1\n", ErrorCode::Unprintable, false,
       "a parameter name that holds a vertical tab or form feed"},
      // The block rewriter counts this `if` and the grammar reads a name:
      // dropping the `end` would close the function one block early.
      {"a.vesk", "func F\n\x01if 1 > 0\nprint 1\nend\nreturn 1\nend\n", ErrorCode::Unprintable, false,
       "an `end` that closes no block"},
      // The compiler reads a map's items in pairs: one key without a value
      // has no written form to print.
      {"a.vesk", "m = [a: 1, b]\n", ErrorCode::Unprintable, false,
       "a map literal whose keys and values do not alternate"},
      // In a program that declares the language Money this is one literal
      // of it; the grammar reads two statements, which printed apart would
      // stay two.
      {"a.vesk", "x = Money\"12.50\"\n", ErrorCode::Unprintable, false,
       "a name joined to a text (a literal of a declared language)"},
      {"a.zuze", "see Money'1'\n", ErrorCode::Unprintable, false,
       "a name joined to a text (a literal of a declared language)"},
      // A written try beside a bare block: the lift gives the file up, and
      // the bare block's two statements, printed on two lines, would no
      // longer open a block, so the lift would pair the rest otherwise.
      {"a.zuze", "func main\n  try within $g = 1\n    see 1\n  finally\n  done\n  see 2 within $g = 2\n    see 3\n  done\n",
       ErrorCode::Unprintable, false, "a `within` or `using` line the lift does not read as a block"},
      // With the stray `end` left out, the symbol would make a range of the
      // call above it.
      {"a.zuze", "func f\n  see g()\nend\n:tna\n", ErrorCode::Unprintable, false, "a statement that begins with `:`"},
      // The compiler reads a stray `endfunc` as a name (an uninitialized
      // variable): it cannot be dropped, and the printer would move it.
      {"a.zuze", "see 1\nendfunc\nsee 2\n", ErrorCode::Unprintable, false,
       "a statement that begins with a name spelled as a keyword"},
      {"a.zuze", "func f\n  if 1\n    see 1\n    EndFunc\n  ok\n", ErrorCode::Unprintable, false,
       "a statement that begins with a name spelled as a keyword"},
      // The block rewriter closes the definition at `again`; the grammar
      // reads a name inside it.
      {"a.vesk", "func main\nprint 1\nagain\n", ErrorCode::Unprintable, false,
       "a name spelled `again` closes a block for the block rewriter; written again"},

      // The grammar reads a name `else` as the value of `print` on the line
      // above; printed after `print`, the block rewriter would read the
      // `else` of a maybe there and write `or` over it.
      {"a.vesk", "print \nelse\n", ErrorCode::Unprintable, false,
       "a name spelled `else` would follow other text on its line, where it resolves a maybe; written else"},
      // The compiler refuses the statement, reading the comment as the
      // pair's value; moved out of the pair it would compile.
      {"a.zuze", "m = [W # c\n= 1]\n", ErrorCode::Unprintable, false,
       "a comment before a pair's value, which the compiler reads in its place"},
      {"a.zuze", "m = [W = # c\n1]\n", ErrorCode::Unprintable, false,
       "a comment before a pair's value, which the compiler reads in its place"},
      // Below `return le` a "(" would call le, whether the file writes it
      // or the printer adds it around an operand.
      {"a.zuze", "func f\n  return le;(v)\n", ErrorCode::Unprintable, false, "a statement that begins with `(`"},
      // After `see m` the string and the list are two statements; printed
      // on lines of their own the list reads as an index of veW.
      {"a.zuze", "func f\n  see m \"s\" + veW\n[0] + nl\n", ErrorCode::Unprintable, false,
       "a statement that begins with `[`"},
      {"a.vesk", "class P\n  -n { x = 3 }\nend\n", ErrorCode::Unprintable, false,
       "a statement that begins with `(`"},
      // After the call on the first line a line break does not stop a call
      // or a subscript: on lines of their own each "(" and "[" below would
      // continue the line above, as it does not where ";" stands.
      {"a.zuze", "f()\nx = a.b;(y) = 2\n", ErrorCode::Unprintable, false, "a statement that begins with `(`"},
      {"a.zuze", "f()\nx = a.\"s\";(y) = 2\n", ErrorCode::Unprintable, false,
       "a statement that begins with `(`"},
      {"a.zuze", "f()\nx = a[1];(y) = 2\n", ErrorCode::Unprintable, false, "a statement that begins with `(`"},
      {"a.zuze", "f()\nx = g();[1] = 2\n", ErrorCode::Unprintable, false, "a statement that begins with `[`"},
      {"a.zuze", "f()\nif a;(y) = 2\nok\n", ErrorCode::Unprintable, false, "a statement that begins with `(`"},
      {"a.vesk", "print F()\nnX = a # a name\n;(nX) = 2\n", ErrorCode::Unprintable, false,
       "a statement that begins with `(`"},
      // The grammar reads one name; the block rewriter reads `def` and a
      // definition named t, closed by the `end`.
      {"a.vesk", "def\xe6\xe6 t\nend\n", ErrorCode::Unprintable, false,
       "a name whose letters beyond ASCII hold a block word cannot be printed; written def\xe6\xe6"},
      {"a.vesk", "x = caf\xc3\xa9" "ok + 1\n", ErrorCode::Unprintable, false,
       "a name whose letters beyond ASCII hold a block word cannot be printed; written caf\xc3\xa9" "ok"},
      {"a.vesk", "func f\n  print 1\n", ErrorCode::Unprintable, false,
       "a definition ends with `end`, and this one has none; written f"},
      // A definition inside a function body reads as an anonymous function
      // with the name as its parameter; printed as one it would begin its
      // line with `func(`, a definition's header to the dialect.
      {"a.vesk", "func f\n\tfunc g\n\t\tprint 1\n\tend\nend\n", ErrorCode::Unprintable, false,
       "an anonymous function with parameters begins a statement"},
  };
  for (const auto& row : rows) {
    Formatted result = format(row.input, row.path);
    EXPECT_EQ(result.error, row.error) << row.input;
    EXPECT_EQ(result.parse_failed, row.parse_failed) << row.input;
    EXPECT_EQ(result.detail, row.detail) << row.input;
  }
}

// Where the compiler sees two statements the canonical text shows two: a
// line that holds only `--` or `++` after a line that ends with an operand
// is a statement of its own to the compiler, never the end of the line
// above. A try written around a within or using block is printed as
// written. Each canonical text formats to itself.
TEST(FmtGolden, TheCompilersStatementsAreKept) {
  const struct {
    std::string_view path;
    std::string_view input;
    std::string_view canonical;
  } rows[] = {
      {"a.zuze", "func f\nx = 3\nreturn x\n--\n", "func f()\n\tx = 3\n\treturn x\n\t--\n"},
      {"a.zuze", "x = 2\nsee x\n--\nsee x\n", "x = 2\nsee x\n--\nsee x\n"},
      {"a.zuze", "x = 2\nsee x\n   ++  # up\n", "x = 2\nsee x\n++  # up\n"},
      {"a.vesk", "func main\n  x = 2\n  print x\n  --\n  print x\nend\n",
       "func main\n\tx = 2\n\tprint x\n\t--\n\tprint x\nend\n"},
      // A try written around a using block whose bare `done` stands in an
      // `if`: printed as written, it formats to itself.
      {"a.zuze", "try using h = make()\nif x\nsee 1\ndone\nok\nfinally\ndone\n",
       "try using h = make()\n\tif x\n\t\tsee 1\n\t\tdone\n\tok\nfinally\ndone\n"},
      // Tries written around blocks, with their parts.
      {"a.zuze",
       "func main\n  try within $g = 2\n    see $g\n  catch\n    see 3\n  finally\n"
       "  done\n  try using r = new C\n    see 4\n  finally\n    see 5\n  done\n",
       "func main()\n\ttry within $g = 2\n\t\tsee $g\n\tcatch\n\t\tsee 3\n\tfinally\n"
       "\tdone\n\ttry using r = new C\n\t\tsee 4\n\tfinally\n\t\tsee 5\n\tdone\n"},
      // Blocks the lift made tries of print as the blocks written.
      {"a.zuze", "func main\n  within $g = 1\n    see $g\n  done\n  using r = new C\n    see 4\n  end\n",
       "func main()\n\twithin $g = 1\n\t\tsee $g\n\tdone\n\tusing r = new C\n\t\tsee 4\n\tdone\n"},
      {"a.vesk", "func main\n\tusing r = new C\n\t\tprint 4\n\tend\nend\n",
       "func main\n\tusing r = new C\n\t\tprint 4\n\tend\nend\n"},
      // Below a line that no call or subscript can continue, a line that
      // begins with "(" or "[" is a statement of its own, even after a call.
      {"a.zuze", "f()\nx = 1;(y) = 2;[1] = 2\nx = \"s\";(y) = 2\n",
       "f()\nx = 1\n(y) = 2\n[1] = 2\nx = \"s\"\n(y) = 2\n"},
      {"a.zuze", "f()\nfor i = 1 to 3;(y) = i;next;[i] = 2\n", "f()\nfor i = 1 to 3\n\t(y) = i\nnext\n[i] = 2\n"},
      {"a.vesk", "print F()\nnX = 5 # a number\n(nX) = 2\n[1] = 2\n",
       "print F()\nnX = 5  # a number\n(nX) = 2\n[1] = 2\n"},
      // After a dot `again` is a member's name to the block rewriter too.
      {"a.vesk", "func main\n\tprint p.again\nend\n", "func main\n\tprint p.again\nend\n"},
  };
  for (const auto& row : rows) {
    Formatted once = format(row.input, row.path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << row.input << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, row.canonical) << row.input;
    test::expect_fixed_point(row.canonical, row.path, row.path);
  }
}

// The dialect's `else` that resolves a maybe and its map literals print as
// written (the compiler reads them where the block rewriter wrote `or` and
// commas over them), also in a statement the formatter re-reads (a comment
// inside it, a sign line below it, a return value on a later line).
TEST(FmtGolden, DialectFormsPrintAsWritten) {
  const struct {
    std::string_view input;
    std::string_view canonical;
  } rows[] = {
      {"x = Find(k) else 0\n", "x = Find(k) else 0\n"},
      {"func F(m, k)\n  return m[k] else \"\"\nend\n", "func F(m, k)\n\treturn m[k] else \"\"\nend\n"},
      {"print m[\"k\"] else \"none\"\n", "print m[\"k\"] else \"none\"\n"},
      // `else` binds as `or` does.
      {"x = (a else b) + 1\n", "x = (a else b) + 1\n"},
      {"x = a or (b else c)\n", "x = a or (b else c)\n"},
      {"x = not a else b\n", "x = not a else b\n"},
      {"m = [\"k\":1,  \"j\" : 2]\n", "m = [\"k\": 1, \"j\": 2]\n"},
      {"m = [ : ]\n", "m = [:]\n"},
      {"m = [\"a\": [1, 2], \"b\": [\"c\": 3], \"d\": [:]]\n", "m = [\"a\": [1, 2], \"b\": [\"c\": 3], \"d\": [:]]\n"},
      {"x = [f(1): g() else 2]\n", "x = [f(1): g() else 2]\n"},
      // Re-read statements.
      {"m = [a: 1 # one\n, b: 2]\n", "m = [a: 1, b: 2]\n# one\n"},
      {"x = [a: 1,\n  b: f() else 2  # two\n]\n", "x = [a: 1, b: f() else 2]\n# two\n"},
      {"x = f() else 0 # c\n+ 1\n", "x = f() else 0\n+1\n# c\n"},
      {"func F\n\tx = a else b\n\t-1\nend\n", "func F\n\tx = a else b\n\t-1\nend\n"},
      {"func F\n\treturn\n\t\tm[\"k\"] else 0\nend\n", "func F\n\treturn\n\tm[\"k\"] else 0\nend\n"},
      // After a lift's insertion on the same line.
      {"if not 1 = Len(Keys([\"y\": 6]))\n  print m[1] else 2\nend\n",
       "if not (1 = Len(Keys([\"y\": 6])))\n\tprint m[1] else 2\nend\n"},
  };
  for (const auto& row : rows) {
    Formatted once = format(row.input, "a.vesk");
    EXPECT_EQ(once.error, ErrorCode::Ok) << row.input << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, row.canonical) << row.input;
    test::expect_fixed_point(row.canonical, "a.vesk", "a.vesk");
  }
}

// Comments in gaps the printed text has no place for. Where the compiler
// reads past the comment the same way, it moves out of the gap (or stays
// where it stands) and the text means what it meant; where the comment
// changes what the compiler reads (a parameter list it cuts, a head whose
// operand it takes, a statement it re-reads), the file is refused.
TEST(FmtGolden, CommentsInGapsKeepTheReading) {
  const struct {
    std::string_view path;
    std::string_view input;
    std::string_view canonical;
  } rows[] = {
      // Between an operand and its postfix operator: the operator stays.
      {"a.zuze", "x = 1\nx /* c */ ++\n", "x = 1\nx++\n/* c */\n"},
      {"a.zuze", "x[1] /* c */ --\n", "x[1]--\n/* c */\n"},
      {"a.vesk", "nX = 1\nnX /* c */ ++\n", "nX = 1\nnX++\n/* c */\n"},
      // A class's parent behind a comment is its parent still.
      {"a.zuze", "class Base\n  a = 1\nclass Item /* c */ from Base\n  b = 2\n",
       "class Base\n\ta = 1\n\nclass Item from Base\n\t/* c */\n\tb = 2\n"},
      // After the caught error's name a comment is the body's first line.
      {"a.zuze", "try\n  x = 1 / 0\ncatch(e /* c */)\n  see e\ndone\n",
       "try\n\tx = 1 / 0\ncatch(e)\n\t/* c */\n\tsee e\ndone\n"},
      // After a head, a comment opens the body.
      {"a.zuze", "if x /* c */\n  see 1\nok\n", "if x\n\t/* c */\n\tsee 1\nok\n"},
      {"a.zuze", "for i = 1 to 2 step 1 /* c */\n  see i\nnext\n", "for i = 1 to 2 step 1\n\t/* c */\n\tsee i\nnext\n"},
      // In a one-line body the comment takes a line of the body, and there
      // it stays when the statement spans lines; a comment inside an
      // expression of a statement over several lines follows the statement.
      {"a.zuze", "f = func a /* c */ { return a }\n", "f = func(a) {\n\t/* c */\n\treturn a\n}\n"},
      {"a.zuze", "b { x = name /* c */ + \"!\" }\n", "b {\n\tx = name + \"!\"\n\t/* c */\n}\n"},
      {"a.zuze", "o = new P { # c\n  x = 1 }\n", "o = new P {\n\t# c\n\tx = 1\n}\n"},
      {"a.zuze", "b {\n  # first\n  x = name /* c */ + \"!\"\n}\n", "b {\n\t# first\n\tx = name + \"!\"\n}\n/* c */\n"},
      // A callee that is no name names the function called by its text.
      {"a.zuze", "func f\n  return Fns[ i ](10, 20)\n", "func f()\n\treturn Fns[ i ](10, 20)\n"},
      {"a.zuze", "see g( 1 )( 2 )\ny = x[1 /* c */](2)\n", "see g( 1 )(2)\ny = x[1 /* c */](2)\n"},
      {"a.vesk", "print vF[ 1 ](2)\n", "print vF[ 1 ](2)\n"},
  };
  for (const auto& row : rows) {
    Formatted once = format(row.input, row.path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << row.input << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, row.canonical) << row.input;
    test::expect_fixed_point(row.canonical, row.path, row.path);
  }
}

TEST(FmtGolden, CommentsThatChangeTheReadingAreRefused) {
  constexpr std::string_view kParameters = "a comment in a parameter list";
  constexpr std::string_view kCatch = "a comment before a catch clause's name";
  constexpr std::string_view kCondition = "a comment before or inside a condition";
  constexpr std::string_view kFor = "a comment before or inside a `for` loop's variable or bounds";
  constexpr std::string_view kCase = "a comment before or inside a case's values";
  constexpr std::string_view kValue = "a comment before or inside the value of `give`, `exit` or `loop`";
  constexpr std::string_view kFunction =
      "a comment inside an expression of a statement that holds an anonymous function";
  const struct {
    std::string_view path;
    std::string_view input;
    std::string_view detail;
  } rows[] = {
      // The compiler takes the parameters up to the comment.
      {"a.zuze", "func add(a, /* c */ b)\n  return a + b\n", kParameters},
      {"a.zuze", "func add a, # c\n b\n  return a + b\n", kParameters},
      {"a.zuze", "f = func(a, /* c */ b) { return a }\n", kParameters},
      {"a.zuze", "f = func a, /* c */ b {\n  return a + b\n}\n", kParameters},
      {"a.vesk", "func Add(nA, /* c */ nB)\n\treturn nA + nB\nend\n", kParameters},
      {"a.zuze", "func twice( /* c */ x)\n  return x * 2\n", "a comment before a definition's parameters"},
      // The compiler takes no name for the caught error.
      {"a.zuze", "try\n  x = 1 / 0\ncatch( /* c */ e)\n  see e\ndone\n", kCatch},
      {"a.zuze", "try\n  x = 1 / 0\ncatch /* c */ e\n  see e\ndone\n", kCatch},
      {"a.zuze", "try\n  x = 1 / 0\ncatch /* c */ (e)\n  see e\ndone\n", kCatch},
      {"a.vesk", "try\n\tnX = 1 / 0\ncatch ( # c\ne)\n\tprint \"caught\"\nend\n", kCatch},
      // The compiler refuses the statement: the comment takes an operand's
      // place.
      {"a.zuze", "while x /* c */ < 3\n  x += 1\nend\n", kCondition},
      {"a.zuze", "if /* c */ x\n  see 1\nok\n", kCondition},
      {"a.zuze", "if x\n  see 1\nbut x /* c */ > 1\n  see 2\nok\n", kCondition},
      {"a.zuze", "do\n  x++\nagain x /* c */ < 3\n", kCondition},
      {"a.vesk", "nX = 0\nif nX /* c */ < 3\n\tprint \"small\"\nend\n", kCondition},
      {"a.zuze", "switch x /* c */ + 1\non 2\n  see 2\noff\n", "a comment before or inside the value a `switch` tests"},
      {"a.zuze", "switch x\non 1, /* c */ 2\n  see 2\noff\n", kCase},
      {"a.zuze", "switch x\non /* c */ 1\n  see 2\noff\n", kCase},
      {"a.zuze", "for i = 1 /* c */ + 0 to 2\n  see i\nnext\n", kFor},
      {"a.zuze", "for i = 1 /* c */ to 2\n  see i\nnext\n", kFor},
      {"a.zuze", "for /* c */ i = 1 to 2\n  see i\nnext\n", kFor},
      {"a.zuze", "for i = 1 to 2 /* c */ step 1\n  see i\nnext\n", kFor},
      {"a.zuze", "for i in /* c */ [1, 2]\n  see i\nnext\n", kFor},
      {"a.zuze", "give /* c */ x\n", kValue},
      {"a.zuze", "for i = 1 to 2\n  exit 1 /* c */ + 0\nnext\n", kValue},
      // Re-read with its comments blanked, the statement holds anonymous
      // functions the compiler never lowered.
      {"a.zuze", "f = func x { return x /* c */ * 2 }\n", kFunction},
      {"a.zuze", "f = func x {\n  return x /* c */ * 2\n}\n", kFunction},
      {"a.zuze", "see [func() { return 1 }, 1 /* c */ + 2]\n", kFunction},
      // A callee's text with its line break has no place on one line.
      {"a.zuze", "y = x[\n1](2)\n", "a callee that is no name, written over more than one line"},
      // Read as (part of) the name that follows, or in its place.
      {"a.zuze", "class Item from /* c */ Base\n", "a comment inside a class's parent clause"},
      {"a.zuze", "class Item from p /* c */ .Base\n", "a comment inside a class's parent clause"},
      {"a.zuze", "import /* c */ a.b\n", "a comment before or inside an imported package's name"},
      {"a.zuze", "import a /* c */ .b\n", "a comment before or inside an imported package's name"},
      {"a.zuze", "package a /* c */ .b\nsee 1\n", "a comment inside a package's name"},
      {"a.zuze", "load /* c */ \"x.zuze\"\n", "a comment before a loaded file's name"},
  };
  for (const auto& row : rows) {
    Formatted result = format(row.input, row.path);
    EXPECT_EQ(result.error, ErrorCode::Unprintable) << row.input;
    EXPECT_EQ(result.detail, row.detail) << row.input;
  }
}

// Nesting makes the canonical text grow with the square of the depth (each
// line indented by its level): the printer stops at its limit, so that a
// file of a few hundred kilobytes cannot make gigabytes. Here the limit is
// brought down to the text's own length.
TEST(FmtGolden, TheCanonicalTextIsBounded) {
  for (std::string_view path : {"a.zuze", "a.vesk"}) {
    const bool vantra = path.ends_with(".vesk");
    std::string text;
    const int depth = 30;
    for (int k = 0; k < depth; ++k) text += std::string(k, '\t') + "if x\n";
    text += std::string(depth, '\t') + (vantra ? "print 1\n" : "see 1\n");
    for (int k = depth; k-- > 0;) text += std::string(k, '\t') + (vantra ? "end\n" : "ok\n");
    Formatted whole = format(text, path);
    ASSERT_EQ(whole.error, ErrorCode::Ok) << whole.detail;
    ASSERT_EQ(whole.text, text);
    Formatted at_limit = format(text, path, text.size());
    EXPECT_EQ(at_limit.error, ErrorCode::Ok);
    EXPECT_EQ(at_limit.text, text);
    Formatted past = format(text, path, text.size() - 1);
    EXPECT_EQ(past.error, ErrorCode::StreamTooLong);
    EXPECT_EQ(past.detail, "the canonical text would pass 256 MiB");
  }
}

// ---- --write on the disk ----

class FmtWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-fmt-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void put(const char* name, std::string_view text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The names in the folder.
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
  }
  static int fmt(std::initializer_list<const char*> args) {
    return fmt_command(std::data(args), static_cast<uint32_t>(args.size()));
  }

  std::string folder_;
  char previous_[4096];
};

TEST_F(FmtWrite, AnUnchangedFileKeepsItsBytesAndTime) {
  put("a.zuze", "see 1\n");
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.zuze", old_times, 0), 0);
  EXPECT_EQ(fmt({"--write", "--write", "a.zuze"}), 0);
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  EXPECT_EQ(entries(), std::set<std::string>{"a.zuze"});
}

TEST_F(FmtWrite, ARewrittenFileKeepsItsMode) {
  put("a.zuze", "see   1\n");
  ASSERT_EQ(chmod("a.zuze", 0640), 0);
  EXPECT_EQ(fmt({"--write", "a.zuze", "a.zuze"}), 0);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::set<std::string>{"a.zuze"});
}

// A temporary file left by a run that was killed never blocks the next
// one: each run draws a name of its own, and leaves no file behind.
TEST_F(FmtWrite, ALeftoverTemporaryFileNeverBlocks) {
  put("a.zuze", "see   1\n");
  put("a.zuze.fmt-tmp", "mine");
  put("b.zuze", "see   2\n");
  EXPECT_EQ(fmt({"--write", "a.zuze", "b.zuze"}), 0);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  EXPECT_EQ(get("a.zuze.fmt-tmp"), "mine");
  EXPECT_EQ(get("b.zuze"), "see 2\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"a.zuze", "a.zuze.fmt-tmp", "b.zuze"}));
}

// An edit saved while `--write` formats the file is never lost: the file
// is left as the edit made it, no temporary file stays, and the run says
// so. The hook stands where the formatter has written its temporary file
// and is about to replace the file.
std::string edited_text;
void edit_while_formatting(std::string_view) {
  // An appended line: size and time change.
  std::ofstream("a.zuze", std::ios::app | std::ios::binary) << "see 2\n";
  edited_text = "see   1\nsee 2\n";
}
void edit_keeping_size_and_time(std::string_view) {
  // Same size, the time of last change set back: only the bytes tell.
  struct stat before;
  ASSERT_EQ(stat("a.zuze", &before), 0);
  std::ofstream("a.zuze", std::ios::binary) << "see   7\n";
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "a.zuze", times, 0), 0);
  edited_text = "see   7\n";
}
void replace_by_a_copy(std::string_view) {
  // Another file of the same bytes and time put in its place (as an
  // editor saves): not the file read.
  struct stat before;
  ASSERT_EQ(stat("a.zuze", &before), 0);
  std::ofstream("copy", std::ios::binary) << "see   1\n";
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "copy", times, 0), 0);
  ASSERT_EQ(rename("copy", "a.zuze"), 0);
  edited_text = "see   1\n";
}

TEST_F(FmtWrite, AnEditMadeWhileFormattingIsKept) {
  for (FmtReplaceHook hook : {edit_while_formatting, edit_keeping_size_and_time, replace_by_a_copy}) {
    put("a.zuze", "see   1\n");
    set_fmt_replace_hook(hook);
    testing::internal::CaptureStderr();
    int code = fmt({"--write", "a.zuze"});
    std::string said = testing::internal::GetCapturedStderr();
    set_fmt_replace_hook(nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said, "vesk fmt: a.zuze changed while it was formatted; not written\n");
    EXPECT_EQ(get("a.zuze"), edited_text);
    EXPECT_EQ(entries(), std::set<std::string>{"a.zuze"});
  }
  // Without an edit the same file is written.
  put("a.zuze", "see   1\n");
  EXPECT_EQ(fmt({"--write", "a.zuze"}), 0);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
}

// A file no one may write (mode 444) in a folder anyone may write is not
// replaced; the next file is.
TEST_F(FmtWrite, AReadOnlyFileIsNotReplaced) {
  put("a.zuze", "see   1\n");
  put("b.zuze", "see   2\n");
  ASSERT_EQ(chmod("a.zuze", 0444), 0);
  testing::internal::CaptureStderr();
  int code = fmt({"--write", "a.zuze", "b.zuze"});
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(said, "vesk fmt: a.zuze: AccessDenied\n");
  EXPECT_EQ(get("a.zuze"), "see   1\n");
  EXPECT_EQ(get("b.zuze"), "see 2\n");
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.zuze", "b.zuze"}));
}

// The superuser formatting another user's file leaves it that user's:
// owner, group and mode are carried over to the file that replaces it.
TEST_F(FmtWrite, TheOwnerAndGroupAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  put("a.zuze", "see   1\n");
  ASSERT_EQ(chown("a.zuze", 4242, 4343), 0);
  ASSERT_EQ(chmod("a.zuze", 0620), 0);
  EXPECT_EQ(fmt({"--write", "a.zuze"}), 0);
  EXPECT_EQ(get("a.zuze"), "see 1\n");
  struct stat info;
  ASSERT_EQ(stat("a.zuze", &info), 0);
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(info.st_gid, 4343u);
  EXPECT_EQ(info.st_mode & 07777, 0620u);
  EXPECT_EQ(entries(), std::set<std::string>{"a.zuze"});
}

TEST_F(FmtWrite, AFailingFileIsLeftAsItWas) {
  put("bad.zuze", "see (\n");
  put("bad.vesk", "see 1\n");
  EXPECT_EQ(fmt({"--write", "bad.zuze", "bad.vesk"}), 1);
  EXPECT_EQ(get("bad.zuze"), "see (\n");
  EXPECT_EQ(get("bad.vesk"), "see 1\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"bad.zuze", "bad.vesk"}));
}

TEST_F(FmtWrite, ASymbolicLinkIsFollowed) {
  put("real.zuze", "see   1\n");
  ASSERT_EQ(symlink("real.zuze", "link.zuze"), 0);
  EXPECT_EQ(fmt({"--write", "link.zuze"}), 0);
  struct stat info;
  ASSERT_EQ(lstat("link.zuze", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(get("real.zuze"), "see 1\n");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

std::string_view printer_that_changes_a_number(AllocatorRef arena, std::string_view canonical) {
  auto* bytes = static_cast<char*>(arena.alloc(canonical.size() ? canonical.size() : 1, 0));
  if (bytes == nullptr) return canonical;
  std::memcpy(bytes, canonical.data(), canonical.size());
  for (size_t i = 0; i < canonical.size(); ++i) {
    if (bytes[i] == '1') bytes[i] = '2';
  }
  return std::string_view(bytes, canonical.size());
}

// A printer that would change the program writes nothing, and a canonical
// file is not called canonical by it.
TEST_F(FmtWrite, ARefusedCanonicalTextIsNeitherWrittenNorAccepted) {
  put("a.zuze", "x =   1\nsee x\n");
  put("b.zuze", "x = 1\nsee x\n");
  set_fmt_printed_hook(printer_that_changes_a_number);
  EXPECT_EQ(fmt({"--write", "a.zuze"}), 1);
  EXPECT_EQ(fmt({"--check", "b.zuze"}), 1);
  set_fmt_printed_hook(nullptr);
  EXPECT_EQ(get("a.zuze"), "x =   1\nsee x\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"a.zuze", "b.zuze"}));
  EXPECT_EQ(fmt({"--check", "b.zuze"}), 0);
}

// The compile of the check reads the files a file loads as they stand.
TEST_F(FmtWrite, AFileThatLoadsAnotherIsCheckedWithIt) {
  put("lib.zuze", "func twice x\n\treturn x * 2\n");
  put("main.zuze", "load \"lib.zuze\"\nsee   twice(21)\n");
  EXPECT_EQ(fmt({"--write", "main.zuze"}), 0);
  EXPECT_EQ(get("main.zuze"), "load \"lib.zuze\"\nsee twice(21)\n");
}

}  // namespace
}  // namespace vesk
