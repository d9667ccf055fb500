#include "tests/fuzz/fmt_checks.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "fmt/fmt_command.h"
#include "fmt/fmt_node.h"
#include "fmt/verify.h"
#include "front/load_program.h"
#include "front/vantra/vantra.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "runtime/value.h"
#include "vm/disassemble.h"

namespace vesk {

const GapMutation kGapMutations[4] = {
    {"block", " /* c */ "},
    {"hash", " # c\n"},
    {"slashes", " // c\n"},
    {"break", "\n"},
};

const char* fmt_condition_name(FmtCondition condition) {
  switch (condition) {
    case FmtCondition::Parses: return "parses";
    case FmtCondition::Idempotent: return "idempotent";
    case FmtCondition::Compiles: return "compiles";
    case FmtCondition::Comments: return "comments";
  }
  return "?";
}

namespace {

// A compile of one text as the main file `path` (its text from memory, the
// files it loads from beside it): its error, and when it compiled, its
// listing and its refused statements.
struct Compiled {
  ErrorCode error = ErrorCode::Ok;
  std::string listing;
  std::vector<std::string> refusals;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace


namespace {

Compiled compile_text(TSParser* parser, std::string_view text, std::string_view path) {
  TextCompile compiled = compile_text_as_written(parser, text, path);
  Compiled result;
  result.error = compiled.error;
  for (const ListingLine& line : compiled.listing) {
    result.listing += line.text;
    result.listing += '\n';
  }
  result.refusals = std::move(compiled.refusals);
  return result;
}


// The tree of a text as the compiler parses it (a Vantra text with its
// block syntax rewritten, every line kept), handed to `visit` with the text
// it was parsed from; null when the parser gives nothing.
template <typename Visit>
void with_compiler_tree(TSParser* parser, std::string_view text, std::string_view path, Visit visit) {
  Arena arena = make_arena(page_allocator());
  BlockRewrite rewrite;
  if (is_vantra_path(path) && rewrite_blocks(arena_allocator(arena), text, path, &rewrite) == ErrorCode::Ok &&
      rewrite.rewritten) {
    text = rewrite.text;
  }
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  visit(tree, text);
  if (tree != nullptr) ts_tree_delete(tree);
  arena_deinit(arena);
}

// Whether two statements of the text share a line. The compiler reads such
// a line again, statement by statement, and knows less of the kinds of the
// values there (a move counted, an attribute read by name at run time)
// than of the same statements on lines of their own, as the canonical text
// writes them: both run the same, the instructions differ.
bool statements_share_a_line(TSParser* parser, std::string_view text, std::string_view path) {
  bool shared = false;
  with_compiler_tree(parser, text, path, [&](TSTree* tree, std::string_view) {
    if (tree == nullptr) {
      shared = true;
      return;
    }
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    // Per level of the walk: the end row of the last statement met among
    // the current node's siblings (-1: none yet).
    std::vector<int64_t> last_row{-1};
    bool walking = true;
    while (walking && !shared) {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(node) && std::string_view(ts_node_type(node)).ends_with("_statement")) {
        if (last_row.back() == static_cast<int64_t>(ts_node_start_point(node).row)) shared = true;
        last_row.back() = ts_node_end_point(node).row;
      }
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        last_row.push_back(-1);
        continue;
      }
      while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
        if (!ts_tree_cursor_goto_parent(&cursor)) {
          walking = false;
          break;
        }
        last_row.pop_back();
      }
    }
    ts_tree_cursor_delete(&cursor);
  });
  return shared;
}

// Calls `leaf` with every token of the tree in order: the leaves, a string
// literal and a comment taken whole.
template <typename Leaf>
void each_token(TSTree* tree, Leaf leaf) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    const std::string_view type = ts_node_type(node);
    const bool whole = type == "string" || type == "comment";
    if (!whole && ts_tree_cursor_goto_first_child(&cursor)) continue;
    leaf(node, type);
    bool more = true;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
}

}  // namespace

std::vector<std::string> comments_of(TSParser* parser, std::string_view text, std::string_view path) {
  std::vector<std::string> found;
  with_compiler_tree(parser, text, path, [&](TSTree* tree, std::string_view parsed) {
    if (tree == nullptr) return;
    each_token(tree, [&](TSNode node, std::string_view type) {
      if (type != "comment") return;
      std::string_view words = parsed.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
      while (!words.empty() && is_blank(words.back())) words.remove_suffix(1);
      found.emplace_back(words);
    });
  });
  return found;
}

namespace {

// "line N: `a` | `b`" for the first line where two texts differ.
std::string first_difference(std::string_view a, std::string_view b) {
  size_t line = 1;
  size_t start = 0;
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    if (a[at] == '\n') {
      ++line;
      start = at + 1;
    }
    ++at;
  }
  auto line_of = [start](std::string_view t) {
    const size_t end = t.find('\n', start);
    return std::string(t.substr(std::min(start, t.size()), end == std::string_view::npos ? std::string_view::npos
                                                                                         : end - start));
  };
  return "line " + std::to_string(line) + ": `" + line_of(a) + "` | `" + line_of(b) + "`";
}

void add(FmtCheckResult& result, FmtCondition condition, std::string detail) {
  result.violations.push_back(FmtViolation{condition, std::move(detail)});
}

