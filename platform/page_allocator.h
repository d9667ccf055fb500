// Page memory straight from the operating system (mmap), as an allocator.
//
// Blocks are whole pages; growth in place uses mremap without moving, and a
// shrink gives the tail pages back at once. The arena of the compile-time
// allocator sits on it, and start-up copies its few long-lived texts with it.
#pragma once

#include "platform/allocator.h"

namespace vesk {

// The page allocator (no context; safe from any thread).
AllocatorRef page_allocator();

// The system's page size in bytes.
uint64_t page_size();

}  // namespace vesk
