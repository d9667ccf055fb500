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
//   check_unit.h        the per-file driver: its passes in order, the context every file gets, duplicates
//   findings.h          the finding record, the findings list and the 45-rule catalogue
//   refusals.h          the compiler's standing refusals as findings; positions in rewritten files
//   effects.h           whether one node prints, writes a global or calls a moving builtin
//   closed_index.h      the closed-world index: what the unit defines and why it may not be closed
//   signatures.h        typed parameters, return hints and the unit's signature table
//   class_signatures.h  class signatures and the "#vesk:" anchors
//   local_names.h       the local-kind pre-pass: assigned, text and handle names per file
//   lint_walker.h       the lint walk over one file and the node helpers its rules share
//   lint_rules.h        the lint walk's ancestor stack and its per-node rule steps
//   name_set.h          sets of names looked up with ASCII case ignored
//   syntax.h            the grammar's kinds and fields the checker reads
#pragma once

#include "check/check_unit.h"
#include "check/class_signatures.h"
#include "check/closed_index.h"
#include "check/effects.h"
#include "check/findings.h"
#include "check/lint_rules.h"
#include "check/lint_walker.h"
#include "check/local_names.h"
#include "check/name_set.h"
#include "check/refusals.h"
#include "check/signatures.h"
#include "check/syntax.h"
