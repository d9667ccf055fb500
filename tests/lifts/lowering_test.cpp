// The lowering driver: which text reads verbatim, the statistics it keeps,
// and two threads lowering different files at the same time.
#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

#include "front/load_program.h"
#include "platform/env_settings.h"
#include "tests/lifts/lift_test_support.h"

namespace vesk {
namespace {

class Lowering : public LiftTest {};

TEST_F(Lowering, VerbatimTexts) {
  main_is_vantra.store(0);
  EXPECT_TRUE(parses_verbatim("a.vesk"));
  EXPECT_TRUE(parses_verbatim(".vesk"));
  EXPECT_FALSE(parses_verbatim("a.zuze"));
  EXPECT_FALSE(parses_verbatim("a.VESK"));
  EXPECT_FALSE(parses_verbatim("eval"));
  main_is_vantra.store(1);
  EXPECT_TRUE(parses_verbatim("eval"));
  EXPECT_FALSE(parses_verbatim("a.zuze"));
  main_is_vantra.store(0);
}

// The lifts run on Vantra text too, which keeps its capitalised words.
TEST_F(Lowering, LiftsRunOnVantraText) {
  Lowered out = lower("if not a = b see 1 ok\nIf = 2\n", "v.vesk", {}, true);
  EXPECT_EQ(out.text, "if not (a = b) see 1 ok\nIf = 2\n");
}

// A Vantra file the caller has not rewritten is rewritten first, and the
// lifts then work on the rewritten text; one already rewritten is not
// rewritten again.
TEST_F(Lowering, RewritesVantraTextOnce) {
  const std::string source = "func fA(nA)\n\tif not nA = 1\n\t\t? 1\n\tend\nend\n";
  Lowered fresh = lower(source, "fresh.vesk", {}, false);
  EXPECT_NE(fresh.text.find("if not (nA = 1)"), std::string::npos) << fresh.text;
  ASSERT_FALSE(fresh.positions.empty());
  EXPECT_EQ(fresh.positions[0], (PositionEntry{11, 2}));
  EXPECT_NE(fresh.text.find("func fA(nA) {"), std::string::npos) << fresh.text;
  EXPECT_FALSE(fresh.has_error);

  Lowered again = lower(source, "again.vesk", {}, true);
  EXPECT_EQ(again.text.find("func fA(nA) {"), std::string::npos) << again.text;
}

// Eval text is rewritten only while the main file is Vantra.
TEST_F(Lowering, EvalTextIsRewrittenOnlyUnderAVantraMainFile) {
  const std::string source = "func fA(nA)\n\treturn nA\nend\n";
  main_is_vantra.store(1);
  Lowered vantra = lower(source, "eval", {}, false);
  main_is_vantra.store(0);
  EXPECT_NE(vantra.text.find("func fA(nA) {"), std::string::npos) << vantra.text;
  Lowered ziri = lower(source, "eval", {}, false);
  EXPECT_EQ(ziri.text, source);
}

// A table passed in (a rewritten file's) is kept and extended.
TEST_F(Lowering, KeepsTheTablePassedIn) {
  Lowered out = lower("x = 1\nif not a = b see 1 ok\n", "t.vesk", {{2, 2}}, true);
  std::vector<PositionEntry> expected = {{2, 2}, {11, 1}, {16, 1}};
  EXPECT_EQ(out.positions, expected);
}

TEST_F(Lowering, CountsWhatItLifts) {
  const LiftStats before = lift_stats();
  Lowered out = lower(
      "within $g = 1\n  try\n    if not a = b see 1 ok\n    if !c > d see 2 ok\n  catch e\n    ? e\n  done\nend\n",
      "count.zuze");
  EXPECT_EQ(out.text,
            "try within $g = 1\n  try\n    if not (a = b) see 1 ok\n    if !(c > d) see 2 ok\n  catch (e)\n    ? e\n"
            "  done\nfinally end\n");
  const LiftStats after = lift_stats();
  EXPECT_EQ(after.not_sites - before.not_sites, 2u);
  EXPECT_EQ(after.files_with_not_sites - before.files_with_not_sites, 1u);
  EXPECT_EQ(after.catch_bound - before.catch_bound, 1u);
  EXPECT_EQ(after.within_using_blocks - before.within_using_blocks, 1u);
  EXPECT_GT(after.lift_nanoseconds, before.lift_nanoseconds);
  EXPECT_GT(after.reparse_nanoseconds, before.reparse_nanoseconds);
  EXPECT_GE(after.lift_nanoseconds - before.lift_nanoseconds, after.reparse_nanoseconds - before.reparse_nanoseconds);

  // A file with nothing to lift counts no re-parse.
  const LiftStats quiet = lift_stats();
  lower("x = 1 # not here\n", "quiet.zuze");
  const LiftStats later = lift_stats();
  EXPECT_EQ(later.reparse_nanoseconds, quiet.reparse_nanoseconds);
  EXPECT_EQ(later.files_with_not_sites, quiet.files_with_not_sites);
}

// Two threads lower different files at once, with tracing on: every trace
// line names the file of the thread that printed it, no line is torn, and
// the counters add up exactly.
TEST(LoweringThreads, TwoThreadsKeepTheirOwnFileNames) {
  constexpr int kRounds = 40;
  struct Job {
    std::string path;
    std::string source;
    std::string excerpt;
  };
  const Job jobs[2] = {
      {"first.zuze", "x = 1\nif not aa = bb see 1 ok\ntry\ncatch e\ndone\n", "not aa = bb"},
      {"second.vesk", "if !cc + 1 > dd see 2 ok\nif !cc + 1 > dd see 2 ok\n", "!cc + 1 > dd"},
  };
  const int sites[2] = {1, 2};
  const LiftStats before = lift_stats();
  env_settings().lift_trace = true;
  testing::internal::CaptureStderr();
  std::latch start(2);
  std::atomic<int> wrong{0};
  auto work = [&](const Job& job) {
    Arena arena = make_arena(system_heap_allocator());
    AllocatorRef allocator = arena_allocator(arena);
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      ParsedSource parsed = parse_zuze_source(allocator, parser, job.source, job.path.ends_with(".vesk"));
      if (lower_dialect_file(allocator, parser, &parsed, parsed.text, job.path, PositionTable{}, true) !=
          ErrorCode::Ok) {
        ++wrong;
      }
      if (parsed.text.find("(") == std::string_view::npos) ++wrong;
      ts_tree_delete(parsed.tree);
    }
    ts_parser_delete(parser);
    arena_deinit(arena);
  };
  std::thread a(work, std::cref(jobs[0]));
  std::thread b(work, std::cref(jobs[1]));
  a.join();
  b.join();
  env_settings().lift_trace = false;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(wrong.load(), 0);

  int lines[2] = {0, 0};
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    bool known = false;
    for (int j = 0; j < 2; ++j) {
      const std::string prefix = "lift: " + jobs[j].path + ":";
      if (line.starts_with(prefix) && line.ends_with(": " + jobs[j].excerpt)) {
        ++lines[j];
        known = true;
      }
    }
    EXPECT_TRUE(known) << line;
  }
  EXPECT_EQ(lines[0], kRounds * sites[0]);
  EXPECT_EQ(lines[1], kRounds * sites[1]);

  const LiftStats after = lift_stats();
  EXPECT_EQ(after.not_sites - before.not_sites, uint32_t(kRounds * (sites[0] + sites[1])));
  EXPECT_EQ(after.files_with_not_sites - before.files_with_not_sites, uint32_t(2 * kRounds));
  EXPECT_EQ(after.catch_bound - before.catch_bound, uint32_t(kRounds));
}

}  // namespace
}  // namespace vesk
