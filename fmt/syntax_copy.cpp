// The copy of a syntax tree into plain records, and the line table.
#include "fmt/syntax_copy.h"

#include "front/parse_source.h"

#include <cstring>
#include <mutex>

#include "grammar/language.h"

namespace vesk {

namespace {

// Turns the parsing library's tree into arena records and answers questions about positions in a
// text: which line an offset is on, whether a byte was inserted, and where it stands in the text
// as written. The tree copy maps grammar symbols to constants through a table built once, then
// walks the tree with a cursor and an explicit stack. The position queries are binary searches
// over the ascending arrays that build_line_table and make_inserted_spans lay out. The remaining
// helpers give the lowering its context, source slices and comment nodes.
constexpr std::string_view kSyntaxNames[] = {
    "",
#define VESK_FMT_SYNTAX_NAME(e, name) name,
    VESK_FMT_SYNTAX_KINDS(VESK_FMT_SYNTAX_NAME)
#undef VESK_FMT_SYNTAX_NAME
};
// Slot 0 belongs to Other, so the index of a name equals the value of its constant. Enum and names
// expand from the same macro, and the build fails if their lengths part.
static_assert(sizeof(kSyntaxNames) / sizeof(kSyntaxNames[0]) == size_t(FmtSyntax::Count));

// Per symbol of the grammar: its constant and its name, made on first use.
struct SymbolTable {
  FmtSyntax* kinds = nullptr;
  FmtText* names = nullptr;
  uint32_t count = 0;
};

const SymbolTable& symbol_table() {
  // A function-local static: the first caller builds it, concurrent callers wait, and the two
  // arrays live until the process ends. The linear name search thus runs once per symbol, not once
  // per node.
  static const SymbolTable table = [] {
    const TSLanguage* language = tree_sitter_zuze();
    SymbolTable t;
    t.count = ts_language_symbol_count(language);
    t.kinds = new FmtSyntax[t.count];
    t.names = new FmtText[t.count];
    for (uint32_t s = 0; s < t.count; ++s) {
      const char* name = ts_language_symbol_name(language, TSSymbol(s));
      t.kinds[s] = name ? fmt_syntax_of_name(name) : FmtSyntax::Other;
      t.names[s] = name ? FmtText{name, static_cast<uint32_t>(std::strlen(name))} : FmtText{};
    }
    return t;
  }();
  return table;
}

// Fills the record of `node` (not its children), which has `child_count`
// children.
void fill_record(PlainSyntaxNode* record, TSNode node, uint32_t child_count, std::string_view text) {
  const SymbolTable& table = symbol_table();
  TSSymbol symbol = ts_node_symbol(node);
  // A symbol beyond the table, such as the library's error symbol, takes its name from the node
  // itself and keeps the fresh record's default, Other.
  if (symbol < table.count) {
    record->type = table.names[symbol];
    record->syntax = table.kinds[symbol];
  } else {
    const char* type = ts_node_type(node);
    record->type = type ? FmtText{type, static_cast<uint32_t>(std::strlen(type))} : FmtText{};
  }
  record->start = ts_node_start_byte(node);
  record->end = ts_node_end_byte(node);
  record->named = ts_node_is_named(node) ? 1 : 0;
  // The leaf text points into `text` rather than holding a copy, so the text must outlive the
  // records. A range outside the text leaves it empty.
  if (child_count == 0 && record->start <= record->end && record->end <= text.size()) {
    record->leaf_text = {text.data() + record->start, record->end - record->start};
  }
}

// A node whose children are being filled.
struct OpenNode {
  PlainSyntaxNode* record;
  // Index of the next child slot to fill; the list is complete when it equals the record's
  // child_count.
  uint32_t filled;
};

}  // namespace

FmtSyntax fmt_syntax_of_name(std::string_view type_name) {
  for (size_t k = 1; k < size_t(FmtSyntax::Count); ++k) {
    if (kSyntaxNames[k] == type_name) return FmtSyntax(k);
  }
  return FmtSyntax::Other;
}

ErrorCode copy_syntax_tree(AllocatorRef arena, TSNode root, std::string_view text, uint32_t depth,
                           PlainSyntaxNode** out) {
  if (depth > FORMAT_DEPTH_LIMIT) return fmt_too_deep();
  // Fills the record at `*slot`. A node with children gets one block: the
  // array of child pointers, then the children's records, each pointer set
  // to its record (filled when the walk gets there).
  auto make = [&](TSNode node, PlainSyntaxNode** slot) -> ErrorCode {
    PlainSyntaxNode* record = *slot;
    uint32_t count = ts_node_child_count(node);
    fill_record(record, node, count, text);
    if (count != 0) {
      uint64_t bytes = uint64_t{count} * (sizeof(PlainSyntaxNode*) + sizeof(PlainSyntaxNode));
      void* block = arena.alloc(bytes, 3);
      if (block == nullptr) return ErrorCode::OutOfMemory;
      record->children = static_cast<PlainSyntaxNode**>(block);
      auto* records = reinterpret_cast<PlainSyntaxNode*>(record->children + count);
      // Every record is constructed empty at once, so each pointer in the array is valid even if
      // the walk stops early.
      for (uint32_t i = 0; i < count; ++i) record->children[i] = new (&records[i]) PlainSyntaxNode{};
      record->child_count = count;
    }
    return ErrorCode::Ok;
  };

  void* root_block = arena.alloc(sizeof(PlainSyntaxNode), 3);
  if (root_block == nullptr) return ErrorCode::OutOfMemory;
  *out = new (root_block) PlainSyntaxNode{};
  ErrorCode err = make(root, out);
  if (err != ErrorCode::Ok) return err;
  if ((*out)->child_count == 0) return ErrorCode::Ok;

  // Pre-order walk with the cursor; `open` holds the ancestors of the
  // cursor's node whose children are being filled.
  ArenaList<OpenNode> open;
  if (!open.push(arena, {*out, 0})) return ErrorCode::OutOfMemory;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  if (!ts_tree_cursor_goto_first_child(&cursor)) {
    ts_tree_cursor_delete(&cursor);
    return ErrorCode::Shape;
  }
  while (true) {
    OpenNode& parent = open[open.count - 1];
    TSNode node = ts_tree_cursor_current_node(&cursor);
    PlainSyntaxNode** slot = &parent.record->children[parent.filled];
    if (parent.filled >= parent.record->child_count) {
      // More siblings than the parent reported: the copy cannot place them.
      err = ErrorCode::Shape;
      break;
    }
    ++parent.filled;
    // The stack holds exactly the ancestors of this node, so its size is the node's level below
    // the root: with a root at depth 2, a grandchild has two open ancestors and depth 4.
    if (depth + open.count > FORMAT_DEPTH_LIMIT) {
      err = fmt_too_deep();
      break;
    }
    err = make(node, slot);
    if (err != ErrorCode::Ok) break;
    // Cursor and stack go down together, which keeps the top of `open` the parent of the cursor's
    // node.
    if ((*slot)->child_count != 0) {
      if (!ts_tree_cursor_goto_first_child(&cursor)) {
        err = ErrorCode::Shape;
        break;
      }
      if (!open.push(arena, {*slot, 0})) {
        err = ErrorCode::OutOfMemory;
        break;
      }
      continue;
    }
    // Up until a node has a next sibling.
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      // The cursor has run out of siblings, so each slot of this list must be filled; otherwise a
      // blank record would pass for a copied node.
      if (open[open.count - 1].filled != open[open.count - 1].record->child_count) {
        err = ErrorCode::Shape;
        done = true;
        break;
      }
      // Leaving a list pops its parent and moves the cursor up to it, and the loop then tries that
      // node's next sibling. An empty stack means the root's own list has ended.
      --open.count;
      if (open.count == 0 || !ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  // Failures inside the walk break out instead of returning, so that the cursor is released here
  // on every one of them.
  ts_tree_cursor_delete(&cursor);
  return err;
}

ErrorCode build_line_table(AllocatorRef arena, std::string_view text, LineTable* out) {
  *out = {};
  uint64_t count = 0;
  for (char c : text) count += c == '\n';
  if (count == 0) return ErrorCode::Ok;
  auto* offsets = static_cast<uint32_t*>(arena.alloc(count * sizeof(uint32_t), 2));
  if (offsets == nullptr) return ErrorCode::OutOfMemory;
  uint32_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') offsets[n++] = static_cast<uint32_t>(i);
  }
  out->offsets = offsets;
  out->count = n;
  return ErrorCode::Ok;
}

uint32_t line_of_offset(const LineTable& lines, uint32_t offset) {
  uint32_t low = 0, high = lines.count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (lines.offsets[mid] < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

ErrorCode make_inserted_spans(AllocatorRef arena, const PositionEntry* table, uint64_t count, InsertedSpans* out) {
  *out = InsertedSpans{};
  if (count == 0) return ErrorCode::Ok;
  auto* starts = static_cast<uint32_t*>(arena.alloc(count * sizeof(uint32_t), 2));
  auto* ends = static_cast<uint32_t*>(arena.alloc(count * sizeof(uint32_t), 2));
  auto* before = static_cast<uint32_t*>(arena.alloc(count * sizeof(uint32_t), 2));
  if (starts == nullptr || ends == nullptr || before == nullptr) return ErrorCode::OutOfMemory;
  uint64_t sum = 0;
  uint32_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // An empty entry would cover no byte, so the final count can be smaller than the table's.
    if (table[i].length == 0) continue;
    // Positions count without the insertions, so the lengths so far are added. Entries (position
    // 5, length 4) and (10, 3) give the spans [5, 9) with 0 bytes before and [14, 17) with 4
    // before. The table must be in ascending order for the searches to work.
    const uint64_t start = table[i].position + sum;
    // Offsets are 32 bits wide; the first span that would end beyond that stops the table, and
    // later entries are left out too.
    if (start + table[i].length > UINT32_MAX) break;
    before[kept] = static_cast<uint32_t>(sum);
    sum += table[i].length;
    starts[kept] = static_cast<uint32_t>(start);
    ends[kept] = static_cast<uint32_t>(start + table[i].length);
    ++kept;
  }
  out->starts = starts;
  out->ends = ends;
  out->before = before;
  out->count = kept;
  return ErrorCode::Ok;
}

namespace {

// The number of spans that start at or before `offset`.
uint32_t spans_from_start(const InsertedSpans& spans, uint32_t offset) {
  uint32_t low = 0;
  uint32_t high = spans.count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    // An equal start counts, so a span's first byte finds its own span: for starts 5 and 14,
    // offset 13 gives 1 and offset 14 gives 2.
    if (spans.starts[mid] <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

bool is_inserted_byte(const InsertedSpans& spans, uint32_t at) {
  const int64_t shifted = int64_t{at} + spans.shift;
  if (shifted < 0 || shifted > int64_t{UINT32_MAX}) return false;
  const auto offset = static_cast<uint32_t>(shifted);
  uint32_t low = spans_from_start(spans, offset);
  // Spans are ascending and apart, so only the last one starting at or before the offset can hold
  // it. The end is exclusive: in [5, 9), byte 8 is inserted and byte 9 is not.
  return low > 0 && offset < spans.ends[low - 1];
}

std::string_view written_at(const InsertedSpans& spans, uint32_t at) {
  if (spans.written.empty()) return {};
  const int64_t shifted = int64_t{at} + spans.shift;
  if (shifted < 0 || shifted > int64_t{UINT32_MAX}) return {};
  const auto offset = static_cast<uint32_t>(shifted);
  uint32_t low = spans_from_start(spans, offset);
  uint64_t inserted = 0;
  if (low > 0) {
    const uint32_t i = low - 1;
    // Inside a span: that text was never written.
    if (offset < spans.ends[i]) return {};
    // Everything inserted up to the end of span i. With spans [5, 9) and [14, 17), offset 20 has 4
    // + 3 = 7 inserted bytes before it and maps to written offset 13. The offset is at or past the
    // span's end here, so the subtraction below cannot wrap.
    inserted = uint64_t{spans.before[i]} + (spans.ends[i] - spans.starts[i]);
  }
  const uint64_t written = offset - inserted;
  if (written >= spans.written.size()) return {};
  return spans.written.substr(written);
}

FmtLoweringContext make_lowering_context(AllocatorRef arena, TSParser* parser, std::string_view text,
                                         const LineTable& lines, bool dialect) {
  // The fields not set here keep their defaults; without spans assigned afterwards, no byte counts
  // as inserted.
  FmtLoweringContext ctx;
  ctx.arena = arena;
  ctx.parser = parser;
  ctx.text = text;
  ctx.lines = lines;
  ctx.dialect = dialect;
  return ctx;
}

FmtText source_slice(const FmtLoweringContext& ctx, const PlainSyntaxNode* node) {
  auto length = static_cast<uint32_t>(ctx.text.size());
  // Both ends are clamped so that `from` never passes `to`: in a text of 10 bytes, a node [8, 15)
  // gives 2 bytes, and [12, 15) or a reversed range gives none.
  uint32_t from = node->start < length ? node->start : length;
  uint32_t to = node->end > node->start ? node->end : node->start;
  if (to > length) to = length;
  return {ctx.text.data() + from, to - from};
}

FmtNode* make_comment_node(FmtLoweringContext& ctx, const PlainSyntaxNode* comment) {
  FmtNode* node = make_fmt_node(ctx.arena, FmtKind::comment);
  if (node == nullptr) return nullptr;
  FmtText text = source_slice(ctx, comment);
  // Only a slash not followed by a second one marks a block comment, which keeps its trailing
  // carriage returns; a comment with any other opening is trimmed as a line comment.
  bool block_comment = text.length != 0 && text.data[0] == '/' && (text.length == 1 || text.data[1] != '/');
  // A line comment never ends with a carriage return: all of them go, or a
  // comment ending in several would lose one each time it is formatted.
  while (text.length != 0 && text.data[text.length - 1] == '\r' && !block_comment) --text.length;
  node->text = text;
  node->pos = comment->start;
  return node;
}

bool is_bare_return(const PlainSyntaxNode* node) {
  if (!node->is(FmtSyntax::ReturnStatement)) return false;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    // The named test is needed because a named node spelled like a token shares its constant.
    if (c->named || !(c->is(FmtSyntax::ReturnToken) || c->is(FmtSyntax::AmpToken))) return false;
  }
  return true;
}

ErrorCode fmt_unprintable(std::string_view construct) {
  // Records the detail and then hands back the code, so a caller can fail in a single return
  // statement.
  set_fmt_error_detail(construct);
  return ErrorCode::Unprintable;
}

}  // namespace vesk
