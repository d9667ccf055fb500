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
#pragma once

#include "platform/allocator.h"

namespace vesk {

class FirstBlocks;

// The `RuntimeAllocator` (mimalloc), its small blocks first from the
// process's first blocks (first_blocks.h).
AllocatorRef mimalloc_allocator();

// The same with the small blocks first from `first`.
AllocatorRef mimalloc_allocator(FirstBlocks& first);

// The `PoisonAllocator`.
AllocatorRef poison_allocator();

// The byte that fills freed blocks under the `PoisonAllocator`.
inline constexpr unsigned char kPoisonByte = 0xDD;

}  // namespace vesk
