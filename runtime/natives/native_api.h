// Native libraries and the host interface handed to them.
//
// A native is called with `NativeValue`s (vnt_abi.h) made from the program's
// Values, and its result record is turned back into a Value. Libraries are
// loaded by absolute path; their `vnt_init` receives the one process-wide
// `NativeApi` table and registers natives in the `NativesRegistry`.
//
// The list functions of the table work only inside a run: the run context
// (the running virtual machine, opaque here) is set by `install_native_api`
// before every library initialisation and every native call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "runtime/natives/vnt_abi.h"
#include "runtime/value.h"

namespace vesk {

// The process-wide table.
const NativeApi& native_api();

// Sets the run context and fills the 15 slots.
void install_native_api(void* run_context);
// The run context set last (null before the first install).
void* native_run_context();

// How a program value is presented to a native: integers and booleans as
// kind 1, floats and decimals as kind 2, texts as kind 3 (the text's own
// bytes), lists as kind 5; everything else as kind 0.
NativeValue present_value(const Value& v);

// Stores the Value that a native's result record stands for into `slot` (the
// store rule: the old Value is released). A text is copied; a list result
// hands its one reference to the slot; kind 0, 6, a null list and unknown
// kinds give the empty text; kind 2 gives an integer when the float is whole
// and below 2^53 in magnitude.
void store_native_result(Value* slot, const NativeValue& result);

// Results of `load_native_library`.
enum : uint8_t {
  kLibraryLoaded = 0,
  kLibraryNotLoaded = 1,
  kLibraryNoInit = 2,
  kLibraryTooNew = 3,
  kLibraryInitFailed = 254,
};

// Loads the library at `path` (relative to the current folder unless
// absolute), checks `vnt_abi_version` (0..3) and calls `vnt_init` with the
// table; the registry takes `allocator` and is opened first. The library
// stays loaded unless it lacks `vnt_init` or speaks a newer interface.
uint8_t load_native_library(AllocatorRef allocator, std::string_view path);

// Libraries loaded successfully so far in this process.
uint64_t& loaded_library_count();

// Writes "\nLibrary File : <path>" to the program's buffered standard output.
void print_library_file_line(std::string_view path);

// The message a failed load raises, by `load_native_library`'s result.
std::string_view library_load_message(uint8_t result);

// The `LoadLib` builtin on a text path: installs the table for the run,
// loads the library and, on success, stores a library value (tag 6) holding
// the new `loaded_library_count` in *result and returns an empty message.
// On failure writes the "Library File" line and returns the message to raise.
std::string_view loadlib_builtin(void* run_context, AllocatorRef allocator, std::string_view path, Value* result);

}  // namespace vesk
