// Large blocks of the run-time allocator: the items of a long list, a long
// text. Each is a mapping of its own, so growing one moves pages (mremap)
// instead of copying them; a freed mapping (up to 64 MiB) is kept for the
// next large block, so building the same long list again neither copies nor
// faults its pages.
#pragma once

#include <cstdint>

namespace vesk {

// Blocks of at least this many bytes (and an alignment of at most 64) are large.
inline constexpr uint64_t kLargeBlockBytes = uint64_t{1} << 20;
inline constexpr uint8_t kLargeBlockMaxLog2Align = 6;

// A block of at least `length` bytes, or null.
void* large_block_alloc(uint64_t length);

// Whether `block` may be a large block (every large block passes; a few
// others do too, so the caller confirms with its own allocator).
bool may_be_large_block(const void* block);

// The block grown (or kept) to hold `new_length` bytes, perhaps moved; null
// when the system refuses (the block is then unchanged).
void* large_block_grow(void* block, uint64_t new_length);

// The bytes a large block holds.
uint64_t large_block_room(const void* block);

// Gives the block back (kept for reuse, or unmapped).
void large_block_free(void* block);

}  // namespace vesk
