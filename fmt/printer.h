// The canonical printer: a file's document tree, after the passes, as text.
//
// Layout is decided here and nothing is taken from the source's layout: one
// statement per line, one TAB per nesting level, keywords in lower case with
// their closing words, one empty line around every package, class and
// function, single blanks around operators, and parentheses only where the
// precedence of the tree needs them. A Ziri file is printed in Ziri's own
// words (`ok`, `next`, `off`, `done`, `but`, `?`); a Vantra file in the
// dialect's (`end` after every definition and block, `elseif`, `case`,
// `print`, `and`/`or`/`not`), and what the dialect cannot say fails with
// `Unprintable`. Statement and expression printing recurse: the lowering
// and the passes have bounded the statement nesting, expressions stop at
// FORMAT_DEPTH_LIMIT, and the formatter command runs on a thread with a
// stack made for that depth.
#pragma once

#include <cstdint>
#include <string_view>

#include "fmt/fmt_node.h"
#include "fmt/syntax_copy.h"
#include "front/front_end_hooks.h"
#include "platform/allocator.h"
#include "platform/byte_buffer.h"
#include "platform/errors.h"

namespace vesk {

// What the printer needs to know of a Vantra file beyond its tree: the
// lines (from 0, of the text that was lowered) on which a `record` and a
// definition that may answer none (`maybe`) begin. Both ascending.
struct FmtDialectLines {
  LineTable lines;  // of the lowered text
  const uint32_t* record_lines = nullptr;
  uint32_t record_line_count = 0;
  const uint32_t* maybe_lines = nullptr;
  uint32_t maybe_line_count = 0;
  // The `of` annotations the court reads on the definition headers (lines
  // of the lowered text), printed back after their parameter or after the
  // header's parameters.
  const OfRecord* of_records = nullptr;
  uint32_t of_record_count = 0;
};

// The most a canonical text may hold: what `fmt` reads back (256 MiB).
// Past it the printer stops with `StreamTooLong` and `kFmtTooLongDetail`.
constexpr uint64_t kFmtOutputLimit = 268435456;
constexpr std::string_view kFmtTooLongDetail = "the canonical text would pass 256 MiB";

// The printer's state for one file.
struct FmtPrinter {
  AllocatorRef arena;                      // the file's arena (marks of the empty-line rule)
  ByteBuffer out;                          // the output; grows by appending (its allocator: the arena)
  uint32_t depth = 0;                      // expressions open right now
  bool vantra = false;                     // print the dialect's forms
  bool in_class = false;                   // printing a class's own body: its functions are methods
  const FmtDialectLines* dialect = nullptr;  // Vantra only; null: no record or maybe lines
  const FmtNode* bare_not = nullptr;       // the `not` that begins the statement being printed, printed bare
  // Whether the code printed last (comments and blanks aside) may end what
  // a call or a subscript applies to: a name, a member, a subscript, a call,
  // a `new`. Below such a line a "(" or "[" at the start of the next one may
  // open that call's arguments or subscript, so a statement that begins
  // with either is refused there.
  bool callee_end = false;
  // Printing the body of a definition whose answer an `of` annotation checks:
  // the compiler reads each returned value inside a call of the check.
  bool answer_checked = false;
  // Printing the expression on a block's opening line (the dialect's `if`,
  // `while`, `for`, `switch`, `within`, `using`), outside brace blocks.
  bool block_header = false;
  uint64_t limit = kFmtOutputLimit;        // the most bytes `out` may hold
};

// A printer over `arena`, empty.
FmtPrinter make_fmt_printer(AllocatorRef arena, bool vantra);

// Prints a statement list, each statement on a new line at `level` TABs,
// with the empty-line rule around definitions. Errors: OutOfMemory, Shape (a
// required field is absent), Unprintable (a node whose kind cannot stand
// there; the detail is the kind's name, or the dialect's construct),
// TooDeep (expressions nested past FORMAT_DEPTH_LIMIT).
ErrorCode print_format_tree(FmtPrinter& printer, const FmtNodeList* sequence, uint32_t level);

// Prints one expression; `level` is that of its statement (brace blocks).
ErrorCode print_expression(FmtPrinter& printer, const FmtNode* node, uint32_t level);

// The precedence of a binary operator (11 for one not in the table) and the
// binding power of a node, as the parentheses rule uses them.
uint32_t operator_precedence(std::string_view op);
uint32_t binding_power(const FmtNode* node);

// The canonical text of a file from its printed output: empty for empty
// output, else the output without its first byte (a line break) and with
// one line break at the end. Points into the buffer, which it may grow.
ErrorCode finish_canonical_text(FmtPrinter& printer, std::string_view* out);

}  // namespace vesk
