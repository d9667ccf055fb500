// Analysis reports: what the loader and the compiler know of a program,
// printed for people and tools.
//
// So far the syntax-tree dumps (dump.h): the indented outline of `dump` and
// the lossless one-line "vesk-dump/1" JSON document of `dump --json`; and the
// plain report of `check` (check_text.h); the `census` report and its
// statistics lines (census.h). Reports write through a `Writer`
// and return its error; they never allocate per node beyond the walk's own
// stack of ancestors.
#pragma once

#include "reports/census.h"      // write_census_report, write_census_statistics, write_census_listing
#include "reports/check_text.h"  // write_check_text_report and its printers
#include "reports/dump.h"  // print_tree_outline, write_dump_node, write_json_string, write_dump_document
