// The front end's share of anonymous functions: which records a file gets,
// their parameters and captures, the repaired `return func x {`, and the
// `$`/`@` names that bodies mention.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/body/call_values.h"
#include "compiler/front/front.h"
#include "compiler/front/lambdas.h"
#include "test_front_end.h"

namespace vesk {
namespace {

using test::FrontEndRun;


// The list's order and spelling are kept, so a comparison with the joined text checks both. An
// empty list gives an empty text, and there is no space at either end.
std::string joined(const List<Text>& names) {
  std::string s;
  for (Text t : names) s += (s.empty() ? "" : " ") + std::string(t);
  return s;
}

// The expected lists are texts with one space between names, as joined() builds them. The
// parameter list starts with `@@clos`, which the source never writes, even when the function
// declares no parameters.
struct CaptureCase {
  const char* what;
  const char* source;
  const char* marker;    // where the anonymous function starts
  const char* params;    // its parameter names
  const char* captures;  // its captured names before any creation site ran
};

// A capture is a name the body reads but neither takes as a parameter nor assigns. In the third
// row `x` is a parameter and `y` is assigned, though only inside the nested `h`, so `z` alone is
// left. In the last row the loop assigns `i`, while its bound `n` is only read and is captured.
const CaptureCase kCaptureCases[] = {
    {"parameters and one outer name", "func f\n  c = 1\n  g = func (a, b) { return a + c }\n", "func (a", "@@clos a b",
     "c"},
    {"without a parameter list", "func f\n  c = 1\n  g = func { return c }\n", "func {", "@@clos", "c"},
    {"a name assigned in the body, also in a nested function, is no capture",
     "func f\n  g = func x {\n    h = func { y = 2 }\n    return y + x + z\n  }\n", "func x", "@@clos x", "z"},
    {"a call by name captures its argument, not the function", "func f\n  g = func { return f(x) }\n", "func {",
     "@@clos", "x"},
    {"a method call captures its object and argument, never the method", "func f\n  g = func { return o.m(x) }\n",
     "func {", "@@clos", "o x"},
    {"$ and @ names are never captured", "func f\n  g = func { return $g + @a }\n", "func {", "@@clos", ""},
    {"names are captured once, first spelling kept", "func f\n  g = func { return Total + total + n }\n", "func {",
     "@@clos", "Total n"},
    {"a loop variable is assigned", "func f\n  g = func {\n    for i = 1 to n\n      see i\n    next\n  }\n", "func {", "@@clos", "n"},
};

TEST(AnonymousFunctions, ParametersAndCaptures) {
  for (const CaptureCase& c : kCaptureCases) {
    SCOPED_TRACE(c.what);
    FrontEndRun run(c.source);
    ASSERT_EQ(run.result, Err::Ok);
    const FunctionRecord* f = run.lambda_at(c.marker);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(joined(f->param_names), c.params);
    EXPECT_EQ(joined(f->captured_names), c.captures);
    // The count is checked before the first kind is read. That kind belongs to the hidden `@@clos`
    // parameter, which is known to be a list without looking at any call.
    ASSERT_GE(f->param_kinds.count, 1u);
    EXPECT_EQ(f->param_kinds[0], kKindList);
    EXPECT_TRUE(f->is_lambda);
    EXPECT_TRUE(f->kinds_from_calls);
    EXPECT_TRUE(f->reached_by_value);
    // The enclosing function is kept as an index into the builder's functions, so it must be
    // present before it is used to reach the record.
    ASSERT_TRUE(f->enclosing_function.present);
    EXPECT_EQ(run.b.functions[f->enclosing_function.value].name, "f");
  }
}

// The inner function reads `a`, a parameter of the outer anonymous function, so it captures it
// from there. Its enclosing function is therefore the outer anonymous one and not `f`.
TEST(AnonymousFunctions, NestedOnesAreLoweredOnceEachWithTheirOuterFunction) {
  FrontEndRun run("func f\n  g = func a { h = func b { return a + b } return h }\n");
  ASSERT_EQ(run.result, Err::Ok);
  const FunctionRecord* outer = run.lambda_at("func a");
  const FunctionRecord* inner = run.lambda_at("func b");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(joined(inner->captured_names), "a");
  EXPECT_EQ(run.b.functions[inner->enclosing_function.value].name, outer->name);
  // The flags are summed over the whole table because lambda_at() alone would not show a second
  // record made for the same source text.
  int lambdas = 0;
  for (const FunctionRecord& fn : run.b.functions) lambdas += fn.is_lambda;
  EXPECT_EQ(lambdas, 2);
}

// Code outside a function is held by the `@@main` record, so an anonymous function written there
// has an enclosing function too.
TEST(AnonymousFunctions, TopLevelOnesBelongToTheTopLevel) {
  FrontEndRun run("x = 1\nf = func y { return y + x }\n");
  ASSERT_EQ(run.result, Err::Ok);
  const FunctionRecord* f = run.lambda_at("func y");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(run.b.functions[f->enclosing_function.value].name, "@@main");
}

// Read without the repair, `func x {` could pass for the definition of a function named `x`. After
// it there is no such function: `x` is a parameter, the body belongs to the anonymous function,
// and `mk` keeps just its return statement.
TEST(ReturnedAnonymousFunctions, ReturnFuncOnOneLineIsRepaired) {
  std::string source = "func mk\n  return func x {\n    see x\n  }\nfunc after\n  see 1\n";
  FrontEndRun run(source);
  ASSERT_EQ(run.result, Err::Ok);
  EXPECT_EQ(run.function("x"), nullptr);
  const FunctionRecord* lambda = run.lambda_at("func x");
  ASSERT_NE(lambda, nullptr);
  EXPECT_EQ(joined(lambda->param_names), "@@clos x");
  ASSERT_EQ(lambda->statements.count, 1u);
  EXPECT_EQ(node_type_name(lambda->statements[0]), "see_statement");
  const FunctionRecord* mk = run.function("mk");
  ASSERT_NE(mk, nullptr);
  ASSERT_EQ(mk->statements.count, 1u);
  EXPECT_EQ(node_type_name(mk->statements[0]), "return_statement");
  EXPECT_EQ(run.b.functions[lambda->enclosing_function.value].name, "mk");
  ASSERT_EQ(run.b.returned_lambdas.count, 1u);
  // The key is the address of the `return` word in the parsed text, here its start plus 10, while
  // the end is an offset: the closing brace stands at 38, so the end is 39, one past it.
  EXPECT_EQ(run.b.returned_lambdas[0].key,
            reinterpret_cast<uint64_t>(run.parsed.text.data()) + run.text.find("return"));
  EXPECT_EQ(run.b.returned_lambdas[0].end, run.text.find("}\nfunc after") + 1);
  ASSERT_EQ(run.b.lambda_sites.count, 1u);
  // Subtracting the start of the array turns the record pointer into the index that the site
  // stores.
  EXPECT_EQ(run.b.lambda_sites[0].owner, uint32_t(mk - run.b.functions.items));
  // The definition after the repaired one is still a function of its own.
  const FunctionRecord* after = run.function("after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->statements.count, 1u);
  EXPECT_TRUE(is_returned_lambda(run.b, mk->statements[0]));
}

// The repair needs `return` and `func` on one line with nothing between them. In both of these
// texts `x` stays an ordinary named function, and no site or returned entry is recorded.
TEST(ReturnedAnonymousFunctions, OtherShapesAreNotRepaired) {
  const char* sources[] = {
      "func mk\n  return\nfunc x {\n  see x\n}\n",      // the definition on the next line
      "func mk\n  return 1 func x {\n  see x\n}\n",     // a return with its value
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    FrontEndRun run(source);
    ASSERT_EQ(run.result, Err::Ok);
    EXPECT_EQ(run.b.returned_lambdas.count, 0u);
    EXPECT_EQ(run.b.lambda_sites.count, 0u);
    for (const FunctionRecord& f : run.b.functions) EXPECT_FALSE(f.is_lambda);
  }
}

// Case does not make a new global: `$count` joins `$Count`, and the first spelling is kept. The
// `$` inside the quoted text is not a mention.
TEST(MentionedNames, DollarNamesBecomeGlobalsOnce) {
  FrontEndRun run("func f\n  see $Count\nfunc g\n  see $count + $other\n  x = \"$\"\n");
  ASSERT_EQ(run.result, Err::Ok);
  EXPECT_EQ(joined(run.b.global_names_seen), "$Count $other");
}

// `@b` stands in a function outside any class and adds nothing to `K`. `@a` and `@A` give one
// attribute under the first spelling, and the bare `@` gives none. The loop puts a space after
// each name, hence the one at the end of the expected text.
TEST(MentionedNames, AtNamesBecomeAttributesOfTheMethodsClass) {
  FrontEndRun run("func plain\n  see @b\nclass K\n  func m\n    see @a + @A\n    see @\n");
  ASSERT_EQ(run.result, Err::Ok);
  ASSERT_EQ(run.b.classes.count, 1u);
  std::string attributes;
  for (const AttributeEntry& e : run.b.classes[0].attributes) attributes += std::string(e.name) + " ";
  EXPECT_EQ(attributes, "@a ");
}

// A direct call such as `f(1)` names its target, so `f` stays unmarked. With `call` or `eval` the
// target is a text known only at run time, so declared functions are marked even where the source
// does not call them directly.
TEST(TextReachable, CallKeywordMarksTheDeclaredFunctions) {
  FrontEndRun plain("func f x\n  return x\nfunc g\n  return f(1)\n");
  ASSERT_EQ(plain.result, Err::Ok);
  EXPECT_FALSE(plain.function("f")->reached_by_value);
  FrontEndRun dynamic("func f x\n  return x\nfunc g\n  n = \"f\"\n  return call n(1)\n");
  ASSERT_EQ(dynamic.result, Err::Ok);
  EXPECT_TRUE(dynamic.function("f")->reached_by_value);
  EXPECT_TRUE(dynamic.function("g")->reached_by_value);
  FrontEndRun eval("func f x\n  return x\nfunc g\n  eval(\"f(1)\")\n");
  ASSERT_EQ(eval.result, Err::Ok);
  EXPECT_TRUE(eval.function("f")->reached_by_value);
}

}  // namespace
}  // namespace vesk
