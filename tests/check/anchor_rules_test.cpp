// The anchor rules: which anchor a function has, the three verbs, the
// default items against the parameters, the object reads and effects of a
// cached function, and memory that runs out.
#include "check/anchor_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/class_signatures.h"
#include "check/effects.h"
#include "check_rows.h"
#include "front/node_kinds.h"

namespace vesk::check {
namespace {

using namespace test;

constexpr const char* kAnchorUnknown = "vesk/anchor-unknown";
constexpr const char* kUnknownParam = "vesk/default-unknown-param";
constexpr const char* kMissingValue = "vesk/default-missing-value";
constexpr const char* kNotTrailing = "vesk/default-not-trailing";
constexpr const char* kReadsObject = "vesk/cache-reads-object";
constexpr const char* kImpure = "vesk/cache-impure";

std::string unknown_verb(const std::string& text) { return "#vesk: " + text + " is not a verb this version knows"; }
std::string unknown_param(const std::string& name) {
  return "#vesk: default names " + name + ", which is not a parameter of this function";
}
std::string missing_value(const std::string& name) {
  return "#vesk: default " + name + " has no value -- write " + name + " = <expr>";
}
std::string not_trailing(const std::string& name) {
  return "#vesk: default leaves " + name +
         " without one after a parameter that has one -- defaults must run to the end of the list";
}
std::string reads_object(const std::string& read) {
  return "#vesk: cache on a method that reads " + read + " -- an object cannot be part of a cache key";
}
std::string impure(const std::string& effect) {
  return "#vesk: cache on a function that " + effect + " -- its answer does not depend on its arguments alone";
}

bool is_anchor_rule(std::string_view rule) {
  for (const char* r : {kAnchorUnknown, kUnknownParam, kMissingValue, kNotTrailing, kReadsObject, kImpure}) {
    if (rule == r) return true;
  }
  return false;
}

std::vector<SeenFinding> anchor_findings(const std::vector<SeenFinding>& all) {
  std::vector<SeenFinding> out;
  for (const SeenFinding& f : all) {
    if (is_anchor_rule(f.rule)) out.push_back(f);
  }
  return out;
}

// The rows' findings of the six anchor rules only (the files draw others).
void run_rows(const std::vector<RuleRow>& rows) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    EXPECT_EQ(anchor_findings(check_row(row)), row.expected);
  }
}

// A function F(a, b, c) under a default anchor with `words`.
std::string defaults_on_abc(const std::string& words) {
  return "#vesk: default " + words + "\nfunc F(a, b, c)\n  return a\n";
}

TEST(AnchorRules, Verbs) {
  run_rows({
      // named, whatever follows, on the function's own line or above it.
      {"a.zuze", "func F(a) #vesk: named\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: named a = 1, b = oops\nfunc F(a)\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: namedly\nfunc F(a)\n  return a\n", {}, {}},
      // cache is the whole text or nothing; the verbs are case-sensitive.
      {"a.zuze", "#vesk: cache now\nfunc F(a)\n  return a\n", {}, {{kAnchorUnknown, E, 2, 1, unknown_verb("cache now")}}},
      {"a.zuze", "#vesk: Cache\nfunc F(a)\n  return a\n", {}, {{kAnchorUnknown, E, 2, 1, unknown_verb("Cache")}}},
      {"a.zuze", "#vesk: Default a = 1\nfunc F(a)\n  return a\n", {},
       {{kAnchorUnknown, E, 2, 1, unknown_verb("Default a = 1")}}},
      // Nothing after the colon: an empty verb, two blanks in the message.
      {"a.zuze", "#vesk:\nfunc F(a)\n  return a\n", {}, {{kAnchorUnknown, E, 2, 1, "#vesk:  is not a verb this version knows"}}},
      {"a.zuze", "#vesk: \t \nfunc F(a)\n  return a\n", {}, {{kAnchorUnknown, E, 2, 1, unknown_verb("")}}},
      // Two lines above applies to nothing; the function's own line wins
      // over the line above.
      {"a.zuze", "#vesk: bogus\n\nfunc F(a)\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: bogus\nfunc F(a) #vesk: named\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: named\nfunc F(a) #vesk: bogus\n  return a\n", {}, {{kAnchorUnknown, E, 2, 1, unknown_verb("bogus")}}},
      // An anchor with no function on its line or below it: nothing.
      {"a.zuze", "x = 1\n#vesk: bogus\n", {}, {}},
      // Not anchors at all.
      {"a.zuze", "# vesk: bogus\nfunc F(a)\n  return a\n", {}, {}},
      {"a.zuze", "#VESK: bogus\nfunc F(a)\n  return a\n", {}, {}},
      // A method: placed at its own start.
      {"a.zuze", "x = 1\nclass K\n  #vesk: later\n  func M(a)\n    return a\n", {},
       {{kAnchorUnknown, E, 4, 3, unknown_verb("later")}}},
      // Each function gets its own anchor.
      {"a.zuze", "#vesk: one\nfunc F(a)\n  return a\n#vesk: two\nfunc G(a)\n  return a\n", {},
       {{kAnchorUnknown, E, 2, 1, unknown_verb("one")}, {kAnchorUnknown, E, 5, 1, unknown_verb("two")}}},
  });
}

