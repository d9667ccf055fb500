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
#pragma once
#include "check/name_set.h"
#include "check/syntax.h"
#include "check/signatures.h"
#include "check/closed_index.h"
#include "check/local_names.h"
#include "check/class_signatures.h"
