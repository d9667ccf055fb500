// The `NativesRegistry`: the process-wide list of native functions, each
// with its name.
//
// Start-up gives it the run-time allocator, opens it for registration and
// registers the built-in natives; native libraries add theirs through
// `register_native` (slot 0 of the host interface). Main thread only.
#pragma once

#include <cstdint>

#include <string_view>

#include "platform/allocator.h"
#include "runtime/natives/vnt_abi.h"

namespace vesk {

struct NativeEntry {
  const char* name;         // a copy made with the registry's allocator, ended by a zero byte
  uint32_t name_length;     // bytes of the name, without the zero byte
  NativeFunction function;
};

struct NativesRegistry {
  AllocatorRef allocator;          // where names and the entry list live
  bool open = false;               // whether `register_native` accepts entries
  NativeEntry* entries = nullptr;  // in registration order
  AllocatorRef entries_allocator;  // the allocator `entries` came from (the registry's may change since)
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// The process-wide registry.
NativesRegistry& natives_registry();

// When the registry is open, copies the name and appends an entry; the list
// grows by half its size plus 5 entries. When the registry is closed, or
// memory runs out, does nothing and says nothing.
void register_native(const char* name, NativeFunction function);

// The first native, in registration order, whose name equals `name` with
// ASCII letters lower-cased on both sides; null when there is none.
NativeFunction find_native(std::string_view name);

// The allocator slots of the HTTP listener natives and of the system-command
// natives, from which they allocate their own buffers; start-up fills both
// with the run-time allocator.
AllocatorRef& http_natives_allocator();
AllocatorRef& command_natives_allocator();

}  // namespace vesk
