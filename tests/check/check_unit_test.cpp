// The per-file driver: the context every file gets, the duplicate
// definitions of a unit, the findings `check_unit` raises itself, the
// columns of rewritten files, failing allocations and deep trees.
#include "check/check_unit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "check_test_support.h"
#include "parsed_unit.h"

namespace vesk::check {
namespace {

using vesk::test::SeenFinding;

// The three UTF-8 bytes of an em dash. Being a plain char array, it can only be joined to text
// that is already a std::string, which is why some messages below wrap their first literal in one.
const char kDash[] = "\xE2\x80\x94";

// Builds the error half of an entry. The message names the function alone; the two places it is
// defined are left to the note that follows at the same position.
SeenFinding duplicate_error(uint32_t line, uint32_t column, const std::string& name) {
  return {"vesk/type-duplicate-func", Severity::error, line, column,
          "loading this file defines " + name + "() twice " + kDash + " Error (C22), the program cannot start"};
}
// The note's text is passed in whole because it holds paths and one-based lines, which the tests
// spell out by hand rather than compute from the entry.
SeenFinding duplicate_note(uint32_t line, uint32_t column, const std::string& text) {
  return {"vesk/type-duplicate-func", Severity::note, line, column, text};
}

// What a row hands to `check_unit` besides the file.
struct Options {
  // Goes to build_closed_index alone; run_row builds no signature table for it, unlike check_row
  // in check_rows.h.
  bool closed = false;
  // Handed to the context as a bare pointer and count, so the Options must stay alive until
  // check_unit has returned.
  std::vector<DuplicateDefinition> duplicates;
  // Each entry is an offset and a number of inserted bytes: {10, 4} means that four bytes were put
  // in at offset 10. Left empty, the map moves no column.
  std::vector<PositionEntry> inserted;  // the file's insertion map
  std::vector<std::string_view> listeners;
  std::vector<std::string_view> validators;
  // Lets a row show that the check leaves alone what the list held before the call, since one list
  // serves several files in turn.
  bool finding_before = false;  // the list already holds a finding of another file
};

struct Row {
  // Printed by SCOPED_TRACE when the row fails; it has no part in the check itself.
  const char* what;
  const char* file;
  std::string text;
  Options options;
  std::vector<SeenFinding> expected;
};

// The insertion map defaults to empty, which suits files that were not rewritten; the remaining
// options are set on the returned value where a row needs them.
Options with(std::vector<DuplicateDefinition> duplicates, std::vector<PositionEntry> inserted = {}) {
  Options o;
  o.duplicates = std::move(duplicates);
  o.inserted = std::move(inserted);
  return o;
}

// Lines in an entry count from 0 and the message counts from 1, so 2 and 0 here are printed as
// lib/a.zuze:3 and lib/b.zuze:1.
const DuplicateDefinition kTwice{"Helper", "lib/a.zuze", "lib/b.zuze", 2, 0};
// The edge of the line range: UINT32_MAX - 1 prints as 4294967295, and UINT32_MAX as 4294967296,
// which no longer fits in 32 bits. Adding the one in 32-bit arithmetic would print 0 for the
// second line.
const DuplicateDefinition kLast{"G", "a", "b", UINT32_MAX - 1, UINT32_MAX};
const DuplicateDefinition kAgain{"run", "main.zuze", "main.zuze", 0, 9};

// Checks one file with the row's duplicates put straight into the context, so they need not match
// anything in the file's text. The checks inside are EXPECT because ASSERT returns without a value
// and cannot be used in a function that returns one.
std::vector<SeenFinding> run_row(const Row& row) {
  test::ParsedUnit unit{{row.file, row.text}};
  test::FailingHeap heap;
  ClosedIndex index;
  EXPECT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, row.options.closed, index), Err::Ok);
  CheckerContext context = make_checker_context(index);
  // Set after make_checker_context, which leaves the duplicate count at 0. The context borrows the
  // row's vector and does not own it.
  context.duplicate_definitions = row.options.duplicates.data();
  context.duplicate_definition_count = row.options.duplicates.size();
  CheckNameLists names{row.options.listeners.data(), row.options.listeners.size(), row.options.validators.data(),
                       row.options.validators.size()};
  InsertionMap map{row.options.inserted.data(), row.options.inserted.size()};
  FindingsList findings = make_findings_list(heap.ref());
  if (row.options.finding_before) {
    // Column 21 is the very column at which the row's load statement is parsed. If the column
    // mapping ran over the whole list instead of the new findings, this one would turn into 17 as
    // well and the row would fail.
    EXPECT_EQ(raise_finding(findings, heap.ref(), Explanation::Unparsed, "other.zuze", 1, 21, {"before"}), Err::Ok);
  }
  EXPECT_EQ(check_unit(heap.ref(), unit.root(), row.file, findings, context, names, map), Err::Ok);
  // Findings the call added must carry the checked file's name. Index 0 is passed over when it is
  // the finding of other.zuze raised above.
  for (uint64_t i = 0; i < findings.count; ++i) {
    if (!row.options.finding_before || i != 0) {
      EXPECT_EQ(findings.items[i].file, std::string_view(row.file));
    }
  }
  // The findings are copied into owning strings before the list is released, so the returned rows
  // do not depend on the heap, which ends with this function.
  std::vector<SeenFinding> out = vesk::test::seen(findings);
  release_findings_list(findings, heap.ref());
  return out;
}

