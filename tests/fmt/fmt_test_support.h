// Lowering a source text for the formatter's tests, and a compact printer of
// document trees: `kind(field=..., ...)`, leaves as `kind:text`, lists in
// square brackets.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
};

// Lowers each case's source in a fresh parser and arena and compares.
void expect_lowered(const LowerCase* cases, size_t count, bool dialect = false);
template <size_t N>
void expect_lowered(const LowerCase (&cases)[N], bool dialect = false) {
  expect_lowered(cases, N, dialect);
}

}  // namespace vesk::test
