// The arena: a region allocator over a child allocator.
//
// Requests are served one after the other from the newest buffer; nothing is
// given back one by one except the most recent block, and `arena_deinit`
// returns every buffer to the child at once. Compile-time data lives here:
// loaders, compilers and reports drop whole structures and rely on the
// release at the end of the command.
#pragma once

#include "platform/allocator.h"

namespace vesk {

// The header at the start of every buffer of an arena.
struct ArenaBuffer {
  ArenaBuffer* next;  // the previous (older) buffer, or nullptr
  uint64_t size;      // bytes of the whole buffer, this header included
};

struct Arena {
  AllocatorRef child;             // where the buffers come from (page memory at start-up)
  ArenaBuffer* newest = nullptr;  // the list of buffers, newest first
  uint64_t end_index = 0;         // first unused byte of the newest buffer, after its header
  struct LargeBlock* large = nullptr;  // the blocks of a large request each, newest first
};

// An arena over `child`, without buffers yet.
Arena make_arena(AllocatorRef child);

// The arena as an allocator. Only the most recent block can grow, shrink or
// be freed for real; any other block shrinks without giving memory back,
// never grows, and its free does nothing. remap moves no small block.
// Requests of `kArenaLargeRequest` bytes and more are the exception: each is
// a buffer of its own, given back to the child when freed (a growing list
// leaves no copies of itself behind), and remap may move them.
inline constexpr uint64_t kArenaLargeRequest = 65536;
AllocatorRef arena_allocator(Arena& arena);

// Gives every buffer back to the child; the arena is empty and usable again.
void arena_deinit(Arena& arena);

// Empties the arena but keeps its newest buffer for the next requests when
// that buffer is at most `keep_limit` bytes (else it goes too); the older
// buffers and the large blocks go back to the child.
void arena_reset(Arena& arena, uint64_t keep_limit);

// A point in the arena's sequence of small blocks (large blocks are not
// covered: their owners free them one by one).
struct ArenaMark {
  ArenaBuffer* buffer = nullptr;  // the newest buffer then
  uint64_t end_index = 0;
};

// The arena's current end. Blocks served before it can no longer grow in
// place past it: a one-byte block is taken right after the mark for that
// (it is given back with the rest by `arena_reset_to`). false when that
// byte cannot be had.
bool arena_take_mark(Arena& arena, ArenaMark* out);

// Whether `address` lies in small-block memory the arena served after `mark`.
bool arena_after_mark(const Arena& arena, const ArenaMark& mark, const void* address);

// Gives back every small block served after `mark` (which must be a mark of
// this arena): the buffers that came later go back to the child, and the
// next request starts at the mark. Nothing may still use those blocks;
// with `poison` the bytes given back are overwritten first, so that a
// reader left behind reads nonsense at once.
void arena_reset_to(Arena& arena, const ArenaMark& mark, bool poison);

// The total size of all buffers of the arena.
uint64_t arena_capacity(const Arena& arena);

// The bytes the arena's buffers offer: each buffer's size less its header.
uint64_t arena_bytes_in_use(const Arena& arena);

// The main arena of the process (the one under the compile-time allocator),
// published at start-up so that the compile statistics can report its size.
void publish_main_arena(const Arena* arena);

// The capacity of the published main arena; 0 when none is published.
uint64_t main_arena_capacity();

}  // namespace vesk