TEST(CheckUnit, RowsOfFilesAndFindings) {
  const std::string twice_note = "Helper() is defined at lib/a.zuze:3 and again at lib/b.zuze:1";
  const std::string again_note = "run() is defined at main.zuze:1 and again at main.zuze:10";
  // Four bytes inserted at offset 10 of the first line.
  const std::vector<PositionEntry> at_ten = {{10, 4}};
  // Combines a map that moves columns with a finding already in the list; each of the two is also
  // tried without the other in the rows below.
  Options before_it = with({kTwice}, at_ten);
  before_it.finding_before = true;
  Options named = with({kTwice});
  named.listeners = {"Serve"};
  named.validators = {"Clean", "Check"};
  // "run" stands before "Helper", so output sorted by name would differ from output in list order,
  // which is what the row expects.
  Options closed_two = with({kAgain, kTwice});
  closed_two.closed = true;
  // Columns are counted in bytes from 1. In the multi-byte row ten bytes precede the load, three
  // of them one character, giving column 11 where counting characters would give 9. With four
  // bytes inserted at offset 10, parsed offset 20 becomes 16, column 17; offset 11 lies inside the
  // insertion and falls back to offset 10, column 11. An insertion moves columns on its own line
  // only. The first row defines f twice in its text and still gets nothing, because duplicates
  // come from the context.
  const Row rows[] = {
      {"no duplicates: no finding of the driver's own", "x.zuze",
       "load \"a.zuze\"\nfunc f()\n  see 1\nend\nfunc f()\nend\n", {}, {}},
      {"an entry: error then note at the first load statement", "x.zuze",
       "see 1\n  load \"a.zuze\"\nload \"b.zuze\"\n", with({kTwice}),
       {duplicate_error(2, 3, "Helper"), duplicate_note(2, 3, twice_note)}},
      {"no load statement: at the root's start", "x.zuze", "x = 1\nsee x\n", with({kTwice}),
       {duplicate_error(1, 1, "Helper"), duplicate_note(1, 1, twice_note)}},
      {"two entries in list order", "x.zuze", "load \"a.zuze\"\n", closed_two,
       {duplicate_error(1, 1, "run"), duplicate_note(1, 1, again_note), duplicate_error(1, 1, "Helper"),
        duplicate_note(1, 1, twice_note)}},
      {"a load with multi-byte text before it: byte columns", "x.zuze",
       "x = \"\xE4\xB8\xAD\" load \"a.zuze\"\n", with({kTwice}),
       {duplicate_error(1, 11, "Helper"), duplicate_note(1, 11, twice_note)}},
      {"rewritten file: parsed column 21 is written column 17", "x.vesk",
       std::string(20, ' ') + "load \"a.vesk\"\n", with({kTwice}, at_ten),
       {duplicate_error(1, 17, "Helper"), duplicate_note(1, 17, twice_note)}},
      {"rewritten file: a position inside the insertion goes to its point", "x.vesk",
       std::string(11, ' ') + "load \"a.vesk\"\n", with({kTwice}, at_ten),
       {duplicate_error(1, 11, "Helper"), duplicate_note(1, 11, twice_note)}},
      {"rewritten file: a later line keeps its columns", "x.vesk",
       "x = \"0123456789\"\n" + std::string(20, ' ') + "load \"a.vesk\"\n", with({kTwice}, at_ten),
       {duplicate_error(2, 21, "Helper"), duplicate_note(2, 21, twice_note)}},
      {"Ziri file: the columns stay", "x.zuze", std::string(20, ' ') + "load \"a.zuze\"\n", with({kTwice}),
       {duplicate_error(1, 21, "Helper"), duplicate_note(1, 21, twice_note)}},
      {"an earlier finding in the list keeps its column", "x.vesk",
       std::string(20, ' ') + "load \"a.vesk\"\n", before_it,
       {{"vesk/unparsed", Severity::note, 1, 21, "before"}, duplicate_error(1, 17, "Helper"),
        duplicate_note(1, 17, twice_note)}},
      {"listeners and validators given", "x.zuze", "load \"a.zuze\"\n",
       named,
       {duplicate_error(1, 1, "Helper"), duplicate_note(1, 1, twice_note)}},
      {"the last line a count can name", "x.zuze", "load \"a.zuze\"\n", with({kLast}),
       {duplicate_error(1, 1, "G"), duplicate_note(1, 1, "G() is defined at a:4294967295 and again at b:4294967296")}},
      {"an empty file: no rule findings", "x.zuze", "", {}, {}},
      {"a file that does not parse: the lint walk notes it once, at the error node that starts the file",
       "x.zuze", "func (\n  load \"a.zuze\"\n", {},
       {{"vesk/unparsed", Severity::note, 1, 1,
         std::string("could not parse from here ") + kDash + " no rules were applied to this file"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(run_row(row), row.expected);
  }
}

// The same entry is raised in every checked file, at that file's own first
// load statement.
TEST(CheckUnit, OneEntryInEveryFile) {
  // The load statements sit at 1:1 in one file and at 3:3 in the other, so a position carried over
  // from the first file would be noticed in the second.
  test::ParsedUnit unit{{"main.zuze", "load \"lib.zuze\"\nrun()\n"}, {"lib.zuze", "see 1\n\n  load \"x.zuze\"\n"}};
  test::FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  List<DuplicateDefinition> duplicates;
  ASSERT_TRUE(duplicates.push(heap.ref(), kTwice));
  CheckerContext context = make_checker_context(index);
  context.duplicate_definitions = duplicates.items;
  context.duplicate_definition_count = duplicates.count;
  FindingsList findings = make_findings_list(heap.ref());
  // Both files append to the same list, so the findings come out grouped by file in the order of
  // this loop.
  for (uint64_t i = 0; i < unit.count(); ++i) {
    ASSERT_EQ(check_unit(heap.ref(), unit.root(i), unit.paths()[i], findings, context, {}, {}), Err::Ok);
  }
  const std::string note = "Helper() is defined at lib/a.zuze:3 and again at lib/b.zuze:1";
  // The duplicate comes before the type walk, whose call checks find that
  // nothing defines run().
  const SeenFinding undefined_run{"vesk/undefined-function", Severity::error, 2, 1,
                                  std::string("run() is not defined anywhere this file can reach ") + kDash +
                                      " Error (R3) the moment this line runs"};
  const std::vector<SeenFinding> expected = {duplicate_error(1, 1, "Helper"), duplicate_note(1, 1, note),
                                             undefined_run, duplicate_error(3, 3, "Helper"),
                                             duplicate_note(3, 3, note)};
  EXPECT_EQ(vesk::test::seen(findings), expected);
  // Fatal on a wrong count, since the lines below index up to item 3.
  ASSERT_EQ(findings.count, 5u);
  // Items 2 and 3 are where the files meet: the last finding of main.zuze and the first of
  // lib.zuze.
  EXPECT_EQ(findings.items[2].file, "main.zuze");
  EXPECT_EQ(findings.items[3].file, "lib.zuze");
  // The error carries the catalogue's explanation, while the note that goes with it has an empty
  // one, so the explanation is not given twice.
  EXPECT_EQ(findings.items[0].explanation, explanation_entry(Explanation::TypeDuplicateFunc).text);
  EXPECT_EQ(findings.items[1].explanation, "");
  release_findings_list(findings, heap.ref());
}

TEST(CheckUnit, ContextFollowsTheIndexFlags) {
  // No unit is parsed here: the flags are set by hand, and the pointers are compared by address
  // with the members of this index. The context points into the index and copies none of these
  // sets, so the index has to outlive it.
  ClosedIndex index;
  struct Case {
    bool names, variables, closed;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, true}};
  // The three flags are varied apart from each other. The last case has closed set with names not
  // closed: the signatures are then handed over while the defined names are null, which shows that
  // the two depend on different flags.
  for (const Case& c : cases) {
    index.names_closed = c.names;
    index.variables_closed = c.variables;
    index.closed_option = c.closed;
    // Tied to the names flag just to give it both values; the context takes it from its own field.
    index.mentions_typehints = c.names;
    CheckerContext context = make_checker_context(index);
    EXPECT_EQ(context.assigned_globals, c.variables ? &index.assigned_globals : nullptr);
    EXPECT_EQ(context.defined_functions, c.names ? &index.defined_functions : nullptr);
    EXPECT_EQ(context.defined_classes, c.names ? &index.defined_classes : nullptr);
    EXPECT_EQ(context.defined_packages, c.names ? &index.defined_packages : nullptr);
    EXPECT_EQ(context.signatures, c.closed ? &index.signatures : nullptr);
    EXPECT_EQ(context.duplicate_functions, c.closed ? &index.duplicate_functions : nullptr);
    EXPECT_EQ(context.duplicate_definition_count, 0u);
    EXPECT_EQ(context.names_closed, c.names);
    EXPECT_EQ(context.variables_closed, c.variables);
    EXPECT_EQ(context.closed_option, c.closed);
    EXPECT_EQ(context.mentions_typehints, c.names);
  }
}

// An entry with its strings owned, so that gtest can compare and print it field by field. The
// lines stay zero-based, as in DuplicateDefinition.
struct Seen {
  std::string name, first_path, second_path;
  uint32_t first_line, second_line;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.name << " " << s.first_path << ":" << s.first_line << " " << s.second_path << ":" << s.second_line;
}

TEST(DuplicateDefinitions, RowsOfUnits) {
  struct Case {
    const char* what;
    std::vector<test::SourceFile> files;
    std::vector<Seen> expected;
  } cases[] = {
      {"none", {{"m.zuze", "func a()\nend\nfunc b()\nend\n"}}, {}},
      {"twice in one file", {{"m.zuze", "func a()\nend\nsee 1\nfunc a()\nend\n"}}, {{"a", "m.zuze", "m.zuze", 0, 3}}},
      {"across files, case folded, named as first written",
       {{"m.zuze", "load \"l.zuze\"\nfunc Run()\nend\n"}, {"l.zuze", "func RUN()\nend\n"}},
       {{"Run", "m.zuze", "l.zuze", 1, 0}}},
      {"three definitions: the first two, one entry",
       {{"m.zuze", "func f()\nend\n"}, {"a.zuze", "func f()\nend\n"}, {"b.zuze", "func F()\nend\n"}},
       {{"f", "m.zuze", "a.zuze", 0, 0}}},
      {"in the order the second definitions come",
       {{"m.zuze", "func a()\nend\nfunc b()\nend\n"}, {"l.zuze", "func b()\nend\nfunc a()\nend\n"}},
       {{"b", "m.zuze", "l.zuze", 2, 0}, {"a", "m.zuze", "l.zuze", 0, 2}}},
      {"methods are not plain functions",
       {{"m.zuze", "func m()\nend\nclass K\n  func m()\n  end\nend\n"}}, {}},
      {"a file that does not parse gives nothing",
       {{"m.zuze", "func a()\nend\n"}, {"l.zuze", "func a()\nend\nfunc (\n"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ParsedUnit unit(c.files);
    test::FailingHeap heap;
    List<DuplicateDefinition> out;
    ASSERT_EQ(collect_duplicate_definitions(heap.ref(), unit.files(), unit.count(), unit.paths(), out), Err::Ok);
    std::vector<Seen> got;
    for (const DuplicateDefinition& d : out) {
      got.push_back({std::string(d.name), std::string(d.first_path), std::string(d.second_path), d.first_line,
                     d.second_line});
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CheckUnit, TypehintsAnywhereInTheText) {
  // A plain, case-sensitive search for the letters "typehints": comments, strings and parts of
  // longer names count, while "TypeHints" and "type hints" do not.
  const struct {
    const char* text;
    bool expected;
  } rows[] = {
      {"load \"typehints.zuze\"\n", true}, {"# typehints\nsee 1\n", true}, {"see \"no typehints here\"\n", true},
      {"mytypehintsx = 1\n", true},       {"load \"TypeHints.zuze\"\n", false}, {"type hints\n", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(text_mentions_typehints(row.text), row.expected) << row.text;
}

// A file that defines a function or a class twice keeps the first in its
// maps.
TEST(CheckUnit, FirstDefinitionOfANameStays) {
  test::ParsedUnit unit{
      {"x.zuze", "func f(a)\nend\nfunc F(a, b)\nend\nfunc g()\nend\nclass K\nend\nclass k from K\nend\n"}};
  test::FailingHeap heap;
  List<SignatureRecord> records;
  ASSERT_EQ(collect_signatures(heap.ref(), unit.root(), records), Err::Ok);
  // The list keeps the repeated definition: f(a) is record 0, F(a, b) record 1 and g record 2.
  // Dropping repeats is left to the map.
  ASSERT_EQ(records.count, 3u);
  NameSet signature_map;
  ASSERT_EQ(map_signatures(heap.ref(), records, signature_map), Err::Ok);
  // The map leads from a name to an index into the records. f and F share one key, so three
  // records give two keys.
  EXPECT_EQ(signature_map.size(), 2u);
  ASSERT_NE(signature_map.find("f"), nullptr);
  // One parameter means the key leads to record 0, f(a); the later F(a, b) has two.
  EXPECT_EQ(records[*signature_map.find("f")].params.count, 1u);
  // Looked up in upper case though the file writes g, so the lookup folds case too. The value is
  // 2, not 1, because indexes count the repeated record.
  EXPECT_EQ(*signature_map.find("G"), 2u);
  List<ClassSignature> classes;
  ASSERT_EQ(collect_class_signatures(heap.ref(), unit.root(), classes), Err::Ok);
  ASSERT_EQ(classes.count, 2u);
  NameSet class_map;
  ASSERT_EQ(map_classes(heap.ref(), classes, class_map), Err::Ok);
  EXPECT_EQ(class_map.size(), 1u);
  ASSERT_NE(class_map.find("k"), nullptr);
  EXPECT_EQ(*class_map.find("k"), 0u);
  // An empty parent confirms that index 0 is the first class, written without one; the second
  // names K as its parent.
  EXPECT_EQ(classes[0].parent, "");
}

TEST(CheckUnit, FirstClassRowAndTextLength) {
  test::ParsedUnit unit{{"a.zuze", "see 1\n\nclass A\nend\nclass B\nend\n"},
                        {"b.zuze", "func f()\n  see 1\nend\n"},
                        {"c.zuze", "see 1"}};
  // Rows count from 0 and the blank line counts, so the class on the third line is row 2.
  EXPECT_EQ(first_class_row(unit.root(0)), 2u);
  // A file without a class gives the largest 32-bit value, as does a null node, so the result has
  // to be compared with that value before it is used as a row.
  EXPECT_EQ(first_class_row(unit.root(1)), 0xFFFFFFFFu);
  EXPECT_EQ(first_class_row(SourceNode{}), 0xFFFFFFFFu);
  // The text has no newline at its end, so its five bytes are the whole length; a null node gives
  // 0.
  EXPECT_EQ(root_text_length(unit.root(2)), 5u);
  EXPECT_EQ(root_text_length(SourceNode{}), 0u);
}

// Every allocation failing in turn: OutOfMemory comes back, what was raised
// stays, and nothing is left half made.
TEST(CheckUnit, FailingAllocations) {
  test::ParsedUnit unit{
      {"x.vesk", "load \"a.vesk\"\n#vesk: cache\nfunc f(int a)\nend\nclass K\n  func m()\n  end\nend\n"}};
  const PositionEntry inserted[] = {{3, 2}};
  const DuplicateDefinition entries[] = {kTwice, kAgain};
  for (long long k = 0;; ++k) {
    // A new heap, index and list for each round, so nothing a failed round left behind can affect
    // the next one.
    test::FailingHeap heap;
    ClosedIndex index;
    // The index is built while the heap still serves all requests, so the failures fall within
    // check_unit.
    ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, true, index), Err::Ok);
    CheckerContext context = make_checker_context(index);
    context.duplicate_definitions = entries;
    context.duplicate_definition_count = 2;
    FindingsList findings = make_findings_list(heap.ref());
    heap.fail_at = heap.allocations + k;
    Err e = check_unit(heap.ref(), unit.root(), "x.vesk", findings, context, {}, InsertionMap{inserted, 1});
    if (e == Err::Ok) {
      // Two entries with an error and a note each make four. The first round that succeeds must
      // have them all, and it ends the loop.
      EXPECT_EQ(findings.count, 4u);
      break;
    }
    ASSERT_EQ(e, Err::OutOfMemory);
    EXPECT_LE(findings.count, 4u);
    for (uint64_t i = 0; i < findings.count; ++i) EXPECT_EQ(findings.items[i].line, 1u);
    // Stops the test if no round ever succeeds, which would otherwise loop for ever.
    ASSERT_LT(k, 10000);
  }
}

// A heap that frees for real and counts every free of a block it did not
// hand out (or handed out with another length).
class StrictHeap {
 public:
  StrictHeap() = default;
  // Copying is ruled out because ref() hands out this object's address, and a copied map would
  // make two destructors free the same blocks.
  StrictHeap(const StrictHeap&) = delete;
  StrictHeap& operator=(const StrictHeap&) = delete;
  // Frees what the test did not give back, so blocks still held at the end are not counted as
  // foreign and do not leak.
  ~StrictHeap() {
    for (const auto& [block, length] : live_) std::free(block);
  }
  AllocatorRef ref() { return AllocatorRef{this, &kHooks}; }
  int foreign_frees = 0;

 private:
  static void* alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
    // Alignment is at least 16 bytes. The size is rounded up to a multiple of it, as aligned_alloc
    // expects, and one more unit is added: a length of 20 gives 32 + 16 = 48, and a length of 0
    // still gives 16.
    uint64_t align = uint64_t(1) << (log2_align < 4 ? 4 : log2_align);
    void* p = std::aligned_alloc(align, (length + align - 1) / align * align + align);
    // The requested length is kept, not the rounded one, because free compares it with the length
    // the caller states.
    if (p != nullptr) static_cast<StrictHeap*>(context)->live_[p] = length;
    return p;
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* context, void* block, uint64_t length, uint8_t, uintptr_t) {
    auto* h = static_cast<StrictHeap*>(context);
    auto found = h->live_.find(block);
    // A block freed twice is caught here as well, since the first free took it out of the map.
    if (found == h->live_.end() || found->second != length) {
      ++h->foreign_frees;
      // The block is counted but not freed: passing a pointer from elsewhere to std::free could
      // bring the process down before the test reports its count.
      return;
    }
    h->live_.erase(found);
    std::free(block);
  }
  static constexpr AllocatorHooks kHooks = {alloc, resize, remap, free};
  std::map<void*, uint64_t> live_;
};

// The findings list grows through the command's allocator in every pass:
// what the lint walk appends outlives the file's own scratch memory, and the
// next file's findings and the list's release free only blocks of that
// allocator.
TEST(CheckUnit, FindingsOutliveTheFile) {
  std::string text = "see 1\n";
  for (int i = 0; i < 20; ++i) text += "try\n  x = 1\ncatch\ndone\n";
  test::ParsedUnit unit{{"main.zuze", text}, {"lib.zuze", text}};
  StrictHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, false, index), Err::Ok);
  CheckerContext context = make_checker_context(index);
  FindingsList findings = make_findings_list(heap.ref());
  for (uint64_t i = 0; i < unit.count(); ++i) {
    ASSERT_EQ(check_unit(heap.ref(), unit.root(i), unit.paths()[i], findings, context, {}, {}), Err::Ok);
  }
  // Twenty empty catches in each of two files.
  ASSERT_EQ(findings.count, 40u);
  for (uint64_t i = 0; i < findings.count; ++i) {
    EXPECT_EQ(findings.items[i].rule, "vesk/empty-catch");
    EXPECT_EQ(findings.items[i].file, i < 20 ? "main.zuze" : "lib.zuze");
    EXPECT_EQ(findings.items[i].line, 4 + 4 * (i % 20));
    EXPECT_EQ(findings.items[i].column, 1u);
  }
  release_findings_list(findings, heap.ref());
  // Read after the release, so that the blocks the release itself gives back are counted too.
  EXPECT_EQ(heap.foreign_frees, 0);
}

// A file nested a million levels deep goes through every pass.
TEST(CheckUnit, MillionLevelsDeep) {
  // Under the sanitizers a fifth of it: still far deeper than any walk by
  // recursion could go, and the parse of a million levels takes minutes
  // there.
#ifdef VESK_SANITIZED
  constexpr int kDepth = 200000;
#else
  constexpr int kDepth = 1000000;
#endif
  std::string text = "load \"a.zuze\"\nx = ";
  text.append(kDepth, '(');
  text += "1";
  text.append(kDepth, ')');
  text += "\nclass K\n  func m()\n  end\nend\n#vesk: cache\nfunc f()\nend\n";
  test::ParsedUnit unit{{"deep.zuze", text}};
  ASSERT_FALSE(ts_node_is_null(unit.root().node));
  // The parse must be clean for the test to mean anything: no rules are applied to a file that
  // does not parse, and the deep tree would then not be walked by them.
  EXPECT_FALSE(ts_node_has_error(unit.root().node));
  test::FailingHeap heap;
  ClosedIndex index;
  ASSERT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), 0, true, index), Err::Ok);
  // Building the index walks the same deep tree before check_unit does; finding x shows that it
  // recorded the assignment holding the nesting.
  EXPECT_TRUE(index.assigned_globals.contains("x"));
  CheckerContext context = make_checker_context(index);
  context.duplicate_definitions = &kTwice;
  context.duplicate_definition_count = 1;
  FindingsList findings = make_findings_list(heap.ref());
  ASSERT_EQ(check_unit(heap.ref(), unit.root(), "deep.zuze", findings, context, {}, {}), Err::Ok);
  // The error and the note of the single entry; the nesting and the definitions after it draw
  // nothing.
  EXPECT_EQ(findings.count, 2u);
  release_findings_list(findings, heap.ref());
}

}  // namespace
}  // namespace vesk::check
