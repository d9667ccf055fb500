// The site reports: the kinds of bare names, line numbers of byte offsets,
// the site and write-site lines, the Rule A selection of `migrate`, and the
// collection passes of `attrs` and `shadows` over small parsed programs,
// with out of memory at every allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compile_stats.h"
#include "compiler/unit_files.h"
#include "reports/attr_sites.h"
#include "reports/bare_globals.h"
#include "sink_writer.h"
#include "tests/check/check_test_support.h"
#include "tests/check/parsed_unit.h"

namespace vesk {
namespace {

using check::test::ParsedUnit;
using check::test::SourceFile;
using test::kFailingHooks;
using test::SinkWriter;

// Checks the site reports from their small rules up to whole passes over parsed programs. Tables
// pin how tallies are classified, how offsets become lines and how lines are printed. For the
// passes, Unit parses sources and publishes them in the global unit_file_table until it is
// destroyed, and expected sites are given as pieces of source text that offset_of turns into byte
// offsets. Memory comes from a FailingHeap: the out-of-memory tests count the requests of one good
// run, then repeat the run with each request failing in turn.
TEST(NameKind, ReadFirstInMoreThanHalfIsAConstantOrFlag) {
  // The rows follow one rule: no function reading first gives Scratch, twice read_first above
  // funcs gives ConstantOrFlag, and the rest is Reported. 3/2 passes since 4 > 3, while 4/2 and
  // 6/3 are exact halves and do not. In the last row, doubling 0x80000000 in 32 bits would give 0
  // and miss the majority.
  struct Row {
    uint32_t funcs, read_first;
    NameKind kind;
  } rows[] = {
      {4, 2, NameKind::Reported},       {3, 2, NameKind::ConstantOrFlag}, {2, 1, NameKind::Reported},
      {1, 1, NameKind::ConstantOrFlag}, {3, 0, NameKind::Scratch},        {1, 0, NameKind::Scratch},
      {5, 3, NameKind::ConstantOrFlag}, {6, 3, NameKind::Reported},
      {0xFFFFFFFFu, 0x80000000u, NameKind::ConstantOrFlag},  // twice read_first does not wrap
  };
  for (const Row& row : rows) {
    NameTally tally;
    tally.funcs = row.funcs;
    tally.read_first = row.read_first;
    EXPECT_EQ(name_kind(tally), row.kind) << row.funcs << "/" << row.read_first;
  }
}

TEST(BareKind, AWrittenNameIsForAReaderWhenAnythingReadsIt) {
  // Writers are decisive: without one the kind is None however many reads there are. With a
  // writer, a single read from a function, a lambda or the top level makes it Reader.
  struct Row {
    uint32_t writers, fn_reads, lam_reads, top_reads;
    BareKind kind;
  } rows[] = {
      {0, 3, 1, 1, BareKind::None},   {1, 0, 0, 0, BareKind::Scratch}, {2, 1, 0, 0, BareKind::Reader},
      {1, 0, 1, 0, BareKind::Reader}, {1, 0, 0, 4, BareKind::Reader},
  };
  for (const Row& row : rows) {
    BareTally tally;
    tally.writers = row.writers;
    tally.fn_reads = row.fn_reads;
    tally.lam_reads = row.lam_reads;
    tally.top_reads = row.top_reads;
    EXPECT_EQ(bare_kind(tally), row.kind);
  }
}

TEST(SiteLine, CountsLineFeedsBeforeTheOffset) {
  struct Row {
    std::string_view source;
    uint32_t offset;
    uint64_t line;
  } rows[] = {
      {"", 0, 1},         {"abc", 0, 1},      {"a\nb\nc", 1, 1},   {"a\nb\nc", 2, 2},
      {"a\nb\nc", 4, 3},  {"a\nb\nc", 99, 3}, {"\n\n\n", 3, 4},    {"x\r\ny", 3, 2},
  };
  for (const Row& row : rows) EXPECT_EQ(site_line(row.source, row.offset), row.line) << row.offset;
  EXPECT_EQ(count_newlines("a\nb\n\n"), 3u);
  EXPECT_EQ(count_newlines(""), 0u);
}

TEST(SiteLines, FieldsSeparatedByTabsWithoutQuoting) {
  SinkWriter sink;
  // The offset is the largest 32-bit value, so a signed conversion would show up as a minus sign.
  ASSERT_EQ(print_site_line(sink.writer, "dir/a b.zuze", 4294967295u, "N\"ame"), ErrorCode::Ok);
  ASSERT_EQ(print_site_line(sink.writer, "x.vesk", 0, ""), ErrorCode::Ok);
  ASSERT_EQ(print_migrate_site(sink.writer, "lib/w.zuze", 12, "Count", "@@lambda1", "reader"), ErrorCode::Ok);
  // An empty name still leaves its tab, so the number of fields per line stays fixed.
  EXPECT_EQ(sink.text(), "dir/a b.zuze\t4294967295\tN\"ame\nx.vesk\t0\t\nlib/w.zuze\t12\tCount\t@@lambda1\treader\n");

  // The file name does not fit in four bytes, so the drain has to run inside the print call.
  // Nothing flushes this writer, and the error must come from the call itself.
  char buffer[4];
  Writer failing;
  failing.hooks = &kFailingHooks;
  failing.buffer = buffer;
  failing.capacity = sizeof buffer;
  EXPECT_EQ(print_site_line(failing, "long file name", 1, "name"), ErrorCode::NoSpaceLeft);
  EXPECT_EQ(print_migrate_site(failing, "long file name", 1, "n", "f", "none"), ErrorCode::NoSpaceLeft);
}

TEST(Migrate, RuleAMarkExactlyAndTheNameAtTheExcerptsStart) {
  // The mark is matched as the exact bytes "(Rule A)" at any position: another letter case, a
  // doubled space or missing parentheses are refused.
  struct CauseRow {
    std::string_view cause;
    bool rule_a;
  } causes[] = {
      {"bare name is not a local (Rule A)", true},
      {"top-level bare name needs $ (Rule A)", true},
      {"top-level assignment needs $ (Rule A)", true},
      {"(Rule A) first", true},
      {"bare name is not a local (rule a)", false},
      {"bare name is not a local (Rule  A)", false},
      {"bare name is not a local Rule A", false},
      {"identifier", false},
  };
  for (const CauseRow& row : causes) EXPECT_EQ(is_rule_a_cause(row.cause), row.rule_a) << row.cause;

  // The name is the leading run of ASCII letters, digits and underscores. A digit may come first,
  // as in "9lives", while a "$", space, quote or bracket at the start gives an empty name. The
  // first byte of a multi-byte letter ends the run, so "na\xC3\xAFve" gives "na".
  struct TextRow {
    std::string_view excerpt;
    std::string_view name;
  } texts[] = {
      {"total", "total"},
      {"lst[1] = 2", "lst"},
      {"_x9 + 1", "_x9"},
      {"9lives", "9lives"},
      {"$total", ""},
      {" total", ""},
      {"\"text\"", ""},
      {"(a)", ""},
      {"na\xC3\xAFve", "na"},
      {"", ""},
  };
  for (const TextRow& row : texts) EXPECT_EQ(migrate_site_text(row.excerpt), row.name) << row.excerpt;
}

TEST(Migrate, SiteLinesOfRuleARefusalsOnly) {
  test::FailingHeap heap;
  // copy_text equals lib_text but has its own storage. Were files matched by content, the two
  // could not be told apart, and the records at 17 and 10 would fare alike; here only the one at
  // 17 gets a line. The strings are named locals because the program and the records hold views of
  // them.
  const std::string main_text = "main text", lib_text = "lib text", copy_text = "lib text";
  LoadedProgram program;
  // Two entries share the library's text: the last one names it. An entry
  // with an empty name names nothing.
  const std::string_view texts[] = {main_text, lib_text, lib_text, copy_text};
  const std::string_view names[] = {"main.vesk", "first/lib.zuze", "lib.zuze", ""};
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Files and display names are parallel arrays, so both pushes must succeed for index i to mean
    // the same entry in each. The node is left empty, as the entries here differ only in their
    // text.
    ASSERT_TRUE(program.files.push(heap.ref(), LoadedFile{SourceNode{TSNode{}, texts[i]}}));
    ASSERT_TRUE(program.display_names.push(heap.ref(), names[i]));
  }
  // other_text belongs to no entry, so a refusal in it has no file name to print. The 50-letter
  // name makes a line too long for what is left of the sink's 64-byte buffer.
  const std::string other_text = "not loaded", long_name(50, 'n');
  auto record = [](std::string_view cause, std::string_view excerpt, std::string_view source, uint32_t start) {
    RefusalRecord r;
    r.cause = cause;
    r.excerpt = excerpt;
    r.source = source;
    r.start = start;
    return r;
  };
  // Four records survive: those at 0, 17, 4294967295 and 40. The ones at 3 and 5 lack the exact
  // mark, 6 to 8 have no name at the excerpt's start, 9 is in an unknown text, and 10 is in the
  // entry with the empty name. The records at 0 and 40 share a file and name yet both are printed,
  // so lines are not merged.
  const RefusalRecord refusals[] = {
      record("bare name is not a local (Rule A)", "nTotal", main_text, 0),
      record("identifier", "nTotal", main_text, 3),
      record("top-level assignment needs $ (Rule A)", "vItems[1] = 2", lib_text, 17),
      record("bare name is not a local (rule a)", "nTotal", main_text, 5),
      record("bare name is not a local (Rule A)", "$nTotal", main_text, 6),
      record("bare name is not a local (Rule A)", "(nTotal)", main_text, 7),
      record("bare name is not a local (Rule A)", "\"text\" + x", main_text, 8),
      record("bare name is not a local (Rule A)", "nTotal", other_text, 9),
      record("bare name is not a local (Rule A)", "nTotal", copy_text, 10),
      record("top-level bare name needs $ (Rule A)", long_name, main_text, 4294967295u),
      record("bare name is not a local (Rule A)", "nTotal", main_text, 40),
  };
  SinkWriter sink;
  // Starts at a wrong value so that the check below fails if the function adds to the count, or
  // leaves it alone, instead of setting it.
  uint64_t count = 99;
  ASSERT_EQ(print_migrate_sites(sink.writer, program, refusals, std::size(refusals), &count), ErrorCode::Ok);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(sink.text(), "main.vesk\t0\tnTotal\nlib.zuze\t17\tvItems\nmain.vesk\t4294967295\t" + long_name +
                             "\nmain.vesk\t40\tnTotal\n");