void check_compiles(TSParser* parser, std::string_view text, std::string_view path, const FmtCheckOptions& options,
                    FmtCheckResult& result) {
  const std::string_view canonical = result.canonical;
  // A compile costs far more than a format.
  if (options.compile_limit != 0 && (text.size() > options.compile_limit || canonical.size() > 2 * options.compile_limit)) {
    return;
  }
  if (returns_a_function_literal(text) || statements_share_a_line(parser, text, path)) return;
  result.compiled = true;
  const Compiled before = compile_text(parser, text, path);
  const Compiled after = compile_text(parser, canonical, path);
  if (before.error != after.error) {
    add(result, FmtCondition::Compiles,
        "the text compiles with " + std::string(error_name(before.error)) + ", the canonical text with " +
            std::string(error_name(after.error)));
    return;
  }
  // A statement refused in one text and compiled in the other shows first
  // as a different instruction; the refusal says more.
  if (options.refusals) {
    const size_t count = std::max(before.refusals.size(), after.refusals.size());
    for (size_t k = 0; k < count; ++k) {
      // Their causes, as the formatter's own check compares them: the
      // quoted statement follows the layout and keyword case.
      const std::string_view was = k < before.refusals.size() ? refusal_cause(before.refusals[k]) : "(none)";
      const std::string_view now = k < after.refusals.size() ? refusal_cause(after.refusals[k]) : "(none)";
      if (was == now) continue;
      add(result, FmtCondition::Compiles,
          "refused statements: " + std::to_string(before.refusals.size()) + " in the text, " +
              std::to_string(after.refusals.size()) + " in the canonical text; statement " + std::to_string(k + 1) +
              ": " + (k < before.refusals.size() ? before.refusals[k] : "(none)") + " | " +
              (k < after.refusals.size() ? after.refusals[k] : "(none)"));
      return;
    }
  }
  if (before.listing != after.listing) {
    add(result, FmtCondition::Compiles, "instructions differ at " + first_difference(before.listing, after.listing));
  }
}

void check_comments(TSParser* parser, std::string_view text, std::string_view path, FmtCheckResult& result) {
  const std::vector<std::string> before = comments_of(parser, text, path);
  const std::vector<std::string> after = comments_of(parser, result.canonical, path);
  if (before == after) return;
  size_t k = 0;
  while (k < before.size() && k < after.size() && before[k] == after[k]) ++k;
  add(result, FmtCondition::Comments,
      "comment " + std::to_string(k + 1) + " of " + std::to_string(before.size()) + ": `" +
          (k < before.size() ? before[k] : "(none)") + "` | `" + (k < after.size() ? after[k] : "(none)") + "` (" +
          std::to_string(after.size()) + " in the canonical text)");
}

}  // namespace

bool compile_set_aside(TSParser* parser, std::string_view text, std::string_view path) {
  return returns_a_function_literal(text) || statements_share_a_line(parser, text, path);
}

FmtCheckResult check_fmt_text(TSParser* parser, std::string_view text, std::string_view path,
                              const FmtCheckOptions& options) {
  FmtCheckResult result;
  {
    Arena arena = make_arena(page_allocator());
    AllocatorRef a = arena_allocator(arena);
    set_fmt_error_detail(std::string_view());
    const FmtOutcome first = format_source_text(a, parser, text, path);
    result.refusal = first.error;
    result.printed = first.error == ErrorCode::Ok;
    if (result.printed) result.canonical = std::string(first.canonical);
    arena_deinit(arena);
  }
  if (!result.printed) return result;
  const std::string& canonical = result.canonical;
  if (!canonical.empty() && canonical.back() != '\n') {
    add(result, FmtCondition::Idempotent, "the canonical text does not end with a line feed");
  }
  bool parses = true;
  {
    Arena arena = make_arena(page_allocator());
    AllocatorRef a = arena_allocator(arena);
    set_fmt_error_detail(std::string_view());
    const FmtOutcome second = format_source_text(a, parser, canonical, path);
    if (second.parse_failed) {
      parses = false;
      add(result, FmtCondition::Parses, "the canonical text: " + std::string(fmt_error_detail()));
    } else if (second.error != ErrorCode::Ok) {
      add(result, FmtCondition::Idempotent,
          "the canonical text is refused: " + std::string(error_name(second.error)) + ": " +
              std::string(fmt_error_detail()));
    } else if (second.canonical != canonical) {
      add(result, FmtCondition::Idempotent,
          "formatting it again changes " + first_difference(canonical, second.canonical));
    }
    arena_deinit(arena);
  }
  if (parses) check_compiles(parser, text, path, options, result);
  if (options.comments) check_comments(parser, text, path, result);
  return result;
}

std::vector<uint32_t> token_gaps(TSParser* parser, std::string_view text) {
  std::vector<uint32_t> gaps;
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  if (tree == nullptr) return gaps;
  // Both ends of every token, each taken back over the blanks before it to
  // the end of what precedes: a token the tree hides (an opening
  // parenthesis the scanner reads) still has its gaps, from the token after
  // it.
  uint32_t first = UINT32_MAX;
  uint32_t last = 0;
  each_token(tree, [&](TSNode node, std::string_view) {
    const uint32_t start = ts_node_start_byte(node);
    const uint32_t end = ts_node_end_byte(node);
    if (end <= start) return;
    first = std::min(first, start);
    last = std::max(last, end);
    for (uint32_t at : {start, end}) {
      while (at > 0 && is_blank(text[at - 1])) --at;
      gaps.push_back(at);
    }
  });
  ts_tree_delete(tree);
  std::sort(gaps.begin(), gaps.end());
  gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
  // Before the first token and after the last: no gap between two.
  std::erase_if(gaps, [&](uint32_t at) { return at <= first || at >= last; });
  return gaps;
}

}  // namespace vesk
