// The dialect's spellings, checked before a Vantra file is printed.
#include "fmt/dialect_surface.h"

#include <cstring>

#include "fmt/fmt_node.h"
#include "front/node_kinds.h"
#include "platform/arena_list.h"

namespace vesk {

namespace {

struct SpellingRow {
  std::string_view token;
  NodeKind parent;  // Other: any parent
  std::string_view cause;
};

// The second spellings, with the one the dialect keeps.
constexpr SpellingRow kSpellings[] = {
    {"but", NodeKind::Other, "one spelling: `elseif`; written"},
    {"other", NodeKind::Other, "one spelling: `else`; written"},
    {"on", NodeKind::CaseClause, "one spelling: `case`; written"},
    {"foreach", NodeKind::Other, "one spelling: `for`; written"},
    {"put", NodeKind::SeeStatement, "one spelling: `print`; written"},
    {"see", NodeKind::SeeStatement, "one spelling: `print`; written"},
    {"get", NodeKind::GiveStatement, "one spelling: `give`; written"},
    {"break", NodeKind::Other, "one spelling: `exit`; written"},
    {"continue", NodeKind::Other, "one spelling: `loop`; written"},
    {"&&", NodeKind::Other, "one spelling: `and`; written"},
    {"||", NodeKind::Other, "one spelling: `or`; written"},
    {"!", NodeKind::UnaryExpression, "one spelling: `not`; written"},
};

constexpr std::string_view kBlockClosers[] = {"ok",    "off",    "next",     "done",     "endif",
                                              "endfor", "endtry", "endwhile", "endswitch"};

bool is_block_statement(TSNode node, NodeKind kind) {
  if (kind == NodeKind::IfStatement || kind == NodeKind::ForStatement) return true;
  std::string_view type = ts_node_type(node);
  return type == "try_statement" || type == "while_statement" || type == "switch_statement";
}

std::string_view text_of(TSNode node, std::string_view text) {
  uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

struct Finding {
  std::string_view cause;
  std::string_view written;
};

// The checks that look at one node's own children.
bool check_children(TSNode node, NodeKind kind, TSNode parent, std::string_view text, Finding* found) {
  const bool block = is_block_statement(node, kind);
  const bool definition = kind == NodeKind::FunctionDefinition;
  uint32_t count = ts_node_child_count(node);
  bool has_close_paren = false;
  TSNode params = {};
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool more = ts_tree_cursor_goto_first_child(&cursor);
  uint32_t index = 0;
  bool found_one = false;
  while (more && !found_one) {
    TSNode child = ts_tree_cursor_current_node(&cursor);
    bool last = index + 1 == count;
    if (!ts_node_is_named(child)) {
      std::string_view token = ts_node_type(child);
      if (block && (token == "{" || token == "}")) {
        *found = {"a block has no braces -- it ends with `end`; written", token};
        found_one = true;
      } else if (block && last) {
        for (std::string_view closer : kBlockClosers) {
          if (token == closer) {
            *found = {"a block ends with `end`; written", token};
            found_one = true;
          }
        }
      } else if (definition && index == 0) {
        NodeKind outer = node_kind(parent);
        bool method = outer == NodeKind::ClassDefinition || outer == NodeKind::PrivateSection;
        if (method && token != "def") {
          *found = {"a method is defined with `def`; written", token};
          found_one = true;
        } else if (!method && token != "func") {
          *found = {"a function is defined with `func`; written", token};
          found_one = true;
        }
      } else if (definition && token == ")") {
        has_close_paren = true;
      } else if (kind == NodeKind::ClassParent && (token == ":" || token == "<")) {
        *found = {"one spelling: `from`; written", token};
        found_one = true;
      } else if (kind == NodeKind::ExpressionStatement && last && token == ".") {
        *found = {"a statement has no trailing period; written", token};
        found_one = true;
      } else if (kind == NodeKind::MemberExpression && token == "." && !last) {
        // The name after the dot, past any comment between them: a comment
        // that ends the dot's line does not make the chain one line.
        TSNode next = ts_node_next_sibling(child);
        while (!ts_node_is_null(next) && node_kind(next) == NodeKind::Comment) next = ts_node_next_sibling(next);
        if (!ts_node_is_null(next) && ts_node_start_point(next).row > ts_node_start_point(child).row) {
          *found = {"a chain across lines continues with its dot at the start of the next line; written", token};
          found_one = true;
        }
      }
    } else if (definition && node_kind(child) == NodeKind::ParamList) {
      params = child;
    }
    index++;
    more = ts_tree_cursor_goto_next_sibling(&cursor);
  }
  ts_tree_cursor_delete(&cursor);
  if (found_one) return true;
  const bool has_params = !ts_node_is_null(params);
  if (definition && has_params && !has_close_paren) {
    *found = {"a definition's parameters stand in parentheses; written", text_of(params, text)};
    return true;
  }
  if (definition && !has_params && has_close_paren) {
    *found = {"a definition without parameters has no parentheses; written", "()"};
    return true;
  }
  return false;
}

// The words the block rewriter acts on.
constexpr std::string_view kRewriterWords[] = {
    "def",   "func",     "class",    "record",  "package",     "if",       "for",        "while",
    "foreach", "switch", "try",      "do",      "within",      "using",    "endfunc",    "endfunction",
    "endclass", "endpackage", "maybe", "else",  "print",       "again",    "ok",         "next",
    "off",   "done",     "endif",    "endwhile", "endfor",     "endswitch", "endtry",    "end"};

bool is_rewriter_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a name holding bytes beyond ASCII has one of the rewriter's words
// among its ASCII runs. The grammar reads such a name as one word; the
// rewriter, which knows only ASCII letters, reads its runs as words of
// their own, some by where the line puts them. Printed elsewhere on a
// line, the name would be read otherwise.
bool hides_rewriter_word(std::string_view name) {
  bool beyond_ascii = false;
  for (char c : name) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
  if (!beyond_ascii) return false;
  size_t at = 0;
  while (at < name.size()) {
    if (!is_rewriter_letter(static_cast<unsigned char>(name[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < name.size() && is_rewriter_letter(static_cast<unsigned char>(name[end]))) ++end;
    for (std::string_view word : kRewriterWords) {
      if (name.substr(at, end - at) == word) return true;
    }
    at = end;
  }
  return false;
}

// Whether an identifier is the word `again` where the block rewriter reads
// it as a word (not after "." or ":"): there it closes the innermost block,
// a definition too, while the grammar reads a name. The compiler's blocks
// are not the ones the printed text would show.
bool is_block_closing_name(TSNode node, std::string_view text) {
  if (text_of(node, text) != "again") return false;
  uint32_t at = ts_node_start_byte(node);
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  return at == 0 || (text[at - 1] != '.' && text[at - 1] != ':');
}

// Whether an identifier is the word `else` where the printer would put it
// after other text on its line: there the block rewriter reads the `else`
// that resolves a maybe and writes `or` over it, while the text read (a
// value on the line after `print`, say) holds a name. Only as the first
// word of a statement of its own does it begin its line again.
bool is_maybe_else_name(TSNode node, TSNode parent, std::string_view text) {
  if (text_of(node, text) != "else") return false;
  return ts_node_is_null(parent) || node_kind(parent) != NodeKind::ExpressionStatement ||
         ts_node_start_byte(parent) != ts_node_start_byte(node);
}

// Whether an identifier is the word `print` where the printed text would
// have the block rewriter read the keyword: anywhere but after "." or ":"
// and as a definition's name. The grammar reads a name there only where the
// rewriter left the word alone, as the first word after a definition's
// header (`func` without a name, and `print` on the line below).
bool is_print_keyword_name(TSNode node, TSNode parent, std::string_view text) {
  if (text_of(node, text) != "print") return false;
  if (!ts_node_is_null(parent)) {
    NodeKind outer = node_kind(parent);
    if (outer == NodeKind::FunctionDefinition || outer == NodeKind::ClassDefinition) return false;
  }
  uint32_t at = ts_node_start_byte(node);
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  return at == 0 || (text[at - 1] != '.' && text[at - 1] != ':');
}

// The checks of one token or comment against its parent.
bool check_node(TSNode node, TSNode parent, std::string_view text, Finding* found) {
  if (ts_node_is_named(node)) {
    NodeKind kind = node_kind(node);
    if (kind == NodeKind::Identifier && is_block_closing_name(node, text)) {
      *found = {"a name spelled `again` closes a block for the block rewriter; written", text_of(node, text)};
      return true;
    }
    if (kind == NodeKind::Identifier && is_maybe_else_name(node, parent, text)) {
      *found = {"a name spelled `else` would follow other text on its line, where it resolves a maybe; written",
                text_of(node, text)};
      return true;
    }
    if (kind == NodeKind::Identifier && is_print_keyword_name(node, parent, text)) {
      *found = {"a name spelled `print` would begin a print statement for the block rewriter; written",
                text_of(node, text)};
      return true;
    }
    if (kind == NodeKind::Identifier && hides_rewriter_word(text_of(node, text))) {
      *found = {"a name whose letters beyond ASCII hold a block word cannot be printed; written", text_of(node, text)};
      return true;
    }
    if (kind == NodeKind::Comment) {
      std::string_view comment = text_of(node, text);
      if (comment.starts_with("//")) {
        *found = {"one spelling: `#`; written", comment};
        return true;
      }
      return false;
    }
    return check_children(node, kind, parent, text, found);
  }
  std::string_view token = ts_node_type(node);
  NodeKind outer = node_kind(parent);
  for (const SpellingRow& row : kSpellings) {
    if (token == row.token && (row.parent == NodeKind::Other || row.parent == outer)) {
      *found = {row.cause, token};
      return true;
    }
  }
  return false;
}

}  // namespace

ErrorCode check_dialect_surface(AllocatorRef arena, const TSTree* tree, std::string_view text) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  Finding found;
  bool refused = false;
  bool out_of_memory = false;
  // Preorder with the cursor; the nodes above the current one on a stack of
  // their own (the depth follows the input).
  ArenaList<TSNode> parents;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    TSNode parent = parents.count > 0 ? parents[parents.count - 1] : TSNode{};
    if (check_node(node, parent, text, &found)) {
      refused = true;
      break;
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      if (!parents.push(arena, node)) {
        out_of_memory = true;
        break;
      }
      continue;
    }
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (ts_tree_cursor_goto_parent(&cursor)) {
        parents.count--;
      } else {
        break;
      }
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  if (out_of_memory) return ErrorCode::OutOfMemory;
  if (!refused) return ErrorCode::Ok;
  uint64_t length = found.cause.size() + 1 + found.written.size();
  auto* bytes = static_cast<char*>(arena.alloc(length, 0));
  if (bytes == nullptr) return ErrorCode::OutOfMemory;
  std::memcpy(bytes, found.cause.data(), found.cause.size());
  bytes[found.cause.size()] = ' ';
  std::memcpy(bytes + found.cause.size() + 1, found.written.data(), found.written.size());
  set_fmt_error_detail(std::string_view(bytes, length));
  return ErrorCode::Unprintable;
}

}  // namespace vesk
