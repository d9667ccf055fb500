// The native handle table: numbers that native libraries hand to the program
// in place of their C pointers.
//
// A handle is (generation << 32) | (slot index + 1), exchanged as a double;
// generations have 20 bits, so every handle is an exact double below 2^53. A
// released slot advances its generation, so old numbers of it no longer
// yield the pointer. A slot whose generation would wrap back to 0 is retired
// instead of reused, so a stale number can never name a live pointer again.
//
// One table per process, shared by every library and run, guarded by one
// lock held for the whole of each operation; its memory comes from whole
// pages, independent of the run-time allocator.
#pragma once

#include <cstdint>

namespace vesk {

// Slot 10: a handle for the pointer (the existing one when it is already
// registered and live); 0 for null or when no slot can be had.
double host_register_handle(void* pointer);
// Slot 11: the pointer of a valid, live handle of the slot's generation; else null.
void* host_handle_pointer(double handle);
// Slot 12: 1 live; 2 released (the slot was issued once); 0 otherwise.
uint32_t host_handle_state(double handle);
// Slot 13: releases a live handle and returns its pointer; else null.
void* host_release_handle(double handle);
// Slot 14: releases the pointer's live slot: 1; else 0.
uint32_t host_release_pointer(void* pointer);

// The generation after which a slot is retired (20 bits).
inline constexpr uint32_t kHandleGenerationMask = 0xFFFFF;

// For tests: empties the table (frees its memory), as at process start.
void reset_handle_table_for_tests();
// For tests: sets a slot's generation (the slot must exist).
void set_handle_generation_for_tests(uint32_t slot_index, uint32_t generation);

}  // namespace vesk