TEST(AnchorRules, Defaults) {
  run_rows({
      {"a.zuze", defaults_on_abc("b = 1, c = 2"), {}, {}},
      {"a.zuze", defaults_on_abc("a = 0, b = 1, c = 2"), {}, {}},
      {"a.zuze", defaults_on_abc("c = 2"), {}, {}},
      {"a.zuze", defaults_on_abc("b = 1"), {}, {{kNotTrailing, E, 2, 1, not_trailing("c")}}},
      {"a.zuze", defaults_on_abc("a = 1, c = 3"), {}, {{kNotTrailing, E, 2, 1, not_trailing("b")}}},
      {"a.zuze", defaults_on_abc("d = 1"), {}, {{kUnknownParam, E, 2, 1, unknown_param("d")}}},
      {"a.zuze", defaults_on_abc("b"), {}, {{kMissingValue, E, 2, 1, missing_value("b")}}},
      {"a.zuze", defaults_on_abc("b =  , c = 1"), {}, {{kMissingValue, E, 2, 1, missing_value("b")}}},
      // Case is ignored; the anchor's spelling is quoted.
      {"a.zuze", defaults_on_abc("B = 1, C = 2"), {}, {}},
      {"a.zuze", defaults_on_abc("B"), {}, {{kMissingValue, E, 2, 1, missing_value("B")}}},
      {"a.zuze", defaults_on_abc("Dee = 1"), {}, {{kUnknownParam, E, 2, 1, unknown_param("Dee")}}},
      // The parameter is quoted as the function writes it.
      {"a.zuze", "#vesk: default a = 1\nfunc F(a, BeE)\n  return a\n", {},
       {{kNotTrailing, E, 2, 1, not_trailing("BeE")}}},
      // The first fault in item order, then the trailing test.
      {"a.zuze", defaults_on_abc("d, b"), {}, {{kUnknownParam, E, 2, 1, unknown_param("d")}}},
      {"a.zuze", defaults_on_abc("b, d = 1"), {}, {{kMissingValue, E, 2, 1, missing_value("b")}}},
      {"a.zuze", defaults_on_abc("a, b = 1"), {}, {{kMissingValue, E, 2, 1, missing_value("a")}}},
      // The verb is a prefix: "defaults" leaves "s a = 1".
      {"a.zuze", "#vesk: defaults a = 1\nfunc F(a)\n  return a\n", {},
       {{kUnknownParam, E, 2, 1, unknown_param("s a")}}},
      // No items: nothing.
      {"a.zuze", "#vesk: default\nfunc F(a)\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: default  , ,\t,\nfunc F(a)\n  return a\n", {}, {}},
      // Items and no parameters: the first item.
      {"a.zuze", "#vesk: default a = 1, b = 2\nfunc F\n  return 1\n", {}, {{kUnknownParam, E, 2, 1, unknown_param("a")}}},
      // Typed parameters: only the names count.
      {"a.zuze", "#vesk: default b = 1\nfunc F(int a, string b)\n  return a\n", {}, {}},
      {"a.zuze", "#vesk: default int = 1\nfunc F(int a)\n  return a\n", {}, {{kUnknownParam, E, 2, 1, unknown_param("int")}}},
      // The anchor on the function's own line.
      {"a.zuze", "func F(a, b) #vesk: default a = 1\n  return a\n", {}, {{kNotTrailing, E, 1, 1, not_trailing("b")}}},
      // A method of a class.
      {"a.zuze", "x = 1\nclass K\n  #vesk: default q = 1\n  func M(a)\n    return a\n", {},
       {{kUnknownParam, E, 4, 3, unknown_param("q")}}},
      // A Vantra file.
      {"a.vesk", defaults_on_abc("b = 1"), {}, {{kNotTrailing, E, 2, 1, not_trailing("c")}}},
      {"a.vesk", defaults_on_abc("b = 1, c = 'x'"), {}, {}},
  });
}

