// The `CountingAllocator`: the compile-time allocator.
//
// It wraps the main arena: every request is tallied in `AllocationStats`
// (the size histogram and size classes that `census` prints) and then passed
// on unchanged. With `VESK_TRACE_ALLOC` set to a size, every 25000th plain
// allocation of exactly that size prints a trace with a stack trace on
// standard error. Main thread only: the counters take no lock.
#pragma once

#include <cstdint>

#include "platform/allocator.h"

namespace vesk {

// Process-wide counters of compile-time requests; they only ever grow.
struct AllocationStats {
  uint64_t histogram[129] = {};       // requests per exact size 0..128
  uint64_t class_bytes[4] = {};       // bytes per size class
  uint64_t class_requests[4] = {};    // requests per size class
  uint64_t total_bytes = 0;           // every counted byte
  uint64_t largest = 0;               // the largest request (alloc and remap only)
  uint64_t trace_count = 0;           // plain allocations of exactly `trace_alloc_size` bytes so far
  bool trace_in_progress = false;     // keeps one trace from starting inside another
};

// Every this many allocations of the traced size, a trace is printed.
inline constexpr uint64_t kAllocTraceInterval = 25000;

// The process-wide statistics.
AllocationStats& allocation_stats();

// The size class of a counted length: 0 below 1024, 1 below 65536, 2 below
// 1048576, else 3.
unsigned size_class(uint64_t length);

// The counting allocator over `arena`, the arena's own allocator; `arena`
// must outlive it.
AllocatorRef counting_allocator(AllocatorRef* arena);

}  // namespace vesk
