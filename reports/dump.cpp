/*
 * Renders tree-sitter syntax trees in two forms, an indented outline for reading and a JSON
 * document from which the source bytes can be rebuilt. Both run through one pre-order walk, which
 * numbers the nodes and hands each to a visitor with its parent's index and its depth. The JSON
 * visitor writes one object per node and leans on that numbering for its commas and parent links.
 * A writer error stops the work at once and travels back to the caller.
 */
#include "reports/dump.h"

#include <vector>

namespace vesk {

namespace {

// Evaluates the expression once and leaves the enclosing function on anything but Ok. Code after
// it is then skipped, so functions that own a tree cursor keep the error in a variable instead and
// delete the cursor first. The do/while shell lets the macro be the body of an unbraced `if` or
// `for`.
#define VESK_TRY(expression)                          \
  do {                                                \
    ErrorCode vesk_try_error = (expression);          \
    if (vesk_try_error != ErrorCode::Ok) return vesk_try_error; \
  } while (0)

// The bytes [start, end) of `text`; empty when the range is not inside it.
std::string_view slice(std::string_view text, uint64_t start, uint64_t end) {
  // Testing `end < start` first keeps the length below from wrapping around, and the second test
  // keeps `substr` from throwing.
  if (end < start || end > text.size()) return {};
  return text.substr(start, end - start);
}

// The longest outline text that is printed after the type name.
constexpr uint64_t kOutlineTextLimit = 40;

ErrorCode write_outline_line(Writer& out, TSNode node, uint64_t depth, std::string_view source) {
  for (uint64_t i = 0; i < depth; ++i) VESK_TRY(writer_write(out, "  "));
  VESK_TRY(writer_write(out, node_type_name({node, source})));
  // Only named children count here, so a node made up of anonymous tokens alone still shows its
  // text.
  if (ts_node_named_child_count(node) == 0) {
    std::string_view text = slice(source, ts_node_start_byte(node), ts_node_end_byte(node));
    // A longer text is left out together with its quotes, not shortened: 41 bytes give the type
    // name alone.
    if (text.size() <= kOutlineTextLimit) {
      VESK_TRY(writer_write(out, "  '"));
      size_t from = 0;
      // Stretches between line feeds go out in one write each. For "a", line feed, "b" the result
      // is 'a\b', with the last stretch written after the loop.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        VESK_TRY(writer_write(out, text.substr(from, i - from)));
        VESK_TRY(writer_write_byte(out, '\\'));
        from = i + 1;
      }
      VESK_TRY(writer_write(out, text.substr(from)));
      VESK_TRY(writer_write_byte(out, '\''));
    }
  }
  return writer_write_byte(out, '\n');
}

// `children` belongs to the caller and is reused for every node to spare a new cursor each time.
// It is reset before use, so where the previous node left it does not matter.
ErrorCode write_node_object(Writer& out, TSNode node, std::string_view source, int64_t parent, uint32_t index,
                            TSTreeCursor& children) {
  if (index != 0) VESK_TRY(writer_write_byte(out, ','));
  VESK_TRY(writer_write(out, "{\"k\":"));
  VESK_TRY(write_json_string(out, node_type_name({node, source})));
  // The flags "n" and "x" and the parent "p" appear only when they apply; a reader takes a missing
  // key as no.
  if (ts_node_is_named(node)) VESK_TRY(writer_write(out, ",\"n\":1"));
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  VESK_TRY(writer_write(out, ",\"s\":"));
  VESK_TRY(writer_write_u64(out, start));
  VESK_TRY(writer_write(out, ",\"e\":"));
  VESK_TRY(writer_write_u64(out, end));
  if (parent >= 0) {
    VESK_TRY(writer_write(out, ",\"p\":"));
    VESK_TRY(writer_write_i64(out, parent));
  }
  if (ts_node_is_error(node) || ts_node_is_missing(node)) VESK_TRY(writer_write(out, ",\"x\":1"));

  uint32_t child_count = ts_node_child_count(node);
  // A leaf carries its whole text as "t" and needs no gaps; a zero-length one gets an empty
  // string.
  if (child_count == 0) {
    VESK_TRY(writer_write(out, ",\"t\":"));
    VESK_TRY(write_json_string(out, slice(source, start, end)));
    return writer_write_byte(out, '}');
  }

  // Gaps: the text before each child that no earlier child covers, and the
  // text after the last child, keyed by the index of what follows the gap.
  uint64_t position = start;
  bool any_gap = false;
  ts_tree_cursor_reset(&children, node);
  bool has_child = ts_tree_cursor_goto_first_child(&children);
  // The extra round at `j == child_count` handles the text after the last child. For a node 0..10
  // with children 2..5 and 5..8, the gaps are "0" for bytes 0..2 and "2" for bytes 8..10; nothing
  // is written for child 1, which starts where child 0 ends.
  for (uint32_t j = 0; j <= child_count; ++j) {
    TSNode child = has_child && j < child_count ? ts_tree_cursor_current_node(&children) : TSNode{};
    uint64_t gap_end = j < child_count && has_child ? ts_node_start_byte(child) : end;
    if (position < gap_end) {
      // The first gap opens the "g" object and later ones only add a comma; both strings also open
      // the quote of the key.
      VESK_TRY(writer_write(out, any_gap ? ",\"" : ",\"g\":{\""));
      any_gap = true;
      VESK_TRY(writer_write_u64(out, j));
      VESK_TRY(writer_write(out, "\":"));
      VESK_TRY(write_json_string(out, slice(source, position, gap_end)));
    }
    if (j < child_count && has_child) {
      uint64_t child_end = ts_node_end_byte(child);
      // The position only moves forward, so a zero-width child cannot cause bytes to be written
      // twice.
      if (child_end > position) position = child_end;
      has_child = ts_tree_cursor_goto_next_sibling(&children);
    }
  }
  if (any_gap) VESK_TRY(writer_write_byte(out, '}'));
  return writer_write_byte(out, '}');
}

// Pre-order walk over `root` and its descendants with a cursor; `visit` gets
// each node, the index of its parent (-1 above `root`'s parent) and its depth
// below `root`.
template <typename Visit>
ErrorCode walk_preorder(TSNode root, int64_t root_parent, uint32_t& counter, Visit&& visit) {
  // A cursor made at `root` cannot leave that subtree, so siblings of `root` are never visited.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::vector<uint32_t> ancestors;  // indices of the nodes on the path from root
  ErrorCode error = ErrorCode::Ok;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    // The index is taken before the visit, so a parent's number is smaller than those of its
    // descendants. The counter has already moved on when the visit fails.
    uint32_t index = counter++;
    int64_t parent = ancestors.empty() ? root_parent : static_cast<int64_t>(ancestors.back());
    error = visit(node, parent, index, ancestors.size());
    // Leaves the loop instead of returning, so that the cursor is still deleted below.
    if (error != ErrorCode::Ok) break;
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ancestors.push_back(index);
      continue;
    }
    bool done = false;
    // Climbs until some ancestor has a next sibling, popping one index per level so the stack
    // matches the cursor's depth. With root 0 holding nodes 1 and 3, and 2 below 1: after 2 the
    // stack goes from [0, 1] to [0], the cursor steps from 1 to its sibling, and that node gets
    // index 3 and parent 0.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (ancestors.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
      ancestors.pop_back();
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
  return error;
}

}  // namespace

