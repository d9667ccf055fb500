// The reports of `usable` and `poison`: how many functions a run can call,
// why the others cannot be, and what to fix first.
//
// A function is unusable when a statement of its own body was refused (a
// root) or when it reaches such a function through its calls. `usable`
// counts usable and unusable functions, splits the unusable ones by cause
// and names some usable one-parameter functions; `poison` ranks the
// constructs and the single roots whose fixing frees the most unusable
// functions, each list with its running total (a function held by two roots
// is freed only by the second of them, so only the running total is honest).
// The analysis is the compiler's; these printers only format what it hands
// over. Every printer writes whole lines and returns the writer's error;
// none of them flushes.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// What the two reports read of a whole compile.
struct UsableView {
  const FunctionRecord* functions = nullptr;
  uint64_t function_count = 0;
  uint64_t file_count = 0;          // loaded files
  uint64_t own_failures = 0;        // roots: functions refused in their own body
  uint64_t dispatch_poisoned = 0;   // made unusable by the same-name dispatch rule
  const LabelRank* label_ranking = nullptr;
  uint64_t label_rank_count = 0;
  const RootRank* root_ranking = nullptr;
  uint64_t root_rank_count = 0;
};

// The counts both reports print: N functions, U usable, X = N - U unusable,
// P = U * 100 / N rounded down (0 when N is 0).
struct UsableCounts {
  uint64_t functions = 0;
  uint64_t usable = 0;
  uint64_t unusable = 0;
  uint64_t percent = 0;
};
UsableCounts count_usable(const UsableView& view);

// `a - b`, or 0 when b is larger.
inline uint64_t saturating_minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// "files F   functions+methods N"
ErrorCode print_files_and_functions(Writer& out, uint64_t files, uint64_t functions);
// "usable U (P%)   unusable X"
ErrorCode print_usable_line(Writer& out, uint64_t usable, uint64_t percent, uint64_t unusable);
// "usable U (P%)   unusable X   roots R"
ErrorCode print_usable_and_roots(Writer& out, uint64_t usable, uint64_t percent, uint64_t unusable,
                                 uint64_t roots);
// "  of the unusable: R failed on their OWN body, Q were poisoned by a caller/dispatch edge"
ErrorCode print_unusable_causes(Writer& out, uint64_t own, uint64_t poisoned);
// "  (S of those came from the conservative same-name dispatch rule)"
ErrorCode print_same_name_dispatch_count(Writer& out, uint64_t count);
// An empty line, then "some usable functions:".
ErrorCode print_some_usable_header(Writer& out);
// "  name(parameter)"
ErrorCode print_usable_function_row(Writer& out, std::string_view name, std::string_view parameter);
// "BY CONSTRUCT -- build this, free this many:" and an empty line.
ErrorCode print_by_construct_header(Writer& out);
// An empty line, "BY SINGLE ROOT -- ..." and an empty line.
ErrorCode print_by_single_root_header(Writer& out);
// "  (nothing ranked -- no function failed on its own body)"
ErrorCode print_nothing_ranked(Writer& out);
// The rank line of a construct (number right-aligned in 3, label
// left-aligned in 28, freed count left-aligned in 6, running total, roots)
// and, when it names an example function, its "e.g." line.
ErrorCode print_construct_rank(Writer& out, uint64_t number, const LabelRank& row, uint64_t running);
// The rank line of a root (number in 3, name in 34, freed in 6, running
// total) and, when it has a cause, the cause's line and the excerpt's line.
ErrorCode print_root_rank(Writer& out, uint64_t number, const RootRank& row, uint64_t running);
// An empty line, then "T of the X unusable are freed by these K roots; L need more."
ErrorCode print_roots_total(Writer& out, uint64_t freed, uint64_t unusable, uint64_t roots, uint64_t left);
ErrorCode print_two_roots_note(Writer& out);
ErrorCode print_running_total_note(Writer& out);

// The whole `usable` report (at most 12 usable function rows).
ErrorCode write_usable_report(Writer& out, const UsableView& view);
// The whole `poison` report.
ErrorCode write_poison_report(Writer& out, const UsableView& view);

}  // namespace vesk
