/*
 * Checks how a parsed file's names are sorted into three sets: names assigned, names given text
 * and names given handles. The classifying tests parse source with ParsedUnit, run
 * init_local_name_sets and then classify_locals on the same sets, and compare what the sets hold
 * with the names expected. Memory comes from a FailingHeap, which frees its blocks when it goes
 * out of scope, so a test may end without releasing its sets. The other tests cover the builtin
 * tables, callee_name and NameSet itself.
 */
#include "check/local_names.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/name_set.h"
#include "front/node_kinds.h"
#include "parsed_unit.h"

namespace vesk::check {
namespace {

using test::FailingHeap;
using test::names_of;
using test::ParsedUnit;

// The seeded names every file's assigned set holds.
const std::string kSeed = "false,nl,null,self,this,true";

// Splits the seed and the row's names at commas, sorts them, drops doubles and joins them again,
// giving the form names_of prints. Sorting is by byte, so "$g_x,name" becomes
// "$g_x,false,name,nl,null,self,this,true". An empty list adds nothing, because the inner loop
// never runs for it.
std::string with_seed(const std::string& names) {
  std::vector<std::string> all;
  std::string item;
  for (const std::string& part : {kSeed, names}) {
    size_t start = 0;
    while (start < part.size()) {
      size_t end = part.find(',', start);
      if (end == std::string::npos) end = part.size();
      all.push_back(part.substr(start, end - start));
      start = end + 1;
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::string out;
  for (const std::string& n : all) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(LocalNames, Rows) {
  struct Row {
    const char* what;
    const char* text;
    const char* assigned;  // beyond the seeded names
    // This field and handle_names are compared with names_of as they stand, so they must be
    // written in lower case and sorted, as in "h,p" for a text that assigns p first.
    const char* text_names;
    const char* handle_names;
  } rows[] = {
      {"an assignment in a function counts for the file", "func f()\n  x = 1\nend\nclass K\n  y = 2\nend\n", "x,y",
       "", ""},
      {"a string into a member expression", "oObj.cName = \"Ada\"\n", "", "oobj.cname", ""},
      {"VarPtr and FOpen give handles", "p = VarPtr(x)\nh = FOpen(\"f\", \"r\")\n", "h,p", "", "h,p"},
      {"Left and a binary expression give text", "s = Left(t, 2)\nu = a + b\nv = 1 + 2\n", "s,u,v", "s,u,v", ""},
      {"one identifier to another", "a = b\n", "a", "", ""},
      {"a bare identifier statement", "ready\n", "ready", "", ""},
      {"typed and plain parameters", "func f(int a, b)\nend\n", "a,b", "", ""},
      {"command-style parameters", "func f x, y\nend\n", "x,y", "", ""},
      {"loop variables", "for i = 1 to 3\nnext\nfor Item in aList\nnext\n", "i,item", "", ""},
      {"names differing in case are one entry; other bytes stay", "Name = 1\nNAME = 2\n$G_x = \"t\"\n",
       "$g_x,name", "$g_x", ""},
      {"a method call has no callee name", "s = o.Left(t)\nh = o.fopen(x)\n", "h,s", "", ""},
      {"other values add nothing more", "n = 5\nl = [1]\nc = f(x)\n", "c,l,n", "", ""},
      {"anonymous functions and their parameters", "f = func a, b { c = \"x\" }\n", "a,b,c,f", "c", ""},
      {"a compound operator is not looked at", "t += \"x\"\n", "t", "t", ""},
      {"text builtins of every spelling", "a = STR2HEX(x)\nb = trim(y)\nc = Upper(z)\n", "a,b,c", "a,b,c", ""},
      {"tempfile and getpointer", "t = TempFile()\ng = getpointer(o)\n", "g,t", "", "g,t"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParsedUnit unit{{"m.zuze", r.text}};
    FailingHeap heap;
    LocalNameSets sets;
    ASSERT_EQ(init_local_name_sets(heap.ref(), sets), Err::Ok);
    ASSERT_EQ(classify_locals(heap.ref(), unit.root(), sets), Err::Ok);
    EXPECT_EQ(names_of(sets.assigned_names), with_seed(r.assigned));
    EXPECT_EQ(names_of(sets.text_names), r.text_names);
    EXPECT_EQ(names_of(sets.handle_names), r.handle_names);
    release_local_name_sets(heap.ref(), sets);
  }
}

// One file's sets say nothing of another's.
TEST(LocalNames, FileWideOnly) {
  ParsedUnit unit{{"a.zuze", "x = 1\n"}, {"b.zuze", "see y\n"}};
  FailingHeap heap;
  LocalNameSets sets;
  ASSERT_EQ(init_local_name_sets(heap.ref(), sets), Err::Ok);
  // Only the second root is walked, so x, assigned in the first file, must be missing. Finding
  // "Self" shows that the seeds need no assignment and that lookups fold case.
  ASSERT_EQ(classify_locals(heap.ref(), unit.root(1), sets), Err::Ok);
  EXPECT_FALSE(sets.assigned_names.contains("x"));
  EXPECT_TRUE(sets.assigned_names.contains("Self"));
}

// The rows hold all 14 text names and all 7 handle names, and the size checks tie them to the
// tables: a builtin added to a table fails here until its count is raised. The whole name must
// match, so neither "lef" nor "lefts" passes for "left".
TEST(LocalNames, BuiltinTables) {
  EXPECT_EQ(std::size(TEXT_BUILTINS), 14u);
  EXPECT_EQ(std::size(HANDLE_BUILTINS), 7u);
  struct Row {
    const char* name;
    bool text, handle;
  } rows[] = {
      {"space", true, false},   {"COPY", true, false},     {"Char", true, false},    {"str2hex", true, false},
      {"hex2str", true, false}, {"ptr2str", true, false},  {"left", true, false},    {"right", true, false},
      {"substr", true, false},  {"read", true, false},     {"string", true, false},  {"lower", true, false},
      {"upper", true, false},   {"trim", true, false},     {"varptr", false, true},  {"NullPtr", false, true},
      {"obj2ptr", false, true}, {"ptr2obj", false, true},  {"getpointer", false, true}, {"fopen", false, true},
      {"tempfile", false, true}, {"", false, false},       {"lef", false, false},    {"lefts", false, false},
      {"fopen2", false, false}, {"trim ", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_text_builtin(r.name), r.text);
    EXPECT_EQ(is_handle_builtin(r.name), r.handle);
  }
}

TEST(LocalNames, CalleeName) {
  ParsedUnit unit{{"m.zuze", "Left(x)\no.Left(x)\nf(1)(2)\n"}};
  std::vector<std::string> callees;
  // The walk meets a call before the calls inside it. For f(1)(2) the outer call comes first and
  // has no name, its callee being another call; then the inner one gives "f". Returning true lets
  // the walk go on below a call.
  walk_named_below(unit.root(), [&](const SourceNode& n) {
    if (is_kind(n, NodeKind::CallExpression)) callees.push_back(std::string(callee_name(n)));
    return true;
  });
  EXPECT_EQ(callees, (std::vector<std::string>{"Left", "", "", "f"}));
  EXPECT_EQ(callee_name(SourceNode{}), "");
}

TEST(LocalNames, OutOfMemoryEndsThePass) {
  ParsedUnit unit{{"m.zuze", "func f(a, int b)\n  s = Left(a, 1)\n  p = VarPtr(b)\nend\nready\n"}};
  // Each round lets one more allocation succeed, starting with none at k = 0; from the failing one
  // on, all later ones fail too. The loop ends at the first k the whole pass never reaches, and
  // there the sets must be complete.
  for (long long k = 0;; ++k) {
    FailingHeap heap;
    heap.fail_at = k;
    LocalNameSets sets;
    Err e = init_local_name_sets(heap.ref(), sets);
    if (e == Err::Ok) e = classify_locals(heap.ref(), unit.root(), sets);
    if (e == Err::Ok) {
      EXPECT_EQ(names_of(sets.assigned_names), with_seed("a,b,p,ready,s"));
      EXPECT_EQ(names_of(sets.text_names), "s");
      EXPECT_EQ(names_of(sets.handle_names), "p");
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory);
    ASSERT_LT(k, 1000);
  }
}

TEST(LocalNames, DeepNesting) {
  std::string text = "x = ";
  // A walk that took a stack frame for each of the 200000 levels could exhaust the stack, so the
  // pass has to get through the nesting without recursing that deep.
  for (int i = 0; i < 200000; ++i) text += "[";
  for (int i = 0; i < 200000; ++i) text += "]";
  text += "\n";
  ParsedUnit unit{{"d.zuze", text}};
  FailingHeap heap;
  LocalNameSets sets;
  ASSERT_EQ(init_local_name_sets(heap.ref(), sets), Err::Ok);
  ASSERT_EQ(classify_locals(heap.ref(), unit.root(), sets), Err::Ok);
  EXPECT_TRUE(sets.assigned_names.contains("x"));
}

TEST(NameSet, FoldsOnlyAsciiLetters) {
  FailingHeap heap;
  NameSet set;
  ASSERT_EQ(set.add(heap.ref(), "MixedCase"), Err::Ok);
  ASSERT_EQ(set.add(heap.ref(), "mixedcase"), Err::Ok);
  ASSERT_EQ(set.add(heap.ref(), "\xC3\x84pfel"), Err::Ok);  // a two-byte letter stays as it is
  ASSERT_EQ(set.add(heap.ref(), ""), Err::Ok);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains("MIXEDCASE"));
  EXPECT_TRUE(set.contains("\xC3\x84PFEL"));
  // Folding touches PFEL but not the two bytes before it, so the lower-case form of that letter is
  // a different name.
  EXPECT_FALSE(set.contains("\xC3\xA4pfel"));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.contains("mixedcas"));
  EXPECT_FALSE(set.contains("mixedcase "));
  // Many names: growth keeps every one.
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("Name_" + std::to_string(i));
  for (const std::string& n : names) ASSERT_EQ(set.add(heap.ref(), n), Err::Ok);
  for (const std::string& n : names) EXPECT_TRUE(set.contains("NAME_" + n.substr(5)));
  EXPECT_EQ(set.size(), 2003u);
  // "name_7" is already stored as "Name_7", so the put changes its value and the size stays at 3 +
  // 2000.
  ASSERT_EQ(set.put(heap.ref(), "name_7", 42), Err::Ok);
  ASSERT_NE(set.find("Name_7"), nullptr);
  EXPECT_EQ(*set.find("Name_7"), 42u);
  EXPECT_EQ(set.size(), 2003u);
  // A failed growth leaves the set as it was.
  NameSet small;
  // The count so far is the 0-based index of the next allocation, so the first one `small` needs
  // will fail.
  heap.fail_at = heap.allocations;
  EXPECT_EQ(small.add(heap.ref(), "x"), Err::OutOfMemory);
  EXPECT_EQ(small.size(), 0u);
  EXPECT_FALSE(small.contains("x"));
  set.release(heap.ref());
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains("mixedcase"));
}

}  // namespace
}  // namespace vesk::check
