// The reports of `usable` and `poison`: every line byte for byte, columns
// that widen and never cut, the rounding of the percentage, "root" and
// "roots", the running totals, the counts that never go below zero, the
// choice of usable functions and a write error that reaches the caller.
#include "reports/usable_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reports/sink_writer.h"

namespace vesk {
namespace {

using test::SinkWriter;

// One function: its name, whether it is usable, whether it is a method, its
// parameter names.
struct FunctionRow {
  const char* name;
  // Stored the other way round in the record: the Functions constructor turns true into unusable 0
  // and false into unusable 1.
  bool usable;
  bool method;
  // A record keeps a pointer to these elements and their count, so the vector must not change size
  // once Functions has been built over it.
  std::vector<Text> params;
};

// Function records over rows; the parameter lists point into the rows.
struct Functions {
  // Must live as long as records and stay unchanged, because each record's param_names points into
  // the params of the row at the same index. A copy of a whole Functions would still point into
  // the rows of the first one.
  std::vector<FunctionRow> rows;
  std::vector<FunctionRecord> records;
  // Takes the rows by value and moves them into the member, so the records point at storage this
  // object owns and the caller's vector may change or go away afterwards.
  explicit Functions(std::vector<FunctionRow> s) : rows(std::move(s)) {
    // The reference matters: with a copy of the row, the param_names pointer would dangle at the
    // end of each turn.
    for (FunctionRow& row : rows) {
      FunctionRecord f;
      f.name = row.name;
      f.unusable = row.usable ? 0 : 1;
      // Index 0 is a present value, so it is enough to mark a method; a function outside classes
      // leaves the Optional as it was made.
      if (row.method) f.class_index = Optional<uint16_t>::of(0);
      f.param_names.items = row.params.data();
      f.param_names.count = row.params.size();
      records.push_back(f);
    }
  }
};

// 199 of 200 is 99.5 percent and must give 99, so 100 appears only when nothing is unusable; 2 of
// 3 is 66.7 and gives 66. The 0 of 0 case must give 0 rather than divide by zero.
TEST(UsableReport, PercentIsRoundedDown) {
  struct Case {
    uint64_t usable, total, percent;
  } cases[] = {{2, 3, 66}, {1, 3, 33}, {3, 3, 100}, {0, 3, 0}, {199, 200, 99}, {0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<FunctionRow> rows;
    // The first c.usable rows are usable and the rest are not: for 2 of 3, rows 0 and 1 are usable
    // and row 2 is unusable.
    for (uint64_t i = 0; i < c.total; ++i) rows.push_back({"f", i < c.usable, false, {}});
    Functions fs(rows);
    UsableView view;
    // The view holds a bare pointer and a count, so fs has to outlive the call below. With no rows
    // data() may be null, and the count of 0 keeps it from being followed.
    view.functions = fs.records.data();
    view.function_count = fs.records.size();
    UsableCounts counts = count_usable(view);
    EXPECT_EQ(counts.functions, c.total);
    EXPECT_EQ(counts.usable, c.usable);
    EXPECT_EQ(counts.unusable, c.total - c.usable);
    EXPECT_EQ(counts.percent, c.percent) << c.usable << " of " << c.total;
  }
}

// The number is right-aligned in 3 places, the label padded to 28 and the freed count to 6, each
// followed by its fixed separator. A longer value pushes the rest to the right: 1234567 has 7
// digits and still keeps the two spaces before "running".
TEST(UsableReport, ConstructRankLines) {
  struct Case {
    const char* title;
    uint64_t number;
    LabelRank row;
    // Handed to the printer ready-made and printed as it is; the printer sees one row and cannot
    // add up the earlier ones.
    uint64_t running;
    const char* want;
  } cases[] = {
      {"one root, example line", 1, {"call_expression", "f", "g(1)", 1, 3, 4}, 3,
       "  1. call_expression              +3       running 3   (1 root)\n"
       "     e.g. f() line 4: g(1)\n"},
      {"two roots", 2, {"identifier", "h", "x", 2, 0, 9}, 3,
       "  2. identifier                   +0       running 3   (2 roots)\n"
       "     e.g. h() line 9: x\n"},
      {"no roots still plural", 3, {"unknown", "", "", 0, 1, 0}, 4,
       "  3. unknown                      +1       running 4   (0 roots)\n"},
      {"label of exactly 28 bytes", 4, {"abcdefghijklmnopqrstuvwxyz01", "", "", 1, 2, 0}, 6,
       "  4. abcdefghijklmnopqrstuvwxyz01 +2       running 6   (1 root)\n"},
      {"longer label pushes the rest right", 5, {"bare name is not a local (Rule A)", "g", "y = 1", 1, 7, 12}, 13,
       "  5. bare name is not a local (Rule A) +7       running 13   (1 root)\n"
       "     e.g. g() line 12: y = 1\n"},
      {"excerpt cut at its first line feed", 6, {"if_statement", "k", "if a\n  b\nok", 1, 1, 2}, 14,
       "  6. if_statement                 +1       running 14   (1 root)\n"
       "     e.g. k() line 2: if a\n"},
      {"freed count wider than its column", 10, {"c", "m", "", 3, 1234567, 0}, 1234567,
       " 10. c                            +1234567  running 1234567   (3 roots)\n"
       "     e.g. m() line 0: \n"},
      {"number wider than its column", 1000, {"c", "", "", 1, 5, 0}, 5,
       "1000. c                            +5       running 5   (1 root)\n"},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so that the text compared is that of one entry alone.
    SinkWriter sink;
    // A write error ends the whole test here, while a wrong text below is reported with its title
    // and the remaining cases still run.
    ASSERT_EQ(print_construct_rank(sink.writer, c.number, c.row, c.running), ErrorCode::Ok);
    EXPECT_EQ(sink.text(), c.want) << c.title;
  }
}

// Like the construct lines, but the name column is 34 wide and the cause and the excerpt stand on
// lines of their own. An entry without a cause, excerpt or line ends after its first line, and an
// excerpt of several lines shows only the first, so "one\ntwo" prints "one".
TEST(UsableReport, RootRankLines) {
  struct Case {
    const char* title;
    uint64_t number;
    // In order: the function's name, the construct that failed, its excerpt, the functions freed
    // and the line. A root may free 0 functions; it is still printed and leaves the running total
    // where it was.
    RootRank row;
    uint64_t running;
    const char* want;
  } cases[] = {
      {"with a cause", 1, {"load_all", "call_expression", "fetch(a, b)", 5, 17}, 5,
       "  1. load_all                           +5       running 5\n"
       "     line 17: call_expression\n"
       "     fetch(a, b)\n"},
      {"without a cause: one line", 2, {"Shape.area", "", "", 2, 0}, 7,
       "  2. Shape.area                         +2       running 7\n"},
      {"name of exactly 34 bytes", 3, {"abcdefghijklmnopqrstuvwxyz01234567", "c", "x", 1, 1}, 8,
       "  3. abcdefghijklmnopqrstuvwxyz01234567 +1       running 8\n"
       "     line 1: c\n"
       "     x\n"},
      {"longer name and a two-line excerpt", 30, {"a_name_far_longer_than_its_column_of_34", "c", "one\ntwo", 0, 3},
       8,
       " 30. a_name_far_longer_than_its_column_of_34 +0       running 8\n"
       "     line 3: c\n"
       "     one\n"},
  };
  for (const Case& c : cases) {
    SinkWriter sink;
    ASSERT_EQ(print_root_rank(sink.writer, c.number, c.row, c.running), ErrorCode::Ok);
    EXPECT_EQ(sink.text(), c.want) << c.title;
  }
}

// All the printers write into one sink, so the single comparison also pins which of them bring
// their own blank lines: the header of the usable functions starts with one line feed, the single
// root header with two.
TEST(UsableReport, FixedLines) {
  SinkWriter sink;
  ASSERT_EQ(print_files_and_functions(sink.writer, 2, 17), ErrorCode::Ok);
  // The percentage is an argument and is not worked out here; the figures agree with the line
  // above, since 11 of 17 is 64.7 percent, rounded down to 64, and leaves 6 unusable.
  ASSERT_EQ(print_usable_line(sink.writer, 11, 64, 6), ErrorCode::Ok);
  ASSERT_EQ(print_usable_and_roots(sink.writer, 11, 64, 6, 2), ErrorCode::Ok);
  ASSERT_EQ(print_unusable_causes(sink.writer, 2, 4), ErrorCode::Ok);
  ASSERT_EQ(print_same_name_dispatch_count(sink.writer, 1), ErrorCode::Ok);
  ASSERT_EQ(print_some_usable_header(sink.writer), ErrorCode::Ok);
  ASSERT_EQ(print_usable_function_row(sink.writer, "twice", "n"), ErrorCode::Ok);
  ASSERT_EQ(print_by_construct_header(sink.writer), ErrorCode::Ok);
  ASSERT_EQ(print_by_single_root_header(sink.writer), ErrorCode::Ok);
  ASSERT_EQ(print_nothing_ranked(sink.writer), ErrorCode::Ok);
  // The arguments are the functions freed, the unusable ones, the roots and those that need more;
  // here 6 - 5 = 1.
  ASSERT_EQ(print_roots_total(sink.writer, 5, 6, 2, 1), ErrorCode::Ok);
  ASSERT_EQ(print_two_roots_note(sink.writer), ErrorCode::Ok);
  ASSERT_EQ(print_running_total_note(sink.writer), ErrorCode::Ok);
  EXPECT_EQ(sink.text(),
            "files 2   functions+methods 17\n"
            "usable 11 (64%)   unusable 6\n"
            "usable 11 (64%)   unusable 6   roots 2\n"
            "  of the unusable: 2 failed on their OWN body, 4 were poisoned by a caller/dispatch edge\n"
            "  (1 of those came from the conservative same-name dispatch rule)\n"
            "\nsome usable functions:\n"
            "  twice(n)\n"
            "BY CONSTRUCT -- build this, free this many:\n\n"
            "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n"
            "  (nothing ranked -- no function failed on its own body)\n"
            "\n5 of the 6 unusable are freed by these 2 roots; 1 need more.\n"
            "A function held by TWO roots is freed by neither alone, which is why\n"
            "the running total is the honest number and the sum of parts is not.\n");
}

// With no functions the usable line and the causes line are left out, yet the header of the list
// is still printed with nothing under it.
TEST(UsableReport, UsableReportWithoutFunctions) {
  UsableView view;
  view.file_count = 1;
  SinkWriter sink;
  ASSERT_EQ(write_usable_report(sink.writer, view), ErrorCode::Ok);
  EXPECT_EQ(sink.text(), "files 1   functions+methods 0\n\nsome usable functions:\n");
}

TEST(UsableReport, UsableReportListsTwelveOneParameterFunctionsOutsideClasses) {
  std::vector<FunctionRow> rows = {
      {"@@main", true, false, {}},
      {"method1", true, true, {"this"}},      // a method: never listed
      {"meth2", true, true, {"x"}},           // a method with one name: never listed
      {"none", true, false, {}},              // no parameter
      {"two", true, false, {"a", "b"}},       // two parameters
      {"broken", false, false, {"a"}},        // unusable
  };
  const char* names[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10", "u11", "u12", "u13", "u14"};
  // These 14 candidates come after six rows that must be skipped. The limit of twelve therefore
  // has to count listed functions: counting the rows looked at would stop after u6, and no limit
  // would go on to u13 and u14.
  for (const char* name : names) rows.push_back({name, true, false, {"p"}});
  // Functions works on its own copy of the rows, so a row pushed after this point would not reach
  // the report.
  Functions fs(rows);
  UsableView view;
  view.functions = fs.records.data();
  view.function_count = fs.records.size();  // 20, one unusable
  view.file_count = 3;
  // The poisoned count is derived as the unusable functions less this number, here 1 - 1 = 0. The
  // percentage is 19 of 20, which is 95.
  view.own_failures = 1;
  view.dispatch_poisoned = 0;
  SinkWriter sink;
  ASSERT_EQ(write_usable_report(sink.writer, view), ErrorCode::Ok);
  EXPECT_EQ(sink.text(),
            "files 3   functions+methods 20\n"
            "usable 19 (95%)   unusable 1\n"
            "  of the unusable: 1 failed on their OWN body, 0 were poisoned by a caller/dispatch edge\n"
            "  (0 of those came from the conservative same-name dispatch rule)\n"
            "\nsome usable functions:\n"
            "  u1(p)\n  u2(p)\n  u3(p)\n  u4(p)\n  u5(p)\n  u6(p)\n"
            "  u7(p)\n  u8(p)\n  u9(p)\n  u10(p)\n  u11(p)\n  u12(p)\n");
}

// More roots than unusable functions (a count the compile could never give)
// prints 0 poisoned, not a wrapped number; the same for "need more".
TEST(UsableReport, DifferencesNeverGoBelowZero) {
  // One unusable function in all, which is what the larger counts below are subtracted from.
  Functions fs({{"a", false, false, {}}, {"b", true, false, {"x"}}});
  LabelRank label{"call_expression", "a", "f(1)", 1, 5, 2};
  RootRank root{"a", "call_expression", "f(1)", 5, 2};
  UsableView view;
  view.functions = fs.records.data();
  view.function_count = 2;
  view.file_count = 1;
  // Taken from 1 unusable function this would be -3, which an unsigned count cannot hold, so the
  // report must print 0. The poison report prints the same field as "roots 4".
  view.own_failures = 4;
  // Printed as given, not limited by the poisoned count, which is why the expected text has 2
  // beside a 0.
  view.dispatch_poisoned = 2;
  // A single object serves as an array of one, matched by the count of 1; its 5 freed functions
  // exceed the 1 unusable, so "need more" must also stop at 0.
  view.label_ranking = &label;
  view.label_rank_count = 1;
  view.root_ranking = &root;
  view.root_rank_count = 1;
  SinkWriter usable;
  ASSERT_EQ(write_usable_report(usable.writer, view), ErrorCode::Ok);
  EXPECT_EQ(usable.text(),
            "files 1   functions+methods 2\n"
            "usable 1 (50%)   unusable 1\n"
            "  of the unusable: 4 failed on their OWN body, 0 were poisoned by a caller/dispatch edge\n"
            "  (2 of those came from the conservative same-name dispatch rule)\n"
            "\nsome usable functions:\n"
            "  b(x)\n");
  // A second sink, because the first one still holds the text of the usable report.
  SinkWriter poison;
  ASSERT_EQ(write_poison_report(poison.writer, view), ErrorCode::Ok);
  EXPECT_EQ(poison.text(),
            "files 1   functions+methods 2\n"
            "usable 1 (50%)   unusable 1   roots 4\n"
            "\n"
            "BY CONSTRUCT -- build this, free this many:\n\n"
            "  1. call_expression              +5       running 5   (1 root)\n"
            "     e.g. a() line 2: f(1)\n"
            "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n"
            "  1. a                                  +5       running 5\n"
            "     line 2: call_expression\n"
            "     f(1)\n"
            "\n5 of the 1 unusable are freed by these 1 roots; 0 need more.\n"
            "A function held by TWO roots is freed by neither alone, which is why\n"
            "the running total is the honest number and the sum of parts is not.\n");
}

// Here the report adds up the running totals itself: the constructs free 1 and then 2, so their
// lines show 1 and 3. Each ranking starts again from 0.
TEST(UsableReport, PoisonReportRunningTotals) {
  // Five functions: three unusable; two roots, one function held by both.
  Functions fs({{"@@main", true, false, {}},
                {"r1", false, false, {}},
                {"r2", false, false, {}},
                {"both", false, false, {}},
                {"fine", true, false, {"v"}}});
  LabelRank labels[] = {{"call_expression", "r1", "g(1)", 1, 1, 3}, {"identifier", "r2", "zz", 1, 2, 6}};
  RootRank roots[] = {{"r1", "call_expression", "g(1)", 1, 3}, {"r2", "identifier", "zz", 2, 6}};
  UsableView view;
  view.functions = fs.records.data();
  view.function_count = 5;
  view.file_count = 1;
  // Gives the "roots 2" of the second line, while "these 1 roots" in the closing line comes from
  // root_rank_count; the two may differ when the ranking stops early.
  view.own_failures = 2;
  view.label_ranking = labels;
  view.label_rank_count = 2;
  view.root_ranking = roots;
  // The second element of roots must then be neither printed nor added: 1 function is freed and 3
  // - 1 = 2 need more.
  view.root_rank_count = 1;  // the ranking stopped after the first root
  SinkWriter sink;
  ASSERT_EQ(write_poison_report(sink.writer, view), ErrorCode::Ok);
  EXPECT_EQ(sink.text(),
            "files 1   functions+methods 5\n"
            "usable 2 (40%)   unusable 3   roots 2\n"
            "\n"
            "BY CONSTRUCT -- build this, free this many:\n\n"
            "  1. call_expression              +1       running 1   (1 root)\n"
            "     e.g. r1() line 3: g(1)\n"
            "  2. identifier                   +2       running 3   (1 root)\n"
            "     e.g. r2() line 6: zz\n"
            "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n"
            "  1. r1                                 +1       running 1\n"
            "     line 3: call_expression\n"
            "     g(1)\n"
            "\n1 of the 3 unusable are freed by these 1 roots; 2 need more.\n"
            "A function held by TWO roots is freed by neither alone, which is why\n"
            "the running total is the honest number and the sum of parts is not.\n");
}

// An empty root ranking replaces the closing total and its notes with the "nothing ranked" line.
// Without functions the usable line and the blank line after it are missing too, but both section
// headers stay.
TEST(UsableReport, PoisonReportWithoutFunctionsOrRoots) {
  UsableView empty;
  empty.file_count = 2;
  SinkWriter none;
  ASSERT_EQ(write_poison_report(none.writer, empty), ErrorCode::Ok);
  EXPECT_EQ(none.text(),
            "files 2   functions+methods 0\n"
            "BY CONSTRUCT -- build this, free this many:\n\n"
            "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n"
            "  (nothing ranked -- no function failed on its own body)\n");

  // Functions exist but none is unusable, so the usable line comes back with 100% and 0 roots, and
  // the rankings are as empty as before.
  Functions fs({{"@@main", true, false, {}}, {"f", true, false, {"x"}}});
  UsableView all_usable;
  all_usable.functions = fs.records.data();
  all_usable.function_count = 2;
  all_usable.file_count = 1;
  SinkWriter sink;
  ASSERT_EQ(write_poison_report(sink.writer, all_usable), ErrorCode::Ok);
  EXPECT_EQ(sink.text(),
            "files 1   functions+methods 2\n"
            "usable 2 (100%)   unusable 0   roots 0\n"
            "\n"
            "BY CONSTRUCT -- build this, free this many:\n\n"
            "\n\nBY SINGLE ROOT -- fixing these, in this order, frees this many:\n\n"
            "  (nothing ranked -- no function failed on its own body)\n");
}

TEST(UsableReport, WriteErrorReachesTheCaller) {
  Functions fs({{"f", true, false, {"x"}}});
  UsableView view;
  view.functions = fs.records.data();
  view.function_count = 1;
  view.file_count = 1;
  // Both reports share one signature, which lets the list deduce a single function pointer type.
  for (auto write : {write_usable_report, write_poison_report}) {
    // Far smaller than the first line of either report, which takes 30 bytes, so the text cannot
    // just stay in the buffer and the failing hooks come into play.
    char buffer[8];
    // Made anew for each report, so that an error left by the first cannot pass for one of the
    // second.
    Writer w;
    w.hooks = &test::kFailingHooks;
    w.buffer = buffer;
    w.capacity = sizeof buffer;
    EXPECT_EQ(write(w, view), ErrorCode::NoSpaceLeft);
  }
}

}  // namespace
}  // namespace vesk
