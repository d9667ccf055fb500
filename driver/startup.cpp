#include "driver/startup.h"

#include <time.h>

#include <cstdlib>

#include "driver/env_reading.h"
#include "front/parse_source.h"
#include "platform/alloc_failures.h"
#include "platform/counting_allocator.h"
#include "platform/crash.h"
#include "platform/env_settings.h"
#include "platform/page_allocator.h"
#include "platform/runtime_allocators.h"
#include "platform/stderr_lock.h"
#include "runtime/natives/http_natives.h"
#include "runtime/natives/system_commands.h"
#include "runtime/natives_registry.h"

namespace vesk {

namespace {

struct BuiltinNative {
  const char* name;
  NativeFunction function;
};

// The HTTP listener natives, then the system-command natives.
constexpr BuiltinNative kHttpNatives[] = {
    {"vnt_http_listen", vnt_http_listen}, {"vnt_http_next", vnt_http_next},
    {"vnt_http_method", vnt_http_method}, {"vnt_http_path", vnt_http_path},
    {"vnt_http_query", vnt_http_query},   {"vnt_http_header", vnt_http_header},
    {"vnt_http_body", vnt_http_body},     {"vnt_http_reply", vnt_http_reply},
};
constexpr BuiltinNative kCommandNatives[] = {
    {"systemcmd", native_systemcmd},
    {"systemrun", native_systemrun},
    {"shutdown", native_shutdown},
};

void seed_random_generator() {
  // Whole seconds since 1970-01-01 UTC, rounded down; the low 32 bits.
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::srand(static_cast<unsigned>(static_cast<uint64_t>(now.tv_sec)));
}

}  // namespace

void register_builtin_natives() {
  NativesRegistry& registry = natives_registry();
  http_natives_allocator() = runtime_allocator();
  registry.allocator = runtime_allocator();
  registry.open = true;
  for (const BuiltinNative& native : kHttpNatives) register_native(native.name, native.function);
  command_natives_allocator() = runtime_allocator();
  registry.allocator = runtime_allocator();
  registry.open = true;
  for (const BuiltinNative& native : kCommandNatives) register_native(native.name, native.function);
}

void run_startup(StartupState& state) {
  // The tests of out-of-memory paths count (and fail) allocations from here on.
  start_allocation_failures();
  install_crash_handlers();
  // A write to a closed pipe is then an error of that write, not the end of the process.
  survive_broken_pipes();
  // A write past `ulimit -f` is likewise an error of that write.
  survive_file_size_limit();
  seed_random_generator();

  state.arena = make_arena(page_allocator());
  state.arena_allocator = arena_allocator(state.arena);
  state.compile_allocator = counting_allocator(&state.arena_allocator);

  EnvSettings& settings = env_settings();
  settings.poison_heap = env_flag("VESK_POISON");
  runtime_allocator() = settings.poison_heap ? poison_allocator() : mimalloc_allocator();
  // Parse trees are many small blocks; mimalloc hands them out far faster than the C heap.
  use_mimalloc_for_trees();
  read_startup_settings(settings);
  register_builtin_natives();
  if (settings.poison_heap) write_stderr_line("note: POISONING HEAP -- freed memory is 0xDD and never reused");
  read_late_startup_settings(settings, page_allocator());
  publish_main_arena(&state.arena);
}

}  // namespace vesk
