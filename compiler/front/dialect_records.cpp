// What the dialect's rewriter recorded about a strict file, read back while
// the file compiles: rows of `maybe` declarations and `record` headers, the
// `or` tokens that stand for the dialect's `else`, the list literals that
// are maps, and a refusal of the file's layout.
//
// The rewriter recorded rows and columns of the file as read. The tree the
// compiler walks may hold text that the lift passes inserted since (always
// within a line), so a column goes back through the file's position table.
#include "compiler/core.h"
#include "compiler/front/declaration_index.h"
#include "compiler/front/dialect_records.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/reread.h"
#include "compiler/unit_files.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

// A node's place in its file: the file's index in the unit table and the
// byte offset in the file's parsed text.
struct FilePlace {
  int32_t file = -1;
  Text text;
  int64_t offset = 0;
};

FilePlace file_place(const ProgramBuilder& b, const SourceNode& node) {
  FilePlace place;
  if (is_null(node) || b.eval_marker != 0) return place;
  Text text = node.source;
  int64_t offset = int64_t(ts_node_start_byte(node.node));
  int32_t fi = unit_file_index(text.data());
  if (fi < 0) {
    Text file_text;
    int64_t file_offset = 0;
    if (!reread_file_position(b, text, offset, &file_text, &file_offset)) return place;
    fi = unit_file_index(file_text.data());
    if (fi < 0) return place;
    text = file_text;
    offset = file_offset;
  }
  if (offset < 0 || uint64_t(offset) > text.size()) return place;
  place.file = fi;
  place.text = text;
  place.offset = offset;
  return place;
}

// The offset in the file as read of byte `offset` of its parsed text: the
// inserted stretches before it are taken away; a byte inside one stands
// where the stretch was inserted.
int64_t offset_as_read(const UnitFile& file, int64_t offset) {
  int64_t shift = 0;
  for (uint64_t i = 0; i < file.position_count; ++i) {
    const PositionEntry& e = file.positions[i];
    int64_t start = int64_t(e.position) + shift;
    if (start > offset) break;
    if (start + int64_t(e.length) <= offset) {
      shift += e.length;
    } else {
      return e.position;
    }
  }
  return offset - shift;
}

// The marks of the strict file that holds `place`, or null.
const DialectMarks* marks_of(const FilePlace& place, const UnitFile** file) {
  if (place.file < 0) return nullptr;
  const UnitFile& f = unit_file_table().files[place.file];
  if (!is_strict_file_name(f.name)) return nullptr;
  *file = &f;
  return find_dialect_marks(f.name);
}

// The node's start row: the tree's own row for a node of a file's tree,
// the line counted in the file for a node of a re-read text.
uint32_t row_of(const SourceNode& node, const FilePlace& place) {
  if (place.text.data() == node.source.data()) return ts_node_start_point(node.node).row;
  uint32_t row = 0;
  for (int64_t i = 0; i < place.offset; ++i) row += place.text[size_t(i)] == '\n';
  return row;
}

// Row and column (bytes) in the file as read of the byte at `place`, which
// starts `node` on `row` (inserted text never holds a line feed).
MarkPoint point_as_read(const UnitFile& file, const FilePlace& place, uint32_t row) {
  int64_t line_start = place.offset;
  while (line_start > 0 && place.text[size_t(line_start - 1)] != '\n') --line_start;
  int64_t column = offset_as_read(file, place.offset) - offset_as_read(file, line_start);
  return MarkPoint{row, uint32_t(column < 0 ? 0 : column)};
}

// Where eval text stands: the text compiled (the eval wrapper around the
// text as given), its insertions, and the row of its first line there.
struct EvalLayout {
  Text text;
  UnitFile file;
  uint32_t first_row = 0;
};
thread_local EvalLayout eval_layout;

// Whether the node starts at one of the points of a list of marks: the
// marks of its file, or of the eval text being compiled.
bool at_marked_point(const ProgramBuilder& b, const SourceNode& node, std::vector<MarkPoint> DialectMarks::*list) {
  if (b.eval_marker != 0) {
    const std::vector<MarkPoint>& points = eval_dialect_marks().*list;
    if (points.empty() || node.source.data() != eval_layout.text.data()) return false;
    FilePlace place{0, eval_layout.text, int64_t(ts_node_start_byte(node.node))};
    uint32_t row = ts_node_start_point(node.node).row;
    if (row < eval_layout.first_row) return false;
    MarkPoint p = point_as_read(eval_layout.file, place, row);
    p.line -= eval_layout.first_row;
    return marks_hold(points, p);
  }
  FilePlace place = file_place(b, node);
  const UnitFile* file = nullptr;
  const DialectMarks* marks = marks_of(place, &file);
  if (marks == nullptr || (marks->*list).empty()) return false;
  return marks_hold(marks->*list, point_as_read(*file, place, row_of(node, place)));
}

}  // namespace

bool on_maybe_row(const ProgramBuilder& b, const SourceNode& node) {
  FilePlace place = file_place(b, node);
  const UnitFile* file = nullptr;
  const DialectMarks* marks = marks_of(place, &file);
  return marks != nullptr && !marks->maybe_lines.empty() && marks_hold(marks->maybe_lines, row_of(node, place));
}

bool is_record_header(const ProgramBuilder& b, const SourceNode& node) {
  FilePlace place = file_place(b, node);
  const UnitFile* file = nullptr;
  const DialectMarks* marks = marks_of(place, &file);
  return marks != nullptr && !marks->record_lines.empty() && marks_hold(marks->record_lines, row_of(node, place));
}

bool is_rewritten_else(const ProgramBuilder& b, const SourceNode& node) {
  if (!is_kind(node, NodeKind::BinaryExpression)) return false;
  SourceNode op;
  for (SourceNode c : all_children(node)) {
    if (!ts_node_is_named(c.node)) {
      op = c;
      break;
    }
  }
  if (is_null(op) || node_type_name(op) != "or") return false;
  return at_marked_point(b, op, &DialectMarks::else_points);
}

bool is_map_literal_position(const ProgramBuilder& b, const SourceNode& node) {
  return is_kind(node, NodeKind::ListLiteral) && at_marked_point(b, node, &DialectMarks::map_points);
}

void set_eval_text_layout(Text text, const PositionEntry* positions, uint64_t count, uint32_t first_row) {
  eval_layout = EvalLayout{text, UnitFile{text, "eval", positions, count}, first_row};
}

void note_file_refusal(ProgramBuilder& b, const SourceNode& root) {
  if (b.pending_file_refusal.pending || b.eval_marker != 0) return;
  Text source = root.source;
  int32_t fi = unit_file_index(source.data());
  if (fi < 0) return;
  Text name = unit_file_table().files[fi].name;
  if (!is_strict_file_name(name)) return;
  FileRefusal refusal;
  if (!find_file_refusal(name, &refusal)) return;
  Text cause = join_texts(b.allocator, {refusal.cause});
  Text written = join_texts(b.allocator, {refusal.written});
  if (cause.empty()) return;
  // A refusal whose excerpt no longer stands on its line (the court blanks
  // the `of` annotations it reads) keeps the line it names.
  Text location = locate_excerpt_in_line(source, refusal.line, written);
  uint32_t line = location.data() == written.data() ? refusal.line + 1 : 0;
  b.pending_file_refusal = PendingFileRefusal{source, cause, location, line, 1, root};
}

}  // namespace vesk
