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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "front/front_end_hooks.h"
#include "front/parse_source.h"
#include "front/source_node.h"
#include "front/vantra/lift_stats.h"
#include "platform/allocator.h"
#include "platform/arena_list.h"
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
// Whether a list of a file's marks (kept in order) holds the row or point.
bool marks_hold(const std::vector<uint32_t>& rows, uint32_t row);
bool marks_hold(const std::vector<MarkPoint>& points, MarkPoint point);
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
// Puts the refusal only when the file has none yet (one step under the
// lock); true when it was put.
bool put_file_refusal_if_absent(std::string_view path, FileRefusal refusal);
void remove_file_refusal(std::string_view path);

// An `of` annotation of a definition header: the parameter it names (empty
// for the answer), the declared language, and the header's row (from 0).
struct OfAnnotation {
  std::string parameter;  // the annotated parameter; empty for the answer
  std::string language;
  uint32_t line_index = 0;
};
// Each Vantra file's annotations, by the file's path as the loader names it.
using OfAnnotationMap = std::unordered_map<std::string, std::vector<OfAnnotation>>;
// The annotations found in the file at `path`, in the order found; empty
// when none. Filled by the declared-language tools while the file loads.
std::vector<OfAnnotation> find_of_annotations(std::string_view path);
void put_of_annotations(std::string_view path, std::vector<OfAnnotation> annotations);

// ---- Text insertions --------------------------------------------------------

// One piece of text a lift pass inserts before the byte at `position` of the
// current text (0 to its length). An empty text inserts one parenthesis:
// "(" for an opening insertion, ")" for a closing one. At one position the
// closing insertions go first.
enum : uint8_t { kOpeningInsertion = 0, kClosingInsertion = 1 };
struct TextInsertion {
  std::string_view text;  // static, or from the pass's allocator
  uint32_t position = 0;
  uint8_t kind = kOpeningInsertion;
};
using InsertionList = ArenaList<TextInsertion>;

// Gives a list's memory back to the allocator it grew in; the list is empty
// afterwards.
template <class T>
void release_list(AllocatorRef allocator, ArenaList<T>& list) {
  constexpr uint8_t align = alignof(T) >= 16 ? 4 : alignof(T) >= 8 ? 3 : alignof(T) >= 4 ? 2 : alignof(T) >= 2 ? 1 : 0;
  if (list.items) allocator.free(list.items, uint64_t{list.capacity} * sizeof(T), align);
  list = ArenaList<T>{};
}

// Whether text read from `path` is parsed verbatim (Vantra) or with its
// capitalised keywords lowered (Ziri): ".vesk" files, and eval text while the
// main file is Vantra, are verbatim.
bool parses_verbatim(std::string_view path);

// The number of error and missing nodes of a tree (0 for a clean tree; at
// least 1 when the root says it has an error). Walks only the subtrees that
// hold an error, with a cursor.
uint64_t count_parse_errors(const TSTree* tree);

// Applies one pass's insertions to `current` (its tree, text and position
// table): sorts them (stably by position, closing before opening at one
// position), builds the new text in one copy from `allocator`, parses it
// afresh (`verbatim` as for the file's first parse) and merges one entry per
// insertion into a new position table. The result is kept only when the new
// tree has no more error and missing nodes than the old one; then `out`
// holds the new tree, text and table and true is returned (the old tree is
// still alive: the caller deletes it when it adopts the result). Otherwise
// nothing of `current` changes, a tree made on the way is deleted and false
// is returned. `insertions` must not be empty.
bool apply_insertions_and_reparse(AllocatorRef allocator, TSParser* parser, const ParsedSource& current,
                                  bool verbatim, InsertionList& insertions, ParsedSource* out);

// ---- Within/using lift --------------------------------------------------------

// The only named child of `n` that is not a comment; the null node when there
// are none or several.
SourceNode sole_non_comment_child(const SourceNode& n);

// The bare word `within` or `using` (lower case) of an expression statement
// that holds nothing else; the null node otherwise.
SourceNode match_within_using(const SourceNode& statement);

// Whether `statement` is an expression statement on the anchor's row holding
// only an assignment (with "=") to a plain identifier.
bool is_assignment_on_same_line(const SourceNode& anchor, const SourceNode& statement);

// The block statements whose first and last tokens open and close a block.
bool is_block_statement(std::string_view node_type);

