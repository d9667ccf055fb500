// Loading a program: what the loader offers the driver, the compiler and the
// reports.
//
// `load_program` reads the main file and, breadth first, every file it loads
// (each once, by folded real path), prepares and parses each with the Ziri
// grammar, and records them in a `LoadedProgram`. Around it: the rules that
// turn load names into paths and display names (load_targets.h), the quick
// scans that need no tree (source_scan.h), the refusal of programs that
// depend on Ziri's implicit files (implicit_files.h), and the Ziri-compatible
// scan check with the refusal of programs that do not scan (scan_check.h).
// Calls into the declared-language tools and the Vantra front end go through
// the table of front_end_hooks.h.
#pragma once

#include "front/front_end_hooks.h"
#include "front/implicit_files.h"
#include "front/load_program.h"
#include "front/load_targets.h"
#include "front/scan_check.h"
#include "front/source_scan.h"
