/*
 * Tallies allocation requests in one static set of counters, then hands each call to the arena
 * behind it. The context pointer in the returned reference is the arena reference itself, which
 * the hooks recover in order to forward. Tallying comes before forwarding, so a request that the
 * arena refuses is counted too.
 */
#include "platform/counting_allocator.h"

#include <unistd.h>

#include "platform/env_settings.h"
#include "platform/stack_trace.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

AllocatorRef& inner(void* context) { return *static_cast<AllocatorRef*>(context); }

// Counts one request (or one growth) of `length` bytes; not the largest.
void count_request(AllocationStats& stats, uint64_t length) {
  stats.total_bytes += length;
  // The histogram has 129 slots, so 128 is the last length with a slot of its own.
  if (length <= 128) stats.histogram[length] += 1;
  unsigned size_class_index = size_class(length);
  stats.class_bytes[size_class_index] += length;
  stats.class_requests[size_class_index] += 1;
}

// Every 25000th allocation of the traced size prints where it came from.
void trace_allocation(AllocationStats& stats, uint64_t length, uintptr_t return_address) {
  uint64_t traced = env_settings().trace_alloc_size;
  if (traced == 0 || length != traced) return;
  stats.trace_count += 1;
  // The count moves on even when nothing is printed: request 25000 prints, then request 50000. A
  // traced allocation made during a trace is counted but starts no second one, so printing cannot
  // recurse.
  if (stats.trace_count % kAllocTraceInterval != 0 || stats.trace_in_progress) return;
  stats.trace_in_progress = true;
  {
    StderrLock lock;
    Writer& out = lock.writer();
    writer_write(out, "\n--- ");
    writer_write_u64(out, length);
    writer_write(out, "-byte request #");
    writer_write_u64(out, stats.trace_count);
    writer_write(out, " ---\n");
  }
  {
    StderrLock lock;
    write_stack_trace(STDERR_FILENO, return_address);
  }
  stats.trace_in_progress = false;
}

void* counting_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t return_address) {
  AllocationStats& stats = allocation_stats();
  count_request(stats, length);
  if (length > stats.largest) stats.largest = length;
  trace_allocation(stats, length, return_address);
  AllocatorRef& arena = inner(context);
  return arena.hooks->alloc(arena.context, length, log2_align, return_address);
}

bool counting_resize(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                     uintptr_t return_address) {
  // Only growth counts: going from 100 to 164 bytes adds one 64-byte request, and a shrink adds
  // nothing.
  if (new_length > length) count_request(allocation_stats(), new_length - length);
  AllocatorRef& arena = inner(context);
  return arena.hooks->resize(arena.context, block, length, log2_align, new_length, return_address);
}

void* counting_remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                     uintptr_t return_address) {
  AllocationStats& stats = allocation_stats();
  if (new_length > length) count_request(stats, new_length - length);
  // The largest request takes the whole new length, though the tally took only the growth: 1000 to
  // 1500 bytes counts 500 but can raise the largest to 1500.
  if (new_length > stats.largest) stats.largest = new_length;
  AllocatorRef& arena = inner(context);
  return arena.hooks->remap(arena.context, block, length, log2_align, new_length, return_address);
}

// Frees leave the counters alone, so the totals measure requests, not live memory.
void counting_free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t return_address) {
  AllocatorRef& arena = inner(context);
  arena.hooks->free(arena.context, block, length, log2_align, return_address);
}

constexpr AllocatorHooks kCountingHooks = {counting_alloc, counting_resize, counting_remap, counting_free};

}  // namespace

AllocationStats& allocation_stats() {
  static AllocationStats stats;
  return stats;
}

// Each bound belongs to the higher class: 1023 gives 0, 1024 gives 1. The result indexes the
// four-slot arrays, so another class needs longer arrays.
unsigned size_class(uint64_t length) {
  if (length < 1024) return 0;
  if (length < 65536) return 1;
  if (length < 1048576) return 2;
  return 3;
}

AllocatorRef counting_allocator(AllocatorRef* arena) { return AllocatorRef{arena, &kCountingHooks}; }

}  // namespace vesk
