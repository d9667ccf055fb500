// `vesk fmt`: the canonical text of Ziri and Vantra files, printed, checked
// or written back.
//
// Per file: read, parse (a Vantra file as the compiler reads it: its block
// syntax rewritten and its blocks lifted), copy the tree, lower it into the
// document tree, run the passes and print. Each file is formatted in an
// arena of its own, freed in one step; one parser serves every file. The
// work runs on a thread with a 512 MiB stack (the calling thread's own when
// that thread cannot be made). A file that fails never stops the others;
// only a failure to write (standard output or a rewritten file) ends the run.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// The stack of the formatter thread: room for the recursion of every stage
// down to FORMAT_DEPTH_LIMIT levels.
constexpr uint64_t kFmtThreadStack = 536870912;
// The largest file `fmt` reads.
constexpr uint64_t kFmtFileLimit = 268435456;

// What became of one file's text.
struct FmtOutcome {
  ErrorCode error = ErrorCode::Ok;  // Ok: `canonical` holds the file's canonical text
  bool parse_failed = false;        // the error is the parser's: the detail says what
  std::string_view canonical;       // in the arena given
};

// Formats one text read from `path` (a Vantra file when the path ends in
// ".vesk"), with everything made in `arena` and the parser given (set to the
// Ziri grammar). A canonical text longer than `output_limit` bytes fails
// with `StreamTooLong`. On failure `fmt_error_detail` may say more.
FmtOutcome format_source_text(AllocatorRef arena, TSParser* parser, std::string_view text, std::string_view path,
                              uint64_t output_limit = 268435456);

// Whether a path names a Vantra file: at least 5 bytes ending in ".vesk".
bool is_vantra_path(std::string_view path);

// The command: `args` are the words after `fmt` (at least one). Returns the
// exit code: 0, 1 (a file failed or is not canonical, or a fatal error) or 2
// (a usage error).
int fmt_command(const char* const* args, uint32_t count);

// For tests: a function `--write` calls with the file argument once the
// temporary file is complete, just before it checks that the file is still
// the one read and renames; null (the default) for none.
using FmtReplaceHook = void (*)(std::string_view file);
void set_fmt_replace_hook(FmtReplaceHook hook);

// Writes the usage text on standard error.
void print_fmt_usage();

}  // namespace vesk
