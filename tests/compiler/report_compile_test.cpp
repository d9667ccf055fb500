// The compile of the census and migrate reports: what it counts of small
// programs, the refusals and foreign `new`s it keeps apart, the statistics
// it leaves in the thread's record, and the lift and load statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compile_stats.h"
#include "compiler/compiler.h"
#include "front/vantra/lift_stats.h"
#include "loaded_unit.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "test_arena.h"

namespace vesk {
namespace {

using Files = std::vector<SourceFile>;

struct ExpectedRecord {
  std::string file;
  std::string cause;
  std::string excerpt;
  std::string function;
  uint32_t line;
  std::string start_at;  // the record starts where this text first stands in the file
};

struct ExpectedNative {
  std::string name;
  uint64_t count;
};

constexpr int64_t kAny = -1;  // a count the case does not state

struct ReportCase {
  const char* what;
  Files files;
  uint64_t native_sites;
  std::vector<ExpectedNative> natives;  // in the order first called
  uint64_t classes;
  uint64_t functions;
  std::vector<ExpectedRecord> refusals;
  std::vector<ExpectedRecord> foreign_news;
  int64_t compiled;  // statements, or kAny
  int64_t refused;
  uint32_t failed_outside;
};

const char kMixed[] =
    "lst = [1]\n"
    "see alpha(1)\n"
    "beta()\n"
    "alpha(2)\n"
    "x = new Ghost\n"
    "run()\n"
    "\n"
    "func run\n"
    "  alpha(3)\n"
    "  lst[1] = 2\n"
    "\n"
    "class Box\n"
    "  func draw\n"
    "    see 1\n";

// A function whose parameters alone fill the register window.
std::string too_many_parameters() {
  std::string text = "see 1\n\nfunc big ";
  for (int i = 0; i <= 200; ++i) text += (i == 0 ? "p" : ", p") + std::to_string(i);
  return text + "\n  see 2\n";
}

const ReportCase kCases[] = {
    {"natives, a class, a foreign new and a refusal",
     {{"mixed.zuze", kMixed}},
     4,
     {{"alpha", 3}, {"beta", 1}},
     1,
     3,
     {{"mixed.zuze", "bare name is not a local (Rule A)", "lst", "run", 10, "lst[1] = 2"}},
     {{"mixed.zuze", "new: a class the unit does not define -- R11 when the line runs", "new Ghost", "@@main", 5,
       "new Ghost"}},
     8,
     1,
     0},
    {"two refusals, in the order they were met",
     {{"two.zuze", "lst = [1]\nf()\ng()\n\nfunc f\n  lst[1] = 2\n\nfunc g\n  see 3\n  lst[1] = 4\n"}},
     0,
     {},
     0,
     3,
     {{"two.zuze", "bare name is not a local (Rule A)", "lst", "f", 6, "lst[1] = 2"},
      {"two.zuze", "bare name is not a local (Rule A)", "lst", "g", 10, "lst[1] = 4"}},
     {},
     4,
     2,
     0},
    {"a refusal in the file the main file loads",
     {{"main.zuze", "load \"lib.zuze\"\nsee 1\n"}, {"lib.zuze", "lst = [1]\nf()\n\nfunc f\n  lst[1] = 2\n"}},
     0,
     {},
     0,
     2,
     {{"lib.zuze", "bare name is not a local (Rule A)", "lst", "f", 5, "lst[1] = 2"}},
     {},
     kAny,
     1,
     0},
    {"a native called where an object of unknown class has no such method",
     {{"brace.zuze", "use(1)\n\nfunc use o\n  o { frob(1) }\n"}},
     0,
     {{"frob", 1}},
     0,
     2,
     {},
     {},
     kAny,
     0,
     0},
    {"a body refused outside its statements",
     {{"wide.zuze", too_many_parameters()}},
     0,
     {},
     0,
     2,
     {{"wide.zuze", "the register window is full (200 locals and temporaries)", too_many_parameters().substr(7, 50),
       "big", 3, "func big"}},
     {},
     1,
     0,
     1},
};

void expect_records(const LoadedUnit& u, const RefusalRecord* got, uint64_t count,
                    const std::vector<ExpectedRecord>& want, const char* what) {
  ASSERT_EQ(count, want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const RefusalRecord& r = got[i];
    int file = u.file_named(want[i].file);
    ASSERT_GE(file, 0) << what;
    Text source = u.roots[file].source;
    EXPECT_EQ(r.cause, want[i].cause) << what << " #" << i;
    EXPECT_EQ(r.excerpt, want[i].excerpt) << what << " #" << i;
    EXPECT_EQ(r.function, want[i].function) << what << " #" << i;
    EXPECT_EQ(r.line, want[i].line) << what << " #" << i;
    EXPECT_EQ(r.source.data(), source.data()) << what << " #" << i;
    EXPECT_EQ(r.start, source.find(want[i].start_at)) << what << " #" << i;
  }
}

TEST(ReportCompile, WhatItCountsOfEachProgram) {
  for (const ReportCase& k : kCases) {
    LoadedUnit u(k.files);
    ASSERT_EQ(u.loaded, ErrorCode::Ok) << k.what;
    ASSERT_EQ(u.count(), k.files.size()) << k.what;
    test::TestHeap heap;
    ReportCompileResult r;
    ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok) << k.what;
    EXPECT_EQ(r.error, Err::Ok) << k.what;
    EXPECT_EQ(r.native_sites, k.native_sites) << k.what;
    EXPECT_EQ(r.native_names, k.natives.size()) << k.what;
    ASSERT_EQ(r.native_count, k.natives.size()) << k.what;
    for (size_t i = 0; i < k.natives.size(); ++i) {
      EXPECT_EQ(r.natives[i].name, k.natives[i].name) << k.what;
      EXPECT_EQ(r.natives[i].count, k.natives[i].count) << k.what;
    }
    EXPECT_EQ(r.classes, k.classes) << k.what;
    EXPECT_EQ(r.functions, k.functions) << k.what;
    expect_records(u, r.refusals, r.refusal_count, k.refusals, k.what);
    expect_records(u, r.foreign_news, r.foreign_new_count, k.foreign_news, k.what);
    if (k.compiled != kAny) {
      EXPECT_EQ(r.compiled_statements, uint32_t(k.compiled)) << k.what;
    }
    EXPECT_EQ(r.refused_statements, uint32_t(k.refused)) << k.what;
    EXPECT_EQ(r.failed_outside_statement, k.failed_outside) << k.what;
    EXPECT_LE(compile_stats().classify_rounds, 8u) << k.what;
  }
}

// The check compile keeps a foreign `new` among its refusal records, where
// the report compile lists it apart.
TEST(ReportCompile, ForeignNewsStayAmongTheCheckCompilesRecords) {
  LoadedUnit u(Files{{"mixed.zuze", kMixed}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  test::TestHeap heap;
  CheckCompile c;
  ASSERT_EQ(compile_for_check(c, heap.ref(), u.roots.data(), u.count()), Err::Ok);
  uint64_t news = 0;
  for (uint64_t i = 0; i < c.refusal_record_count; ++i) {
    news += c.refusal_records[i].cause == "new: a class the unit does not define -- R11 when the line runs";
  }
  EXPECT_EQ(news, 1u);
}

TEST(ReportCompile, AFailedCompileGivesItsErrorAlone) {
  std::string text;
  for (int i = 0; i <= 65536; ++i) text += "func f" + std::to_string(i) + "\n";
  LoadedUnit u(Files{{"names.zuze", text}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  test::TestHeap heap;
  ReportCompileResult r;
  EXPECT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Unsupported);
  EXPECT_EQ(r.error, Err::Unsupported);
  EXPECT_EQ(r.functions, 0u);
  EXPECT_EQ(r.refusal_count, 0u);
  EXPECT_EQ(r.natives, nullptr);
  EXPECT_EQ(last_compile_failure().cause, "the program has more than 65536 distinct names");
  // The next compile starts with no failure recorded.
  LoadedUnit clean(Files{{"clean.zuze", "see 1\n"}});
  ASSERT_EQ(compile_for_report(r, heap.ref(), clean.roots.data(), clean.count()), Err::Ok);
  EXPECT_TRUE(last_compile_failure().cause.empty());
}

// Out of memory at any allocation of the compile comes back as OutOfMemory.
TEST(ReportCompile, RunningOutOfMemoryIsAnError) {
  LoadedUnit u(Files{{"mixed.zuze", kMixed}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  uint64_t failures = 0;
  for (int64_t n = 0;; ++n) {
    test::TestHeap heap;
    heap.fail_after = n;
    ReportCompileResult r;
    Err e = compile_for_report(r, heap.ref(), u.roots.data(), u.count());
    if (e == Err::Ok) break;
    ASSERT_EQ(e, Err::OutOfMemory) << n;
    EXPECT_EQ(r.error, Err::OutOfMemory);
    ++failures;
  }
  EXPECT_GT(failures, 10u);
}

// The phases' arena sizes: the published main arena's capacity after each,
// growing as the compile allocates from it; none without a published arena.
TEST(ReportCompile, ArenaBytesAfterEachPhase) {
  LoadedUnit u(Files{{"mixed.zuze", kMixed}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  Arena arena = make_arena(page_allocator());
  publish_main_arena(&arena);
  ReportCompileResult r;
  ASSERT_EQ(compile_for_report(r, arena_allocator(arena), u.roots.data(), u.count()), Err::Ok);
  const CompileStats s = compile_stats();
  EXPECT_GT(s.collect_arena_bytes, 0u);
  EXPECT_LE(s.collect_arena_bytes, s.splice_arena_bytes);
  EXPECT_LE(s.splice_arena_bytes, s.pass_a_arena_bytes);
  EXPECT_LE(s.pass_a_arena_bytes, s.classify_arena_bytes);
  EXPECT_LE(s.classify_arena_bytes, s.pass_b_arena_bytes);
  EXPECT_EQ(s.pass_b_arena_bytes, arena_capacity(arena));
  publish_main_arena(nullptr);
  arena_deinit(arena);

  test::TestHeap heap;
  ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok);
  const CompileStats none = compile_stats();
  for (uint64_t bytes : {none.collect_arena_bytes, none.splice_arena_bytes, none.pass_a_arena_bytes,
                         none.classify_arena_bytes, none.pass_b_arena_bytes}) {
    EXPECT_EQ(bytes, 0u);
  }
}

// The phase times, the built code, and the front end's sub-stage totals.
TEST(ReportCompile, PhaseTimesAndBuiltCode) {
  LoadedUnit u(Files{{"mixed.zuze", kMixed}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  const CompileStats before = compile_stats();
  test::TestHeap heap;
  ReportCompileResult r;
  ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok);
  const CompileStats s = compile_stats();
  EXPECT_GT(s.collect_nanoseconds + s.splice_nanoseconds + s.pass_a_nanoseconds + s.classify_nanoseconds +
                s.pass_b_nanoseconds,
            0u);
  uint64_t stages_before = before.gather_nanoseconds + before.sort_nanoseconds + before.pass1_nanoseconds +
                           before.class_loop_nanoseconds + before.pass2_nanoseconds;
  uint64_t stages = s.gather_nanoseconds + s.sort_nanoseconds + s.pass1_nanoseconds + s.class_loop_nanoseconds +
                    s.pass2_nanoseconds;
  EXPECT_GT(stages, stages_before);
  EXPECT_GE(s.gather_nanoseconds, before.gather_nanoseconds);
  EXPECT_GE(s.pass2_nanoseconds, before.pass2_nanoseconds);
  // Nine statements in three functions (the top level's six, run's two,
  // draw's one); the locals are lst and x of the top level and the method's
  // object.
  EXPECT_EQ(s.statements, 9u);
  EXPECT_GE(s.locals, 1u);
  EXPECT_GE(s.local_capacity, s.locals);
  EXPECT_GT(s.code_instructions, 0u);
}

// Kinds that travel back through a chain of calls, one function a round:
// the rounds that found a change, stated up to 8.
TEST(ReportCompile, ClassifyRoundsStopAtEight) {
  std::string chain = "? f1()\n";
  for (int i = 1; i < 14; ++i) {
    chain += "func f" + std::to_string(i) + "\n  return f" + std::to_string(i + 1) + "()\n\n";
  }
  chain += "func f14\n  return 7\n";
  struct {
    const char* what;
    std::string text;
    uint64_t rounds;
  } cases[] = {{"a chain of fourteen calls", chain, 8}};
  for (const auto& k : cases) {
    LoadedUnit u(Files{{"chain.zuze", k.text}});
    ASSERT_EQ(u.loaded, ErrorCode::Ok);
    test::TestHeap heap;
    ReportCompileResult r;
    ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok);
    EXPECT_EQ(compile_stats().classify_rounds, k.rounds) << k.what;
  }
  LoadedUnit settled(Files{{"settled.zuze", "# nothing\n"}});
  test::TestHeap heap;
  ReportCompileResult r;
  ASSERT_EQ(compile_for_report(r, heap.ref(), settled.roots.data(), settled.count()), Err::Ok);
  // Nothing to learn: no round finds a change.
  EXPECT_EQ(compile_stats().classify_rounds, 0u);
}

// What the lookups of a compile add to the scan counters: the rise over one
// compile of each program, exact where the program makes it so.
TEST(ReportCompile, ScanCountersRise) {
  struct Rise {
    const char* what;
    const char* text;
    uint64_t CompileStats::*counter;
    int64_t exactly;  // kAny: only that it rose
  } cases[] = {
      // Only the top level's name is interned.
      {"nameIndex of a lone statement", "see 1\n", &CompileStats::name_index, 1},
      // One call of a known function in each of the two body passes.
      {"funcIndex of one call", "f()\n\nfunc f\n  return 1\n", &CompileStats::func_index, 4},
      {"findFunc of one call", "f()\n\nfunc f\n  return 1\n", &CompileStats::find_func, kAny},
      {"lookup of a local", "func f\n  a = 1\n  see a\n", &CompileStats::lookup, kAny},
      {"knownGlobal of a global read in a function", "g = 1\nf()\n\nfunc f\n  see g\n", &CompileStats::known_global,
       kAny},
      {"globalSlot of a new global", "g = 1\n", &CompileStats::global_slot, kAny},
      {"findClass of a new", "b = new Box\n\nclass Box\n  n = 1\n", &CompileStats::find_class, kAny},
      {"attrSlotOf of an attribute read in a method",
       "b = new Box\nb.show()\n\nclass Box\n  n = 1\n  func show\n    see n\n", &CompileStats::attr_slot_of, kAny},
      {"methodOf of a method call", "b = new Box\nb.show()\n\nclass Box\n  func show\n    see 1\n",
       &CompileStats::method_of, kAny},
      {"konstIndex of a text", "see \"hello\"\n", &CompileStats::konst_index, kAny},
  };
  for (const auto& k : cases) {
    LoadedUnit u(Files{{"scan.zuze", k.text}});
    ASSERT_EQ(u.loaded, ErrorCode::Ok) << k.what;
    test::TestHeap heap;
    uint64_t before = compile_stats().*k.counter;
    ReportCompileResult r;
    ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok) << k.what;
    uint64_t rise = compile_stats().*k.counter - before;
    if (k.exactly == kAny) {
      EXPECT_GT(rise, 0u) << k.what;
    } else {
      EXPECT_EQ(rise, uint64_t(k.exactly)) << k.what;
    }
  }
}

// Along a chain of inheriting classes (each with one attribute and one
// method calling the inherited one) every class's initialiser holds its
// ancestors' statements, classes x names of them; each of their attribute
// lookups looks at one class, so the lookups grow as that table does.
TEST(ReportCompile, AttributeLookupsAlongAChainGrowAsTheClassTable) {
  auto lookups = [](int classes) {
    std::string text = "x = new C" + std::to_string(classes - 1) + "\nsee x.m" + std::to_string(classes - 1) + "()\n";
    for (int i = 0; i < classes; ++i) {
      const std::string n = std::to_string(i), up = std::to_string(i - 1);
      text += "class C" + n + (i == 0 ? "" : " from C" + up) + "\n  a" + n + " = " + n + "\n  func m" + n + "\n";
      text += i == 0 ? "    return a0\n" : "    return m" + up + "() + a" + n + "\n";
    }
    LoadedUnit u(Files{{"chain.zuze", text}});
    EXPECT_EQ(u.loaded, ErrorCode::Ok);
    test::TestHeap heap;
    const uint64_t before = compile_stats().attr_slot_of;
    ReportCompileResult r;
    EXPECT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok);
    return compile_stats().attr_slot_of - before;
  };
  const uint64_t small = lookups(40), large = lookups(80);
  const uint64_t table_small = 40 * 41 / 2, table_large = 80 * 81 / 2;
  EXPECT_LE(small, 4 * table_small) << small;
  EXPECT_LE(large, 4 * table_large) << large;
}

// The table sizes are the tables' sizes as the last lookup saw them.
TEST(ReportCompile, TableSizes) {
  LoadedUnit u(Files{{"tables.zuze", "g = 1\nh = 2\nsee \"x\"\nf()\n\nfunc f\n  see g + h\n"}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  test::TestHeap heap;
  ReportCompileResult r;
  ASSERT_EQ(compile_for_report(r, heap.ref(), u.roots.data(), u.count()), Err::Ok);
  const CompileStats& s = compile_stats();
  EXPECT_EQ(s.globals, 2u);  // g and h
  EXPECT_EQ(s.names, 2u);    // @@main and f
  EXPECT_EQ(s.funcs, 2u);
  EXPECT_GE(s.konst, 1u);
}

// Loading adds each file's read and parse time; the lift passes count what
// they lift.
TEST(ReportCompile, LoadAndLiftStatistics) {
  const CompileStats before = compile_stats();
  const LiftStats lifted_before = lift_stats();
  LoadedUnit u(Files{
      {"main.zuze", "load \"lifted.zuze\"\nsee 1\n"},
      {"lifted.zuze",
       "within $g = 1\n  try\n    if not a = b see 1 ok\n    if !c > d see 2 ok\n  catch e\n    ? e\n  done\nend\n"}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  ASSERT_EQ(u.count(), 2u);
  const CompileStats after = compile_stats();
  const LiftStats lifted = lift_stats();
  EXPECT_GT(after.read_nanoseconds, before.read_nanoseconds);
  EXPECT_GT(after.parse_nanoseconds, before.parse_nanoseconds);
  EXPECT_EQ(lifted.not_sites - lifted_before.not_sites, 2u);
  EXPECT_EQ(lifted.files_with_not_sites - lifted_before.files_with_not_sites, 1u);
  EXPECT_EQ(lifted.catch_bound - lifted_before.catch_bound, 1u);
  EXPECT_EQ(lifted.within_using_blocks - lifted_before.within_using_blocks, 1u);
  EXPECT_GT(lifted.lift_nanoseconds, lifted_before.lift_nanoseconds);
  EXPECT_GE(lifted.lift_nanoseconds - lifted_before.lift_nanoseconds,
            lifted.reparse_nanoseconds - lifted_before.reparse_nanoseconds);
}

}  // namespace
}  // namespace vesk
