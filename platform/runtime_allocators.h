// The run-time allocators: where run-time values, the virtual machine, eval,
// the natives and the resident program get their memory.
//
// The `RuntimeAllocator` sits on mimalloc (its first small blocks packed,
// first_blocks.h); the `PoisonAllocator`, chosen by
// `VESK_POISON`, fills every freed block with 0xDD and never gives it back,
// so a use after free shows. Neither resizes in place: growth goes through
// remap (a mimalloc reallocation), or under poisoning through a copy. Both
// are safe from any thread. The slot `runtime_allocator()` (allocator.h)
// holds the one chosen at start-up; until then it holds the
// `RuntimeAllocator`.
//
// In the sanitizer build (VESK_SANITIZED) the process's `RuntimeAllocator`
// is the C heap instead (malloc, realloc, free), and so are the blocks under
// the poisoning allocator, the parser's blocks and page memory: the
// sanitizers then see every block of the process. The mimalloc allocator over
// explicit first blocks stays available there, for its own tests.
#pragma once

#include "platform/allocator.h"

namespace vesk {

class FirstBlocks;

// The process's `RuntimeAllocator`: mimalloc, its small blocks first from
// the process's first blocks (first_blocks.h); the C heap in the sanitizer
// build.
AllocatorRef mimalloc_allocator();

// The mimalloc allocator with the small blocks first from `first` (in every
// build).
AllocatorRef mimalloc_allocator(FirstBlocks& first);

// The C heap as an allocator (aligned blocks; remap is a reallocation).
AllocatorRef system_heap_allocator();

// Marks a block that the process keeps until it ends by design (a run's
// constant table and its static texts): the leak check of the sanitizer build
// then neither reports it nor what it points to. Nothing elsewhere.
void keep_for_the_process(const void* block);

// The `PoisonAllocator`.
AllocatorRef poison_allocator();

// The byte that fills freed blocks under the `PoisonAllocator`.
inline constexpr unsigned char kPoisonByte = 0xDD;

}  // namespace vesk
