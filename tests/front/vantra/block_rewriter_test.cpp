// The block rewriter: each case gives a Vantra text and what the rewriter
// must make of it: the new text (or none), the position table, the dialect
// marks and the layout refusal it records for the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "front/vantra/vantra.h"

namespace vesk {
namespace {

// A heap allocator that counts live blocks and can refuse the Nth request.
struct CountingHeap {
  // Blocks handed out less blocks freed; 0 means that nothing is still held.
  int64_t live = 0;
  // Counted only while fail_at is 0 or more, because the hook tests that first and then skips the
  // increment.
  int64_t requests = 0;
  int64_t fail_at = -1;  // the request (from 0) that fails, and every later one; -1: none
};

// The context pointer of each call must be a CountingHeap, as the hooks cast it without a check.
// Resize and remap always refuse, so growth shows up as a new request that can be made to fail
// too.
const AllocatorHooks kCountingHooks = {
    [](void* context, uint64_t length, uint8_t, uintptr_t) -> void* {
      auto* heap = static_cast<CountingHeap*>(context);
      // With fail_at 2, requests 0 and 1 succeed and request 2 and all later ones return null. The
      // live count is raised only after this test, so refused requests never enter it.
      if (heap->fail_at >= 0 && heap->requests++ >= heap->fail_at) return nullptr;
      ++heap->live;
      return std::malloc(length ? length : 1);
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void* context, void* block, uint64_t, uint8_t, uintptr_t) {
      --static_cast<CountingHeap*>(context)->live;
      std::free(block);
    },
};

// These six texts are compared with the recorded cause in full, so a change of wording in the
// rewriter must be made here as well. The offending word is not part of them; it is recorded
// separately.
const char* const kR1 = "a definition ends with `end`, and this one has none; written";
const char* const kR2 = "a definition's header is written on one line; written";
const char* const kR3 = "a definition's body starts on the line after its header; written";
const char* const kR4 = "one spelling: `end`; written";
const char* const kR5 = "a record holds fields and no method; written";
const char* const kR6 = "an `end` closes nothing here; written";

struct Refused {
  const char* cause = nullptr;  // null: no refusal
  const char* written = "";
  uint32_t line = 0;
};

// One row of the table. Fields left out mean that nothing of that sort is expected, and the test
// checks that too.
struct Case {
  const char* name;
  std::string input;
  const char* output;  // null: left as written
  // Byte offsets in the input, not in the new text. In "class A\n  func m()\n" the header ends are
  // at 7 and 18; in the new text the second brace is pushed 2 further by the first.
  std::vector<uint32_t> inserted_at = {};  // each with 2 bytes
  // Lines, from 0, of the headers whose maybe was blanked out. The blanks keep the length, so
  // "func f(x) maybe" still gets its brace at 15.
  std::vector<uint32_t> maybe_lines = {};
  // Line and column, both from 0, of each else between operands: in "y = x else 0" it is at column
  // 6.
  std::vector<MarkPoint> else_points = {};
  // Lines, from 0, where record was turned into class. One blank pads the shorter word to the old
  // length.
  std::vector<uint32_t> record_lines = {};
  // Line and column of a map's opening bracket, not of its colon. Each nested map has its own
  // point: "m = [k: [j: 1]]" gives columns 4 and 8.
  std::vector<MarkPoint> map_points = {};
  Refused refused = {};
};

// Replaced words keep their length: end becomes a brace and two blanks, print a question mark and
// four, else becomes or and two. Only the blank and brace added to a header move later bytes, so a
// case that merely swaps words has a new text but no inserted positions. Case names become test
// names and must be unique and made of letters, digits and underscores.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"nothing_to_change", "x = 1\nsee x\n# end print\n", nullptr},
      {"keywords_in_strings_and_comments", "s = \"end\" + 'print' + `else`\n/* end\nfunc */ // end\n", nullptr},
      {"func_with_parentheses", "func add(a, b)\n  return a + b\nend\n", "func add(a, b) {\n  return a + b\n}  \n",
       {14}},
      {"func_with_word_list", "func add a, b\n  return a + b\nend\n", "func add a, b {\n  return a + b\n}  \n", {13}},
      {"func_without_parameters", "func main\n  x = 1\nend\n", "func main {\n  x = 1\n}  \n", {9}},
      {"header_comment_stays_after_brace", "func f(x) # one\n  return x\nend\n",
       "func f(x) { # one\n  return x\n}  \n", {9}},
      {"crlf_lines", "func f(x)\r\n  print x\r\nend\r\n", "func f(x) {\r\n  ?     x\r\n}  \r\n", {9}},
      {"method_in_class_both_closed", "class A\n  func m()\n    return 1\n  end\nend\n",
       "class A {\n  func m() {\n    return 1\n  }  \n}  \n", {7, 18}},
      {"nested_blocks_keep_their_end", "func f(n)\n  if n > 1\n    print n\n  end\n  for i = 1 to n\n    x = i\n  end\nend\n",
       "func f(n) {\n  if n > 1\n    ?     n\n  end\n  for i = 1 to n\n    x = i\n  end\n}  \n", {9}},
      {"func_named_print", "func print(x)\n  print x\nend\n", "func print(x) {\n  ?     x\n}  \n", {13}},
      {"print_statement", "print 1 + 2\n", "?     1 + 2\n"},
      {"print_after_dot_is_a_name", "x.print(1)\n", nullptr},
      {"func_not_at_line_start_is_a_name", "f = func(a) { return a }\n", nullptr},
      {"func_before_brace_is_a_name", "func { x }\n", nullptr},
      {"maybe_on_header", "func f(x) maybe\n  return x\nend\n", "func f(x)       {\n  return x\n}  \n", {15}, {0}},
      {"maybe_after_bare_name", "func f maybe\n  return 1\nend\n", "func f       {\n  return 1\n}  \n", {12}, {0}},
      {"maybe_at_line_start_left", "maybe\n", nullptr},
      {"maybe_before_more_text_left", "x = maybe + 1\n", nullptr},
      {"else_between_operands", "y = x else 0\n", "y = x or   0\n", {}, {}, {{0, 6}}},
      {"else_in_function", "func f(x)\n  return x else 0\nend\n", "func f(x) {\n  return x or   0\n}  \n", {9}, {},
       {{1, 11}}},
      {"else_at_line_start_left", "if x\n  y = 1\nelse\n  y = 2\nend\n", nullptr},
      {"else_in_block_opened_on_its_line_left", "if x y = 1 else y = 2 end\n", nullptr},
      {"map_literal", "m = [\"a\": 1, b: 2, (c): 3]\n", "m = [\"a\", 1, b, 2, (c), 3]\n", {}, {}, {}, {}, {{0, 4}}},
      {"empty_map", "m = [:]\n", "m = [ ]\n", {}, {}, {}, {}, {{0, 4}}},
      {"empty_map_with_blanks", "m = [ :  ]\n", "m = [    ]\n", {}, {}, {}, {}, {{0, 4}}},
      {"nested_maps_each_marked", "m = [k: [j: 1]]\n", "m = [k, [j, 1]]\n", {}, {}, {}, {}, {{0, 4}, {0, 8}}},
      {"colon_in_parentheses_left", "f(a: 1)\n", nullptr},
      {"colon_after_comma_left", "m = [1, :2]\n", nullptr},
      {"map_point_after_multiline_string", "s = \"a\nbc\" m = [k: 1]\n", "s = \"a\nbc\" m = [k, 1]\n", {}, {}, {}, {},
       {{1, 8}}},
      {"map_point_after_block_comment", "/* x\nyy */ m = [k: 1]\n", "/* x\nyy */ m = [k, 1]\n", {}, {}, {}, {},
       {{1, 10}}},
      {"record_of_fields", "record Point\n  x = 0\n  y = 0\nend\n", "class  Point {\n  x = 0\n  y = 0\n}  \n", {12}, {},
       {}, {0}},
      {"record_without_name_is_a_word", "record\n", nullptr},
      {"within_block_end_left", "func f()\n  within x = open()\n    y = 1\n  end\n  z = 2\nend\n",
       "func f() {\n  within x = open()\n    y = 1\n  end\n  z = 2\n}  \n", {8}},
      {"using_block_end_left", "func f()\n  using $h = g()\n  end\nend\n", "func f() {\n  using $h = g()\n  end\n}  \n", {8}},
      {"within_without_assignment_is_a_word", "func f()\n  within x == 1\nend\n", "func f() {\n  within x == 1\n}  \n",
       {8}},
      {"braced_block_closed_by_brace", "func f()\n  if x { y = 1 }\nend\n", "func f() {\n  if x { y = 1 }\n}  \n", {8}},
      {"closer_pops_block", "func f()\n  while x\n    x = x - 1\n  endwhile\nend\n",
       "func f() {\n  while x\n    x = x - 1\n  endwhile\n}  \n", {8}},
      {"capitalised_end_is_a_word", "End\n", nullptr},
      {"end_after_dot_is_a_word", "x.end\n", nullptr},
      // Refusals: the file stays as written.
      {"r1_missing_end", "x = 1\nfunc f()\n  y = 2\n", nullptr, {}, {}, {}, {}, {}, {kR1, "f", 1}},
      {"r1_names_bottom_most", "func f()\n  x = 1\nfunc g()\n  y = 2\nend\n", nullptr, {}, {}, {}, {}, {},
       {kR1, "f", 0}},
      {"r1_after_unterminated_string", "func f()\n  s = \"abc\nend\n", nullptr, {}, {}, {}, {}, {}, {kR1, "f", 0}},
      {"r1_class_without_name", "class\n", nullptr, {}, {}, {}, {}, {}, {kR1, "class", 0}},
      {"r2_parameters_over_lines", "func f(a,\n  b)\nend\n", nullptr, {}, {}, {}, {}, {}, {kR2, "f", 0}},
      {"r2_comment_cuts_header", "\nfunc f(a # b)\nend\n", nullptr, {}, {}, {}, {}, {}, {kR2, "f", 1}},
      {"r3_statement_after_parentheses", "func f() return 1\nend\n", nullptr, {}, {}, {}, {}, {}, {kR3, "f", 0}},
      {"r3_statement_after_word_list", "func f x return x\nend\n", nullptr, {}, {}, {}, {}, {}, {kR3, "f", 0}},
      {"r3_print_after_name", "func f print\nend\n", nullptr, {}, {}, {}, {}, {}, {kR3, "f", 0}},
      {"r3_class_end_on_header_line", "class Point end\n", nullptr, {}, {}, {}, {}, {}, {kR3, "Point", 0}},
      {"r4_endfunc", "func f()\n  x = 1\nendfunc\n", nullptr, {}, {}, {}, {}, {}, {kR4, "endfunc", 2}},
      {"r4_endclass_anywhere", "x = 1 endclass\n", nullptr, {}, {}, {}, {}, {}, {kR4, "endclass", 0}},
      {"r5_method_in_record", "record Point\n  x = 0\n  func area()\n    return 1\n  end\nend\n", nullptr, {}, {}, {}, {},
       {}, {kR5, "area", 2}},
      {"r6_end_closes_nothing", "x = 1\nend\n", nullptr, {}, {}, {}, {}, {}, {kR6, "end", 1}},
      {"r6_after_braced_block", "if x { y = 1 }\nend\n", nullptr, {}, {}, {}, {}, {}, {kR6, "end", 1}},
  };
  return table;
}

