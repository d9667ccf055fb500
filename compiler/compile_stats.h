// What the loader and the compiler count while they work, for `census`.
//
// One record per thread, zero when the thread starts and never reset; only
// the main thread's is printed. The loader adds its read and parse times,
// the compiler's lookups add to the scan counters (and overwrite the table
// sizes with the table's current size), `compile_file` adds its sub-stage
// times to the collect totals, and each report compile overwrites its phase
// times, rounds, arena sizes and built-code totals.
#pragma once

#include <time.h>

#include <cstdint>

namespace vesk {

struct CompileStats {
  // The loader (nanoseconds, added to for every file read and parsed).
  uint64_t read_nanoseconds = 0;
  uint64_t parse_nanoseconds = 0;

  // Scan counters: entries compared by the linear lookups, or lookups made.
  uint64_t known_global = 0;    // global-table lookups (`intern_global`, `find_global_name`)
  uint64_t global_slot = 0;
  uint64_t name_index = 0;      // `intern_name` calls
  uint64_t find_class = 0;      // class-name lookups
  uint64_t func_index = 0;      // function-index lookups
  uint64_t find_func = 0;       // function-name lookups
  uint64_t attr_slot_of = 0;    // attribute lookups
  uint64_t konst_index = 0;     // text-constant internings
  uint64_t method_of = 0;       // method lookups
  uint64_t lookup = 0;          // locals examined by lookups of locals by name
  uint64_t class_table = 0;     // attribute slots and dispatch cells visited by the class tables
  uint64_t attr_sites = 0;      // nodes visited by the `attrs` report's walks

  // Table sizes, as the lookups last saw them.
  uint64_t globals = 0;
  uint64_t names = 0;
  uint64_t funcs = 0;
  uint64_t konst = 0;

  // Built code of the last report compile.
  uint64_t code_instructions = 0;
  uint64_t locals = 0;
  uint64_t local_capacity = 0;
  uint64_t statements = 0;

  // The last report compile's five phases: time (ns) and the arena's
  // reserved bytes at the end of each; the classify rounds.
  uint64_t collect_nanoseconds = 0;
  uint64_t splice_nanoseconds = 0;
  uint64_t pass_a_nanoseconds = 0;
  uint64_t classify_nanoseconds = 0;
  uint64_t pass_b_nanoseconds = 0;
  uint64_t classify_rounds = 0;
  uint64_t collect_arena_bytes = 0;
  uint64_t splice_arena_bytes = 0;
  uint64_t pass_a_arena_bytes = 0;
  uint64_t classify_arena_bytes = 0;
  uint64_t pass_b_arena_bytes = 0;

  // `compile_file`'s sub-stages (ns, added to by every compile).
  uint64_t gather_nanoseconds = 0;
  uint64_t sort_nanoseconds = 0;
  uint64_t pass1_nanoseconds = 0;
  uint64_t class_loop_nanoseconds = 0;
  uint64_t pass2_nanoseconds = 0;
};

// The calling thread's statistics. Defined here so that the loader, which
// sits below the compiler, adds to the same record.
inline CompileStats& compile_stats() {
  static thread_local CompileStats stats;
  return stats;
}

// A clock for the timed stages: each `lap` adds the nanoseconds since the
// last reading to a total (a reading below the last counts as equal to it).
struct StageClock {
  uint64_t last = now();

  static uint64_t now() {
    struct timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
  }
  // The time since the last lap, which starts the next.
  uint64_t lap() {
    uint64_t t = now();
    uint64_t elapsed = t > last ? t - last : 0;
    if (t > last) last = t;
    return elapsed;
  }
};

}  // namespace vesk
