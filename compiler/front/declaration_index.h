// The declaration index of a file: tests and walks over a parsed file that
// tell the front end what it declares. They only read the syntax tree and
// append to the builder's tables; they emit no code.
#pragma once

#include <cstdint>

#include "compiler/program_records.h"

namespace vesk {

// The first named child that is not a comment, when it starts on the row
// where the node's first token ends; none otherwise. A return's value
// belongs to it only when it begins on the return's own line.
SourceNode statement_on_header_line(const SourceNode& n);

// For a statement that the grammar read as a comparison whose left side
// Ziri assigns (`x = 1 and y = 2` as a statement): the left side of that
// comparison (`x`), or none.
SourceNode comparison_target(const SourceNode& n);

// The variable of a "catch_clause": named child 0 when it is a name, or a
// name written alone on the catch line (`catch e`), which the grammar reads as
// a statement; the null node when there is none. `*first` becomes the index of
// the clause's first statement.
SourceNode catch_variable(const SourceNode& clause, uint32_t* first);

// Walks a body statement of `function` for the `$` names it mentions (each
// joins the global table once, ASCII case ignored) and, in a function of a
// class, the `@` names (each joins the class's attributes once). Names of
// one byte are passed over. Fails with OutOfMemory.
Err declare_mentioned_names(ProgramBuilder& b, uint32_t function, const SourceNode& node);

// "first::second" in memory from `a` (names declared inside a package).
// Fails with OutOfMemory.
Err qualified_name_text(AllocatorRef a, Text first, Text second, Text* out);

// Where `excerpt` first occurs in line `row` (from 0) of `text`, as a slice
// of `text`; the excerpt itself when the line does not hold it or the text
// has fewer lines.
Text locate_excerpt_in_line(Text text, uint32_t row, Text excerpt);

}  // namespace vesk