// How the words are split into items, seen through F(s, t, u): a wrong split
// names a piece that is no parameter.
TEST(AnchorRules, DefaultItems) {
  auto on_stu = [](const std::string& words) {
    return "#vesk: default " + words + "\nfunc F(s, t, u)\n  return s\n";
  };
  run_rows({
      {"a.zuze", on_stu("s = f(1, 2), t = [1, 2], u = 3"), {}, {}},
      {"a.zuze", on_stu("s = f(1, 2), t = [1, 2]"), {}, {{kNotTrailing, E, 2, 1, not_trailing("u")}}},
      {"a.zuze", on_stu("s = 'a,b', t = \"c,d\", u = g([1, (2, 3)], 4)"), {}, {}},
      // Inside one kind of quote the other is an ordinary character.
      {"a.zuze", on_stu("s = \"it's, t = 1\", t = 2, u = 3"), {}, {}},
      // Braces and backticks are ordinary characters.
      {"a.zuze", on_stu("s = {1, 2}"), {}, {{kUnknownParam, E, 2, 1, unknown_param("2}")}}},
      {"a.zuze", on_stu("s = `a,b`"), {}, {{kUnknownParam, E, 2, 1, unknown_param("b`")}}},
      // A closing bracket without an opening one still lets commas split.
      {"a.zuze", on_stu("s = 1), t = 2], u = 3"), {}, {}},
      // A quote left open runs to the end.
      {"a.zuze", on_stu("s = \"a, t = 2, u = 3"), {}, {{kNotTrailing, E, 2, 1, not_trailing("t")}}},
      // The first equals sign splits; both sides are trimmed.
      {"a.zuze", on_stu("s\t=\t1 == 1 ,t=2,u =3"), {}, {}},
      {"a.zuze", on_stu("= 1"), {}, {{kUnknownParam, E, 2, 1, unknown_param("")}}},
  });
}

TEST(AnchorRules, ParseDefaultItems) {
  struct Row {
    std::string text;
    std::vector<std::pair<std::string, std::string>> items;
  };
  const Row rows[] = {
      {"s = f(1, 2), t = [1, 2]", {{"s", "f(1, 2)"}, {"t", "[1, 2]"}}},
      {"s = 'a,b'", {{"s", "'a,b'"}}},
      {" a ,, b = , c=d=e ", {{"a", ""}, {"b", ""}, {"c", "d=e"}}},
      {"", {}},
      {"x = (1, [2, 3)], y", {{"x", "(1, [2, 3)]"}, {"y", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FailingHeap heap;
    List<DefaultItem> items;
    ASSERT_EQ(parse_default_items(heap.ref(), row.text, items), Err::Ok);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const DefaultItem& item : items) seen.emplace_back(std::string(item.name), std::string(item.value));
    EXPECT_EQ(seen, row.items);
  }
}

TEST(AnchorRules, CacheEffects) {
  run_rows({
      // A pure function: nothing.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  return a * 2\n", {}, {}},
      // A see statement: at the statement.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  b = a + 1\n  see b\n  return b\n", {}, {{kImpure, E, 4, 3, impure("prints")}}},
      // A moving builtin: the call's own spelling, at the call.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  return a + Random(10)\n", {},
       {{kImpure, E, 3, 14, impure("calls Random()")}}},
      {"a.zuze", "func F(a) #vesk: cache\n  x = CLOCK()\n  see x\n", {}, {{kImpure, E, 2, 7, impure("calls CLOCK()")}}},
      // A write of a global; the first effect in the function wins.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  $total = $total + a\n  see a\n", {},
       {{kImpure, E, 3, 3, impure("writes a global")}}},
      // Inside an anonymous function of the body.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  g = func x { see x }\n  return a\n", {},
       {{kImpure, E, 3, 16, impure("prints")}}},
      // Direct only: a program function that prints, a method named like a
      // moving builtin, a local global-looking read.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  return G(a) + o.random() + $g\nfunc G(a)\n  see a\n", {}, {}},
      // The effect of the function after it is not its own.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  return a\nfunc G(a)\n  see a\n", {}, {}},
      // A plain function is not searched for object reads.
      {"a.zuze", "#vesk: cache\nfunc F(a)\n  return This.x + @count\nclass K\n  x = 1\n", {}, {}},
      // A Vantra file.
      {"a.vesk", "#vesk: cache\nfunc F(a)\n  see a\n", {}, {{kImpure, E, 3, 3, impure("prints")}}},
  });
}

