// The formatter's check of its own output.
//
// Before `fmt` prints a canonical text, writes it or calls a file canonical,
// it makes sure that the text means what the file meant: it parses without
// errors, formats to itself, keeps every comment of the file in order and
// compiles to the same program. A printer fault then makes the file
// `Unprintable` instead of changing a program; the check costs a second
// format and two compiles, and stays on.
//
// "The same program" is read from the compiled instructions, less what
// follows the text's layout and not its meaning (`program_listing` says
// which), with every constant a load reads and every refused statement's
// cause (its excerpt quotes the statement as written, whose layout, keyword
// case and parentheses the canonical text may change). A text that returns
// a function literal is compared by whether and how it compiles only: the
// compiler's repair of `return func` gives other code for the same
// function. The file is compiled with the files it loads as they stand on
// disk, as `check` compiles a file, except that no declared language is
// forged or judged: both texts are compiled as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

struct RunTables;

// One line of a program's listing, with the source line of the
// instruction it came from (0 for none).
struct ListingLine {
  std::string text;
  uint32_t line = 0;
};

// The instructions of a compiled program as the comparison reads them: each
// function's name in the order of their entries, then its code, one line an
// instruction. Left out is what follows the source's layout and not its
// meaning: the line marks (`lnhi`; a `jmpl`, which logs the line it leaves,
// reads as a `jmp`, or as nothing where it jumps to the next instruction),
// where an anonymous function stands (the offset in its name), jump targets
// and call entries (code may move), and what follows the compiler's
// knowledge of a value's kind, which it knows less well of a statement it
// reads again because of how it was laid out: whether a move counts its
// copy, the frame size and mask slot a call passes, the list copies
// (`copyv`) given on a store, an index read or a length for any kind
// (`dget`, `dlen`) in place of a list's (`vget`, `vlen`), an attribute
// read or written by name (`gattrn`, `sattrn`) in place of by slot. A load of a
// constant shows the constant; a refusal's message shows its cause (and its
// stop no register: it takes the first free one).
std::vector<ListingLine> program_listing(const RunTables& tables);

// A refused statement's cause, read from its message ("Vesk refused this
// statement (<cause> `<excerpt>`, line N of F) ..." or "(<cause>, line N)
// ..."): what the check compares of a refusal. The excerpt quotes the
// statement as written, which the canonical layout may change (a keyword's
// case, a definition's parentheses, blanks).
std::string_view refusal_cause(std::string_view message);

// What compiling one text gave: the compile's error and, when it compiled,
// its listing.
struct TextCompile {
  ErrorCode error = ErrorCode::Ok;
  std::string failure;  // the cause of the first refusal of a compile that failed
  std::vector<ListingLine> listing;
  // The message of each refused statement whose stop is in the code, in the
  // order of the code.
  std::vector<std::string> refusals;
};

// Compiles `text` as the main file `path` (not read from disk), the files it
// loads read from disk as written, no declared language forged or judged and
// nothing written on standard error. `parser` holds the Ziri grammar.
TextCompile compile_text_as_written(TSParser* parser, std::string_view text, std::string_view path);

// The comments of a text as the formatter parsed it, in order of position:
// each comment's text less trailing blanks (a copy: it outlives the tree
// and the arena of the format that found it), and its 1-based line. `text`
// is the text the tree was parsed from, or one of the same length whose
// offsets match it (a Ziri file as written, beside its lowered copy).
struct FmtComment {
  std::string text;
  uint32_t line = 0;
};
using CommentList = std::vector<FmtComment>;
void collect_comments(TSNode root, std::string_view text, CommentList* out);

// The four checks of a canonical text. `read_text` is the file's text as
// the formatter read it (a Vantra file's `of` annotations blanked),
// `comments` the file's comments. Ok, or `Unprintable` with
// `fmt_error_detail` naming the check that failed; `OutOfMemory`.
struct CanonicalCheck {
  std::string_view path;
  std::string_view read_text;
  const CommentList* comments = nullptr;
  std::string_view canonical;
  // The canonical text formatted again, as the check's caller did it.
  ErrorCode again_error = ErrorCode::Ok;
  bool again_parse_failed = false;
  uint32_t again_error_line = 0;  // where the parse of the canonical text failed (1-based; 0 unknown)
  std::string_view again_canonical;
  std::string_view again_read_text;  // the canonical text as that format read it
  const CommentList* again_comments = nullptr;
};
ErrorCode check_canonical_text(AllocatorRef arena, TSParser* parser, const CanonicalCheck& check);

// Whether the text returns a function literal (`return func`, in any case),
// whose instructions the check does not compare (see above).
bool returns_a_function_literal(std::string_view text);

// Whether the check runs: on, unless VESK_FMT_NO_VERIFY is set (tests use it
// to see what the printer alone would do).
bool fmt_verify_enabled();

// For tests: a function that replaces the printed text before the check,
// as a faulty printer would; null (the default) for none.
using FmtPrintedHook = std::string_view (*)(AllocatorRef arena, std::string_view canonical);
void set_fmt_printed_hook(FmtPrintedHook hook);
FmtPrintedHook fmt_printed_hook();

}  // namespace vesk
