// Re-reading pieces of source text and splitting glued statements.
#include "compiler/reread.h"

#include <cstring>

#include "compiler/list.h"
#include "compiler/node_util.h"
#include "grammar/language.h"

namespace vesk {

namespace {

constexpr Text kRereadHeader = "func __reread()\n";  // 16 bytes
// A re-read text can itself be the parent of a later re-read, so links form a chain.
// reread_file_position follows at most this many and then gives up.
constexpr uint32_t kMaxLinks = 16;
// Bounds the recursion of both comment walks. They share the limit, so a comment too deep to be
// found is also too deep to be blanked.
constexpr uint32_t kMaxCommentDepth = 200;

}  // namespace

// Created on first use by state_of and placed in the builder's allocator, so no destructor runs
// for it. The parser and the trees belong to tree-sitter and must be freed by
// release_reread_state.
struct RereadState {
  TSParser* parser = nullptr;
  uint8_t has_parser = 0;
  // Owns the trees. Nodes handed out by reparse_fragment point into them, so they stay usable only
  // until release_reread_state.
  List<ReparsedFragment> fragments;
  List<RereadLink> links;
  TextMap link_index;          // the 8 bytes of a re-read text's address -> position in `links`
  TextMap glued_returns;       // the 8 bytes of a bare return's first byte address -> end byte
  // Scratch for split_glued_statement, which empties it before each use.
  List<uint64_t> split_points;
  RereadContext context;
};

namespace {

// A key made of the bytes of an address; the bytes live in the arena.
bool address_key(AllocatorRef a, const void* address, Text* key) {
  auto* slot = static_cast<uintptr_t*>(a.alloc(sizeof(uintptr_t), 3));
  if (slot == nullptr) return false;
  *slot = reinterpret_cast<uintptr_t>(address);
  *key = Text(reinterpret_cast<const char*>(slot), sizeof(uintptr_t));
  return true;
}

// The key is a view of the caller's variable, not a copy: use it for a lookup while that variable
// lives, and never store it. Keys to be stored come from address_key.
Text lookup_key(const uintptr_t& holder) { return Text(reinterpret_cast<const char*>(&holder), sizeof(uintptr_t)); }

// Returns null when the allocation fails, so callers test the result before using it.
RereadState* state_of(ProgramBuilder& b) {
  if (b.reread != nullptr) return b.reread;
  void* block = b.allocator.alloc(sizeof(RereadState), 4);
  if (block == nullptr) return nullptr;
  b.reread = new (block) RereadState();
  return b.reread;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Leaves out the newline, so a scan with it stays on one line.
bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Judges by the last character alone whether a line may end in a finished operand. After an
// operator such as "+" the expression is still open, and the line end is no place to split.
bool ends_with_operand(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '"' || c == '\'' ||
         c == ')' || c == ']' || c == '_' || c == '`' || c == '}';
}

Text trim_blanks(Text t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t;
}

// The word must be followed by a space or tab: "return x" matches "return", while "returned" and a
// lone "return" do not.
bool starts_with_word(Text piece, Text word) {
  if (piece.size() < word.size() + 1) return false;
  if (!names_equal(piece.substr(0, word.size()), word)) return false;
  char after = piece[word.size()];
  return after == ' ' || after == '\t';
}

bool ends_with_period(const SourceNode& s) {
  uint32_t end = end_byte(s);
  return end != 0 && end <= s.source.size() && s.source[end - 1] == '.';
}

bool is_bare_return(const SourceNode& n) { return is_kind(n, NodeKind::ReturnStatement) && named_count(n) == 0; }

// Re-reads "(" + piece + ")": only a parenthesized call is taken.
RereadResult reread_parenthesized_call(ProgramBuilder& b, Text piece, Text parent, int64_t offset) {
  Text text = join_texts(b.allocator, {"(", piece, ")"});
  if (text.empty()) return RereadResult{};
  // The added "(" moves the piece one byte to the right, so the offset drops by one: byte 1 of the
  // new text maps to offset - 1 + 1, the piece's first byte.
  RereadResult r = reparse_fragment(b, text, parent, offset - 1);
  if (!r.present) return r;
  const SourceNode& s = r.node;
  if (!is_kind(s, NodeKind::ExpressionStatement) || named_count(s) != 1) return RereadResult{};
  SourceNode paren = named(s, 0);
  if (!is_kind(paren, NodeKind::ParenthesizedExpression) || named_count(paren) != 1) return RereadResult{};
  if (!is_kind(named(paren, 0), NodeKind::CallExpression)) return RereadResult{};
  return r;
}

// Re-reads one piece of a glued statement; none when it is no statement.
RereadResult reread_piece(ProgramBuilder& b, Text piece, Text parent, int64_t offset) {
  // The piece is tried as written first. The parenthesized forms below serve only pieces that the
  // grammar does not take as one whole statement.
  RereadResult r = reparse_fragment(b, piece, parent, offset);
  if (r.present) return r;
  size_t keyword = 0;
  // Unlike the keywords below, "?" needs no blank after it.
  if (!piece.empty() && piece[0] == '?') {
    keyword = 1;
  } else if (piece.size() >= 7 && starts_with_word(piece, "return")) {
    keyword = 6;
  } else if (piece.size() >= 4 && starts_with_word(piece, "see")) {
    keyword = 3;
  } else if (piece.size() >= 5 && starts_with_word(piece, "give")) {
    keyword = 4;
  }
  if (keyword == 0) return reread_parenthesized_call(b, piece, parent, offset);
  Text after = piece.substr(keyword);
  size_t lead = 0;
  while (lead < after.size() && is_blank(after[lead])) ++lead;
  Text rest = trim_blanks(after);
  if (rest.empty()) return RereadResult{};
  Text text = join_texts(b.allocator, {piece.substr(0, keyword), " (", rest, ")"});
  if (text.empty()) return RereadResult{};
  // In the new text the rest starts at keyword + 2, in the piece at keyword + lead, hence the
  // shift of lead - 2. For "? x" lead is 1: "x" is byte 3 of "? (x)" and byte 2 of the piece, and
  // 3 - 1 = 2.
  return reparse_fragment(b, text, parent, offset + int64_t(lead) - 2);
}

}  // namespace

// Wraps the fragment in a dummy function, parses it, and records the tree and a link back to the
// parent before choosing the node. `offset` is where the fragment's first byte lies in `parent`.
// The result is not present when memory or parsing fails, or when the fragment is not exactly one
// statement.
RereadResult reparse_fragment(ProgramBuilder& b, Text fragment, Text parent, int64_t offset) {
  RereadState* st = state_of(b);
  if (st == nullptr) return RereadResult{};
  uint64_t length = fragment.size() + kRereadHeader.size() + 1;
  // tree-sitter takes the length as 32 bits, so a longer text would be cut by the cast below.
  if (length > 0xFFFFFFF0ull) return RereadResult{};
  char* text = static_cast<char*>(b.allocator.alloc(length, 0));
  if (text == nullptr) return RereadResult{};
  std::memcpy(text, kRereadHeader.data(), kRereadHeader.size());
  if (!fragment.empty()) std::memcpy(text + kRereadHeader.size(), fragment.data(), fragment.size());
  text[length - 1] = '\n';
  if (!st->has_parser) {
    st->parser = ts_parser_new();
    if (st->parser == nullptr) return RereadResult{};
    if (!ts_parser_set_language(st->parser, tree_sitter_zuze())) {
      ts_parser_delete(st->parser);
      st->parser = nullptr;
      return RereadResult{};
    }
    st->has_parser = 1;
  }
  TSTree* tree = ts_parser_parse_string(st->parser, nullptr, text, uint32_t(length));
  if (tree == nullptr) return RereadResult{};
  // From here on the list owns the tree. Only when the push fails must it be deleted on the spot;
  // later failures leave it to release_reread_state.
  if (!st->fragments.push(b.allocator, ReparsedFragment{tree, text, length})) {
    ts_tree_delete(tree);
    return RereadResult{};
  }
  Text key;
  // The link offset takes off the header. With offset 40 it is 24, so byte 16 of the new text, the
  // fragment's first, maps to 40 in the parent.
  if (!address_key(b.allocator, text, &key) ||
      !st->links.push(b.allocator, RereadLink{parent.data(), parent.size(), offset - int64_t(kRereadHeader.size())}) ||
      !st->link_index.put(b.allocator, key, uint32_t(st->links.count - 1))) {
    return RereadResult{};
  }

  SourceNode root{ts_tree_root_node(tree), Text(text, length)};
  // Two candidates are enough, since the accepted shapes have one or two statements. They are
  // taken from inside the dummy function and also from the top level, in case the parser ended the
  // function early.
  SourceNode candidates[2];
  uint32_t found = 0;
  for (SourceNode c : named_children(root)) {
    if (found >= 2) break;
    if (is_kind(c, NodeKind::FunctionDefinition)) {
      for (SourceNode d : named_children(c)) {
        if (found >= 2) break;
        // The dummy function's own name and parameter list are named children too, and are not
        // statements.
        if (is_kind(d, NodeKind::Comment) || is_kind(d, NodeKind::Identifier) || is_kind(d, NodeKind::ParamList)) continue;
        candidates[found++] = d;
      }
    } else if (!is_kind(c, NodeKind::Comment)) {
      candidates[found++] = c;
    }
  }
  // The statement must end exactly at the fragment's last byte; otherwise some text was left over.
  // A fragment with trailing blanks can fail this test, so callers trim first.
  uint32_t fragment_end = uint32_t(fragment.size() + kRereadHeader.size());
  if (found >= 1 && end_byte(candidates[0]) == fragment_end) return RereadResult{candidates[0], 0, 1};
  // A bare return followed by one expression is a return whose value was parsed apart. The
  // expression is handed back with the returned-value mark set.
  if (found == 2 && is_bare_return(candidates[0]) && is_kind(candidates[1], NodeKind::ExpressionStatement) &&
      named_count(candidates[1]) == 1 && end_byte(candidates[1]) == fragment_end) {
    return RereadResult{named(candidates[1], 0), 1, 1};
  }
  return RereadResult{};
}

// A quick first test, looser than split_glued_statement: two statements on one row pass here even
// when the split then finds nothing that joins them.
bool may_glue(const SourceNode& before, const SourceNode& next) {
  if (!is_kind(before, NodeKind::SeeStatement) && !is_kind(before, NodeKind::ExpressionStatement) &&
      !is_kind(before, NodeKind::ReturnStatement)) {
    return false;
  }
  return ends_with_period(before) || start_row(next) == end_row(before);
}

// The lookup goes by the address of the return's first byte, so it succeeds only for a node over
// the same text buffer that note_glued_return was given.
bool is_glued_return(const ProgramBuilder& b, const SourceNode& n) {
  if (!is_bare_return(n) || b.reread == nullptr) return false;
  uint32_t start = start_byte(n);
  if (start >= n.source.size()) return false;
  uintptr_t address = reinterpret_cast<uintptr_t>(n.source.data() + start);
  return b.reread->glued_returns.find(lookup_key(address)) != nullptr;
}

// Joins statement i with the following ones that belong to its text, cuts that text where a new
// statement starts, and re-reads each piece. An empty result means the statements stand as they
// were parsed; otherwise it also tells how many of them, counted from i, the pieces replace.
GlueResult split_glued_statement(ProgramBuilder& b, const SourceNode* s, uint64_t n, uint64_t i) {
  const SourceNode& g = s[i];
  if (!is_kind(g, NodeKind::SeeStatement) && !is_kind(g, NodeKind::ExpressionStatement) && !is_kind(g, NodeKind::ReturnStatement)) {
    return GlueResult{};
  }
  bool bare = is_bare_return(g);
  uint64_t end = i + 1;
  while (end < n) {
    const SourceNode& before = s[end - 1];
    const SourceNode& next = s[end];
    bool glued = ends_with_period(before);
    if (!glued && start_row(next) == end_row(before)) {
      // On a shared row, a next statement that starts with + or - continues this one. After a bare
      // return, the first expression does too: it is the value. Hence the test for end == i + 1.
      glued = statement_begins_with_operator(next) ||
              (bare && end == i + 1 && is_kind(next, NodeKind::ExpressionStatement));
    }
    if (!glued) break;
    ++end;
  }

  Text source = g.source;
  uint64_t start = start_byte(g);
  uint64_t stop = end_byte(s[end - 1]);
  bool mapped = false;
  if (bare && b.reread != nullptr && start < source.size()) {
    uintptr_t address = reinterpret_cast<uintptr_t>(source.data() + start);
    // A noted return may reach past the statements gathered above, so the farther end wins. Being
    // noted is by itself reason enough to re-read.
    if (const uint32_t* to = b.reread->glued_returns.find(lookup_key(address))) {
      if (*to > stop) stop = *to;
      mapped = true;
    }
  }
  if (stop <= start || stop > source.size()) return GlueResult{};

  Text text = source.substr(start, stop - start);
  bool copied = false;
  // The character search is cheap and spares most texts the tree walk. Comments are blanked in a
  // copy of equal length, so the source stays unchanged and byte offsets still fit it.
  if (text.find_first_of("#/") != Text::npos && expression_has_inner_comment(g, 0)) {
    char* copy = static_cast<char*>(b.allocator.alloc(text.size(), 0));
    if (copy == nullptr) return GlueResult{};
    std::memcpy(copy, text.data(), text.size());
    blank_inner_comments(g, uint32_t(start), copy, text.size(), 0);
    text = Text(copy, text.size());
    copied = true;
  }

  RereadState* st = state_of(b);
  if (st == nullptr) return GlueResult{};
  st->split_points.count = 0;
  if (!st->split_points.push(b.allocator, 0)) return GlueResult{};
  for (uint64_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\n') continue;
    uint64_t back = k;
    uint64_t line_start = k;
    while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
    while (back > line_start && is_line_blank(text[back - 1])) --back;
    bool operand = back > line_start && ends_with_operand(text[back - 1]);
    uint64_t ahead = k + 1;
    while (ahead < text.size() && is_line_blank(text[ahead])) ++ahead;
    // In "a = 1\n+b" the newline is byte 5, "1" ends an operand and "+" is byte 6, so the second
    // piece starts at 6. An empty line between the two prevents the split, because neither newline
    // then has both neighbours.
    if (operand && ahead < text.size() && (text[ahead] == '+' || text[ahead] == '-')) {
      if (!st->split_points.push(b.allocator, ahead)) return GlueResult{};
    }
  }

  bool go_on = end > i + 1 || copied || st->split_points.count > 1 || mapped;
  if (!go_on) return GlueResult{};

  // The split points are copied: a re-read below may not touch them, but
  // the list is shared by every call.
  uint64_t point_count = st->split_points.count;
  auto* points = static_cast<uint64_t*>(b.allocator.alloc(point_count * sizeof(uint64_t), 3));
  if (points == nullptr) return GlueResult{};
  std::memcpy(points, st->split_points.items, point_count * sizeof(uint64_t));

  List<GluedPiece> pieces;
  for (uint64_t j = 0; j < point_count; ++j) {
    uint64_t from = points[j];
    uint64_t to = j + 1 < point_count ? points[j + 1] : text.size();
    Text raw = text.substr(from, to - from);
    uint64_t lead = 0;
    while (lead < raw.size() && is_blank(raw[lead])) ++lead;
    Text piece = trim_blanks(raw);
    if (piece.empty()) continue;
    int64_t offset = int64_t(start + from + lead);
    // The parent is `source`, not `text`, which may be the blanked copy; the offset is counted in
    // `source` to match.
    RereadResult r = reread_piece(b, piece, source, offset);
    // One unreadable piece drops the whole split, so no statement is compiled in part.
    if (!r.present) return GlueResult{};
    uint32_t lines = 0;
    // Lines below the start of statement i: 0 for the first piece, 1 for "+b" in "a = 1\n+b".
    for (uint64_t k = 0; k < from; ++k) lines += text[k] == '\n';
    if (!pieces.push(b.allocator, GluedPiece{r.node, lines, r.returned_value})) return GlueResult{};
  }
  return GlueResult{pieces.items, pieces.count, end - i, 1};
}

// Walks down the left side for a "=" whose target is a name, or a call, member or subscript that
// leads back to one. `a = 1 and b` parsed as `(a = 1) and b` gives the `a = 1` node. Any other
// operator on the way, or a parse error, gives a null node.
SourceNode assignment_read_as_comparison(const SourceNode& statement) {
  if (!is_kind(statement, NodeKind::ExpressionStatement) || named_count(statement) != 1) return SourceNode{};
  if (ts_node_has_error(statement.node)) return SourceNode{};
  SourceNode e = named(statement, 0);
  while (is_kind(e, NodeKind::BinaryExpression) && named_count(e) >= 2) {
    Text op = operator_of(e);
    if (op == "=") {
      SourceNode left = named(e, 0);
      for (uint32_t steps = 0; steps < 64 && !is_null(left); ++steps) {
        if (is_kind(left, NodeKind::Identifier)) return e;
        if ((is_kind(left, NodeKind::CallExpression) || is_kind(left, NodeKind::MemberExpression) ||
             is_kind(left, NodeKind::SubscriptExpression)) &&
            named_count(left) > 0) {
          left = named(left, 0);
          continue;
        }
        break;
      }
      // This target is no assignable form, but a "=" deeper on the left may have one: `(a = b) =
      // c` yields `a = b`.
      e = named(e, 0);
    } else if (op == "and" || op == "&&" || op == "or" || op == "||" || op == "!=") {
      e = named(e, 0);
    } else {
      return SourceNode{};
    }
  }
  return SourceNode{};
}

bool statement_begins_with_operator(const SourceNode& statement) {
  if (!is_kind(statement, NodeKind::ExpressionStatement) || named_count(statement) != 1) return false;
  // The sign sits at the far left of the tree: in `-a + b` the top node is the binary "+", and its
  // leftmost operand is the unary "-a".
  SourceNode e = named(statement, 0);
  while (is_kind(e, NodeKind::BinaryExpression) && named_count(e) > 0) e = named(e, 0);
  if (!is_kind(e, NodeKind::UnaryExpression)) return false;
  Text op = operator_of(e);
  return op == "+" || op == "-";
}

bool expression_has_inner_comment(const SourceNode& node, uint32_t depth) {
  if (depth > kMaxCommentDepth) return false;
  Text type = node_type_name(node);
  // Only a comment directly under one of these nodes counts as inner. The walk still goes through
  // other nodes to reach expressions below them.
  bool inside = type == "arguments" || type == "list_literal" || type.ends_with("_expression");
  for (SourceNode x : named_children(node)) {
    if (is_kind(x, NodeKind::Comment)) {
      if (inside) return true;
    } else if (expression_has_inner_comment(x, depth + 1)) {
      return true;
    }
  }
  return false;
}

void blank_inner_comments(const SourceNode& node, uint32_t start, char* copy, uint64_t length, uint32_t depth) {
  if (depth > kMaxCommentDepth) return;
  for (SourceNode x : named_children(node)) {
    if (!is_kind(x, NodeKind::Comment)) {
      blank_inner_comments(x, start, copy, length, depth + 1);
      continue;
    }
    uint64_t a = start_byte(x), z = end_byte(x);
    // Comments that are not wholly within the copied range are skipped, which keeps the writes
    // below inside `copy`.
    if (a < start || z > uint64_t(start) + length || z <= a) continue;
    for (uint64_t k = a - start; k < z - start; ++k) {
      // Line ends stay, so line counts and the search for split points see the same lines as in
      // the source.
      if (copy[k] != '\n' && copy[k] != '\r') copy[k] = ' ';
    }
  }
}

Err note_glued_return(ProgramBuilder& b, const char* first_byte, uint32_t end) {
  RereadState* st = state_of(b);
  Text key;
  if (st == nullptr || !address_key(b.allocator, first_byte, &key)) return Err::OutOfMemory;
  return st->glued_returns.put(b.allocator, key, end) ? Err::Ok : Err::OutOfMemory;
}

// Matches only a pointer to the very start of a re-read text; a pointer into its middle finds
// nothing.
const RereadLink* find_reread_link(const ProgramBuilder& b, const char* text) {
  if (b.reread == nullptr || b.reread->links.empty()) return nullptr;
  uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const uint32_t* at = b.reread->link_index.find(lookup_key(address));
  return at == nullptr ? nullptr : &b.reread->links[*at];
}

// Adds up link offsets until a text has no link, which is the file's. Position 20 with a link
// offset of 24 becomes 44 in the parent. Fails, leaving both outputs untouched, for text that was
// never re-read and for a position inside the dummy header, which comes out negative when the
// fragment began at byte 0.
bool reread_file_position(const ProgramBuilder& b, Text text, int64_t offset, Text* file_text, int64_t* file_offset) {
  uint32_t followed = 0;
  const char* at = text.data();
  uint64_t length = text.size();
  int64_t position = offset;
  while (const RereadLink* link = find_reread_link(b, at)) {
    if (followed == kMaxLinks) return false;
    at = link->parent;
    length = link->parent_length;
    position += link->offset;
    ++followed;
  }
  if (followed == 0 || position < 0 || uint64_t(position) > length) return false;
  *file_text = Text(at, length);
  *file_offset = position;
  return true;
}

// Lines count from 1, so 0 is free to mean that the position has no place in a file.
uint32_t reread_source_line(const ProgramBuilder& b, Text text, int64_t offset) {
  Text file;
  int64_t position = 0;
  if (!reread_file_position(b, text, offset, &file, &position)) return 0;
  uint32_t line = 1;
  for (int64_t k = 0; k < position && uint64_t(k) < file.size(); ++k) line += file[k] == '\n';
  return line;
}

const RereadContext& reread_context(const ProgramBuilder& b) {
  static const RereadContext kNone{};
  return b.reread == nullptr ? kNone : b.reread->context;
}

// While this is set, refuse_node_because reports the file's statement instead of the re-read node.
// There is one slot only: a second call replaces the first, and clearing does not bring the
// earlier one back.
void set_reread_context(ProgramBuilder& b, Text file_text, uint32_t statement_start, uint32_t line) {
  RereadState* st = state_of(b);
  if (st == nullptr) return;
  st->context = RereadContext{file_text, statement_start, line, 1};
}

void clear_reread_context(ProgramBuilder& b) {
  if (b.reread != nullptr) b.reread->context = RereadContext{};
}

// Call it while the allocator's memory is still valid, since the list of trees lives there, and
// after the last use of any re-read node. A second call does nothing, and a later re-read starts
// with a fresh state.
void release_reread_state(ProgramBuilder& b) {
  RereadState* st = b.reread;
  if (st == nullptr) return;
  for (ReparsedFragment& f : st->fragments) {
    if (f.tree != nullptr) ts_tree_delete(f.tree);
    f.tree = nullptr;
  }
  st->fragments.count = 0;
  if (st->has_parser) ts_parser_delete(st->parser);
  st->parser = nullptr;
  st->has_parser = 0;
  b.reread = nullptr;
}

}  // namespace vesk