TEST(AnchorRules, CacheObjectReads) {
  const std::string klass = "x = 1\nclass Counter\n  count = 0\n  @Limit = 10\n";
  run_rows({
      // An attribute declared at the top of the class, as written.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return Count + n\n", {},
       {{kReadsObject, E, 6, 3, reads_object("Count")}}},
      // Declared with an at sign, read without one.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return limit + n\n", {},
       {{kReadsObject, E, 6, 3, reads_object("limit")}}},
      // Through the self node.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return This.other + n\n", {},
       {{kReadsObject, E, 6, 3, reads_object("This.<attribute>")}}},
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return G(this)\n", {},
       {{kReadsObject, E, 6, 3, reads_object("This")}}},
      // A method called on the object is no read, however it is spelt.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return This.Twice(n)\n", {}, {}},
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return self.Twice(n) + SELF.Twice(n)\n", {}, {}},
      // A parameter named like an attribute counts.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(count)\n    return 1\n", {},
       {{kReadsObject, E, 6, 3, reads_object("count")}}},
      // Neither an attribute name nor a self node: no read.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return n * 2\n", {}, {}},
      // No attributes declared, an @ name read: the name, at sign included.
      {"a.zuze", "x = 1\nclass Tally\n  #vesk: cache\n  func Get(n)\n    return @count + n\n", {},
       {{kReadsObject, E, 4, 3, reads_object("@count")}}},
      // A read outranks an effect; without a read the effect is reported.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    see n\n    return count\n", {},
       {{kReadsObject, E, 6, 3, reads_object("count")}}},
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    see n\n", {}, {{kImpure, E, 7, 5, impure("prints")}}},
      // The extent ends at the next definition: the next method's reads are
      // its own.
      {"a.zuze", klass + "  #vesk: cache\n  func Get(n)\n    return n\n  func Put(n)\n    count = n\n", {}, {}},
      // The attributes are those before the first method.
      {"a.zuze", "x = 1\nclass K\n  func A\n    return 1\n  late = 1\n  #vesk: cache\n  func B(n)\n    return late\n", {},
       {}},
      // The class is the last one before the method: another class's
      // attribute is no attribute here.
      {"a.zuze", klass + "end\nclass Other\n  #vesk: cache\n  func Get(n)\n    return count\n", {}, {}},
      {"a.zuze", klass + "end\nx = 2\n#vesk: cache\nfunc Get(n)\n  return count\n", {},
       {{kReadsObject, E, 8, 1, reads_object("count")}}},
      {"a.vesk", klass + "  #vesk: cache\n  func Get(n)\n    return Count + n\n", {},
       {{kReadsObject, E, 6, 3, reads_object("Count")}}},
  });
}

