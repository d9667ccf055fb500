// The canonical printer over hand-built trees: parentheses by precedence,
// the sign rule, the empty-line rule, closing words, trailing comments, the
// dialect's forms and the failures.
#include "fmt/printer.h"

#include <gtest/gtest.h>

#include <string>

#include "fmt/fmt_command.h"
#include "platform/stack_thread.h"
#include "tests/fmt/fmt_test_support.h"
#include "tests/fmt/tree_builder.h"

namespace vesk {
namespace {

using fmt_test::TreeBuilder;

// What print_list gives back. The strings are copies, so they can be compared after the printer is
// gone; `text` is empty when the tree could not be printed.
struct Printed {
  ErrorCode error;
  std::string text;
  std::string detail;
};

// The canonical text of a statement list.
Printed print_list(TreeBuilder& b, FmtNodeList* list, bool vantra = false) {
  // An earlier failure would otherwise leave its detail behind, and the rows that expect an empty
  // detail would fail.
  set_fmt_error_detail({});
  FmtPrinter printer = make_fmt_printer(b.allocator(), vantra);
  ErrorCode error = print_format_tree(printer, list, 0);
  std::string_view text;
  // The finishing step runs on a complete print alone, and an error from it takes the place of the
  // Ok. `text` is a view, so the return copies it while the printer still lives.
  if (error == ErrorCode::Ok) error = finish_canonical_text(printer, &text);
  return {error, std::string(text), std::string(fmt_error_detail())};
}

// One expression printed at level 0.
std::string print_one(TreeBuilder& b, FmtNode* expression, bool vantra = false) {
  // Reads the printer's raw output without finish_canonical_text, so the expected texts of
  // expressions have no line end.
  FmtPrinter printer = make_fmt_printer(b.allocator(), vantra);
  EXPECT_EQ(print_expression(printer, expression, 0), ErrorCode::Ok);
  return std::string(printer.out.view());
}

// A printed expression is canonical where it stands as an assigned value
// (an assignment as its own statement).
void expect_canonical_expression(const FmtNode* tree, std::string_view printed) {
  // An assignment under "x = " would be a different statement, so it stands alone: "a += 1" is
  // tested as "a += 1\n", while "a + b" becomes "x = a + b\n".
  std::string statement = tree->is(FmtKind::assign) ? "" : "x = ";
  statement += std::string(printed) + "\n";
  // The file name goes with the dialect: trees printed with `vantra` set are tested under
  // "a.vesk", the others under "a.zuze". The last argument names the case.
  test::expect_fixed_point(statement, "a.zuze", statement);
}

// The last rows fix the fallback: an operator the table does not know, or an empty one, gets 11,
// the same as "+". The lookup goes by exact spelling, so "OR" gets 11 where "or" gets 2.
TEST(FmtPrinter, PrecedenceTable) {
  const struct {
    std::string_view op;
    uint32_t precedence;
  } rows[] = {{"or", 2},  {"||", 2},  {"and", 3}, {"&&", 3}, {"=", 5},   {"!=", 5},  {"<", 6},  {">", 6},
              {"<=", 6},  {">=", 6},  {"|", 7},   {"^", 7},  {"&", 9},   {"<<", 10}, {">>", 10}, {"+", 11},
              {"-", 11},  {"*", 12},  {"/", 12},  {"%", 12}, {"**", 12}, {"^^", 12}, {":", 13}, {"<>", 11},
              {"", 11},   {"OR", 11}};
  for (const auto& row : rows) EXPECT_EQ(operator_precedence(row.op), row.precedence) << row.op;
}

// The powers share one scale with operator_precedence, and the prefix and postfix forms fit
// between its steps: assignment 1 is below `or`, `not` 4 lies between `and` 3 and `=` 5, a sign 14
// is above `:` 13, and postfix forms have 15. Names, numbers and groupings have 99, so no operator
// puts parentheses around them.
TEST(FmtPrinter, BindingPower) {
  TreeBuilder b;
  // The builder call sets just the operand, so the operator text is added by hand.
  FmtNode* post = b.with_value(FmtKind::post, b.id("x"));
  post->op = fmt_text("++");
  const struct {
    FmtNode* node;
    uint32_t power;
  } rows[] = {
      {b.assign("=", b.id("a"), b.id("b")), 1},
      {b.bin("and", b.id("a"), b.id("b")), 3},
      {b.bin("*", b.id("a"), b.id("b")), 12},
      {b.bin("??", b.id("a"), b.id("b")), 11},
      {b.un("not", b.id("a")), 4},
      {b.un("-", b.id("a")), 14},
      {post, 15},
      {b.call(b.id("f"), {}), 15},
      {b.member(b.id("a"), b.id("b")), 15},
      {b.id("a"), 99},
      {b.num("1"), 99},
      {b.with_value(FmtKind::paren, b.bin("+", b.id("a"), b.id("b"))), 99},
  };
  for (const auto& row : rows) EXPECT_EQ(binding_power(row.node), row.power) << fmt_kind_name(row.node->fmt_kind());
}

// An operand gets parentheses when it binds more weakly than its place needs. On the right of a
// binary operator equal power is too weak as well: with `-` at 11 on both levels, the left-nested
// tree prints "a - b - c" and the right-nested one "a - (b - c)".
TEST(FmtPrinter, ParenthesesByPrecedence) {
  TreeBuilder b;
  // Makes a new node at each call, so that no two trees in the table share one.
  auto a = [&] { return b.id("a"); };
  auto x = [&] { return b.id("x"); };
  // The object of a subscript needs 15 and a sign has 14, so the parentheses appear. In the same
  // way the sum below, at 11, gets them under "++".
  FmtNode* neg_index = b.node(FmtKind::index);
  neg_index->object = b.un("-", a());
  neg_index->subscript = b.num("1");
  FmtNode* sum_post = b.with_value(FmtKind::post, b.bin("+", a(), b.id("b")));
  sum_post->op = fmt_text("++");
  const struct {
    FmtNode* tree;
    std::string_view printed;
  } rows[] = {
      {b.bin("-", b.bin("-", a(), b.id("b")), b.id("c")), "a - b - c"},
      {b.bin("-", a(), b.bin("-", b.id("b"), b.id("c"))), "a - (b - c)"},
      {b.bin("+", a(), b.bin("*", b.id("b"), b.id("c"))), "a + b * c"},
      {b.bin("*", b.bin("+", a(), b.id("b")), b.id("c")), "(a + b) * c"},
      {b.bin("*", a(), b.bin("+", b.id("b"), b.id("c"))), "a * (b + c)"},
      {b.bin("or", b.bin("and", a(), b.id("b")), b.id("c")), "a and b or c"},
      {b.bin("and", b.bin("or", a(), b.id("b")), b.id("c")), "(a or b) and c"},
      {b.bin("=", b.bin("+", a(), b.num("1")), b.id("b")), "a + 1 = b"},
      {b.bin(":", b.num("1"), b.num("10")), "1:10"},
      {b.bin("+", a(), b.id("b")), "a + b"},
      {b.un("not", b.bin("=", a(), b.id("b"))), "not a = b"},
      {b.un("not", b.bin("<", a(), b.id("b"))), "not a < b"},
      {b.un("not", b.bin("and", a(), b.id("b"))), "not (a and b)"},
      {b.un("not", b.un("not", a())), "not (not a)"},
      {b.un("not", b.assign("=", a(), b.id("b"))), "not (a = b)"},
      {b.un("-", b.bin("+", a(), b.id("b"))), "-(a + b)"},
      {b.un("-", b.un("not", a())), "-(not a)"},
      {b.member(b.bin("+", a(), b.id("b")), x()), "(a + b).x"},
      {neg_index, "(-a)[1]"},
      {sum_post, "(a + b)++"},
      {b.call(b.member(a(), b.id("f")), {b.num("1"), b.bin("+", b.num("2"), b.num("3"))}), "a.f(1, 2 + 3)"},
      {b.assign("=", a(), b.bin("+", b.id("b"), b.id("c"))), "a = b + c"},
      {b.assign("+=", a(), b.num("1")), "a += 1"},
      {b.bin("+", b.assign("=", a(), b.id("b")), b.id("c")), "(a = b) + c"},
      {b.with_value(FmtKind::paren, b.bin("+", a(), b.id("b"))), "(a + b)"},
      {b.bin("*", b.with_value(FmtKind::paren, b.bin("+", a(), b.id("b"))), b.id("c")), "(a + b) * c"},
      // Word operators read in any case print in lower case.
      {b.bin("AND", a(), b.bin("Or", b.id("b"), b.id("c"))), "a and (b or c)"},
      {b.un("NOT", b.bin("and", a(), b.id("b"))), "not (a and b)"},
  };
  // The `not` rows lie around its power of 4: `=` at 5 stays bare, `and` at 3 is grouped, and a
  // second `not` is grouped although its power is equal. Under a sign, at 14, a `not` is grouped
  // too.
  for (const auto& row : rows) {
    EXPECT_EQ(print_one(b, row.tree), row.printed);
    // No source gives a prefix or binary target without its parentheses
    // (the lowering keeps them as a paren node), and the grammar reads
    // `(-a)[1]` as two statements and refuses `(a + b)++`.
    if (row.tree != neg_index && row.tree != sum_post) expect_canonical_expression(row.tree, row.printed);
  }
}

// Two equal signs are kept apart by a blank, because "++" written together is an operator of its
// own; unequal signs may touch, as in "-+x". The rule looks at the text that follows and not just
// at the node kind: the number "-1" brings its own sign, so a minus before it gives "- -1".
TEST(FmtPrinter, SignRule) {
  TreeBuilder b;
  const struct {
    FmtNode* tree;
    std::string_view printed;
  } rows[] = {
      {b.un("-", b.un("-", b.id("x"))), "- -x"},
      {b.un("+", b.un("+", b.id("x"))), "+ +x"},
      {b.un("-", b.un("+", b.id("x"))), "-+x"},
      {b.un("-", b.num("-1")), "- -1"},
      {b.un("-", b.id("x")), "-x"},
      {b.un("-", b.un("-", b.un("-", b.id("x")))), "- - -x"},
      {b.bin("-", b.id("a"), b.un("-", b.id("b"))), "a - -b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(print_one(b, row.tree), row.printed);
    expect_canonical_expression(row.tree, row.printed);
  }
}

TEST(FmtPrinter, ExpressionForms) {
  TreeBuilder b;
  // An empty argument list is not the same as a null one: this tree prints "new P()", while
  // `new_bare` and `new_braced`, whose `args` are left unset, print no parentheses.
  FmtNode* new_empty = b.node(FmtKind::new_);
  new_empty->path = b.dotted({"P"});
  new_empty->args = b.list({});
  FmtNode* new_bare = b.node(FmtKind::new_);
  new_bare->path = b.dotted({"pkg", "P"});
  new_bare->new_from = 1;
  FmtNode* new_args = b.node(FmtKind::new_);
  new_args->path = b.dotted({"P"});
  // A text node holds its quotes as part of its source text, and the printer writes them as they
  // stand.
  new_args->args = b.list({b.num("1"), b.str("\"a\"")});
  FmtNode* new_braced = b.node(FmtKind::new_);
  new_braced->path = b.dotted({"P"});
  new_braced->body = b.list({b.expr(b.assign("=", b.id("x"), b.num("1")))});
  FmtNode* lambda = b.node(FmtKind::lambda);
  lambda->params = b.list({b.param("a"), b.param("b")});
  lambda->body = b.list({b.with_value(FmtKind::ret, b.bin("+", b.id("a"), b.id("b")))});
  // Neither parameters nor body are set, and the form still prints its parentheses and both
  // braces, "func() {\n}".
  FmtNode* lambda_bare = b.node(FmtKind::lambda);
  FmtNode* brace = b.node(FmtKind::brace);
  brace->object = b.id("obj");
  brace->body = b.list({b.expr(b.assign("=", b.id("x"), b.num("1")))});
  // `call` takes either a value, as in "call f" below, or a body, which prints as a block in
  // braces.
  FmtNode* callkw_block = b.node(FmtKind::callkw);
  callkw_block->body = b.list({b.see(b.num("1"))});
  // A pair holds its right side in `pair_value`, not in `value`, and prints as "k = 2" inside the
  // list.
  FmtNode* pair = b.node(FmtKind::pair);
  pair->key = b.id("k");
  pair->pair_value = b.num("2");
  FmtNode* list = b.node(FmtKind::list);
  list->body = b.list({b.num("1"), pair});
  // With a text, the node prints the word as it was written. The row that makes the same kind
  // without a text gets the default word instead, "This" here and "this" in the other dialect.
  FmtNode* self_written = b.leaf(FmtKind::self_, "self");
  FmtNode* truth = b.node(FmtKind::bool_);
  truth->bool_value = 1;
  const struct {
    FmtNode* tree;
    std::string_view printed;
  } rows[] = {
      {new_empty, "new P()"},
      {new_bare, "new from pkg.P"},
      {new_args, "new P(1, \"a\")"},
      {new_braced, "new P {\n\tx = 1\n}"},
      {lambda, "func(a, b) {\n\treturn a + b\n}"},
      {lambda_bare, "func() {\n}"},
      {brace, "obj {\n\tx = 1\n}"},
      {b.with_value(FmtKind::callkw, b.id("f")), "call f"},
      {callkw_block, "call {\n\tsee 1\n}"},
      {list, "[1, k = 2]"},
      {b.node(FmtKind::paren), "()"},
      {b.leaf(FmtKind::sym, ":name"), ":name"},
      {self_written, "self"},
      {b.node(FmtKind::self_), "This"},
      {b.node(FmtKind::super_), "super"},
      {truth, "true"},
      {b.node(FmtKind::bool_), "false"},
      {b.node(FmtKind::null_), "NULL"},
  };
  for (const auto& row : rows) {
    // An opened brace leaves its body one tab deeper than the line it began on. The expressions
    // print at level 0, so that is one tab here.
    EXPECT_EQ(print_one(b, row.tree), row.printed);
    expect_canonical_expression(row.tree, row.printed);
  }
}

TEST(FmtPrinter, StatementForms) {
  TreeBuilder b;
  auto x = [&] { return b.id("x"); };
  // Prints as "? 1" in this dialect and as "print 1" in the other, so the same kind of node serves
  // both tests.
  auto say = [&](std::string_view n) { return b.with_value(FmtKind::say, b.num(n)); };

  FmtNode* if_else = b.node(FmtKind::if_);
  if_else->cond = x();
  if_else->then_body = b.list({say("1")});
  // An empty list, not a null one: the "else" line prints although nothing follows it. The empty
  // `other_body` and `finally_body` further down do the same for their words.
  if_else->else_body = b.list({});
  FmtNode* elif = b.node(FmtKind::elif);
  elif->cond = b.id("y");
  elif->body = b.list({say("2")});
  FmtNode* if_chain = b.node(FmtKind::if_);
  if_chain->cond = x();
  if_chain->then_body = b.list({say("1")});
  if_chain->elifs = b.list({elif});
  if_chain->else_body = b.list({say("3")});
  FmtNode* loop = b.node(FmtKind::while_);
  loop->cond = b.bin("<", x(), b.num("3"));
  loop->body = b.list({b.expr(b.assign("+=", x(), b.num("1")))});
  // `start`, `limit` and `step` give "1 to 10 step 2". The step may be left out, as the dialect
  // test does.
  FmtNode* counted = b.node(FmtKind::for_);
  counted->name = fmt_text("i");
  counted->start = b.num("1");
  counted->limit = b.num("10");
  counted->step = b.num("2");
  counted->body = b.list({b.node(FmtKind::loop)});
  FmtNode* each = b.node(FmtKind::for_);
  each->name = fmt_text("v");
  // With this flag `start` holds the thing walked over and the loop prints "for v in items", so
  // `limit` stays unset.
  each->for_in = 1;
  each->start = b.id("items");
  each->body = b.list({b.with_value(FmtKind::exit, b.num("1"))});
  FmtNode* again = b.node(FmtKind::dowhile);
  again->cond = b.bin("<", x(), b.num("3"));
  again->body = b.list({say("1")});
  FmtNode* on = b.node(FmtKind::case_);
  on->on_values = b.list({b.num("1"), b.num("2")});
  on->body = b.list({say("1")});
  FmtNode* sw = b.node(FmtKind::switch_);
  sw->subject = x();
  sw->cases = b.list({on});
  sw->other_body = b.list({});
  FmtNode* catcher = b.node(FmtKind::catch_);
  catcher->name = fmt_text("e");
  catcher->body = b.list({say("2")});
  FmtNode* attempt = b.node(FmtKind::try_);
  attempt->body = b.list({say("1")});
  attempt->catch_part = catcher;
  attempt->finally_body = b.list({});
  FmtNode* within = b.node(FmtKind::try_);
  // The word comes from `op` and is put in lower case, so "WITHIN" prints "within"; `load` below
  // treats "Package" the same way. `finally_body` is null here, and no "finally" is printed.
  within->op = fmt_text("WITHIN");
  within->value = b.assign("=", x(), b.num("1"));
  within->body = b.list({b.see(x())});
  FmtNode* load = b.node(FmtKind::load);
  load->op = fmt_text("Package");
  load->file_literal = b.str("\"lib.zuze\"");
  FmtNode* import = b.node(FmtKind::import);
  import->path = b.dotted({"a", "b"});
  FmtNode* by_ref = b.with_value(FmtKind::ret, x());
  by_ref->by_ref = 1;
  FmtNode* give = b.with_value(FmtKind::give, x());
  // The private prints as a line of its own inside the body, at the depth of the members. A class
  // has no closing word in this dialect, and neither do functions and packages.
  FmtNode* klass = b.container(FmtKind::class_, "Point", {b.expr(b.assign("=", x(), b.num("0"))),
                                                           b.node(FmtKind::private_)});
  klass->parent_path = b.dotted({"geo", "Shape"});
  // The name is left empty because a package prints its dotted `path`, here "my.app".
  FmtNode* package = b.container(FmtKind::package, "", {});
  package->path = b.dotted({"my", "app"});
  FmtNode* f = b.func("f", {});
  // The second argument of the builder's `param` is a type word and prints before the name, giving
  // "list b".
  f->params = b.list({b.param("a"), b.param("b", "list")});

  const struct {
    FmtNode* statement;
    std::string_view printed;
  } rows[] = {
      {if_else, "if x\n\t? 1\nelse\nok\n"},
      {if_chain, "if x\n\t? 1\nbut y\n\t? 2\nelse\n\t? 3\nok\n"},
      {loop, "while x < 3\n\tx += 1\nend\n"},
      {counted, "for i = 1 to 10 step 2\n\tloop\nnext\n"},
      {each, "for v in items\n\texit 1\nnext\n"},
      {again, "do\n\t? 1\nagain x < 3\n"},
      {sw, "switch x\n\ton 1, 2\n\t\t? 1\n\tother\noff\n"},
      {attempt, "try\n\t? 1\ncatch(e)\n\t? 2\nfinally\ndone\n"},
      {within, "within x = 1\n\tsee x\ndone\n"},
      {load, "load package \"lib.zuze\"\n"},
      {import, "import a.b\n"},
      {b.node(FmtKind::ret), "return\n"},
      {by_ref, "return & x\n"},
      {give, "give x\n"},
      {b.node(FmtKind::bye), "bye\n"},
      {b.leaf(FmtKind::scanner, "#!  scan  this"), "#!  scan  this\n"},
      {klass, "class Point from geo.Shape\n\tx = 0\n\tprivate\n"},
      {package, "package my.app\n"},
      {f, "func f(a, list b)\n"},
  };
  for (const auto& row : rows) {
    // Each statement is a list by itself, so no neighbour can add an empty line. The scanner row
    // shows a text that is copied unchanged: its double blanks survive.
    Printed printed = print_list(b, b.list({row.statement}));
    EXPECT_EQ(printed.error, ErrorCode::Ok);
    EXPECT_EQ(printed.text, row.printed);
    test::expect_fixed_point(row.printed, "a.zuze", row.printed);
  }
}

// A definition has an empty line above it unless it comes first in its list, also inside a class,
// where `a` follows the header directly. Comments standing right above a definition go with it, so
// the empty line comes before the comment and not between the two. A statement after a function is
// set off as well.
TEST(FmtPrinter, EmptyLinesAroundDefinitions) {
  TreeBuilder b;
  auto see1 = [&] { return b.see(b.num("1")); };
  const struct {
    FmtNodeList* list;
    std::string_view printed;
  } rows[] = {
      {b.list({b.func("f", {see1()})}), "func f()\n\tsee 1\n"},
      {b.list({b.func("f", {see1()}), b.func("g", {})}), "func f()\n\tsee 1\n\nfunc g()\n"},
      {b.list({b.func("f", {}), b.comment("# about g"), b.func("g", {})}), "func f()\n\n# about g\nfunc g()\n"},
      {b.list({b.comment("# head"), b.comment("# more"), b.container(FmtKind::class_, "C", {})}),
       "# head\n# more\nclass C\n"},
      // Not a canonical text: the statement after the function joins it.
      {b.list({see1(), b.func("f", {}), see1()}), "see 1\n\nfunc f()\n\nsee 1\n"},
      {b.list({see1(), b.comment("# f"), b.func("f", {})}), "see 1\n\n# f\nfunc f()\n"},
      {b.list({b.container(FmtKind::class_, "C", {b.func("a", {see1()}), b.func("b", {})})}),
       "class C\n\tfunc a()\n\t\tsee 1\n\n\tfunc b()\n"},
      {b.list({}), ""},
  };
  for (const auto& row : rows) {
    Printed printed = print_list(b, row.list);
    EXPECT_EQ(printed.error, ErrorCode::Ok);
    EXPECT_EQ(printed.text, row.printed);
    // The skipped row can be built by hand but not kept by a full format run, where the last `see
    // 1` would move into `f`. It is found by its text, so a change to that row must be made here
    // too.
    if (row.printed != "see 1\n\nfunc f()\n\nsee 1\n") test::expect_fixed_point(row.printed, "a.zuze", row.printed);
  }
}

TEST(FmtPrinter, TrailingComments) {
  TreeBuilder b;
  FmtNode* statement = b.see(b.num("1"));
  // Printed on the statement's own line after two blanks, "see 1  # one".
  statement->trailing_comment = b.comment("# one");
  FmtNode* block = b.node(FmtKind::while_);
  block->cond = b.id("x");
  block->body = b.list({b.see(b.num("2"))});
  // On a block the comment follows the closing word, not the header: it stands after "end", below
  // the body.
  block->trailing_comment = b.comment("// after");
  FmtNode* lone = b.comment("# alone");
  // A comment node's own trailing comment is dropped without an error. The expected text ends with
  // "# alone", so this one must not appear.
  lone->trailing_comment = b.comment("# never");
  Printed printed = print_list(b, b.list({statement, block, lone}));
  EXPECT_EQ(printed.error, ErrorCode::Ok);
  EXPECT_EQ(printed.text, "see 1  # one\nwhile x\n\tsee 2\nend  // after\n# alone\n");
  test::expect_fixed_point(printed.text, "a.zuze", "trailing comments");
}

// Prints with `vantra` set: blocks, functions and classes all close with "end", and branches read
// "elseif", "case" and "else" where the other dialect has "but", "on" and "other".
TEST(FmtPrinter, DialectForms) {
  TreeBuilder b;
  FmtNode* elif = b.node(FmtKind::elif);
  elif->cond = b.id("y");
  elif->body = b.list({b.with_value(FmtKind::say, b.num("2"))});
  FmtNode* if_chain = b.node(FmtKind::if_);
  if_chain->cond = b.bin("and", b.id("x"), b.un("not", b.id("z")));
  if_chain->then_body = b.list({b.with_value(FmtKind::say, b.num("1"))});
  if_chain->elifs = b.list({elif});
  if_chain->else_body = b.list({});
  // No body is set, so "case 1" prints with nothing below it. The catch further down is also left
  // without one.
  FmtNode* on = b.node(FmtKind::case_);
  on->on_values = b.list({b.num("1")});
  FmtNode* sw = b.node(FmtKind::switch_);
  sw->subject = b.id("x");
  sw->cases = b.list({on});
  sw->other_body = b.list({b.with_value(FmtKind::say, b.num("0"))});
  FmtNode* catcher = b.node(FmtKind::catch_);
  catcher->name = fmt_text("e");
  FmtNode* attempt = b.node(FmtKind::try_);
  attempt->body = b.list({});
  attempt->catch_part = catcher;
  FmtNode* counted = b.node(FmtKind::for_);
  counted->name = fmt_text("i");
  counted->start = b.num("1");
  counted->limit = b.num("3");
  // The self node has no text, so the dialect's default word "this" is used.
  FmtNode* f = b.func("f", {b.with_value(FmtKind::ret, b.bin("or", b.id("a"), b.node(FmtKind::self_)))});
  f->params = b.list({b.param("a")});
  // A method in a class prints "def" and, having no parameters, no parentheses: "def m". A
  // function at the top keeps "func" and its list.
  FmtNode* klass = b.container(FmtKind::class_, "C", {b.func("m", {})});
  // The same tree is built twice to show that the place decides. `not` has 4 and `=` needs more
  // than that on its left, so after "print" it is "(not a) = b", but as a statement it is "not a =
  // b".
  FmtNode* not_equal = b.expr(b.bin("=", b.un("not", b.id("a")), b.id("b")));
  FmtNode* say_not_equal = b.with_value(FmtKind::say, b.bin("=", b.un("not", b.id("a")), b.id("b")));
  const struct {
    FmtNodeList* list;
    std::string_view printed;
  } rows[] = {
      {b.list({if_chain}), "if x and not z\n\tprint 1\nelseif y\n\tprint 2\nelse\nend\n"},
      {b.list({sw}), "switch x\n\tcase 1\n\telse\n\t\tprint 0\nend\n"},
      {b.list({attempt}), "try\ncatch (e)\nend\n"},
      {b.list({counted}), "for i = 1 to 3\nend\n"},
      {b.list({f}), "func f(a)\n\treturn a or this\nend\n"},
      {b.list({klass}), "class C\n\tdef m\n\tend\nend\n"},
      // A `not` the tree holds as an operand keeps its parentheses, but at
      // the head of a statement line, where it is read so, it stands bare.
      {b.list({say_not_equal}), "print (not a) = b\n"},
      {b.list({not_equal}), "not a = b\n"},
  };
  for (const auto& row : rows) {
    Printed printed = print_list(b, row.list, true);
    EXPECT_EQ(printed.error, ErrorCode::Ok);
    EXPECT_EQ(printed.text, row.printed);
    test::expect_fixed_point(row.printed, "a.vesk", row.printed);
  }
}

// A statement that begins with "(" or "[" stands below a line that no call
// or subscript can continue: one that ends with a number, a text, a list, a
// grouping, a closing or opening word, a comment below such a line, or no
// line at all. Below a name, a member (its name a word or a text), a
// subscript, a call or a `new`, the "(" or "[" may open that call's
// arguments or a subscript (after any call above it, as here, the line break
// does not stop it), so the file is refused. Each list begins with a call.
TEST(FmtPrinter, AStatementThatBeginsWithAGroupingOrAList) {
  TreeBuilder b;
  // Gives "(y) = 2", and `listed` gives "[1] = 2". The parentheses come from a real paren node, as
  // the id `y` alone would get none.
  auto grouped = [&] { return b.expr(b.assign("=", b.with_value(FmtKind::paren, b.id("y")), b.num("2"))); };
  auto listed = [&] {
    FmtNode* items = b.node(FmtKind::list);
    items->body = b.list({b.num("1")});
    return b.expr(b.assign("=", items, b.num("2")));
  };
  auto set_x = [&](FmtNode* value) { return b.expr(b.assign("=", b.id("x"), value)); };
  auto first_call = [&] { return b.expr(b.call(b.id("f"), {})); };
  auto indexed = [&](FmtNode* object, FmtNode* subscript) {
    FmtNode* n = b.node(FmtKind::index);
    n->object = object;
    n->subscript = subscript;
    return n;
  };
  auto one_item = [&] {
    FmtNode* items = b.node(FmtKind::list);
    items->body = b.list({b.num("1")});
    return items;
  };
  auto loop_of = [&](std::initializer_list<FmtNode*> body) {
    FmtNode* loop = b.node(FmtKind::while_);
    // The condition ends in a number on purpose, so the first line of the body may begin with "(".
    // A header ending in a name, like "if a" in the last row, makes the same body unprintable.
    loop->cond = b.bin(">", b.id("n"), b.num("0"));
    loop->body = b.list(body);
    return loop;
  };
  auto if_else = [&](FmtNode* cond, std::initializer_list<FmtNode*> then_body,
                     std::initializer_list<FmtNode*> else_body) {
    FmtNode* n = b.node(FmtKind::if_);
    n->cond = cond;
    n->then_body = b.list(then_body);
    n->else_body = b.list(else_body);
    return n;
  };
  auto attempt = [&](std::initializer_list<FmtNode*> body) {
    FmtNode* n = b.node(FmtKind::try_);
    n->body = b.list(body);
    // An empty finally gives the block a "finally" line without adding another statement to the
    // case.
    n->finally_body = b.list({});
    return n;
  };
  auto made = [&] {
    FmtNode* n = b.node(FmtKind::new_);
    n->path = b.dotted({"C"});
    n->body = b.list({});
    return n;
  };
  FmtNode* with_comment = set_x(b.id("a"));
  // A trailing comment does not end the danger: the code before it still ends in the name `a`, so
  // the row using this statement is refused. It is what the line ends with before the comment that
  // counts.
  with_comment->trailing_comment = b.comment("# a name ends the line");

  const struct {
    FmtNodeList* list;
    std::string_view printed;  // empty: refused
    std::string_view detail;
  } rows[] = {
      {b.list({grouped()}), "(y) = 2\n", ""},
      {b.list({first_call(), set_x(b.num("1")), grouped(), listed()}), "f()\nx = 1\n(y) = 2\n[1] = 2\n", ""},
      {b.list({first_call(), set_x(b.str("\"s\"")), grouped()}), "f()\nx = \"s\"\n(y) = 2\n", ""},
      {b.list({first_call(), set_x(one_item()), listed()}), "f()\nx = [1]\n[1] = 2\n", ""},
      {b.list({first_call(), set_x(b.with_value(FmtKind::paren, b.id("a"))), grouped()}),
       "f()\nx = (a)\n(y) = 2\n", ""},
      {b.list({first_call(), set_x(b.num("1")), b.comment("# c"), grouped()}), "f()\nx = 1\n# c\n(y) = 2\n", ""},
      {b.list({first_call(), loop_of({grouped()})}), "f()\nwhile n > 0\n\t(y) = 2\nend\n", ""},
      {b.list({first_call(), loop_of({b.see(b.id("n"))}), listed()}), "f()\nwhile n > 0\n\tsee n\nend\n[1] = 2\n",
       ""},
      {b.list({first_call(), if_else(b.id("a"), {b.see(b.id("a"))}, {grouped()})}),
       "f()\nif a\n\tsee a\nelse\n\t(y) = 2\nok\n", ""},
      {b.list({first_call(), attempt({grouped()})}), "f()\ntry\n\t(y) = 2\nfinally\ndone\n", ""},
      {b.list({first_call(), b.func("g", {grouped()})}), "f()\n\nfunc g()\n\t(y) = 2\n", ""},

      {b.list({first_call(), set_x(b.id("a")), grouped()}), "", "a statement that begins with `(`"},
      {b.list({first_call(), set_x(b.id("a")), listed()}), "", "a statement that begins with `[`"},
      {b.list({first_call(), with_comment, grouped()}), "", "a statement that begins with `(`"},
      {b.list({first_call(), set_x(b.member(b.id("a"), b.id("b"))), grouped()}), "",
       "a statement that begins with `(`"},
      {b.list({first_call(), set_x(b.member(b.id("a"), b.str("\"s\""))), grouped()}), "",
       "a statement that begins with `(`"},
      {b.list({first_call(), set_x(indexed(b.id("a"), b.num("1"))), grouped()}), "",
       "a statement that begins with `(`"},
      {b.list({first_call(), set_x(b.call(b.id("g"), {b.num("1")})), listed()}), "",
       "a statement that begins with `[`"},
      {b.list({first_call(), set_x(made()), listed()}), "", "a statement that begins with `[`"},
      {b.list({first_call(), if_else(b.id("a"), {grouped()}, {})}), "", "a statement that begins with `(`"},
  };
  for (const auto& row : rows) {
    Printed printed = print_list(b, row.list);
    // An empty expected text marks a refused row. Those are checked by error and detail, and skip
    // the fixed-point test because there is no text to format again.
    if (row.printed.empty()) {
      EXPECT_EQ(printed.error, ErrorCode::Unprintable) << printed.text;
      EXPECT_EQ(printed.detail, row.detail);
      continue;
    }
    EXPECT_EQ(printed.error, ErrorCode::Ok) << row.printed << "\ndetail: " << printed.detail;
    EXPECT_EQ(printed.text, row.printed);
    test::expect_fixed_point(row.printed, "a.zuze", row.printed);
  }
}

// Two kinds of failure are told apart. A node of a kind that cannot stand in its place is
// Unprintable, and the detail names the kind; a node that lacks a part its form needs is Shape,
// with an empty detail.
TEST(FmtPrinter, Failures) {
  TreeBuilder b;
  // Has a name but no `start`, which a counted loop cannot print without.
  FmtNode* no_start = b.node(FmtKind::for_);
  no_start->name = fmt_text("i");
  // A parameter without a name, reached through the function's header.
  FmtNode* untitled = b.node(FmtKind::param);
  FmtNode* f = b.func("f", {});
  f->params = b.list({untitled});
  FmtNode* bare_comment = b.see(b.num("1"));
  // The comment node exists but its text is empty, which is refused rather than printed as
  // nothing.
  bare_comment->trailing_comment = b.comment("");
  // A `see` wrapped as an expression. The same node prints well as a statement, so the error comes
  // from the place it is used in.
  FmtNode* statement_in_expression = b.expr(b.see(b.num("1")));
  const struct {
    FmtNodeList* list;
    bool vantra;
    ErrorCode error;
    std::string_view detail;
  } rows[] = {
      {b.list({b.param("p")}), false, ErrorCode::Unprintable, "param"},
      {b.list({b.node(FmtKind::elif)}), false, ErrorCode::Unprintable, "elif"},
      {b.list({b.node(FmtKind::case_)}), false, ErrorCode::Unprintable, "case"},
      {b.list({b.node(FmtKind::catch_)}), false, ErrorCode::Unprintable, "catch_"},
      {b.list({b.node(FmtKind::file)}), false, ErrorCode::Unprintable, "file"},
      {b.list({b.id("x")}), false, ErrorCode::Unprintable, "id"},
      {b.list({statement_in_expression}), false, ErrorCode::Unprintable, "see"},
      {b.list({no_start}), false, ErrorCode::Shape, ""},
      {b.list({b.node(FmtKind::expr)}), false, ErrorCode::Shape, ""},
      {b.list({f}), false, ErrorCode::Shape, ""},
      {b.list({bare_comment}), false, ErrorCode::Shape, ""},
      {b.list({b.see(b.num("1"))}), true, ErrorCode::Unprintable, "see"},
      {b.list({b.expr(b.node(FmtKind::null_))}), true, ErrorCode::Unprintable, "null_"},
  };
  for (const auto& row : rows) {
    // The dialect is part of the row: `see` and the null value print in the default one, as the
    // tests above show, and are refused with `vantra` set.
    Printed printed = print_list(b, row.list, row.vantra);
    EXPECT_EQ(printed.error, row.error);
    EXPECT_EQ(printed.detail, row.detail);
  }
}

// Expressions nested to the limit print; one more level is TooDeep. Run on a
// thread with the formatter's stack, as the command runs them.
struct DeepRun {
  // Counts the nested expression nodes including the id at the bottom: 3 gives two signs over `x`.
  uint32_t levels;
  ErrorCode error;
  uint64_t length;
};

void print_deep(void* context) {
  auto* run = static_cast<DeepRun*>(context);
  TreeBuilder b;
  FmtNode* e = b.id("x");
  // Starts at 1 because `x` is already one level. Nested signs get blanks and no parentheses,
  // which keeps the length easy to work out.
  for (uint32_t i = 1; i < run->levels; i++) e = b.un("-", e);
  set_fmt_error_detail({});
  FmtPrinter printer = make_fmt_printer(b.allocator(), false);
  run->error = print_format_tree(printer, b.list({b.expr(e)}), 0);
  // The length of the raw output, taken without the finishing step, so it still counts the line
  // break written before the statement.
  run->length = printer.out.length;
}

TEST(FmtPrinter, ExpressionDepthLimit) {
  DeepRun at_limit{FORMAT_DEPTH_LIMIT, ErrorCode::Ok, 0};
  // The struct lives in this test's frame, so the call must not return before print_deep is done.
  // If the thread cannot start, the fields keep their first values, and the Ok among them would
  // pass the next check; hence the ASSERT.
  ASSERT_TRUE(run_on_stack_thread(kFmtThreadStack, print_deep, &at_limit));
  EXPECT_EQ(at_limit.error, ErrorCode::Ok);
  // "\n", 59,999 signs of which each after the first has a blank, "x".
  EXPECT_EQ(at_limit.length, 1 + (FORMAT_DEPTH_LIMIT - 1) * 2 - 1 + 1);
  DeepRun past{FORMAT_DEPTH_LIMIT + 1, ErrorCode::Ok, 0};
  ASSERT_TRUE(run_on_stack_thread(kFmtThreadStack, print_deep, &past));
  EXPECT_EQ(past.error, ErrorCode::TooDeep);
  // The detail was set on the other thread and is read on this one, so it has to be visible across
  // threads.
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
}

}  // namespace
}  // namespace vesk
