// The rounds of the local-kind analysis walk again only the functions whose
// previous walk read a kind that has changed since. What they end with must
// be what walking every function every round gives: a state that one more
// full walk leaves as it is, with kinds that travel against the order of the
// functions (a caller before its callee) arriving all the same.
#include <gtest/gtest.h>

#include <string>

#include "compiler/body/body.h"
#include "compiler/front/front.h"
#include "compiler/kinds/kinds.h"
#include "test_front_end.h"

namespace vesk {
namespace {

// A text through the front end and both passes of the bodies.
struct Compiled : test::FrontEndRun {
  Err finished = Err::Unsupported;
  explicit Compiled(std::string source) : FrontEndRun(std::move(source)) {
    if (result != Err::Ok) return;
    finished = resolve_class_parents(b);
    if (finished == Err::Ok) finished = finish_compile(b);
  }
  const LocalRecord* local(Text function_name, Text name) const {
    const FunctionRecord* f = function(function_name);
    if (f == nullptr) return nullptr;
    for (const LocalRecord& l : f->locals) {
      if (l.name == name) return &l;
    }
    return nullptr;
  }
};

// One more walk over every function, with nothing left to learn, changes
// nothing.
void expect_settled(Compiled& c, const char* source) {
  ASSERT_EQ(c.finished, Err::Ok) << source;
  c.b.kinds_optimistic = 0;
  KindScanResult again = scan_function_statements(c.b);
  EXPECT_EQ(again.error, Err::Ok) << source;
  EXPECT_EQ(again.changed, 0) << source;
  EXPECT_FALSE(mark_listed_locals_kind(c.b, c.b.first_function)) << source;
}

TEST(KindRounds, ReturnKindsTravelBackThroughCalls) {
  // Each function calls the next, written below it: a round in function
  // order learns one more return kind, and the callers seen earlier in the
  // round must be walked again.
  const char* source =
      "? f1()\n"
      "func f1\n  y = f2()\n  return y\n\n"
      "func f2\n  return f3()\n\n"
      "func f3\n  return f4()\n\n"
      "func f4\n  return 7\n";
  Compiled c(source);
  expect_settled(c, source);
  for (const char* name : {"f1", "f2", "f3", "f4"}) {
    const FunctionRecord* f = c.function(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->return_kind & 7, kKindNumber) << name;
  }
  const LocalRecord* y = c.local("f1", "y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->kind & 7, kKindNumber);
}

TEST(KindRounds, WideningReachesEarlierFunctions) {
  // g's parameter is a number from one call and a text from another, so
  // g returns anything; f, walked first, stores that result.
  const char* source =
      "? f()\n"
      "func f\n  y = g(1)\n  return y\n\n"
      "func g x\n  return x\n\n"
      "func h\n  return g(\"a\")\n";
  Compiled c(source);
  expect_settled(c, source);
  const FunctionRecord* g = c.function("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->return_kind & 7, kKindMixed);
  const LocalRecord* y = c.local("f", "y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->kind & 7, kKindMixed);
}

TEST(KindRounds, EveryShapeSettles) {
  const char* sources[] = {
      "lst = [1, 2, 3]\nfor x in lst\n  x = x * 10\nnext\n? lst[1]\n",
      "? f(2)\nfunc f a\n  b = []\n  add(b, a)\n  c = b[1]\n  c += 1\n  return c\n",
      "? f()\nfunc f\n  t = \"a\"\n  t += 1\n  n = 1\n  n /= 2\n  return n\n",
      "? f()\nfunc f\n  s = 0\n  for i = 1 to 3\n    s = s + g(i)\n  next\n  return s\n\n"
      "func g k\n  return k * 2\n",
      "? f()\nfunc f\n  b = new Box\n  c = b\n  return c\n\nclass Box\n  v = 1\n",
  };
  for (const char* source : sources) {
    Compiled c(source);
    expect_settled(c, source);
  }
}

}  // namespace
}  // namespace vesk
