// Lowering a source text for the formatter's tests, and a compact printer of
// document trees: `kind(field=..., ...)`, leaves as `kind:text`, lists in
// square brackets.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "fmt/fmt.h"
#include "fmt/syntax_copy.h"
#include "platform/arena.h"

namespace vesk::test {

std::string print_fmt_tree(const FmtNode* node);
std::string print_fmt_list(const FmtNodeList* list);

// A parser and an arena for one test.
class FmtLowering {
 public:
  FmtLowering();
  ~FmtLowering();
  AllocatorRef arena() { return arena_allocator(arena_); }
  TSParser* parser() { return parser_; }

  // Parses `text` (verbatim when `dialect`), lifts within/using blocks and
  // lowers it: the top-level list printed, or "error Name: detail".
  std::string lower(std::string_view text, bool dialect = false);

  // The same steps, giving the error and the `file` node instead of text
  // (for trees too deep to print).
  ErrorCode lower_tree(std::string_view text, FmtNode** file);

  // Like `lower` without the lift, but `change` may first rewrite the copied
  // syntax tree (to make shapes the grammar does not produce on its own).
  std::string lower_changed(std::string_view text, const std::function<void(PlainSyntaxNode* root)>& change);

  // A list of the given syntax nodes, in the arena.
  PlainSyntaxNode** node_array(std::initializer_list<PlainSyntaxNode*> nodes);

 private:
  Arena arena_;
  TSParser* parser_;
};

// One lowering case: source text and the expected top-level list.
struct LowerCase {
  const char* title;
  const char* source;
  const char* tree;
  // Set where the printed text would not mean what the source means: the
  // check of the printed text refuses the file with this detail.
  const char* refused = nullptr;
};

// Lowers each case's source in a fresh parser and arena and compares; a
// source that lowers must also format, to a canonical text that formats to
// itself, or be refused with the case's `refused` detail.
void expect_lowered(const LowerCase* cases, size_t count, bool dialect = false);
template <size_t N>
void expect_lowered(const LowerCase (&cases)[N], bool dialect = false) {
  expect_lowered(cases, N, dialect);
}

// A text formatted as the command formats it, on a thread with the
// formatter's stack: the outcome, the canonical text and the error detail.
struct Formatted {
  ErrorCode error;
  bool parse_failed;
  std::string text;
  std::string detail;
};
// `output_limit`: the longest canonical text (the command's by default).
Formatted format(std::string_view text, std::string_view path, uint64_t output_limit = 268435456);

// Expects `text` to be canonical: it formats, to the same bytes. `label`
// names the case in a failure.
void expect_fixed_point(std::string_view text, std::string_view path, std::string_view label);

// Expects `source` to format (as a Vantra file when `dialect`), to a
// canonical text that is a fixed point.
void expect_formats_to_fixed_point(std::string_view source, bool dialect, std::string_view label);

// The golden pairs of tests/fmt/goldens: NAME.zuze (or .vesk) and its
// canonical text NAME.canonical.zuze, in name order.
struct GoldenFile {
  std::string path;  // the input's file name, which says its dialect
  std::string input;
  std::string canonical;
};
std::vector<GoldenFile> golden_files();

}  // namespace vesk::test
