// What the dialect's lift passes did, process-wide, for `census`.
//
// Zero at start and only ever added to: every file that
// `lower_dialect_file` lowers adds its `not` sites (and one file when it had
// any), its bound `catch e` clauses and the time of its lift passes;
// `lift_within_using` adds the blocks it lifted; the re-parse of rewritten
// text adds its time. Files may be lowered on any thread (the formatter's,
// the resident worker's), so the counters are kept apart and read here as
// one snapshot.
#pragma once

#include <cstdint>

namespace vesk {

struct LiftStats {
  uint32_t not_sites = 0;             // `not` sites rewritten
  uint32_t files_with_not_sites = 0;  // files that had at least one
  uint32_t catch_bound = 0;           // `catch e` clauses bound
  uint32_t within_using_blocks = 0;   // `within`/`using` blocks lifted
  uint64_t lift_nanoseconds = 0;      // time of the lift passes
  uint64_t reparse_nanoseconds = 0;   // the part of it spent parsing rewritten text
};

// The counters as they stand now.
LiftStats lift_stats();

}  // namespace vesk