  char buffer[4];
  Writer failing;
  failing.hooks = &kFailingHooks;
  failing.buffer = buffer;
  failing.capacity = sizeof buffer;
  EXPECT_EQ(print_migrate_sites(failing, program, refusals, std::size(refusals), &count), ErrorCode::NoSpaceLeft);

  // Making this sink clears the text shared by all sinks, so the first sink's output had to be
  // compared before this point.
  SinkWriter none;
  // Passes only the second record, whose cause has no mark. The count must fall to 0 and not keep
  // an earlier value.
  ASSERT_EQ(print_migrate_sites(none.writer, program, refusals + 1, 1, &count), ErrorCode::Ok);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(none.text(), "");
}

// A parsed program with its unit-file table filled, as the driver fills it.
struct Unit {
  // Declared before files because the entries there are made from this program's sources and
  // paths. Members are destroyed in reverse order, so the parsed program goes last.
  ParsedUnit parsed;
  std::vector<UnitFile> files;

  explicit Unit(std::initializer_list<SourceFile> sources) : parsed(sources) {
    for (uint64_t i = 0; i < parsed.count(); ++i) files.push_back(UnitFile{parsed.root(i).source, parsed.paths()[i]});
    // The table takes a raw pointer into the vector, so it is set only after the last push_back; a
    // later one could move the array. The table is global, so a second Unit alive at the same time
    // would replace this one's entries.
    unit_file_table() = UnitFileTable{files.data(), uint32_t(files.size())};
  }
  // Empties the global table before the members go, so it never points at a freed array.
  ~Unit() { unit_file_table() = UnitFileTable{}; }
};

// One expected site: its text and the byte offset of its `nth` occurrence
// (0-based) of `needle` in the file's text.
struct ExpectedSite {
  std::string_view needle;
  int nth;
  std::string_view text;
};

uint32_t offset_of(const std::string& source, std::string_view needle, int nth) {
  size_t at = source.find(needle);
  // Each search resumes one byte after the last match, so overlapping matches count as separate
  // ones. A needle that runs out ends the loop and fails the check below.
  for (int i = 0; i < nth && at != std::string::npos; ++i) at = source.find(needle, at + 1);
  EXPECT_NE(at, std::string::npos) << needle;
  return uint32_t(at);
}

// The accented letters in the first line take two bytes each, so every later offset is two higher
// than a count of characters would give. The members reached through this and self in show are
// there to yield no site. Expected sites are found by searching this text, so a new line that
// repeats a needle earlier would move them.
const std::string kAttrProgram =
    "# \xC3\xA9t\xC3\xA9 before the class: offsets count bytes\n"
    "class Point\n"
    "  x = 1\n"
    "  Y\n"
    "  y = 2\n"
    "  func show\n"
    "    see x\n"
    "    see this.x + self.y\n"
    "  func move X\n"
    "    y = x\n"
    "  func calls\n"
    "    x(y)\n"
    "    y.size()\n"
    "class Deep from Point\n"
    "  func depth\n"
    "    return x + x.y\n"
    "class Counter\n"
    "  @count = 0\n"
    "  func bump\n"
    "    @count += count\n";

TEST(CollectAttrSites, DeclarationsThenUsesPerAttribute) {
  Unit unit({{"attrs.zuze", kAttrProgram}});
  test::FailingHeap heap;
  SiteArray sites;
  ASSERT_EQ(collect_attr_sites(unit.parsed.files(), 1, heap.ref(), &sites), ErrorCode::Ok);
  // Point: x (declared, used in show; move's parameter X hides it; the
  // callee x of calls is none), then Y (declared twice, in both letter
  // cases; used in move and as an argument and a call's object in calls).
  // Deep inherits both and uses x twice (the object of x.y too). Counter's
  // "@count" is sought as "count" without declarations.
  const ExpectedSite expected[] = {
      {"x = 1", 0, "x"},    {"x\n    see this", 0, "x"},    {"Y\n", 0, "Y"},      {"y = 2", 0, "y"},
      {"y = x", 0, "y"},    {"y)", 0, "y"},       {"y.size", 0, "y"},   {"x + x.y", 0, "x"},
      {"x.y", 0, "x"},      {"count\n", 0, "count"},
  };
  // Must be an ASSERT: the loop below indexes the expected array by the count of sites found.
  ASSERT_EQ(sites.count, std::size(expected));
  for (size_t i = 0; i < sites.count; ++i) {
    // The text keeps the spelling of its own place, "Y" or "y", although both belong to one
    // attribute.
    EXPECT_EQ(sites.items[i].site_text, expected[i].text) << i;
    EXPECT_EQ(sites.items[i].offset, offset_of(kAttrProgram, expected[i].needle, expected[i].nth)) << i;
    // Compares addresses, not contents: the site must refer to the parsed source itself rather
    // than to a copy.
    EXPECT_EQ(sites.items[i].file_source.data(), unit.parsed.root(0).source.data());
    EXPECT_EQ(sites.items[i].function_index, 0u);
    // Entries 0, 2 and 3 are the declarations "x = 1", "Y" and "y = 2". In this pass both flags
    // mark declarations only, so the assignment "y = x" inside move, entry 4, has neither.
    const uint8_t declared = i == 0 || i == 2 || i == 3;
    EXPECT_EQ(sites.items[i].is_write, declared) << i;
    EXPECT_EQ(sites.items[i].is_first, declared) << i;
  }
}

// The class body and each method are read once, whatever the number of
// attributes: the nodes the walks visit grow as the class does.
TEST(CollectAttrSites, WorkGrowsAsTheClassDoes) {
  // Builds a class with n declarations and one method that reads each attribute once, which is why
  // 2 * n sites are expected: 200 for the first run and 400 for the second.
  auto work = [](int attributes) {
    std::string text = "class Wide\n";
    for (int i = 0; i < attributes; ++i) text += "  a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "  func show\n";
    for (int i = 0; i < attributes; ++i) text += "    see a" + std::to_string(i) + "\n";
    Unit unit({{"wide.zuze", text}});
    test::FailingHeap heap;
    SiteArray sites;
    // The counter is global and keeps earlier work, so the cost of one run is a difference.
    const uint64_t before = compile_stats().attr_sites;
    EXPECT_EQ(collect_attr_sites(unit.parsed.files(), 1, heap.ref(), &sites), ErrorCode::Ok);
    EXPECT_EQ(sites.count, uint64_t(2 * attributes));
    heap.free(&heap, sites.items, 0, 0, 0);
    return compile_stats().attr_sites - before;
  };
  const uint64_t small = work(100), large = work(200);
  // Without this, a counter that never moved would pass the growth check with 0 on both sides.
  EXPECT_GT(small, 0u);
  // Twice the attributes may cost twice the visits plus a small constant. Walking the class again
  // for each attribute would cost about four times as much and fail.
  EXPECT_LE(large, 2 * small + 16) << small << " then " << large;
}

TEST(CollectAttrSites, NoClassesNoSites) {
  // The global, the function and the local read are all outside a class, so there is no attribute
  // to look for.
  Unit unit({{"plain.zuze", "x = 1\nfunc f\n  return x\n"}});
  test::FailingHeap heap;
  SiteArray sites;
  ASSERT_EQ(collect_attr_sites(unit.parsed.files(), 1, heap.ref(), &sites), ErrorCode::Ok);
  EXPECT_EQ(sites.count, 0u);
}

TEST(CollectAttrSites, OutOfMemoryAtEveryAllocation) {
  Unit unit({{"attrs.zuze", kAttrProgram}});
  uint64_t needed = 0;
  {
    test::FailingHeap heap;
    SiteArray sites;
    ASSERT_EQ(collect_attr_sites(unit.parsed.files(), 1, heap.ref(), &sites), ErrorCode::Ok);
    // The number of requests in a run without failures sets the range for the loop below. The
    // input is the same each time, so each of those requests is reached again.
    needed = heap.requests;
    // On success the site array belongs to the caller. Once it is freed nothing may be live, which
    // shows that the pass released its working memory itself.
    heap.free(&heap, sites.items, 0, 0, 0);
    EXPECT_EQ(heap.live, 0);
  }
  // Requests are numbered from 1, so the bound is inclusive and the last allocation is tried too.
  for (uint64_t fail = 1; fail <= needed; ++fail) {
    test::FailingHeap heap;
    heap.fail_at = fail;
    SiteArray sites;
    ASSERT_EQ(collect_attr_sites(unit.parsed.files(), 1, heap.ref(), &sites), ErrorCode::OutOfMemory) << fail;
    // After a failure the caller has nothing to free: the pass must have released every block it
    // got before the failing request, including sites already gathered.
    EXPECT_EQ(heap.live, 0) << fail;
  }
}


// Three names have "$" globals (limit, mode, size) and four are bare globals (count, total,
// scratch, show). Each function holds one case: a and d read before writing, c writes first, e
// uses mode as a loop variable, and w5 reads only what it has just written. Needles depend on the
// line that follows a name, so reordering functions breaks the expected rows.
const std::string kShadowsProgram =
    "$limit = 10\n"
    "$mode = 1\n"
    "$size = 0\n"
    "count = 0\n"
    "total = 5\n"
    "scratch = 0\n"
    "see count + total\n"
    "show = func { see count }\n"
    "func a\n"
    "  see limit\n"
    "  limit = 3\n"
    "func b\n"
    "  see limit + mode\n"
    "func c\n"
    "  limit = 5\n"
    "  see limit\n"
    "func d\n"
    "  see mode\n"
    "  mode = 2\n"
    "func e\n"
    "  tmp = 1\n"
    "  for mode = 1 to 3\n"
    "    see mode\n"
    "  next\n"
    "func g\n"
    "  see size\n"
    "func h\n"
    "  size = size + 1\n"
    "  see size\n"
    "func w1\n"
    "  count = count + 1\n"
    "func w2\n"
    "  see count\n"
    "func w3\n"
    "  total = 1\n"
    "  see total\n"
    "func w4\n"
    "  f = func { see total }\n"
    "  k = func { count = 9 }\n"
    "func w5\n"
    "  scratch = 2\n"
    "  see scratch\n"
    "class Base\n"
    "  @mode = 0\n"
    "  limit\n"
    "class Kid from Base\n"
    "  func k2 size\n"
    "    see mode + limit + size + $limit + :mode + @mode\n";

struct SiteRow {
  std::string_view needle;  // the site is the first byte of the first match
  std::string_view text;
  uint8_t is_write, is_first;
};

// The ASSERT leaves only this helper, not the test that called it, so callers must still check the
// count before they index the sites.
void expect_sites(const SiteArray& sites, const std::vector<SiteRow>& rows, const std::string& source) {
  ASSERT_EQ(sites.count, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(sites.items[i].site_text, rows[i].text) << i;
    EXPECT_EQ(sites.items[i].offset, offset_of(source, rows[i].needle, 0)) << i;
    EXPECT_EQ(sites.items[i].is_write, rows[i].is_write) << i;
    EXPECT_EQ(sites.items[i].is_first, rows[i].is_first) << i;
  }
}

TEST(ClassifyBareGlobals, BothPassesOverOneProgram) {
  Unit unit({{"sh.zuze", kShadowsProgram}});
  test::FailingHeap heap;
  uint64_t loops = 0;
  ShadowsResult r = classify_bare_globals(unit.parsed.files(), 1, heap.ref(), loops);
  ASSERT_EQ(r.error, ErrorCode::Ok);
  // The program contains a single for loop, the one in e; the test without loops expects 0.
  EXPECT_EQ(loops, 1u);

  // First pass: names with a "$" global. The loop variable of e is met
  // first, so its use in the loop is no first occurrence; Kid's names are
  // a parameter, inherited attributes and sigils.
  expect_sites(r.first_sites,
               {{"limit\n  limit = 3", "limit", 0, 1}, {"limit = 3", "limit", 1, 0}, {"limit + mode", "limit", 0, 1},
                {"mode\nfunc c", "mode", 0, 1},        {"limit = 5", "limit", 1, 1}, {"limit\nfunc d", "limit", 0, 0},
                {"mode\n  mode = 2", "mode", 0, 1},    {"mode = 2", "mode", 1, 0},   {"mode\n  next", "mode", 0, 0},
                {"size\nfunc h", "size", 0, 1},        {"size = size", "size", 1, 1}, {"size + 1", "size", 0, 0},
                {"size\nfunc w1", "size", 0, 0}},
               kShadowsProgram);
  // Sites of the first pass carry no function name; those of the second pass do, as checked
  // further down.
  for (size_t i = 0; i < r.first_sites.count; ++i) EXPECT_EQ(r.first_sites.items[i].function_name, "");
  // limit occurs in a, b and c and is read first in a and b, so 2 * 2 > 3 makes it a constant or
  // flag. mode counts b and d but not e, where it is the loop variable. size is read first in g
  // only, because h begins by assigning it: 2 * 1 is not above 2, so it is Reported. The example
  // is the first function that has the name.
  struct NameRow {
    std::string_view name, example;
    uint32_t funcs, read_first;
    NameKind kind;
  } names[] = {
      {"limit", "a", 3, 2, NameKind::ConstantOrFlag},
      {"mode", "b", 2, 2, NameKind::ConstantOrFlag},
      {"size", "g", 2, 1, NameKind::Reported},
  };
  ASSERT_EQ(r.name_tally_count, std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(r.name_tallies[i].name, names[i].name);
    EXPECT_EQ(r.name_tallies[i].example_function, names[i].example);
    EXPECT_EQ(r.name_tallies[i].funcs, names[i].funcs);
    EXPECT_EQ(r.name_tallies[i].read_first, names[i].read_first);
    EXPECT_EQ(name_kind(r.name_tallies[i]), names[i].kind);
  }

  // Second pass: names that are bare globals; the top level's own sites
  // are gone, its reads counted; the lambda of the top level gives none,
  // the lambdas of w4 come after every function of the file.
  expect_sites(r.second_sites,
               {{"count = count", "count", 1, 1}, {"count + 1", "count", 0, 0}, {"count\nfunc w3", "count", 0, 1},
                {"total = 1", "total", 1, 1},     {"total\nfunc w4", "total", 0, 0},
                {"scratch = 2", "scratch", 1, 1}, {"scratch\nclass", "scratch", 0, 0},
                {"total }", "total", 0, 1},       {"count = 9", "count", 1, 1}},
               kShadowsProgram);
  // A lambda has no name of its own, so it is labelled with the byte offset of its "func" keyword.
  // Computing the offset here keeps the test valid when the program text changes.
  const std::string lambda_of_total = "@@lambda" + std::to_string(offset_of(kShadowsProgram, "func { see total", 0));
  const std::string lambda_of_count = "@@lambda" + std::to_string(offset_of(kShadowsProgram, "func { count", 0));
  const std::string_view functions[] = {"w1", "w1", "w2", "w3", "w3", "w5", "w5", lambda_of_total, lambda_of_count};
  // The second condition keeps the index in range when expect_sites has already failed on the
  // count and returned.
  for (size_t i = 0; i < std::size(functions) && i < r.second_sites.count; ++i) {
    EXPECT_EQ(r.second_sites.items[i].function_name, functions[i]) << i;
  }
  // For count the writers are w1 and the second lambda of w4. Only w2 adds a function read, since
  // the read in w1 comes with its own write. total has one writer, w3, and one read from the first
  // lambda of w4. scratch is read only after w5 wrote it, so its reads are all 0 and it stays
  // Scratch. Assignments at the top level do not count as writers.
  struct BareRow {
    std::string_view name, example;
    uint32_t writers, fn_reads, lam_reads, top_reads;
    std::string_view example_at;
    BareKind kind;
  } bare[] = {
      {"count", "w1", 2, 1, 0, 1, "count = count", BareKind::Reader},
      {"total", "w3", 1, 0, 1, 1, "total = 1", BareKind::Reader},
      {"scratch", "w5", 1, 0, 0, 0, "scratch = 2", BareKind::Scratch},
  };
  ASSERT_EQ(r.bare_tally_count, std::size(bare));
  for (size_t i = 0; i < std::size(bare); ++i) {
    const BareTally& t = r.bare_tallies[i];
    EXPECT_EQ(t.name, bare[i].name);
    EXPECT_EQ(t.example_function, bare[i].example);
    // Address comparison again: the example must point into the parsed source.
    EXPECT_EQ(t.example_file.data(), unit.parsed.root(0).source.data());
    EXPECT_EQ(t.example_offset, offset_of(kShadowsProgram, bare[i].example_at, 0));
    EXPECT_EQ(t.writers, bare[i].writers) << i;
    EXPECT_EQ(t.fn_reads, bare[i].fn_reads) << i;
    EXPECT_EQ(t.lam_reads, bare[i].lam_reads) << i;
    EXPECT_EQ(t.top_reads, bare[i].top_reads) << i;
    EXPECT_EQ(bare_kind(t), bare[i].kind) << i;
  }
  // count, total, scratch and show.
  EXPECT_EQ(r.bare_global_count, 4u);
}

TEST(ClassifyBareGlobals, NothingToReport) {
  // x is a parameter and y a local, and no global shares either name, so both passes must come
  // back empty.
  Unit unit({{"quiet.zuze", "func f x\n  y = x\n  return y\n"}});
  test::FailingHeap heap;
  uint64_t loops = 0;
  ShadowsResult r = classify_bare_globals(unit.parsed.files(), 1, heap.ref(), loops);
  ASSERT_EQ(r.error, ErrorCode::Ok);
  EXPECT_EQ(loops, 0u);
  // The counts are added up so that one check covers all four arrays; a single stray entry makes
  // the sum nonzero.
  EXPECT_EQ(r.first_sites.count + r.second_sites.count + r.name_tally_count + r.bare_tally_count, 0u);
  EXPECT_EQ(r.bare_global_count, 0u);
}

TEST(ClassifyBareGlobals, OutOfMemoryAtEveryAllocation) {
  Unit unit({{"sh.zuze", kShadowsProgram}});
  uint64_t needed = 0;
  {
    test::FailingHeap heap;
    uint64_t loops = 0;
    ASSERT_EQ(classify_bare_globals(unit.parsed.files(), 1, heap.ref(), loops).error, ErrorCode::Ok);
    needed = heap.requests;
  }
  for (uint64_t fail = 1; fail <= needed; ++fail) {
    test::FailingHeap heap;
    heap.fail_at = fail;
    uint64_t loops = 0;
    ShadowsResult r = classify_bare_globals(unit.parsed.files(), 1, heap.ref(), loops);
    ASSERT_EQ(r.error, ErrorCode::OutOfMemory) << fail;
    // A failure part way must not expose partial results: all four counts are 0 even when the
    // first pass had finished.
    EXPECT_EQ(r.first_sites.count + r.name_tally_count + r.second_sites.count + r.bare_tally_count, 0u);
  }
}

}  // namespace
}  // namespace vesk
