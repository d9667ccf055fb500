// The checker: rules that tell a user, before a run, what the run will
// refuse or get wrong.
//
// A check parses the unit's files, compiles them as the run would (keeping
// every refusal), builds the closed-world index of what the unit defines,
// and walks each file's tree with the rules; each rule that holds adds a
// finding (rule, severity, file, line, column, message). The trade-off
// chosen: a rule reports only what it can show from the text and the
// compiler's records, never a guess about what a run might do.
//
// The headers of this folder, one per concern:
//   findings.h  the finding record, the findings list and the 45-rule catalogue
//   effects.h   whether one node prints, writes a global or calls a moving builtin
//   refusals.h  the compiler's standing refusals as findings; positions in rewritten files
#pragma once

#include "check/effects.h"
#include "check/findings.h"
#include "check/refusals.h"