// An event of the within/using matcher: a start byte in the current text and
// what stands there.
enum : uint32_t { kWithinUsingOpener = 0, kBlockOpener = 1, kBlockCloser = 2 };
struct LiftEvent {
  uint32_t position = 0;
  uint32_t kind = 0;
};

// Appends, in text order, the events of the subtree below `node`: openers of
// within/using blocks, opening keywords of other block statements, and the
// closing words. Walks with a cursor and a heap stack. Error: OutOfMemory.
ErrorCode collect_block_events(AllocatorRef allocator, const SourceNode& node, ArenaList<LiftEvent>* events);

// Puts "try " before each within/using opener and "finally " before the
// closer that ends its block, and re-parses. Returns the new state (the tree
// of `current` deleted) or `current` unchanged when nothing was lifted.
ParsedSource lift_within_using(AllocatorRef allocator, TSParser* parser, const ParsedSource& current, bool verbatim);

// ---- Given, answer, catch and not lifts ---------------------------------------

// Among the first min(8, named child count) named children, the first that is
// not a comment; the null node when there is none.
SourceNode first_non_comment_child(const SourceNode& n);

// Whether a leading `not` of the node's first operand reads as applying to
// the whole node: a binary expression other than and/or, or an assignment
// with "=", with at least two named children.
bool binds_tighter_than_not(const SourceNode& n);

// Whether the node is an assignment, or a binary chain that holds an "="
// (a chain deeper than 64 levels counts as holding one).
bool holds_equals_sign(const SourceNode& n, uint32_t depth);

// Collects the `VeskOfGiven` and `VeskOfAnswer` insertions of the annotated
// definitions below (and at) `node`. Error: OutOfMemory (what was collected
// so far stays in the list).
ErrorCode lift_given(AllocatorRef allocator, const SourceNode& node, const std::vector<OfAnnotation>& annotations,
                     InsertionList* insertions);
// Wraps the value of each return statement of the function `node` (not of
// nested definitions) in a `VeskOfAnswer` call.
ErrorCode lift_answer(AllocatorRef allocator, const SourceNode& node, bool top, std::string_view language,
                      std::string_view function_name, InsertionList* insertions);

// Collects the parentheses that turn `catch e` into `catch (e)`.
ErrorCode lift_catch(AllocatorRef allocator, const SourceNode& node, InsertionList* insertions);

// How many walks of the `not` lift a file gets: each walk lifts one more of
// the nots that stand in a row at the head of a chain, so `not` written five
// times over a comparison keeps the fifth on its operand.
inline constexpr uint32_t kNotLiftRounds = 4;

// One walk of the `not` lift over the whole tree: the parentheses that make a
// leading `not` or "!" cover the comparison or arithmetic chain it begins.
// Prints a trace line per site when VESK_LIFT_TRACE is set.
ErrorCode lift_not(AllocatorRef allocator, const TSTree* tree, std::string_view text, InsertionList* insertions);

// One trace line of the `not` lift.
struct LiftTrace {
  std::string_view file;
  uint32_t line = 0;
  std::string_view excerpt;
};
// Writes "lift: <file>:<line>: <excerpt>" and a line feed to standard error
// under the standard-error lock.
void trace_lift(const LiftTrace& record);

// The file name trace lines carry: the path the calling thread is lowering.
std::string_view lift_trace_file();
void set_lift_trace_file(std::string_view path);

// Adds to the process-wide lift statistics (safe from any thread).
enum class LiftCounter { NotSites, NotFiles, CatchBound, WithinUsingBlocks, LoweringNs, ReparseNs };
void add_lift_statistic(LiftCounter counter, uint64_t amount);

// ---- Small services of the dialect -----------------------------------------

// The letters a name begins with: p mark, type letter, a vector's element
// letter; all 0 (and `present` 0) when the name has none.
struct NameLetters {
  uint8_t p = 0;
  uint8_t letter = 0;
  uint8_t element = 0;
  uint8_t present = 0;
};
NameLetters parse_name_letters(std::string_view name);

// The first position of `word` in `text`, ASCII letters compared without
// regard to case; none when it does not occur.
std::optional<size_t> find_keyword_ignoring_case(std::string_view text, std::string_view word);

// ---- Lowering -------------------------------------------------------------

// The counters of the lift passes: lift_stats() (front/vantra/lift_stats.h).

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
