// The census report: the family key of every kind of cause, the ranking and
// its ties, the commonest-requests slots, the rounding of seconds and MB,
// each printer byte for byte, the report proper and the --all listing on
// hand-made compile results, the twelve statistics lines, and out of memory
// and failed writes on the way.
#include "reports/census.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/front/loader_test_support.h"
#include "tests/reports/sink_writer.h"

namespace vesk {
namespace {

using test::SinkWriter;
using testing::HeapAllocator;

// Runs one printer into a fresh SinkWriter and returns the bytes it produced. The error is checked
// with EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value. After a
// failed print the caller therefore still compares whatever text came out, and the test shows both
// failures.
std::string written(const std::function<ErrorCode(Writer&)>& print) {
  SinkWriter sink;
  EXPECT_EQ(print(sink.writer), ErrorCode::Ok);
  return sink.text();
}

// Prints a whole report with a heap of its own and checks the leak count once the report has
// returned. Any test that gets its text from here thus also fails when a working list is left
// allocated.
std::string report_of(const ReportCompileResult& result) {
  HeapAllocator heap;
  // The lambda holds result and heap by reference, which is fine because written() calls it before
  // returning.
  std::string text = written([&](Writer& w) { return write_census_report(result, w, heap.ref()); });
  EXPECT_EQ(heap.live_blocks(), 0u) << "the report gives back its working lists";
  return text;
}

// The source text defaults to empty because the report does not name files. Only the listing test
// passes it, since the listing turns a record's source into a path.
RefusalRecord refusal(std::string_view cause, std::string_view excerpt, std::string_view function, uint32_t line,
                      std::string_view source = {}) {
  RefusalRecord r;
  r.cause = cause;
  r.excerpt = excerpt;
  r.function = function;
  r.line = line;
  r.source = source;
  return r;
}

// The closing note of a report that has refusals. It starts with a semicolon because the report
// writes it straight after the family count, as in "(5 families" or "(1 family", so the tests
// append it to that piece and no bracket is opened here.
const std::string kFamiliesNote =
    "; a name the refusal quotes is written `...`. Each refused statement is counted once, under its first "
    "refusal,\n   and drops only itself: the statements around it compile. Its function is marked unfinished, and "
    "the callers that marks\n   are not counted here -- these are causes, statement by statement, not a cascade.)\n";

// ---- printers ----------------------------------------------------------------

TEST(CensusPrinters, WriteTheirLinesByteForByte) {
  // Each printer takes different arguments, so a row wraps its call in a lambda of one common
  // shape. That lets one loop check them all.
  struct Row {
    std::function<ErrorCode(Writer&)> print;
    std::string expected;
  };
  // Counts are right-aligned but not cut. A name row is two blanks and a field of five: 7 gets six
  // blanks in front, 12345 gets two, and 1234567 also gets two and pushes the name to the right. A
  // native row has one blank and a field of six, which 12345678 overruns in the same way. Empty
  // texts keep their separators, so a refusal row with nothing in it still shows "()" followed by
  // four blanks.
  const Row rows[] = {
      {[](Writer& w) { return print_number_column(w, NameCount{"Foo", 7}); }, "      7x Foo\n"},
      {[](Writer& w) { return print_number_column(w, NameCount{"x", 12345}); }, "  12345x x\n"},
      {[](Writer& w) { return print_number_column(w, NameCount{"wide", 1234567}); }, "  1234567x wide\n"},
      {[](Writer& w) { return print_native_row(w, NativeCount{"LoadLib", 3}); }, "native:      3 LoadLib\n"},
      {[](Writer& w) { return print_native_row(w, NativeCount{"Big", 12345678}); }, "native: 12345678 Big\n"},
      {[](Writer& w) { return print_every_refusal_header(w, ""); }, "\nevery refusal:\n"},
      {[](Writer& w) { return print_every_refusal_header(w, "identifier"); }, "\nevery refusal of kind identifier:\n"},
      {[](Writer& w) { return print_refusal_row(w, "main.zuze", 12, "Go", "identifier", "x + 1"); },
       "  main.zuze:12  Go()  identifier  x + 1\n"},
      {[](Writer& w) { return print_refusal_row(w, "?", 0, "", "", ""); }, "  ?:0  ()    \n"},
      {[](Writer& w) { return print_foreign_new_header(w); },
       "\nevery `new` of a class the unit does not define (compiled, R11 at run time):\n"},
      {[](Writer& w) { return print_foreign_new_row(w, "lib/a.vesk", 4, "@@main", "new Gadget(1)"); },
       "  lib/a.vesk:4  @@main()  new Gadget(1)\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(written(row.print), row.expected);
}

// ---- family keys -------------------------------------------------------------

TEST(CensusFamilyKey, EveryRule) {
  struct Row {
    std::string_view cause;
    std::string_view key;
  };
  const Row rows[] = {
      // Node type names are their own keys.
      {"identifier", "identifier"},
      {"call_expression", "call_expression"},
      {"", ""},
      {"bare name is not a local (Rule A)", "bare name is not a local (Rule A)"},
      {"top-level assignment needs $ (Rule A)", "top-level assignment needs $ (Rule A)"},
      // Backquoted names: each becomes "`...`"; an unclosed quote loses the rest.
      {"two functions differ only by case -- `Go` at line 2 and `go` at line 19",
       "two functions differ only by case -- `...` at line N and `...` at line N"},
      {"`a b 12` and `` then", "`...` and `...` then"},
      {"cannot use `abc def and line 3", "cannot use `...`"},
      {"x `", "x `...`"},
      // Digits right after "line " (the whole run); other digits stay.
      {"at line 3, line 45 and line12", "at line N, line N and line12"},
      {"page 12 line 0007x", "page 12 line Nx"},
      {"in line  5", "in line  5"},
      {"Line 5", "Line 5"},
      {"`f` line 7", "`...` line N"},
      // A word ending in ".vesk" or ".zuze" is a file; a dot after it stays.
      {"cannot load lib.vesk.", "cannot load <file>."},
      {"read x.zuze, $y.vesk and a.b.zuze...", "read <file>, <file> and <file>..."},
      {"vesk zuze .vesk", "vesk zuze .vesk"},
      {"lib.vesk2 lib.Vesk", "lib.vesk2 lib.Vesk"},
      // The word right after "t: " is "..."; only that word.
      {"`FAbs` takes only a float: write Abs(x); written", "`...` takes only a float: ... Abs(x); written"},
      {"got: foo bar", "got: ... bar"},
      {"want: @x_1.y.", "want: ...."},
      {"got:  foo", "got:  foo"},
      {"expected: foo", "expected: foo"},
      {"a: foo", "a: foo"},
      {"got: `x`", "got: `...`"},
      {"count: 42", "count: 42"},
      {"got: main.vesk", "got: <file>"},
      // Words run over letters, digits, "$", ".", "@" and "_".
      {"a.b.c. $x@y_z9", "a.b.c. $x@y_z9"},
  };
  for (const Row& row : rows) {
    HeapAllocator heap;
    // Starts as a text that no row expects. The row with the empty cause would otherwise pass even
    // if the function returned Ok without setting the key.
    std::string_view key = "unset";
    ASSERT_EQ(refusal_family_key(heap.ref(), row.cause, &key), ErrorCode::Ok) << row.cause;
    // The key is compared while its heap is still in scope, because the key may point into memory
    // taken from it.
    EXPECT_EQ(key, row.key) << row.cause;
  }
}

// The budget is the number of allocations that succeed before one fails. The test does not fix how
// many a key needs, so both outcomes are allowed at each budget. Ok must come with the complete
// key, and OutOfMemory must leave no block behind.
TEST(CensusFamilyKey, OutOfMemoryIsReported) {
  for (int budget = 0; budget < 3; ++budget) {
    HeapAllocator heap;
    heap.fail_after(budget);
    std::string_view key;
    // This cause holds a line number, a quoted name and a file name, so three different
    // replacements take place and the key cannot simply be the cause itself.
    ErrorCode error = refusal_family_key(heap.ref(), "two at line 3 and `x` in lib.vesk", &key);
    if (error == ErrorCode::Ok) {
      EXPECT_EQ(key, "two at line N and `...` in <file>");
      continue;
    }
    EXPECT_EQ(error, ErrorCode::OutOfMemory);
    EXPECT_EQ(heap.live_blocks(), 0u);
  }
}

// ---- ranking -----------------------------------------------------------------

TEST(CensusRanking, HighestFirstAndTiesToTheEarliest) {
  struct Row {
    std::vector<uint32_t> counts;
    uint64_t limit;
    std::vector<uint64_t> order;
  };
  // The order column holds indices into counts, not the counts. For {4, 1, 4, 9, 1} with limit 3,
  // index 3 comes first with 9, then 0 and 2, which tie at 4 and keep their order. A count of zero
  // is not ranked, so {0, 5, 0, 5} gives two indices although the limit is 4. A limit of zero
  // gives an empty list, and a limit above the number of counts is no error.
  const Row rows[] = {
      {{}, 5, {}},
      {{3, 7, 3}, 3, {1, 0, 2}},
      {{2, 2, 2}, 10, {0, 1, 2}},
      {{0, 5, 0, 5}, 4, {1, 3}},
      {{1, 2, 3}, 2, {2, 1}},
      {{4, 1, 4, 9, 1}, 3, {3, 0, 2}},
      {{0, 0}, 2, {}},
      {{5, 6}, 0, {}},
      // Thirteen equal names: the first twelve.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Row& row : rows) {
    // The buffer has room for one index per count plus a spare, not for limit entries: with three
    // counts and limit 10 it holds four. The filler 99 is not an index in any row, so a slot that
    // was reported as ranked but not written shows up in the comparison.
    std::vector<uint64_t> order(row.counts.size() + 1, 99);
    uint64_t n = rank_by_count(row.counts.data(), row.counts.size(), row.limit, order.data());
    // Cuts the buffer down to the number the function returned. Too large a number would leave
    // filler or added zeros in the list, and the comparison would fail.
    order.resize(n);
    EXPECT_EQ(order, row.order) << ::testing::PrintToString(row.counts);
  }
}

TEST(CensusNatives, SortedByCountEqualCountsKeepTheirOrder) {
  struct Row {
    std::vector<std::pair<std::string_view, uint64_t>> rows;
    std::vector<std::pair<std::string_view, uint64_t>> sorted;
  };
  // The sort must be stable. With p 2, q 9, r 2, s 9, t 0 and u 2, the nines come out as q, s and
  // the twos as p, r, u. Unlike the ranking above, a row with count zero is kept and goes last.
  const Row table[] = {
      {{}, {}},
      {{{"a", 1}}, {{"a", 1}}},
      {{{"a", 3}, {"b", 7}, {"c", 3}}, {{"b", 7}, {"a", 3}, {"c", 3}}},
      {{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}, {{"e", 5}, {"d", 4}, {"c", 3}, {"b", 2}, {"a", 1}}},
      {{{"p", 2}, {"q", 9}, {"r", 2}, {"s", 9}, {"t", 0}, {"u", 2}},
       {{"q", 9}, {"s", 9}, {"p", 2}, {"r", 2}, {"u", 2}, {"t", 0}}},
  };
  for (const Row& row : table) {
    std::vector<NativeCount> rows;
    for (auto [name, count] : row.rows) rows.push_back(NativeCount{name, count});
    HeapAllocator heap;
    ASSERT_EQ(sort_native_counts(heap.ref(), rows.data(), rows.size()), ErrorCode::Ok);
    // The sort works in the caller's array, so whatever it borrowed from the heap has to be given
    // back when it returns.
    EXPECT_EQ(heap.live_blocks(), 0u);
    std::vector<std::pair<std::string_view, uint64_t>> got;
    for (const NativeCount& r : rows) got.emplace_back(r.name, r.count);
    EXPECT_EQ(got, row.sorted);
  }
  // Two rows in the wrong order, with the first allocation set to fail. The sort must report the
  // error and leave the array as it was, so "a" is still in front and not a half-merged result.
  NativeCount two[] = {{"a", 1}, {"b", 2}};
  HeapAllocator heap;
  heap.fail_after(0);
  EXPECT_EQ(sort_native_counts(heap.ref(), two, 2), ErrorCode::OutOfMemory);
  EXPECT_EQ(two[0].name, "a");
}

// ---- commonest requests --------------------------------------------------------

TEST(CensusStatistics, CommonestSmallRequests) {
  struct Row {
    std::vector<std::pair<int, uint64_t>> counts;  // size, count
    std::vector<std::pair<uint64_t, uint64_t>> slots;
  };
  // The outcome is as if a slot began as size 0 with that size's own count and took the commonest
  // unused size only when its count is strictly higher. With {0, 6}, {3, 6}, {9, 7}, size 9 takes
  // the first slot, and size 3 merely equals 6, so the other four show 0. Between equal counts the
  // smaller size wins: seven sizes from 10 to 16 with three requests each give 10 to 14.
  const Row rows[] = {
      {{}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {{{8, 5}, {16, 9}, {24, 5}}, {{16, 9}, {8, 5}, {24, 5}, {0, 0}, {0, 0}}},
      {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, {{7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 3}}},
      {{{10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3}}, {{10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}}},
      {{{128, 4}}, {{128, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      // Size 0 itself counted: slots that no size beats show it with its count.
      {{{0, 2}, {5, 9}}, {{5, 9}, {0, 2}, {0, 2}, {0, 2}, {0, 2}}},
      {{{0, 2}, {5, 1}}, {{0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}}},
      // A size only as common as size 0 never beats it: the slots keep 0.
      {{{0, 6}, {3, 6}, {9, 7}}, {{9, 7}, {0, 6}, {0, 6}, {0, 6}, {0, 6}}},
  };
  for (const Row& row : rows) {
    // Index and request size are the same number, from 0 to 128, hence 129 entries. The row with
    // size 128 touches the last one.
    uint64_t histogram[129] = {};
    for (auto [size, count] : row.counts) histogram[size] = count;
    RequestCount slots[5];
    commonest_small_requests(histogram, slots);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    // All five slots are compared even when fewer sizes were asked for, so the unused ones have to
    // come out as size 0 with its count.
    for (const RequestCount& slot : slots) got.emplace_back(slot.size, slot.count);
    EXPECT_EQ(got, row.slots) << ::testing::PrintToString(row.counts);
  }
}

// ---- rounding ------------------------------------------------------------------

TEST(CensusStatistics, SecondsAndMegabytesRoundToTheNearest) {
  struct Row {
    double value;
    int decimals;
    std::string text;
  };
  // The values sit a little to each side of a rounding step and avoid the exact half, so the table
  // does not settle which way a tie goes. 524287 bytes is just under half of 1048576 and gives 0,
  // while 524289 gives 1. 1572865 is one byte above 1.5 MB and gives 2. With one decimal, 1090519
  // bytes is 1.04 MB and shows as 1.0. A number too long to write becomes "(float)" and still
  // returns Ok.
  const Row rows[] = {
      {seconds_of(0), 2, "0.00"},
      {seconds_of(4999999), 2, "0.00"},       // below 5 ms
      {seconds_of(5100000), 2, "0.01"},
      {seconds_of(1234567890), 2, "1.23"},
      {seconds_of(1236000000), 2, "1.24"},
      {seconds_of(3600000000000), 2, "3600.00"},
      {megabytes_of(0), 0, "0"},
      {megabytes_of(524287), 0, "0"},          // below half a MB
      {megabytes_of(524289), 0, "1"},
      {megabytes_of(1572865), 0, "2"},
      {megabytes_of(1048576), 1, "1.0"},
      {megabytes_of(1090519), 1, "1.0"},       // 1.04 MB
      {megabytes_of(1111490), 1, "1.1"},       // 1.06 MB
      {megabytes_of(104857), 1, "0.1"},
      {1e300, 2, "(float)"},                   // too long to write
  };
  for (const Row& row : rows) {
    EXPECT_EQ(written([&](Writer& w) { return write_fixed(w, row.value, row.decimals); }), row.text) << row.value;
  }
}

TEST(CensusStatistics, OtherLoadTimeNeverGoesBelowZero) {
  struct Row {
    uint64_t load, read, parse, other;
  };
  // The arguments are unsigned, so a plain subtraction would wrap to a huge number as soon as the
  // parts exceed the whole. The rows cover read alone above load (10, 12, 1), only the sum above
  // it (10, 4, 7), an exact fit (10, 4, 6), and the largest load, which must lose nothing but the
  // two parts.
  const Row rows[] = {
      {10, 3, 4, 3}, {10, 0, 0, 10}, {10, 12, 1, 0}, {10, 4, 7, 0}, {10, 4, 6, 0}, {0, 0, 0, 0}, {0, 5, 5, 0},
      {UINT64_MAX, 1, 1, UINT64_MAX - 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(other_load_nanoseconds(row.load, row.read, row.parse), row.other)
        << row.load << " " << row.read << " " << row.parse;
  }
}

// ---- the twelve lines -----------------------------------------------------------

TEST(CensusStatistics, TwelveLinesFromTheirSources) {
  // The fourteen scan and table counters get the values 1 to 14, so two fields swapped in the
  // printer change the line. Zeros or repeated values would hide that.
  CompileStats c;
  c.read_nanoseconds = 250000000;
  c.parse_nanoseconds = 1000000000;
  c.known_global = 1;
  c.global_slot = 2;
  c.name_index = 3;
  c.find_class = 4;
  c.func_index = 5;
  c.find_func = 6;
  c.attr_slot_of = 7;
  c.konst_index = 8;
  c.method_of = 9;
  c.lookup = 10;
  c.globals = 11;
  c.names = 12;
  c.funcs = 13;
  c.konst = 14;
  c.code_instructions = 1234;
  c.locals = 56;
  c.local_capacity = 64;
  c.statements = 78;
  // Times chosen for the rounding to two decimals: 0.01234 s prints as 0.01, 1.996 s as 2.00,
  // 0.007 s as 0.01 and 0.3456 s as 0.35.
  c.collect_nanoseconds = 12340000;
  c.splice_nanoseconds = 0;
  c.pass_a_nanoseconds = 1996000000;
  c.classify_nanoseconds = 7000000;
  c.pass_b_nanoseconds = 345600000;
  c.classify_rounds = 3;
  // These print as whole megabytes: 1048576 bytes is 1, 524287 is just under a half and gives 0,
  // 2700000 is about 2.57 and gives 3.
  c.collect_arena_bytes = 1048576;
  c.splice_arena_bytes = 524287;
  c.pass_a_arena_bytes = 2700000;
  c.classify_arena_bytes = 0;
  c.pass_b_arena_bytes = 10485760;
  c.gather_nanoseconds = 100000000;
  c.sort_nanoseconds = 4000000;
  c.pass1_nanoseconds = 60000000;
  c.class_loop_nanoseconds = 0;
  c.pass2_nanoseconds = 10000000;
  LiftStats l;
  l.not_sites = 4;
  l.files_with_not_sites = 2;
  l.catch_bound = 1;
  l.within_using_blocks = 3;
  l.lift_nanoseconds = 30000000;
  l.reparse_nanoseconds = 4000000;
  AllocationStats m;
  m.histogram[8] = 100;
  // Sizes 16 and 24 tie at 40 requests, so the line must show 16 first. With four sizes in use,
  // the fifth place prints as "0B x0".
  m.histogram[16] = 40;
  m.histogram[24] = 40;
  m.histogram[128] = 7;
  // The first class is 100 bytes over 2 MB and prints as 2, and 3000000 bytes is about 2.86 MB and
  // prints as 3. The request counts stand in brackets after the sizes.
  m.class_bytes[0] = 2097252;
  m.class_bytes[1] = 3000000;
  m.class_bytes[2] = 0;
  m.class_bytes[3] = 5242880;
  m.class_requests[0] = 500;
  m.class_requests[1] = 20;
  m.class_requests[2] = 0;
  m.class_requests[3] = 1;
  // The sum of the four class_bytes values above, about 9.86 MB, which prints as 10. When a class
  // changes, this has to be changed by hand.
  m.total_bytes = 10340132;
  m.largest = 5242880;
  CensusStatistics s;
  s.files_loaded = 3;
  s.arena_bytes = 3460300;  // 3.2999 MB
  // With 0.25 s of reading and 1.00 s of parsing set above, 1.50 s of loading leaves 0.25 s as
  // "other". That figure is worked out while printing and has no field of its own.
  s.load_nanoseconds = 1500000000;
  s.census_nanoseconds = 2004000000;
  // The statistics refer to the three structs by pointer, so those have to stay alive until the
  // lines are written.
  s.compile = &c;
  s.lift = &l;
  s.allocation = &m;
  EXPECT_EQ(written([&](Writer& w) { return write_census_statistics(w, s); }),
            "files loaded 3\n"
            "arena: 3.3 MB reserved   (peak working set is this plus tree-sitter's trees)\n"
            "phases: load 1.50 s (read 0.25, parse 1.00, other 0.25)  census 2.00 s\n"
            "lift: 4 `not` site(s) in 2 file(s), 1 `catch e` bound, 3 `within`/`using` block(s), 0.03 s (of it "
            "0.00 s parsing the rewritten files)\n"
            "scans: knownGlobal 1  globalSlot 2  nameIndex 3  findClass 4  funcIndex 5  findFunc 6  attrSlotOf 7  "
            "konstIndex 8  methodOf 9  lookup 10   tables: globals 11 names 12 funcs 13 konst 14\n"
            "arena by phase (MB): collect 1  splice 0  pass A 3  classify 0  pass B 10\n"
            "built: code 1234 instr  locals 56 (capacity 64)  stmts 78\n"
            "commonest small requests: 8B x100  16B x40  24B x40  128B x7  0B x0\n"
            "asked by size: <1KB 2 MB (500)  <64KB 3 MB (20)  <1MB 0 MB (0)  >=1MB 5 MB (1)\n"
            "asked for: 10 MB total, largest single allocation 5.0 MB\n"
            "census phases: collect 0.01 s  splice 0.00 s  pass A 2.00 s  classify 0.01 s (3 rounds)  pass B 0.35 s\n"
            "collect: gather 0.10 s  sort 0.00 s  pass 1 0.06 s  class loop 0.00 s  pass 2 0.01 s\n");

  // Zero everywhere, and read plus parse above the load time.
  CompileStats zero_compile;
  // Reading and parsing add up to 1.70 s against a load of 1.00 s, so "other" must print 0.00. The
  // fields not set here are expected to print as zero, which checks the default values of the
  // structs as well.
  zero_compile.read_nanoseconds = 800000000;
  zero_compile.parse_nanoseconds = 900000000;
  LiftStats zero_lift;
  AllocationStats zero_allocation;
  CensusStatistics z;
  z.load_nanoseconds = 1000000000;
  z.compile = &zero_compile;
  z.lift = &zero_lift;
  z.allocation = &zero_allocation;
  EXPECT_EQ(written([&](Writer& w) { return write_census_statistics(w, z); }),
            "files loaded 0\n"
            "arena: 0.0 MB reserved   (peak working set is this plus tree-sitter's trees)\n"
            "phases: load 1.00 s (read 0.80, parse 0.90, other 0.00)  census 0.00 s\n"
            "lift: 0 `not` site(s) in 0 file(s), 0 `catch e` bound, 0 `within`/`using` block(s), 0.00 s (of it "
            "0.00 s parsing the rewritten files)\n"
            "scans: knownGlobal 0  globalSlot 0  nameIndex 0  findClass 0  funcIndex 0  findFunc 0  attrSlotOf 0  "
            "konstIndex 0  methodOf 0  lookup 0   tables: globals 0 names 0 funcs 0 konst 0\n"
            "arena by phase (MB): collect 0  splice 0  pass A 0  classify 0  pass B 0\n"
            "built: code 0 instr  locals 0 (capacity 0)  stmts 0\n"
            "commonest small requests: 0B x0  0B x0  0B x0  0B x0  0B x0\n"
            "asked by size: <1KB 0 MB (0)  <64KB 0 MB (0)  <1MB 0 MB (0)  >=1MB 0 MB (0)\n"
            "asked for: 0 MB total, largest single allocation 0.0 MB\n"
            "census phases: collect 0.00 s  splice 0.00 s  pass A 0.00 s  classify 0.00 s (0 rounds)  pass B 0.00 s\n"
            "collect: gather 0.00 s  sort 0.00 s  pass 1 0.00 s  class loop 0.00 s  pass 2 0.00 s\n");
}

// ---- the report proper -------------------------------------------------------------

const std::string kHead0 =
    "functions whose codegen failed outside a statement: 0\n"
    "functions whose locals share registers: 0 (0 registers saved)\n"
    "`new` of a class the unit does not define: 0 site(s), compiled to R11 at run time (--all lists them)\n";

TEST(CensusReport, WithoutRefusals) {
  struct Row {
    const char* title;
    ReportCompileResult result;
    std::string expected;
  };
  // With no statements at all there is nothing to take a percentage of, so the "statements" line
  // is missing and the class line is followed directly by kHead0.
  ReportCompileResult nothing;
  // No statement was refused here, so the native calls get a line of their own, beginning with
  // "NATIVE calls:". In a report with refusals the same figures appear as "of which ... are NATIVE
  // calls".
  ReportCompileResult natives;
  natives.classes = 2;
  natives.functions = 5;
  natives.compiled_statements = 5;
  natives.native_sites = 3;
  natives.native_names = 2;
  // Two of three statements is 66.67 per cent and prints as 66, so the percentage is cut and not
  // rounded. The total of 3 is compiled plus refused. Without a record there is no list of names
  // or families, whatever the refused counter says.
  ReportCompileResult bodies_only;
  bodies_only.functions = 1;
  bodies_only.compiled_statements = 2;
  bodies_only.refused_statements = 1;  // counted, though no record came with it
  bodies_only.failed_outside_statement = 4;
  bodies_only.sharing_functions = 2;
  bodies_only.registers_saved = 9;
  bodies_only.foreign_new_count = 1;
  const Row rows[] = {
      {"nothing at all: no statements line", nothing, "classes 0   methods+functions 0\n" + kHead0},
      {"native calls only", natives,
       "classes 2   methods+functions 5\nstatements 5: 5 compiled (100%), 0 refused\n" + kHead0 +
           "NATIVE calls: 3 sites, 2 distinct names, awaiting a LoadLib\n"},
      {"two of three compiled is 66 per cent", bodies_only,
       "classes 0   methods+functions 1\n"
       "statements 3: 2 compiled (66%), 1 refused\n"
       "functions whose codegen failed outside a statement: 4\n"
       "functions whose locals share registers: 2 (9 registers saved)\n"
       "`new` of a class the unit does not define: 1 site(s), compiled to R11 at run time (--all lists them)\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(report_of(row.result), row.expected) << row.title;
}

TEST(CensusReport, EveryBlock) {
  // The excerpts try the rules for names. Blanks at both ends are trimmed and case is ignored, so
  // " $count " and "$COUNT" are one name with two uses, shown as first spelled. The blank excerpt
  // and the 49-byte one give no name, yet they still count in the identifier family: seven
  // refusals, but five uses of four names. Calls work alike: "Foo(1, 2)" and " foo (x)" both give
  // Foo, while "bar" and the empty excerpt have no "(" and give no callee, so four refusals cover
  // two calls.
  const RefusalRecord records[] = {
      refusal("identifier", " $count ", "main", 3),
      refusal("call_expression", "Foo(1, 2)", "main", 4),
      refusal("identifier", "@name", "Shape.area", 10),
      refusal("two functions differ only by case -- `Go` at line 2 and `go` at line 9", "func go\n  x", "", 9),
      refusal("call_expression", " foo (x)", "run", 12),
      refusal("identifier", "_tmp_\n", "run", 13),
      refusal("identifier", "x", "run", 14),
      refusal("call_expression", "bar", "run", 15),  // no "(": no callee
      refusal("`FAbs` takes only a float: write Abs(x); written", "FAbs(y)", "calc", 20),
      refusal("identifier", "$COUNT", "calc", 21),
      refusal("identifier", " \t\r\n", "calc", 22),  // nothing left once trimmed
      refusal("two functions differ only by case -- `A` at line 30 and `a` at line 31", "func a", "", 31),
      refusal("unsupported, no cause recorded", "", "odd", 40),
      refusal("call_expression", "", "odd", 41),
      refusal("identifier", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw", "odd", 42),  // 49 bytes
  };
  ReportCompileResult r;
  r.classes = 2;
  r.functions = 9;
  r.compiled_statements = 40;
  // Differs on purpose from the fifteen records: the statement line must come from the counters,
  // here 40 of 52 and so 76 per cent, and not from the length of the refusal list.
  r.refused_statements = 12;
  r.failed_outside_statement = 1;
  r.sharing_functions = 3;
  r.registers_saved = 7;
  r.foreign_new_count = 2;
  r.native_sites = 5;
  r.native_names = 2;
  r.refusals = records;
  r.refusal_count = std::size(records);
  // An example row shows the first refusal of its family with the excerpt exactly as it came, so
  // the blanks around $count and the line break in "func go" appear in the output. Short causes
  // are padded so that "e.g." lines up, and longer ones are followed by one blank. The last two
  // families both have one refusal and stand in the order they were first refused.
  EXPECT_EQ(report_of(r),
            "classes 2   methods+functions 9\n"
            "statements 52: 40 compiled (76%), 12 refused\n"
            "functions whose codegen failed outside a statement: 1\n"
            "functions whose locals share registers: 3 (7 registers saved)\n"
            "`new` of a class the unit does not define: 2 site(s), compiled to R11 at run time (--all lists them)\n"
            "\n"
            "refused identifiers (4 distinct names):\n"
            "      2 $global       1 @attribute       1 _local_       1 bare\n"
            "      2x $count\n"
            "      1x @name\n"
            "      1x _tmp_\n"
            "      1x x\n"
            "\n"
            "refused calls, by callee (1 distinct names):\n"
            "      2x Foo\n"
            "  (top 1 names cover 2 of the refused calls)\n"
            "  of which 5 are NATIVE calls, 2 distinct names, awaiting a LoadLib\n"
            "  (counted apart: emitting a call to an undefined name is not a compiled statement)\n"
            "\n"
            "what it still needs:\n"
            "    7x identifier               e.g. main() line 3:  $count \n"
            "    4x call_expression          e.g. main() line 4: Foo(1, 2)\n"
            "    2x two functions differ only by case -- `...` at line N and `...` at line N e.g. () line 9: "
            "func go\n  x\n"
            "    1x `...` takes only a float: ... Abs(x); written e.g. calc() line 20: FAbs(y)\n"
            "    1x unsupported, no cause recorded e.g. odd() line 40: \n"
            "  (5 families" +
                kFamiliesNote);
}

TEST(CensusReport, OneFamilyAThirteenthNameAndAWideCount) {
  std::vector<std::string> names;
  // Builds v02 to v13 with two digits. The list is complete before records are made from it,
  // because refusal() takes views and a growing vector would move its strings.
  for (int i = 2; i <= 13; ++i) names.push_back((i < 10 ? "v0" : "v") + std::to_string(i));
  std::vector<RefusalRecord> records;
  // One name refused 1000 times and twelve names once each: 1012 refusals with 13 distinct names.
  for (int i = 0; i < 1000; ++i) records.push_back(refusal("identifier", "v01", "f", 1 + i));
  for (const std::string& name : names) records.push_back(refusal("identifier", name, "g", 2000));
  ReportCompileResult r;
  r.functions = 2;
  r.compiled_statements = 2;
  r.refused_statements = 1;
  r.refusals = records.data();
  r.refusal_count = records.size();
  std::string rows = "   1000x v01\n";
  // names[0] is v02, so index i - 2 gives the name with number i. These eleven rows and the one
  // for v01 make twelve, the most the list shows. v13 is still counted in the 13 distinct names
  // and in the 1012 bare ones.
  for (int i = 2; i <= 12; ++i) rows += "      1x " + names[i - 2] + "\n";  // v13 has no row
  // Four digits overrun the narrower count column of the families, so that row moves one place to
  // the right. With a single family the wording changes to "family".
  EXPECT_EQ(report_of(r),
            "classes 0   methods+functions 2\n"
            "statements 3: 2 compiled (66%), 1 refused\n" +
                kHead0 +
                "\n"
                "refused identifiers (13 distinct names):\n"
                "      0 $global       0 @attribute       0 _local_    1012 bare\n" +
                rows +
                "\n"
                "what it still needs:\n"
                "  1012x identifier               e.g. f() line 1: v01\n"
                "  (1 family" +
                kFamiliesNote);
}

TEST(CensusReport, EqualFamiliesInTheOrderFirstRefusedAndNativesWithoutCalls) {
  // Both Rule A causes occur twice, so the one refused first leads, although its second refusal
  // comes after both of the other's. Neither is the cause "identifier", so no list of names
  // appears.
  const RefusalRecord records[] = {
      refusal("top-level bare name needs $ (Rule A)", "x = 1", "@@main", 2),
      refusal("bare name is not a local (Rule A)", "y", "f", 5),
      refusal("bare name is not a local (Rule A)", "w", "g", 9),
      refusal("top-level bare name needs $ (Rule A)", "z = 2", "@@main", 7),
      refusal("new: x", "q", "h", 11),
  };
  ReportCompileResult r;
  r.classes = 1;
  r.functions = 3;
  r.compiled_statements = 6;
  r.refused_statements = 4;
  r.native_sites = 1;
  r.native_names = 1;
  r.refusals = records;
  r.refusal_count = std::size(records);
  // There are refusals but no refused call, so the two native lines appear without the callee list
  // that normally stands above them.
  EXPECT_EQ(report_of(r),
            "classes 1   methods+functions 3\n"
            "statements 10: 6 compiled (60%), 4 refused\n" +
                kHead0 +
                "  of which 1 are NATIVE calls, 1 distinct names, awaiting a LoadLib\n"
                "  (counted apart: emitting a call to an undefined name is not a compiled statement)\n"
                "\n"
                "what it still needs:\n"
                "    2x top-level bare name needs $ (Rule A) e.g. @@main() line 2: x = 1\n"
                "    2x bare name is not a local (Rule A) e.g. f() line 5: y\n"
                "    1x new: x                   e.g. h() line 11: q\n"
                "  (3 families" +
                kFamiliesNote);
}

TEST(CensusReport, OutOfMemoryAndFailedWrites) {
  // Two names, two callees and a cause that needs rewriting, so the allocation failures below can
  // strike the name lists as well as the family keys.
  const RefusalRecord records[] = {
      refusal("identifier", "a", "f", 1),         refusal("call_expression", "g(1)", "f", 2),
      refusal("at line 4 `q`", "h", "f", 3),     refusal("identifier", "B", "f", 4),
      refusal("call_expression", "k()", "f", 5), refusal("at line 9 `r`", "h", "f", 6),
  };
  ReportCompileResult r;
  r.refusals = records;
  r.refusal_count = std::size(records);
  const std::string whole = report_of(r);
  // Every allocation in turn fails: OutOfMemory, and nothing is kept.
  bool finished = false;
  // Raises the budget until the report goes through, so each earlier allocation has been the
  // failing one once. The limit of 200 ends the loop if that does not happen, and the check on
  // finished then reports it.
  for (int budget = 0; budget < 200 && !finished; ++budget) {
    HeapAllocator heap;
    heap.fail_after(budget);
    SinkWriter sink;
    ErrorCode error = write_census_report(r, sink.writer, heap.ref());
    // Checked for success and failure alike. The text is compared only on success, because a
    // report that ran out of memory may already have written some lines.
    EXPECT_EQ(heap.live_blocks(), 0u) << budget;
    if (error == ErrorCode::Ok) {
      EXPECT_EQ(sink.text(), whole);
      finished = true;
    } else {
      EXPECT_EQ(error, ErrorCode::OutOfMemory) << budget;
    }
  }
  EXPECT_TRUE(finished);
  // A writer whose every drain fails: its error comes back, memory too.
  HeapAllocator heap;
  // The report is much longer than 16 bytes, so the buffer fills up and the failing drain is
  // reached while the report is being written.
  char buffer[16];
  Writer failing;
  failing.hooks = &test::kFailingHooks;
  failing.buffer = buffer;
  failing.capacity = sizeof buffer;
  EXPECT_EQ(write_census_report(r, failing, heap.ref()), ErrorCode::NoSpaceLeft);
  EXPECT_EQ(heap.live_blocks(), 0u);
}

// ---- the --all listing -------------------------------------------------------------

TEST(CensusListing, RowsByKindAndForeignNews) {
  const std::string main_text = "main text", lib_text = "lib text", lost_text = "lost";
  // The first and third entries share a source text, and the expected rows name it again.zuze:
  // where several entries match, the last one counts. The text "lost" has no entry, so its rows
  // show "?".
  const UnitFile files[] = {{main_text, "main.zuze"}, {lib_text, "lib/b.zuze"}, {main_text, "again.zuze"}};
  // The listing prints an excerpt only up to its first line break: "x\ny" becomes "x", and "\nz"
  // becomes nothing. The capital in "Identifier" is there for the filter by kind, which compares
  // exact bytes.
  const RefusalRecord records[] = {
      refusal("identifier", "x\ny", "f", 3, main_text),
      refusal("call_expression", "Go(1)", "", 7, lib_text),
      refusal("identifier", "\nz", "@@main", 9, lost_text),
      refusal("Identifier", "w", "g", 10, lib_text),
  };
  // Excerpts of foreign news are printed whole, unlike those of refusals, so the line break in
  // "new Gizmo(a,\n b)" has to show up in the output.
  const RefusalRecord news[] = {
      refusal("new: a class the unit does not define -- R11 when the line runs", "new Gizmo(a,\n b)", "f", 4, lib_text),
      refusal("new: a class the unit does not define -- R11 when the line runs", "new Q", "", 5, lost_text),
  };
  ReportCompileResult r;
  r.refusals = records;
  r.refusal_count = std::size(records);
  r.foreign_news = news;
  r.foreign_new_count = std::size(news);
  ReportCompileResult no_news = r;
  // The pointer to the news stays set and only the count goes to zero, so it is the count that
  // decides whether the second header is written.
  no_news.foreign_new_count = 0;
  struct Row {
    const char* title;
    const ReportCompileResult* result;
    std::string_view kind;
    std::string expected;
  };
  const Row rows[] = {
      {"every refusal, then every foreign new", &r, "",
       "\nevery refusal:\n"
       "  again.zuze:3  f()  identifier  x\n"
       "  lib/b.zuze:7  ()  call_expression  Go(1)\n"
       "  ?:9  @@main()  identifier  \n"
       "  lib/b.zuze:10  g()  Identifier  w\n"
       "\nevery `new` of a class the unit does not define (compiled, R11 at run time):\n"
       "  lib/b.zuze:4  f()  new Gizmo(a,\n b)\n"
       "  ?:5  ()  new Q\n"},
      {"no foreign new: no second header", &no_news, "",
       "\nevery refusal:\n"
       "  again.zuze:3  f()  identifier  x\n"
       "  lib/b.zuze:7  ()  call_expression  Go(1)\n"
       "  ?:9  @@main()  identifier  \n"
       "  lib/b.zuze:10  g()  Identifier  w\n"},
      {"a kind: exact bytes, case kept, no foreign news", &r, "identifier",
       "\nevery refusal of kind identifier:\n"
       "  again.zuze:3  f()  identifier  x\n"
       "  ?:9  @@main()  identifier  \n"},
      {"a kind no cause has: the header alone", &r, "--natives", "\nevery refusal of kind --natives:\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(written([&](Writer& w) { return write_census_listing(w, *row.result, files, 3, row.kind); }),
              row.expected)
        << row.title;
  }
  // The lookup reads only as many entries as it is told. With a count of 0 no entry matches and
  // the name is "?". With 2 the later duplicate is out of reach, so main.zuze is found instead of
  // again.zuze.
  EXPECT_EQ(census_file_name(files, 0, main_text), "?");
  EXPECT_EQ(census_file_name(files, 2, main_text), "main.zuze");
}

}  // namespace
}  // namespace vesk
