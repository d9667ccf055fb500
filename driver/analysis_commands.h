// The handlers of `graph`, `usable` and `poison`: reports of what the
// compiler knows of a loaded program (its call structure, and which of its
// functions a run can call).
#pragma once

#include "driver/commands.h"

namespace vesk {

// `graph <file>`: the program compiled up to the end of its bodies (no
// link), its call-graph listing on the report writer, then the summary
// lines on standard error. A failed compile: its report, status 1.
ErrorCode graph_command(CommandContext& context);

// `usable <file>`: the whole compile, then the counts of usable and
// unusable functions and some usable one-parameter functions.
ErrorCode usable_command(CommandContext& context);

// `poison <file>`: the whole compile with the usable analysis, then the
// rankings of constructs and roots by the functions their fixing frees.
ErrorCode poison_command(CommandContext& context);

}  // namespace vesk
