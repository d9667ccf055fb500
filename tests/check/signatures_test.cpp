/*
 * Checks what the collectors read out of parsed source: function signatures, class signatures with
 * their methods, and `#vesk:` comments. Table rows give source text, a ParsedUnit parses it, a
 * collector fills a list or map from a FailingHeap, and the result is flattened to strings and
 * compared with the row. The unit table test goes one step further and builds an index over
 * several files, then looks names up in it. Two more tests rerun the same work with the failing
 * allocation moved along by one each round, until a round succeeds. Line numbers in the expected
 * strings count from 0.
 */
#include "check/signatures.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/class_signatures.h"
#include "check/closed_index.h"
#include "check/syntax.h"
#include "front/node_kinds.h"
#include "parsed_unit.h"

namespace vesk::check {
namespace {

using test::FailingHeap;
using test::ParsedUnit;
using test::SourceFile;

// A record as one line: "name|lowered|hint|line|type word:name,...".
std::string record_line(const SignatureRecord& r) {
  std::string out = std::string(r.name) + "|" + std::string(r.lowercased_name) + "|" + std::string(r.return_hint) +
                    "|" + std::to_string(r.line) + "|";
  // A parameter without a type word still gets its colon, so `int a, b, string c` prints as
  // `int:a,:b,string:c`. The comma goes before every item but the first.
  for (uint64_t i = 0; i < r.params.count; ++i) {
    out += (i ? "," : "") + std::string(r.params[i].type_word) + ":" + std::string(r.params[i].name);
  }
  return out;
}

// The returned strings own their text, so they outlive the local heap and the records built from
// it. A failed collection is reported with EXPECT_EQ because ASSERT_EQ needs a function that
// returns void.
std::vector<std::string> signature_lines(const SourceNode& root) {
  FailingHeap heap;
  List<SignatureRecord> records;
  EXPECT_EQ(collect_signatures(heap.ref(), root, records), Err::Ok);
  std::vector<std::string> lines;
  for (const SignatureRecord& r : records) lines.push_back(record_line(r));
  return lines;
}

TEST(Signatures, HintTables) {
  // The sizes and the first and last words pin the table, so adding or removing a hint word means
  // updating these numbers too.
  EXPECT_EQ(std::size(TYPE_HINT_WORDS), 20u);
  EXPECT_EQ(std::size(NEAR_MISS_HINTS), 17u);
  EXPECT_EQ(TYPE_HINT_WORDS[0], "char");
  EXPECT_EQ(TYPE_HINT_WORDS[19], "override");
  // The two tables must not overlap: a word that is a real hint may not also be listed as a near
  // miss.
  for (std::string_view w : TYPE_HINT_WORDS) EXPECT_EQ(find_near_miss_hint(w), nullptr) << w;
  struct Row {
    const char* word;
    bool hint;
    const char* suggestion;  // nullptr: no near-miss entry
  } rows[] = {
      {"int", true, nullptr},        {"INT", true, nullptr},        {"Boolean", true, nullptr},
      {"protected", true, nullptr},  {"bool", false, "boolean"},    {"Integer", false, "int"},
      {"str", false, "string"},      {"text", false, "string"},     {"real", false, "double"},
      {"float64", false, "double"},  {"f64", false, "double"},      {"i32", false, "int"},
      {"i64", false, "long"},        {"uint", false, "unsigned"},   {"num", false, "number"},
      {"obj", false, "object"},      {"array", false, "list"},      {"dict", false, "list"},
      {"MAP", false, "list"},        {"any", false, ""},            {"var", false, ""},
      {"ints", false, nullptr},      {"in", false, nullptr},        {"", false, nullptr},
      {"integers", false, nullptr},
  };
  // Both lookups ignore case, as INT, Boolean and MAP show, and both match whole words: `ints` and
  // `in` are found in neither table although `int` is a hint.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(is_type_hint_word(r.word), r.hint);
    const HintWord* near = find_near_miss_hint(r.word);
    if (r.suggestion == nullptr) {
      EXPECT_EQ(near, nullptr);
    } else {
      // Stops the test here on a null entry, since the next line dereferences it.
      ASSERT_NE(near, nullptr);
      EXPECT_EQ(near->suggestion, r.suggestion);
    }
  }
}

// A return hint is the one bare word before `func` on the same line. `public int func f()` has two
// such words and yields none, while in `x` newline `int func f()` the `x` is on another line and
// `int` still counts. The word must also be a hint or a near miss, and it is kept as written.
// Collection takes top-level functions and ends at the first class.
TEST(Signatures, CollectedRecords) {
  struct Row {
    const char* what;
    const char* file;
    const char* text;
    std::vector<std::string> records;
  } rows[] = {
      {"typed and plain parameters", "f.zuze", "func f(int a, b, string c)\nend\n", {"f|f||0|int:a,:b,string:c"}},
      {"no parameters", "f.zuze", "func F\nend\n", {"F|f||0|"}},
      {"command-style parameters", "f.zuze", "func f x, y\nend\n", {"f|f||0|:x,:y"}},
      {"a return hint", "f.zuze", "int func f()\nend\n", {"f|f|int|0|"}},
      {"a hint in capitals is kept as written", "f.zuze", "INT func f()\nend\n", {"f|f|INT|0|"}},
      {"a near-miss word is a hint too", "f.zuze", "bool func f()\nend\n", {"f|f|bool|0|"}},
      {"two bare words: no hint", "f.zuze", "public int func f()\nend\n", {"f|f||0|"}},
      {"a word on the line above: no hint", "f.zuze", "x\nfunc f()\nend\n", {"f|f||1|"}},
      {"a word that is no hint word: no hint", "f.zuze", "x func f()\nend\n", {"f|f||0|"}},
      {"a hint word on the line above: no hint", "f.zuze", "int\nfunc f()\nend\n", {"f|f||1|"}},
      {"a bare word on another line before the hint", "f.zuze", "x\nint func f()\nend\n", {"f|f|int|1|"}},
      {"functions after the first class get none", "s.zuze",
       "func Before(a)\nend\nclass Shape\n  func area()\n  end\nend\nfunc after()\nend\n", {"Before|before||0|:a"}},
      {"a function inside a package gets none", "n.zuze", "package p\n  func inner()\n  end\nend\nfunc top()\nend\n",
       {"top|top||4|"}},
      {"a Vantra file", "v.vesk", "func Work(nCount)\nend\n", {"Work|work||0|:nCount"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The unit is built from one file here; the file name in the row decides how the text is
    // parsed, as the Vantra row shows.
    ParsedUnit unit{{r.file, r.text}};
    EXPECT_EQ(signature_lines(unit.root()), r.records);
  }
}

TEST(Signatures, ReturnTypeHintOfADefinition) {
  ParsedUnit unit{{"f.zuze", "public int func a()\nend\nlong func b()\nend\nfunc c()\nend\n"}};
  std::vector<std::string> hints;
  // Gathers the hint of each function definition in source order, with `-` standing for a null
  // node.
  walk_named_below(unit.root(), [&](const SourceNode& n) {
    if (is_kind(n, NodeKind::FunctionDefinition)) {
      SourceNode hint = return_type_hint(n);
      hints.push_back(ts_node_is_null(hint.node) ? "-" : std::string(node_text(hint)));
    }
    // Returning false lets the walk go on; the expected list needs all three functions to be
    // reached.
    return false;
  });
  EXPECT_EQ(hints, (std::vector<std::string>{"-", "long", "-"}));
}

// The unit table: the rows' files in order; "name=file:line" for each
// name the table maps, then the duplicates.
TEST(Signatures, UnitTable) {
  struct Row {
    const char* what;
    std::vector<SourceFile> files;
    std::vector<std::string> mapped;  // "name=file:line", looked up by name
    std::vector<std::string> missing;
    std::vector<std::string> duplicates;
    uint64_t size;
  } rows[] = {
      {"names defined once",
       {{"a.zuze", "func Util(x)\nend\n"}, {"b.zuze", "func other()\nend\n"}},
       {"UTIL=a.zuze:0", "other=b.zuze:0"},
       {},
       {},
       2},
      {"two files that both define util",
       {{"a.zuze", "func util()\nend\n"}, {"b.zuze", "see 1\nfunc Util()\nend\n"}},
       {},
       {"util"},
       {"util"},
       0},
      {"one file that defines it twice",
       {{"a.zuze", "func util()\nend\nfunc keep()\nend\nfunc util()\nend\n"}},
       {"keep=a.zuze:2"},
       {"util"},
       {"util"},
       1},
      {"a third definition changes nothing",
       {{"a.zuze", "func util()\nend\nfunc util()\nend\n"}, {"b.zuze", "func util()\nend\n"}},
       {},
       {"util"},
       {"util"},
       0},
      {"a file with a syntax error gives no signatures",
       {{"a.zuze", "func util()\n  x = (1 +\n"}, {"b.zuze", "\nfunc util()\nend\n"}},
       {"util=b.zuze:1"},
       {},
       {},
       1},
      {"methods and functions after a class stay out",
       {{"a.zuze", "class K\n  func m()\n  end\nend\nfunc late()\nend\n"}},
       {},
       {"m", "late", "k"},
       {},
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParsedUnit unit(r.files);
    FailingHeap heap;
    ClosedIndex index;
    // The index has to be built before the signature table, which is filled into it.
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, true, index), Err::Ok);
    ASSERT_EQ(build_signature_table(index, heap.ref(), unit.files(), unit.count(), unit.paths()), Err::Ok);
    EXPECT_EQ(index.signatures.size(), r.size);
    for (const std::string& m : r.mapped) {
      // The part before `=` is the lookup key. It may differ in case from the source, as `UTIL`
      // does for `Util`, because the comparison below reuses the key and not the stored name.
      std::string name = m.substr(0, m.find('='));
      const UnitSignature* s = index.signatures.find(name);
      ASSERT_NE(s, nullptr) << name;
      EXPECT_EQ(std::string(name) + "=" + std::string(s->file) + ":" + std::to_string(s->signature.line), m);
    }
    for (const std::string& name : r.missing) EXPECT_EQ(index.signatures.find(name), nullptr) << name;
    // The count together with the lookups below shows that no other name was marked as a
    // duplicate.
    EXPECT_EQ(index.duplicate_functions.size(), r.duplicates.size());
    for (const std::string& name : r.duplicates) EXPECT_TRUE(index.duplicate_functions.contains(name)) << name;
  }
}

TEST(Signatures, UnitTableOutOfMemory) {
  ParsedUnit unit{{"a.zuze", "int func util(int a, b)\nend\nfunc util()\nend\nfunc one(x)\nend\n"},
                  {"b.zuze", "func two()\nend\n"}};
  // Each round starts with a fresh heap and index and lets allocation k fail. Once k is past the
  // last allocation the build succeeds, the result is checked and the loop ends.
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    ClosedIndex index;
    // Set by hand because build_closed_index is not run here, which keeps its allocations out of
    // the count.
    index.closed_option = true;
    heap.fail_at = k;
    Err e = build_signature_table(index, heap.ref(), unit.files(), unit.count(), unit.paths());
    if (e == Err::Ok) {
      EXPECT_EQ(index.signatures.size(), 2u);
      EXPECT_TRUE(index.duplicate_functions.contains("util"));
      ASSERT_NE(index.signatures.find("ONE"), nullptr);
      EXPECT_EQ(record_line(index.signatures.find("one")->signature), "one|one||4|:x");
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory);
    // Keeps the loop from running forever if the build were to fail in every round.
    ASSERT_LT(k, 1000);
  }
}

std::vector<std::string> class_lines(const SourceNode& root) {
  FailingHeap heap;
  List<ClassSignature> classes;
  EXPECT_EQ(collect_class_signatures(heap.ref(), root, classes), Err::Ok);
  std::vector<std::string> lines;
  for (const ClassSignature& c : classes) {
    std::string line = std::string(c.name) + "|" + std::string(c.lowercased_name) + "|" + std::string(c.parent) + "|";
    // Method records are joined with `;` after the third bar. They contain bars themselves, so a
    // class with two methods reads `Shape|shape||Area|area||1|int:w,:h;name|name|string|3|`.
    for (uint64_t i = 0; i < c.methods.count; ++i) line += (i ? ";" : "") + record_line(c.methods[i]);
    lines.push_back(line);
  }
  return lines;
}

// The parent is stored in lower case, and `pkg.Shape` gives just `pkg`. An outer class comes
// before the class nested in it, and the nested class ends the outer one's method list: `after`
// shows up under neither. Unlike functions, classes inside a package are collected.
TEST(ClassSignatures, Rows) {
  struct Row {
    const char* what;
    const char* text;
    std::vector<std::string> classes;
  } rows[] = {
      {"a parent", "class Circle from Shape\nend\n", {"Circle|circle|shape|"}},
      {"no parent", "class Circle\nend\n", {"Circle|circle||"}},
      {"the other ways to name a parent", "class A : Base\nend\nclass B < Other\nend\n", {"A|a|base|", "B|b|other|"}},
      {"a qualified parent gives its first part", "class Circle from pkg.Shape\nend\n", {"Circle|circle|pkg|"}},
      {"methods with parameters and hints",
       "class Shape\n  func Area(int w, h)\n  end\n  string func name()\n  end\nend\n",
       {"Shape|shape||Area|area||1|int:w,:h;name|name|string|3|"}},
      {"a method after a nested class is on no class's list",
       "class Outer\n  func before()\n  end\n  class Inner\n    func inner_m()\n    end\n  end\n  func after()\n  end\n"
       "end\n",
       {"Outer|outer||before|before||1|", "Inner|inner||inner_m|inner_m||4|"}},
      {"classes inside functions and packages",
       "package p\n  class InPackage\n  end\nend\nfunc f()\nend\n",
       {"InPackage|inpackage||"}},
      {"no classes", "func f()\nend\n", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParsedUnit unit{{"c.zuze", r.text}};
    EXPECT_EQ(class_lines(unit.root()), r.classes);
  }
}

std::vector<std::string> anchor_lines(const SourceNode& root) {
  FailingHeap heap;
  AnchorMap anchors;
  EXPECT_EQ(collect_anchors(heap.ref(), root, anchors), Err::Ok);
  std::vector<std::string> lines;
  // The key printed is the line of the comment itself, not of the function that follows it.
  for (const AnchorMap::Anchor& a : anchors.anchors) lines.push_back(std::to_string(a.line) + ":" + std::string(a.text));
  return lines;
}

// An anchor must start with exactly `#vesk:`, in lower case, with no blank after `#` and with the
// colon. Blanks and tabs around the text are dropped, those inside it stay, and an anchor with no
// text is still recorded.
TEST(Anchors, Rows) {
  struct Row {
    const char* what;
    const char* text;
    std::vector<std::string> anchors;
  } rows[] = {
      {"outer blanks dropped", "#vesk: default x = 1  \nfunc f(x)\nend\n", {"0:default x = 1"}},
      {"no blank after the colon", "#vesk:cache\nfunc f()\nend\n", {"0:cache"}},
      {"tabs dropped", "#vesk:\t named a \t\nfunc f()\nend\n", {"0:named a"}},
      {"an empty anchor", "#vesk:\nfunc f()\nend\n", {"0:"}},
      {"not anchors",
       "# vesk: cache\n#VESK: cache\n// vesk: cache\n/* #vesk: cache */\n#vesk cache\nsee 1\n",
       {}},
      {"keyed by the comment's own line", "see 1\n\n#vesk: cache\nfunc f()\nend\n", {"2:cache"}},
      {"on the function's line", "func f() #vesk: cache\nend\n", {"0:cache"}},
      {"inside bodies and classes",
       "class K\n  #vesk: cache\n  func m()\n    #vesk: named x\n  end\nend\n",
       {"1:cache", "3:named x"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParsedUnit unit{{"a.zuze", r.text}};
    EXPECT_EQ(anchor_lines(unit.root()), r.anchors);
  }
}

TEST(Anchors, MapKeepsOnePerLine) {
  FailingHeap heap;
  AnchorMap map;
  // Keys are put out of order on purpose, so that find has to work whatever the order of
  // insertion. The second put for 5 replaces the text and leaves the size at 3.
  ASSERT_EQ(map.put(heap.ref(), 5, "five"), Err::Ok);
  ASSERT_EQ(map.put(heap.ref(), 2, "two"), Err::Ok);
  ASSERT_EQ(map.put(heap.ref(), 9, "nine"), Err::Ok);
  ASSERT_EQ(map.put(heap.ref(), 5, "again"), Err::Ok);
  EXPECT_EQ(map.size(), 3u);
  ASSERT_NE(map.find(5), nullptr);
  EXPECT_EQ(*map.find(5), "again");
  EXPECT_EQ(*map.find(2), "two");
  EXPECT_EQ(*map.find(9), "nine");
  // Misses are tried both between two keys and past the largest one.
  EXPECT_EQ(map.find(3), nullptr);
  EXPECT_EQ(map.find(10), nullptr);
}

TEST(ClassSignatures, OutOfMemoryGoesUp) {
  ParsedUnit unit{{"c.zuze", "class A from B\n  int func m(int x)\n  end\n  #vesk: cache\n  class C\n  end\nend\n"}};
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    heap.fail_at = k;
    List<ClassSignature> classes;
    AnchorMap anchors;
    Err e = collect_class_signatures(heap.ref(), unit.root(), classes);
    // Both collectors draw on the same heap, so k counts through the class pass and then into the
    // anchor pass. The second runs only if the first succeeded, and its error takes the same path
    // out.
    if (e == Err::Ok) e = collect_anchors(heap.ref(), unit.root(), anchors);
    if (e == Err::Ok) {
      // The two classes are A and the C nested in it; the single anchor sits between the method
      // and C.
      EXPECT_EQ(classes.count, 2u);
      EXPECT_EQ(anchors.size(), 1u);
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory);
    ASSERT_LT(k, 1000);
  }
}

}  // namespace
}  // namespace vesk::check
