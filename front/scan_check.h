// Ziri-compatible scan check and the refusals that loading leads to.
//
// When a file of a program does not scan (a string or block comment left
// open) or a load names a file that cannot be opened, Ziri's own compiler
// prints its error lines and runs nothing. The run road refuses such a program
// the same way: it prints the lines Ziri would print on standard output, one
// refusal note on standard error, and ends with status 1. The check walks the
// main file and, recursively, the files it loads, each once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "platform/allocator.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// Folded real paths of the files checked so far, shared by one whole walk.
using FoldedPathSet = std::unordered_set<std::string>;

// The result of checking one file.
struct ScanCheckResult {
  ErrorCode error = ErrorCode::Ok;  // set only when writing fails or memory runs out
  bool errors_shown = false;          // the file showed errors
};

// Checks the file at `path` (shown as `display_name`) and what it loads,
// writing Ziri's error lines to `writer`. `top` is set for the main file, whose
// own scan the caller has already looked at. `current` is the current folder.
ScanCheckResult zuze_compat_check_file(AllocatorRef allocator, TSParser* parser, std::string_view path,
                                       std::string_view display_name, bool top, std::string_view current,
                                       FoldedPathSet& visited, Writer& writer);

// "Error (S1) In file: <name> \nIn Line (<line>) Literal not closed \n" (S2 and
// "Unclosed comment" for a block comment), then, when `called_from_other`,
// "Called from other source code file" with no line end.
ErrorCode zuze_scan_error_line(Writer& writer, uint32_t line, bool is_string, std::string_view display_name,
                               bool called_from_other);

// "\n<name> Line (<line>) Error (C27) : Syntax Error!\n"
ErrorCode zuze_syntax_error_line(Writer& writer, std::string_view display_name, uint32_t line);

// "refused: the file does not scan (...)" on standard error.
void note_refused_unscannable();

// "refused: a load names a file that cannot be opened or does not scan (...)"
// on standard error.
void note_refused_unopenable_load();

// The run road's refusal of a program whose files could not be read or do not
// scan: Ziri's error lines on standard output (a 16 KiB writer of its own),
// then the matching note on standard error; ends the process with status 1.
[[noreturn]] void refuse_unscannable_program(AllocatorRef allocator, TSParser* parser, std::string_view program_path);

}  // namespace vesk