// The helpers of the cache verb, node by node.
TEST(AnchorRules, SearchHelpers) {
  vesk::test::ParsedFile file("a.zuze",
                  "x = 1\nclass K\n  a = 1\n  @B\n  c\n  d.e = 2\n  func M(n)\n    return n\n  late = 1\nclass L\n");
  SourceNode root = file.root();
  SourceNode klass{};
  SourceNode method{};
  for (const SourceNode& n : vesk::test::all_nodes_in_order(root)) {
    if (is_kind(n, NodeKind::ClassDefinition) && ts_node_is_null(klass.node)) klass = n;
    if (is_kind(n, NodeKind::FunctionDefinition)) method = n;
  }
  ASSERT_FALSE(ts_node_is_null(klass.node));
  FailingHeap heap;
  NameSet attributes;
  collect_class_attribute_names(heap.ref(), klass, attributes);
  EXPECT_EQ(names_of(attributes), "a,b,c");
  release_class_attribute_names(heap.ref(), attributes);
  EXPECT_EQ(attributes.size(), 0u);

  // The extent of M ends where class L starts.
  uint64_t end = file.text.size();
  uint64_t start = ts_node_start_byte(method.node);
  function_extent_end(root, start, &end);
  EXPECT_EQ(end, file.text.find("class L"));
  // Nothing starts after the last definition.
  uint64_t last_end = file.text.size();
  function_extent_end(root, file.text.find("class L"), &last_end);
  EXPECT_EQ(last_end, file.text.size());

  std::string_view read;
  NameSet late;
  ASSERT_EQ(late.add(heap.ref(), "LATE"), Err::Ok);
  EXPECT_TRUE(find_object_read_in_range(root, start, end, late, &read));
  EXPECT_EQ(read, "late");
  // A subtree that starts in the range is searched whole.
  read = {};
  EXPECT_TRUE(find_object_read_in_range(root, start, start + 1, late, &read));
  EXPECT_EQ(read, "late");
  EXPECT_FALSE(find_object_read_in_range(root, file.text.find("late") + 4, end, late, &read));
  late.release(heap.ref());

  // The first effect of a subtree, in pre-order.
  vesk::test::ParsedFile effects("e.zuze", "func F(a)\n  x = a\n  see Random(a)\n  $g = 1\n");
  vesk::test::FailingHeap effect_heap;
  Effect effect = first_effect_in(effect_heap.ref(), effects.root());
  EXPECT_TRUE(effect.found);
  EXPECT_EQ(effect.text, "prints");
  EXPECT_EQ(ts_node_start_point(effect.node.node).row, 2u);
  EXPECT_FALSE(first_effect_in(effect_heap.ref(), SourceNode{}).found);
  // A call's text that cannot be made.
  vesk::test::ParsedFile call("c.zuze", "func F(a)\n  return Random(a)\n");
  effect_heap.fail_at = 1;
  effect = first_effect_in(effect_heap.ref(), call.root());
  EXPECT_EQ(effect.text, "calls something whose value moves on its own");
  EXPECT_EQ(node_text(effect.node), "Random(a)");
}

// Every allocation failing in turn, once on the findings' side and once on
// the walk's arena: OutOfMemory only from the findings' side, with the
// findings before it kept; the arena's failures end a default check quietly
// and give a moving call the fallback text.
TEST(AnchorRules, FailingAllocations) {
  const std::string text =
      "#vesk: default b = 1\nfunc F(a, b, c)\n  return a\n"
      "#vesk: cache\nfunc G(a)\n  return Random(a)\n"
      "#vesk: bogus\nfunc H(a)\n  return a\n"
      "class K\n  count = 0\n  #vesk: cache\n  func M(n)\n    return count\n";
  const std::vector<SeenFinding> full = {
      {kNotTrailing, E, 2, 1, not_trailing("c")},
      {kImpure, E, 6, 10, impure("calls Random()")},
      {kAnchorUnknown, E, 8, 1, unknown_verb("bogus")},
      {kReadsObject, E, 13, 3, reads_object("count")},
  };
  vesk::test::ParsedFile file("a.zuze", text);
  SourceNode root = file.root();
  std::vector<SourceNode> functions;
  for (const SourceNode& n : vesk::test::all_nodes_in_order(root)) {
    if (is_kind(n, NodeKind::FunctionDefinition)) functions.push_back(n);
  }
  ASSERT_EQ(functions.size(), 4u);
  for (bool fail_findings : {true, false}) {
    bool finished = false;
    bool partial = false;  // some run ended with part of the findings
    for (uint64_t k = 1; !finished; ++k) {
      SCOPED_TRACE(std::to_string(k) + (fail_findings ? " findings" : " arena"));
      vesk::test::FailingHeap findings_heap;
      vesk::test::FailingHeap arena_heap;
      (fail_findings ? findings_heap : arena_heap).fail_at = k;
      vesk::test::FailingHeap anchor_heap;
      AnchorMap anchors;
      ASSERT_EQ(collect_anchors(anchor_heap.ref(), root, anchors), Err::Ok);
      FindingsList findings = make_findings_list(findings_heap.ref());
      TypeWalkContext context;
      context.allocator = findings_heap.ref();
      context.arena = arena_heap.ref();
      context.findings = &findings;
      context.path = "a.zuze";
      context.text_length = text.size();
      context.anchors = &anchors;
      context.first_class_row = 9;
      Err e = Err::Ok;
      for (const SourceNode& f : functions) {
        e = check_anchor(context, f);
        if (e != Err::Ok) break;
      }
      std::vector<SeenFinding> seen = vesk::test::seen(findings);
      if (fail_findings) {
        if (e == Err::Ok) {
          EXPECT_EQ(seen, full);
          finished = true;
        } else {
          EXPECT_EQ(e, Err::OutOfMemory);
          ASSERT_LT(seen.size(), full.size());
          partial = partial || !seen.empty();
          EXPECT_EQ(seen, std::vector<SeenFinding>(full.begin(), full.begin() + seen.size()));
        }
      } else {
        ASSERT_EQ(e, Err::Ok);
        // What the arena could not give: a default check ends quietly, a
        // moving call gets the fallback text, an attribute set stays short.
        // The findings are the full ones in order, some left out.
        std::string fallback = impure("calls something whose value moves on its own");
        size_t next = 0;
        bool unknown_seen = false;
        for (const SeenFinding& f : seen) {
          while (next < full.size() && !(f == full[next] || (next == 1 && f.message == fallback))) ++next;
          ASSERT_LT(next, full.size()) << f.message;
          unknown_seen = unknown_seen || next == 2;
          ++next;
        }
        EXPECT_TRUE(unknown_seen);
        finished = seen == full;
        partial = partial || !finished;
      }
      release_findings_list(findings, findings_heap.ref());
      anchors.anchors.release(anchor_heap.ref());
      EXPECT_EQ(findings_heap.live, 0);
      EXPECT_EQ(arena_heap.live, 0);
      ASSERT_LT(k, 10000u);
    }
    EXPECT_TRUE(partial);
  }
}