// Gives the result's two buffers back to the allocator that made them.
void release(AllocatorRef allocator, BlockRewrite& r) {
  // The text is the caller's to free only when rewritten is set. The casts are needed because the
  // result shows its buffers as read-only.
  if (r.rewritten) allocator.free(const_cast<char*>(r.text.data()), r.text.size(), 0);
  if (r.positions.count) {
    allocator.free(const_cast<PositionEntry*>(r.positions.items), r.positions.count * sizeof(PositionEntry), 2);
  }
  // Leaves no pointer to the freed buffers behind, so the same variable can go into the next
  // rewrite.
  r = BlockRewrite{};
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BlockRewriter : public ::testing::TestWithParam<Case> {};

// Lists the recorded offsets in table order. Every entry must be 2 bytes long, the blank and the
// opening brace put after a header.
std::vector<uint32_t> inserted(const BlockRewrite& r) {
  std::vector<uint32_t> at;
  for (uint64_t i = 0; i < r.positions.count; ++i) {
    EXPECT_EQ(r.positions.items[i].length, 2u);
    at.push_back(r.positions.items[i].position);
  }
  return at;
}

// Used to show that a rewrite neither adds nor drops a line, so line numbers hold for both texts.
uint64_t line_feeds(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// Runs one case in three steps: plant old records under the path, rewrite, then compare the text,
// the live blocks and the records. A refusal ends the test early, because marks are only compared
// for texts that were accepted.
TEST_P(BlockRewriter, RewritesAndRecords) {
  const Case& c = GetParam();
  // Records are looked up by path, so each case uses a path of its own and cannot see those of
  // another.
  std::string path = std::string("cases/") + c.name + ".vesk";
  // Records of an earlier load of the same name are replaced.
  put_file_refusal(path, FileRefusal{"stale", "stale", 9});
  put_dialect_marks(path, DialectMarks{{99}, {}, {}, {}});

  CountingHeap heap;
  AllocatorRef allocator{&heap, &kCountingHooks};
  BlockRewrite r;
  // Refused texts return Ok too. A refusal is found through the record for the path, not through
  // the error code.
  ASSERT_EQ(rewrite_blocks(allocator, c.input, path, &r), ErrorCode::Ok);
  if (c.output) {
    ASSERT_TRUE(r.rewritten);
    EXPECT_EQ(std::string(r.text), c.output);
    EXPECT_EQ(line_feeds(r.text), line_feeds(c.input));
    EXPECT_EQ(inserted(r), c.inserted_at);
  } else {
    EXPECT_FALSE(r.rewritten);
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.positions.count, 0u);
  }
  // Only the result's buffers stay with the caller.
  EXPECT_EQ(heap.live, (r.rewritten ? 1 : 0) + (r.positions.count ? 1 : 0));
  // Released before the checks on the records, since the refusal branch returns early and would
  // otherwise leave the buffers allocated.
  release(allocator, r);

  FileRefusal refusal;
  if (c.refused.cause) {
    ASSERT_TRUE(find_file_refusal(path, &refusal));
    EXPECT_EQ(refusal.cause, c.refused.cause);
    EXPECT_EQ(refusal.written, c.refused.written);
    EXPECT_EQ(refusal.line, c.refused.line);
    return;  // a refusal leaves the marks as they were
  }
  EXPECT_FALSE(find_file_refusal(path, &refusal));
  const DialectMarks* marks = find_dialect_marks(path);
  // A text without marks must have no entry at all: the lookup gives null, not an empty set of
  // lists, and the planted entry must be gone.
  if (c.maybe_lines.empty() && c.else_points.empty() && c.record_lines.empty() && c.map_points.empty()) {
    EXPECT_EQ(marks, nullptr);
    return;
  }
  // Stops the test here on null, as the next lines read through the pointer.
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->maybe_lines, c.maybe_lines);
  EXPECT_EQ(marks->else_points, c.else_points);
  EXPECT_EQ(marks->record_lines, c.record_lines);
  EXPECT_EQ(marks->map_points, c.map_points);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRewriter, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The path "eval" is a special case: its loads leave both stored records alone. The test plants
// one of each and expects them unchanged after every rewrite.
TEST(BlockRewriterEval, ChangesNeitherRecord) {
  put_file_refusal("eval", FileRefusal{"kept", "k", 3});
  put_dialect_marks("eval", DialectMarks{{7}, {}, {}, {}});
  // Kept to compare addresses later; an entry replaced by an equal one at another address would be
  // noticed.
  const DialectMarks* kept = find_dialect_marks("eval");
  CountingHeap heap;
  AllocatorRef allocator{&heap, &kCountingHooks};
  // In turn: an end that closes nothing, a text with both an else mark and a map mark, a text with
  // nothing to change, and a definition without its end.
  for (const char* text : {"end\n", "y = x else [k: 1]\n", "x = 1\n", "func f()\n"}) {
    BlockRewrite r;
    ASSERT_EQ(rewrite_blocks(allocator, text, "eval", &r), ErrorCode::Ok);
    FileRefusal refusal;
    ASSERT_TRUE(find_file_refusal("eval", &refusal));
    EXPECT_EQ(refusal.cause, "kept");
    EXPECT_EQ(refusal.line, 3u);
    EXPECT_EQ(find_dialect_marks("eval"), kept);
    release(allocator, r);
  }
  // Eval text is still rewritten; its marks stay with the calling thread.
  BlockRewrite r;
  // This text has no line feed at its end, and the rewrite must not add one.
  ASSERT_EQ(rewrite_blocks(allocator, "y = x else [k: 0]", "eval", &r), ErrorCode::Ok);
  ASSERT_TRUE(r.rewritten);
  EXPECT_EQ(std::string(r.text), "y = x or   [k, 0]");
  release(allocator, r);
  // In "y = x else [k: 0]" the else starts at column 6 and the bracket at 11. The extra
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(eval_dialect_marks().else_points, (std::vector<MarkPoint>{{0, 6}}));
  EXPECT_EQ(eval_dialect_marks().map_points, (std::vector<MarkPoint>{{0, 11}}));
  // A refused text must also clear the thread's marks, or those of the previous eval would be
  // taken for its own.
  ASSERT_EQ(rewrite_blocks(allocator, "end", "eval", &r), ErrorCode::Ok);
  EXPECT_TRUE(eval_dialect_marks().else_points.empty());
  EXPECT_TRUE(eval_dialect_marks().map_points.empty());
  EXPECT_EQ(heap.live, 0);
}

// Running out of memory at any allocation is reported, never taken for a
// text with nothing to change; nothing is left allocated.
TEST(BlockRewriterMemory, OutOfMemoryIsReported) {
  // Mixes a record, maybe, print, a map and else with enough functions to make the rewriter's
  // lists grow, so that failures strike at many different requests.
  std::string text = "record P\n  x = 0\nend\nfunc f(x) maybe\n  print [k: x else 1]\nend\n";
  for (int i = 0; i < 12; ++i) text += "func g" + std::to_string(i) + "()\n  if x\n    print x\n  end\nend\n";
  bool succeeded = false;
  // Moves the failing request one further each round until a rewrite gets through, so every
  // earlier request has failed once. The limit of 1000 only keeps the loop finite.
  for (int64_t fail_at = 0; fail_at < 1000 && !succeeded; ++fail_at) {
    // A new heap each round restarts both counts at 0.
    CountingHeap heap;
    heap.fail_at = fail_at;
    BlockRewrite r;
    ErrorCode error = rewrite_blocks(AllocatorRef{&heap, &kCountingHooks}, text, "memory.vesk", &r);
    if (error == ErrorCode::Ok) {
      succeeded = true;
      ASSERT_TRUE(r.rewritten);
      // One record, f and the twelve g functions make 14 headers. The if blocks inside them get no
      // brace.
      EXPECT_EQ(r.positions.count, 14u);
      release(AllocatorRef{&heap, &kCountingHooks}, r);
      // Success before round 3 would mean that fewer than three failures had been tried.
      EXPECT_GT(fail_at, 2);
    } else {
      EXPECT_EQ(error, ErrorCode::OutOfMemory) << "failing request " << fail_at;
      EXPECT_FALSE(r.rewritten);
      // On failure the rewriter itself must have freed what it had obtained, as the caller gets no
      // buffers to release.
      EXPECT_EQ(heap.live, 0) << "failing request " << fail_at;
    }
  }
  EXPECT_TRUE(succeeded);
}

// Loads three texts under one path: the first leaves a refusal, the second replaces it with a map
// mark, and the third removes that mark and leaves nothing.
TEST(BlockRewriterRecords, LaterLoadReplacesEarlier) {
  CountingHeap heap;
  AllocatorRef allocator{&heap, &kCountingHooks};
  const char* path = "again.vesk";
  BlockRewrite r;
  // The refused text yields no buffers, so r goes straight into the next call.
  ASSERT_EQ(rewrite_blocks(allocator, "end\n", path, &r), ErrorCode::Ok);
  FileRefusal refusal;
  EXPECT_TRUE(find_file_refusal(path, &refusal));
  ASSERT_EQ(rewrite_blocks(allocator, "m = [:]\n", path, &r), ErrorCode::Ok);
  release(allocator, r);
  EXPECT_FALSE(find_file_refusal(path, &refusal));
  EXPECT_TRUE(is_map_point(path, MarkPoint{0, 4}));
  ASSERT_EQ(rewrite_blocks(allocator, "m = 1\n", path, &r), ErrorCode::Ok);
  EXPECT_EQ(find_dialect_marks(path), nullptr);
}

// Many definitions and deep nesting: one pass, no recursion.
TEST(BlockRewriterScale, ManyDefinitionsAndDeepBlocks) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "func f" + std::to_string(i) + "(x)\n  print x\nend\n";
  // All 100,000 blocks are open at once before the first end, so a rewriter that called itself for
  // each level would risk running out of stack.
  for (int i = 0; i < 100000; ++i) text += "if x\n";
  for (int i = 0; i < 100000; ++i) text += "end\n";
  CountingHeap heap;
  BlockRewrite r;
  ASSERT_EQ(rewrite_blocks(AllocatorRef{&heap, &kCountingHooks}, text, "scale.vesk", &r), ErrorCode::Ok);
  ASSERT_TRUE(r.rewritten);
  // Only the 20,000 function headers count; the if blocks keep their end.
  EXPECT_EQ(r.positions.count, 20000u);
  // Each header grows by 2 bytes, 40,000 in all, and every other replacement keeps its length.
  EXPECT_EQ(r.text.size(), text.size() + 40000);
  EXPECT_EQ(line_feeds(r.text), line_feeds(text));
  release(AllocatorRef{&heap, &kCountingHooks}, r);
  EXPECT_EQ(heap.live, 0);
}

