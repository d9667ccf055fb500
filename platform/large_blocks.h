// Large blocks of the run-time allocator: the items of a long list, a long
// text. Each is a mapping of its own, so growing one moves pages (mremap)
// instead of copying them; a freed mapping (up to 64 MiB) is kept for the
// next large block, so building the same long list again neither copies nor
// faults its pages.
//
// Every live large block is recorded in a table of its own (address ->
// mapping size), so a block is known to be large only because it was handed
// out here, never from where it lies.
#pragma once

#include <cstdint>

namespace vesk {

// Blocks of at least this many bytes (and an alignment of at most 64) are large.
inline constexpr uint64_t kLargeBlockBytes = uint64_t{1} << 20;
inline constexpr uint8_t kLargeBlockMaxLog2Align = 6;

// A block of at least `length` bytes, or null.
void* large_block_alloc(uint64_t length);

// Whether `block` is a live large block handed out here. Costs one load when
// no large block is live, and a table look-up only for addresses where a
// large block can lie.
bool is_large_block(const void* block);

// The block grown (or kept) to hold `new_length` bytes, perhaps moved; null
// when the system refuses (the block is then unchanged). `block` must be a
// live large block.
void* large_block_grow(void* block, uint64_t new_length);

// The bytes a live large block holds.
uint64_t large_block_room(const void* block);

// Gives a live large block back (kept for reuse, or unmapped).
void large_block_free(void* block);

// The number of live large blocks.
uint64_t live_large_blocks();

}  // namespace vesk
