// The Vantra front end: what turns the text of a file into the tree the
// compiler sees.
//
//  - The block rewriter turns Vantra block syntax (definitions closed by
//    `end`, `print`, `maybe`, `E else D`, map literals, `record`) into text
//    the Ziri grammar parses, keeping every line where it was. It records a
//    file's first layout refusal and the places that keep a Vantra meaning
//    (the dialect marks), which the compiler reads back by file name.
//  - The lowering driver runs the rewriter (Vantra text only) and then the
//    lift passes on every file: within/using blocks gain `try`/`finally`,
//    `of` annotations become checks, `catch e` binds `e`, and a leading
//    `not` covers the whole comparison it begins. Each pass inserts text and
//    re-parses; the position table relates the new text to the file as read.
//
// The process-wide records (refusals, marks, `of` annotations, statistics)
// are safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "front/front_end_hooks.h"
#include "front/parse_source.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// ---- The block rewriter ---------------------------------------------------

// Rewrites the block syntax of Vantra `text` read from `path`. A layout
// refusal, or a text with nothing to change, leaves `out->rewritten` false
// (the file is parsed as written; a refusal is kept for the compiler). The
// path "eval" marks eval text: no record kept by file name is read or
// written for it, and the marks of what it rewrote are left for the calling
// thread (`eval_dialect_marks`). Both buffers of the result come from
// `allocator` and are the caller's. Error only on out of memory (the
// records are then left as they were).
ErrorCode rewrite_blocks(AllocatorRef allocator, std::string_view text, std::string_view path, BlockRewrite* out);

// `start` when text[start, end) is a word list (a word, then any number of
// `, word`, blanks allowed; the first word neither a keyword nor "print" or
// "maybe"); `end` otherwise, and for an empty range.
uint32_t scan_word_list(std::string_view text, uint32_t start, uint32_t end);

// ---- Records kept per file ------------------------------------------------

// A place in a file: row and byte column, both from 0.
struct MarkPoint {
  uint32_t line = 0;
  uint32_t column = 0;
};
inline bool operator==(const MarkPoint& a, const MarkPoint& b) { return a.line == b.line && a.column == b.column; }

// The rewritten places of one file that keep a Vantra meaning.
struct DialectMarks {
  std::vector<uint32_t> maybe_lines;    // a definition starting here declares a maybe result
  std::vector<MarkPoint> else_points;   // an `or` standing here is the dialect's `else`
  std::vector<uint32_t> record_lines;   // a `record` definition starts here
  std::vector<MarkPoint> map_points;    // a list literal starting here is a map
};

// The marks of the file at `path` (exact bytes), or null when it has none.
// An entry is never changed once put (a later put replaces it with a new
// one), so the pointer stays valid for the life of the process.
const DialectMarks* find_dialect_marks(std::string_view path);
void put_dialect_marks(std::string_view path, DialectMarks marks);
void remove_dialect_marks(std::string_view path);
// The tests the compiler asks of a file's marks.
bool is_maybe_line(std::string_view path, uint32_t line);
bool is_else_point(std::string_view path, MarkPoint point);
bool is_record_line(std::string_view path, uint32_t line);
bool is_map_point(std::string_view path, MarkPoint point);

// Eval text keeps its marks apart from the files': the rewriter leaves the
// marks of the text it rewrote for the path "eval" here, for the calling
// thread only, until its next eval rewrite (empty when that has none).
const DialectMarks& eval_dialect_marks();
void set_eval_dialect_marks(DialectMarks marks);

// A file's first refusal (its layout, or an `of` check that could not be
// written): the cause ends in "; written", after which a report shows
// `written`, found on `line` (from 0).
struct FileRefusal {
  std::string cause;
  std::string written;
  uint32_t line = 0;
};
bool find_file_refusal(std::string_view path, FileRefusal* out);
void put_file_refusal(std::string_view path, FileRefusal refusal);
void remove_file_refusal(std::string_view path);

// An `of` annotation of a definition header: the parameter it names (empty
// for the answer), the declared language, and the header's row (from 0).
struct OfAnnotation {
  std::string parameter;
  std::string language;
  uint32_t row = 0;
};
// The annotations found in the file at `path`, in the order found; empty
// when none. Filled by the declared-language tools while the file loads.
std::vector<OfAnnotation> find_of_annotations(std::string_view path);
void put_of_annotations(std::string_view path, std::vector<OfAnnotation> annotations);

// ---- Lowering -------------------------------------------------------------

// Counters of the lift passes, kept for the life of the process.
struct LiftStatistics {
  uint32_t not_sites = 0;
  uint32_t not_files = 0;
  uint32_t catch_bound = 0;
  uint32_t within_using_blocks = 0;
  uint64_t lowering_ns = 0;
  uint64_t reparse_ns = 0;
};
LiftStatistics lift_statistics();

// Turns a freshly parsed file into the tree the compiler sees: the block
// rewrite (Vantra text not yet rewritten, or eval text while the main file
// is Vantra), then the within/using, `of`, catch and `not` lifts. `parsed`
// holds the first parse and is replaced by the result (a tree it replaces
// is deleted); its positions become the file's table. A step that fails
// leaves what the step before left; error only on out of memory in the
// rewriter.
ErrorCode lower_dialect_file(AllocatorRef allocator, TSParser* parser, ParsedSource* parsed, std::string_view text,
                             std::string_view path, PositionTable positions, bool already_rewritten);

// Installs the rewriter and the lowering into the loader's hooks.
void install_vantra_front_end();

}  // namespace vesk
