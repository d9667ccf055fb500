/*
 * Gives the rest of the front end its view of syntax nodes, each paired with the text it was
 * parsed from so that `node_text` can cut out its bytes. Child and parent steps pass that text
 * along, and a null node yields a null node or an empty result instead of reaching the library.
 * `NodeChildren` walks children with a tree cursor, and the word table behind `is_word_char` is
 * worked out at compile time.
 */
#include "front/source_node.h"

#include "front/node_kinds.h"
#include "grammar/language.h"

#include <array>
#include <cstring>

namespace vesk {

namespace {

// Bytes count as word bytes unless listed, so letters, digits, "_", "$", "@", the backslash and
// all bytes from 128 up are included. A UTF-8 letter therefore does not split a word.
constexpr std::array<bool, 256> make_word_table() {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = true;
  for (unsigned char c : std::string_view("\t\n\r !\"#%&'()*+,-./:;<=>?[]^`{|}~")) table[c] = false;
  return table;
}

constexpr std::array<bool, 256> kWordTable = make_word_table();

}  // namespace

std::string_view node_type_name(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return {};
  // The names of the grammar's symbols are measured once; an alias names the
  // symbol it stands for, whose name it has.
  TSSymbol symbol = ts_node_symbol(n.node);
  // The tables are indexed by this grammar's symbol numbers, so a node of another language must
  // not use them. An error node's symbol lies beyond the count and takes the slower path below.
  if (symbol < node_kinds_detail::symbol_count && ts_node_language(n.node) == tree_sitter_zuze()) {
    return node_kinds_detail::symbol_names[symbol];
  }
  const char* name = ts_node_type(n.node);
  return name ? std::string_view(name, std::strlen(name)) : std::string_view();
}

SourceNode source_node_child(const SourceNode& n, uint32_t index) {
  if (ts_node_is_null(n.node)) return {n.node, n.source};
  return {ts_node_child(n.node, index), n.source};
}

SourceNode source_node_named_child(const SourceNode& n, uint32_t index) {
  if (ts_node_is_null(n.node)) return {n.node, n.source};
  return {ts_node_named_child(n.node, index), n.source};
}

SourceNode node_parent_with_source(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return {n.node, n.source};
  return {ts_node_parent(n.node), n.source};
}

std::string_view node_text(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return {};
  uint64_t start = ts_node_start_byte(n.node);
  uint64_t end = ts_node_end_byte(n.node);
  uint64_t size = n.source.size();
  // A node reaching past the text gives nothing, not a shortened piece: bytes 8 to 12 of a 10-byte
  // text yield the empty view.
  if (size < start || size < end || end < start) return {};
  return n.source.substr(start, end - start);
}

std::string_view first_token_child_type(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return {};
  for (SourceNode child : all_children(n)) {
    if (!ts_node_is_named(child.node)) return node_type_name(child);
  }
  return {};
}

bool block_ends_with_end(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return false;
  uint32_t count = ts_node_child_count(n.node);
  if (count == 0) return false;
  // The last child is taken with anonymous tokens included, because the closing word or brace may
  // be one.
  std::string_view last = node_type_name({ts_node_child(n.node, count - 1), n.source});
  if (last.size() == 1) return last == "}";
  if (last.size() == 3) return last == "end";
  return false;
}

NodeChildren::NodeChildren(const SourceNode& parent, bool named_only)
    : source_(parent.source), named_only_(named_only) {
  if (ts_node_is_null(parent.node)) return;
  cursor_ = ts_tree_cursor_new(parent.node);
  // Marks that the cursor exists; for a null parent it stays unset, so `first` returns false and
  // the destructor has nothing to delete.
  live_ = true;
}

NodeChildren::~NodeChildren() {
  if (live_) ts_tree_cursor_delete(&cursor_);
}

// Leaves the cursor on the current node if that is named, else on the next named sibling; false
// means none is left.
bool NodeChildren::skip_anonymous() {
  if (!named_only_) return true;
  while (!ts_node_is_named(ts_tree_cursor_current_node(&cursor_))) {
    if (!ts_tree_cursor_goto_next_sibling(&cursor_)) return false;
  }
  return true;
}

// Moves down one level from the parent, so it is called once, before `advance` and `current`.
// Those do not test `live_` and need a `first` that returned true.
bool NodeChildren::first() { return live_ && ts_tree_cursor_goto_first_child(&cursor_) && skip_anonymous(); }

bool NodeChildren::advance() { return ts_tree_cursor_goto_next_sibling(&cursor_) && skip_anonymous(); }

SourceNode NodeChildren::current() const { return {ts_tree_cursor_current_node(&cursor_), source_}; }

bool is_word_char(unsigned char byte) { return kWordTable[byte]; }

}  // namespace vesk
