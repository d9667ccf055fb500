// The process-wide settings read from `VESK_` environment variables.
//
// The driver writes each setting at most once, on the main thread before any
// other thread exists; everything else only reads them. Every setting starts
// off (false, 0 or empty). The start-up group is read for every command; the
// common-path group only by the commands that load a program (not under
// `resident`, `fmt` or `dump --json`).
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

struct EnvSettings {
  // Start-up group.
  bool poison_heap = false;          // VESK_POISON (flag): the poisoning run-time allocator
  bool verbose = false;              // VESK_VERBOSE (flag): notes of the run road
  bool trace_native = false;         // VESK_TRACE_NATIVE (present at all): native-call tracing
  int64_t watchdog_seconds = 0;      // VESK_WATCHDOG (signed number): the run's deadline when >= 1
  std::string_view trace_ret_name;   // VESK_TRACE_RET (text, untrimmed): returns to trace; empty = off
  uint64_t trace_alloc_size = 0;     // VESK_TRACE_ALLOC (unsigned number): traced request size; 0 = off
  bool no_kinds = false;             // VESK_NOKINDS (flag): no local-kind analysis, every local mixed

  // Common-path group.
  bool image_notes = false;          // VESK_IMAGE (flag): image and prefix diagnostics
  bool image_sepkonst = false;       // VESK_IMAGE_SEPKONST (flag): option of the image writer and reader
  bool no_inplace = false;           // VESK_NOINPLACE (flag): text addition never appends in place
  bool trace_add = false;            // VESK_TRACE_ADD (flag): traces of text addition
  bool lift_trace = false;           // VESK_LIFT_TRACE (flag): traces of the lift passes
  bool path_notes = false;           // VESK_PATH (flag): "path: ..." notes of the run road
};

// The process-wide settings (written by the driver only).
EnvSettings& env_settings();

}  // namespace vesk