ErrorCode print_tree_outline(const SourceNode& node, uint32_t depth, Writer& out, std::string_view source) {
  if (ts_node_is_null(node.node)) return ErrorCode::Ok;
  uint32_t counter = 0;
  return walk_preorder(node.node, -1, counter, [&](TSNode current, int64_t, uint32_t, size_t below) {
    return write_outline_line(out, current, depth + below, source);
  });
}

ErrorCode write_dump_node(const SourceNode& node, std::string_view source, int64_t parent, uint32_t& counter,
                          Writer& out) {
  if (ts_node_is_null(node.node)) return ErrorCode::Ok;
  TSTreeCursor children = ts_tree_cursor_new(node.node);
  // The walk moves its own cursor while the visitor moves `children`; sharing one would lose the
  // walk's place. The error is held so that `children` is deleted on failure too.
  ErrorCode error = walk_preorder(node.node, parent, counter, [&](TSNode current, int64_t up, uint32_t index, size_t) {
    return write_node_object(out, current, source, up, index, children);
  });
  ts_tree_cursor_delete(&children);
  return error;
}

ErrorCode write_json_byte_escape(Writer& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  switch (b) {
    case '\t': return writer_write(out, "\\t");
    case '\n': return writer_write(out, "\\n");
    case '\r': return writer_write(out, "\\r");
    case '"': return writer_write(out, "\\\"");
    case '\\': return writer_write(out, "\\\\");
    default: {
      char escape[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      return writer_write(out, std::string_view(escape, 6));
    }
  }
}

ErrorCode write_json_string(Writer& out, std::string_view text) {
  VESK_TRY(writer_write_byte(out, '"'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t run = 0;  // start of the printable bytes written as themselves
  for (size_t i = 0; i < size; ++i) {
    unsigned char b = bytes[i];
    // Bytes that need no escape just extend the current run, which is written in one piece when an
    // escape or the end comes.
    if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') continue;
    VESK_TRY(writer_write(out, text.substr(run, i - run)));
    run = i + 1;
    // Each byte on its own, so the document gives back every byte.
    VESK_TRY(write_json_byte_escape(out, b));
  }
  VESK_TRY(writer_write(out, text.substr(run, size - run)));
  return writer_write_byte(out, '"');
}

ErrorCode write_dump_document(Writer& out, std::string_view path, std::string_view text, const TSTree* tree) {
  TSNode root = ts_tree_root_node(tree);
  uint64_t start = ts_node_start_byte(root);
  uint64_t end = ts_node_end_byte(root);
  VESK_TRY(writer_write(out, "{\"format\":\"vesk-dump/1\",\"file\":"));
  VESK_TRY(write_json_string(out, path));
  VESK_TRY(writer_write(out, ",\"bytes\":"));
  VESK_TRY(writer_write_u64(out, text.size()));
  VESK_TRY(writer_write(out, ts_node_has_error(root) ? ",\"error\":true" : ",\"error\":false"));
  VESK_TRY(writer_write(out, ",\"head\":"));
  // The root node may start after the first byte or end before the last; "head" and "tail" hold
  // what it leaves out.
  VESK_TRY(write_json_string(out, slice(text, 0, start)));
  VESK_TRY(writer_write(out, ",\"tail\":"));
  VESK_TRY(write_json_string(out, end <= text.size() ? text.substr(end) : std::string_view()));
  VESK_TRY(writer_write(out, ",\"nodes\":["));
  uint32_t counter = 0;
  // Starting at index 0 with parent -1 gives the first object neither a leading comma nor a "p".
  VESK_TRY(write_dump_node({root, text}, text, -1, counter, out));
  return writer_write(out, "]}\n");
}

}  // namespace vesk
