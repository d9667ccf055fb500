// What the run time takes from the process around it: its allocator, the
// settings read at start-up, and the few hooks through which it reaches parts
// of the system that sit above it (the fatal stop, error records, the C
// pointer table, the standard-error trace writer).
//
// Every hook has a working default so that the run time can be used (and
// tested) on its own; the driver and the virtual machine install theirs at
// start-up. Everything here is used by the interpreter's thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "runtime/value.h"

namespace vesk {

// Process-wide state of the run time that programs change while they run.
// (VESK_NOINPLACE and VESK_TRACE_ADD are read from the driver's
// `env_settings()`, platform/env_settings.h.)
struct RuntimeSettings {
  uint64_t decimals = 2;  // places of Ziri-style float texts (0..90; the decimals builtin sets it)
};
RuntimeSettings& runtime_settings();

// Hooks to the parts above the run time.
struct RuntimeHooks {
  // Stops the process for a condition that is no error of the program
  // ("oom", "expected a number", ...). Must not return. Default (null): the
  // driver's panic_hook (platform/panic.h).
  void (*panic)(const char* message) = nullptr;
  // Gives back the ErrorRecord numbered `link` (1-based) of an error text
  // whose last reference went, and returns the record's cause Value, which
  // the caller releases. Default: none (no records exist).
  Value (*take_error_record)(void* context, uint32_t link) = nullptr;
  void* error_record_context = nullptr;
  // Resolves a C pointer handle: the pointer and its type name; false when
  // the index lies outside the C pointer table. Default: no table.
  bool (*resolve_pointer)(uint64_t index, uint64_t* pointer, std::string_view* type_name) = nullptr;
  // Writes one diagnostic line to standard error. Default (null): flushes the
  // program's StdoutBuffer, then writes under the standard-error lock.
  void (*write_trace)(std::string_view line) = nullptr;
};
RuntimeHooks& runtime_hooks();

// Stops the process through the panic hook.
[[noreturn]] void runtime_panic(const char* message);

// Run-time memory. Alignments are given as log2: 3 for headers and Value
// arrays, 2 for key-index slots, 0 for text bytes. A failed request stops the
// process with "oom"; a block is given back with its own size and alignment.
void* runtime_alloc(uint64_t size, uint8_t log2_align);
void runtime_free(void* block, uint64_t size, uint8_t log2_align);
// Moves a block to a new size (contents kept up to the smaller size).
void* runtime_realloc(void* block, uint64_t size, uint64_t new_size, uint8_t log2_align);

inline constexpr uint8_t kAlignHeader = 3;
inline constexpr uint8_t kAlignSlots = 2;
inline constexpr uint8_t kAlignBytes = 0;

}  // namespace vesk
