// The spellings a Vantra file must keep for its canonical text to mean what
// the file means.
//
// The printer writes the dialect's one spelling of every construct (`end`,
// `elseif`, `and`, `def` for a method, parameters in parentheses). A file
// that writes a second spelling is refused by the compiler statement by
// statement; printing the one spelling would turn the refused statement
// into one that runs, another program. Such a file is not printed.
#pragma once

#include <string_view>

#include <tree_sitter/api.h>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// Walks the tree (parsed from `text`, the rewritten and lifted Vantra text)
// with a cursor and finds the first construct written in a spelling the
// dialect refuses: a second spelling of a keyword or operator, a block
// closed by another word than `end` or written with braces, a class's
// parent named after another word than `from`, a function defined with
// `def` or a method with `func`, parameters without parentheses or empty
// parentheses, a `//` comment, a statement ending in a period, a chain
// whose dot ends a line, a name whose letters beyond ASCII hold a word the
// block rewriter acts on. Returns Unprintable with the
// refusal and what was written as the detail (made in `arena`), or Ok.
ErrorCode check_dialect_surface(AllocatorRef arena, const TSTree* tree, std::string_view text);

}  // namespace vesk
