// The compiled image on the run road: the lookup before anything is loaded,
// the run from a fresh image, and the write after a compile.
#pragma once

#include "compiler/link/run_tables.h"
#include "driver/commands.h"
#include "image/cache.h"
#include "vm/vm_state.h"

namespace vesk {

// The image lookup of `exec`: finds the cache folder and the program's image
// path (kept in `context.image_path` for the write after a compile, unless
// VESK_NOCACHE or VESK_NOIMAGE is set or there is no usable cache), and when
// the image there is fresh and reads back whole, runs the program from it.
// True when the program ran (`context.exit_status` is then set); false to go
// on loading and compiling. Tables of an image that is refused are freed.
bool run_image_if_fresh(CommandContext& context);

// The source files of a kept library a program was compiled on: its own
// recorded entries, and how many files of the merged load they stand for.
struct KeptSources {
  const SourceEntry* entries = nullptr;
  uint64_t count = 0;
  uint32_t loaded_files = 0;  // the merged load's first files, which the entries replace
};

// The image write of a compiled run, before its top level runs: when there
// is an image path, the run's tables (as `vm`, the published tables and the
// constant pool hold them) and the loaded program's sources and load
// resolutions go into the cache. On a kept library its recorded entries come
// first, then the files loaded on top of it. Never fails the run.
void write_run_image(const CommandContext& context, const VmState& vm, const RunTables& tables,
                     const KeptSources& kept = KeptSources{});

// The note of a top level that did not compile whole (run_road.cpp): the
// first when a statement of it was refused, else the second when it calls
// functions that did not compile.
void print_top_level_notes(bool incomplete, bool calls_uncompiled);

}  // namespace vesk
