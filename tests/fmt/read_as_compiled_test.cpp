// Texts whose canonical form would be read otherwise than the file: a line
// break the compiler reads (a dot that ends a line, a maybe's `else` on a
// later line of a block's header), a word the block rewriter reads where the
// grammar reads a name (`print`, Ziri's `done` of a within block), and a
// second spelling of a class's parent. Each is refused, with the construct
// as detail; the same constructs written the way the compiler reads them
// alike still print, to texts that format to themselves.
#include <gtest/gtest.h>

#include <string_view>

#include "fmt/fmt_node.h"
#include "tests/fmt/fmt_test_support.h"

namespace vesk {
namespace {

using test::format;
using test::Formatted;

constexpr std::string_view kChainDot =
    "a chain across lines continues with its dot at the start of the next line; written .";
constexpr std::string_view kHeaderElse = "a maybe's `else` on a later line of a block's header";
constexpr std::string_view kLook = "func Look(nK) maybe\n\tif nK > 5\n\t\treturn nK\n\tend\n\treturn none\nend\n\n";

TEST(FmtReadAsCompiled, Refused) {
  const struct {
    std::string_view path;
    std::string input;
    std::string_view detail;
  } rows[] = {
      // The compiler refuses the header; printed with `from` it would run.
      {"a.vesk", "class Base\nend\n\nclass Sub < Base\nend\n", "one spelling: `from`; written <"},
      {"a.vesk", "class Base\nend\n\nclass Sub : Base\nend\n", "one spelling: `from`; written :"},
      // The dot ends its line whatever comment follows it; joined, the
      // chain the compiler refuses would run.
      {"a.vesk", "oP = new P\nprint oP.# c\n\tnV\n", kChainDot},
      {"a.vesk", "oP = new P\nprint oP. /* c */\n\tnV\n", kChainDot},
      {"a.vesk", "oP = new P\nx = oP./* c\n*/nV\n", kChainDot},
      // On the line its block opens on, the `else` would be the block's
      // own word: the `if` would gain an else-clause.
      {"a.vesk", std::string(kLook) + "nX = 0\nif nX = 0 or\n\tLook(1) else 0\n\tprint 1\nend\n", kHeaderElse},
      {"a.vesk", "mA = [\"k\": true]\nif mA[\n\"j\"] else false\n\tprint 1\nend\n", kHeaderElse},
      {"a.vesk", "mA = [\"k\": true]\nif (mA[\n\"j\"] else false)\n\tprint 1\nend\n", kHeaderElse},
      {"a.vesk", std::string(kLook) + "while (Look(1 +\n\t7) else 0) > 9\n\tprint 1\nend\n", kHeaderElse},
      {"a.vesk", std::string(kLook) + "for nI = 1 to Look(\n\t7) else 0\n\tprint nI\nend\n", kHeaderElse},
      {"a.vesk", std::string(kLook) + "switch Look(\n\t7) else 0\ncase 7\n\tprint 7\nend\n", kHeaderElse},
      // The block rewriter keeps `print` as a name after a `func` without
      // a name; in the anonymous function printed for it, it would begin a
      // print statement of the text on the next line.
      {"a.vesk", "func\n\tprint \"start\"\nend\nprint \"after\"\n",
       "a name spelled `print` would begin a print statement for the block rewriter; written print"},
      // Below the `done` of a within block the scanner's state from the
      // "(" of `func f()` lets a "[" or "(" continue it.
      {"a.zuze", "f()\nfunc f\n  within $g = \"new\"\n    see $g\n  end\n  [1]\n", "a statement that begins with `[`"},
      {"a.zuze", "f()\nfunc f\n  within $g = \"new\"\n    see $g\n  end\n  (1)\n", "a statement that begins with `(`"},
  };
  for (const auto& row : rows) {
    Formatted result = format(row.input, row.path);
    EXPECT_EQ(result.error, ErrorCode::Unprintable) << row.input;
    EXPECT_FALSE(result.parse_failed) << row.input;
    EXPECT_EQ(result.detail, row.detail) << row.input;
  }
}

TEST(FmtReadAsCompiled, Printed) {
  const struct {
    std::string_view path;
    std::string input;
    std::string canonical;
  } rows[] = {
      {"a.vesk", "class Base\nend\n\nclass Sub from Base\nend\n", "class Base\nend\n\nclass Sub from Base\nend\n"},
      // A comment inside a chain on one line, or before a dot that begins
      // the next line.
      {"a.vesk", "oP = new P\nprint oP./* c */nV\n", "oP = new P\nprint oP.nV\n/* c */\n"},
      {"a.vesk", "oP = new P\nprint oP # c\n\t.nV\n", "oP = new P\nprint oP.nV\n# c\n"},
      // An `elseif` line opens no block, and a body's statement is no
      // header: there the joined `else` still resolves the maybe.
      {"a.vesk", std::string(kLook) + "if bA\n\tprint 1\nelseif (Look(1 +\n\t7) else 0) > 0\n\tprint 2\nend\n",
       std::string(kLook) + "if bA\n\tprint 1\nelseif (Look(1 + 7) else 0) > 0\n\tprint 2\nend\n"},
      {"a.vesk", std::string(kLook) + "if bA\n\tnX = Look(1 +\n\t\t0) else 3\nend\n",
       std::string(kLook) + "if bA\n\tnX = Look(1 + 0) else 3\nend\n"},
      // `print` as a member's or a method's name.
      {"a.vesk", "class C\n\tdef print\n\t\treturn 1\n\tend\nend\n", "class C\n\tdef print\n\t\treturn 1\n\tend\nend\n"},
      {"a.vesk", "print oC.print()\nx = :print\n", "print oC.print()\nx = :print\n"},
      // Below a within block's `done`, a line that begins otherwise.
      {"a.zuze", "f()\nfunc f\n  within $g = \"new\"\n    see $g\n  end\n  x = [1]\n",
       "f()\n\nfunc f()\n\twithin $g = \"new\"\n\t\tsee $g\n\tdone\n\tx = [1]\n"},
  };
  for (const auto& row : rows) {
    Formatted once = format(row.input, row.path);
    EXPECT_EQ(once.error, ErrorCode::Ok) << row.input << "\ndetail: " << once.detail;
    EXPECT_EQ(once.text, row.canonical) << row.input;
    test::expect_fixed_point(row.canonical, row.path, row.path);
  }
}

}  // namespace
}  // namespace vesk