// A cached method whose read and a cached function whose effect stand a
// hundred thousand parentheses deep.
TEST(AnchorRules, DeepParentheses) {
  constexpr int kDepth = 100000;
  auto deep = [](const std::string& inner) {
    return std::string(kDepth, '(') + inner + std::string(kDepth, ')');
  };
  run_rows({
      {"deep.zuze", "#vesk: cache\nfunc F(a)\n  return " + deep("a + Clock()") + "\n", {},
       {{kImpure, E, 3, 14 + kDepth, impure("calls Clock()")}}},
      {"deep.zuze", "x = 1\nclass K\n  #vesk: cache\n  func M(a)\n    return " + deep("This.x") + "\n", {},
       {{kReadsObject, E, 4, 3, reads_object("This.<attribute>")}}},
      {"deep.zuze", "x = 1\nclass K\n  #vesk: cache\n  func M(a)\n    return " + deep("This.M(a)") + "\n", {}, {}},
  });
}

// The whole check, with one heap failing in turn: OutOfMemory or the anchor
// findings in full.
TEST(AnchorRules, FailingAllocationsThroughTheCheck) {
  ParsedUnit unit{{"a.zuze",
                   "#vesk: cache\nfunc G(a)\n  return Random(a)\n#vesk: bogus\nfunc H(a)\n  return a\n"
                   "class K\n  count = 0\n  #vesk: cache\n  func M(n)\n    return count\n"}};
  test::FailingHeap index_heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(index_heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  CheckerContext context = make_checker_context(index);
  const std::vector<SeenFinding> full = {
      {kImpure, E, 3, 10, impure("calls Random()")},
      {kAnchorUnknown, E, 5, 1, unknown_verb("bogus")},
      {kReadsObject, E, 10, 3, reads_object("count")},
  };
  bool finished = false;
  for (uint64_t k = 1; !finished; ++k) {
    SCOPED_TRACE(k);
    vesk::test::FailingHeap heap;
    heap.fail_at = k;
    FindingsList findings = make_findings_list(heap.ref());
    Err e = check_unit(heap.ref(), unit.root(), "a.zuze", findings, context, {}, InsertionMap{});
    std::vector<SeenFinding> mine = anchor_findings(vesk::test::seen(findings));
    if (e == Err::Ok) {
      EXPECT_EQ(mine, full);
      finished = true;
    } else {
      EXPECT_EQ(e, Err::OutOfMemory);
      EXPECT_LE(mine.size(), full.size());
    }
    release_findings_list(findings, heap.ref());
    EXPECT_EQ(heap.live, 0);
    ASSERT_LT(k, 100000u);
  }
}

}  // namespace
}  // namespace vesk::check