// The text stands where a header's parameters would, right after the name and one blank.
struct WordListCase {
  const char* text;
  bool accepted;
};

// The answer is an offset: start for an accepted list, end for a refused one. Blanks around commas
// and at the end are allowed, a leading blank is not. Case matters for print, since "Print"
// passes, but not for keywords, since "If" and "RETURN" are refused.
TEST(ScanWordList, Table) {
  const WordListCase table[] = {
      {"a", true},          {"a, b ,c  ", true},    {"x,y", true},       {"$a, @b", true},
      {"x, print", true},   {"Print", true},        {"", false},         {"a b", false},
      {"a,", false},        {"a, ,b", false},       {"print", false},    {"maybe", false},
      {"if", false},        {"If, x", false},       {"RETURN", false},   {"a(b)", false},
      {" a", false},        {"a {", false},
  };
  for (const WordListCase& c : table) {
    std::string text = std::string("func f ") + c.text + "\n";
    // "func f " is 7 bytes long, so the list begins at 7, and end stops before the line feed. For
    // "a b" that makes end 10, which is the answer expected for a refusal.
    uint32_t start = 7;
    uint32_t end = static_cast<uint32_t>(text.size()) - 1;
    EXPECT_EQ(scan_word_list(text, start, end), c.accepted ? start : end) << "'" << c.text << "'";
  }
  // A start beyond the end counts as refused and gives end, here 1.
  EXPECT_EQ(scan_word_list("abc", 2, 1), 1u);
}

}  // namespace
}  // namespace vesk
