// Blocks that hold a whole file read at once (an image, a source file whose
// fingerprint is checked). Each is a mapping of its own, 2 MiB-aligned and
// marked for huge pages when it is large: reading a file of megabytes then
// costs a handful of page faults instead of one per 4 KiB.
#pragma once

#include <cstdint>

namespace vesk {

// A zero-filled block of at least `length` bytes (16-aligned), or null.
void* file_block_alloc(uint64_t length);

// Gives back a block of `length` bytes from file_block_alloc.
void file_block_free(void* block, uint64_t length);

}  // namespace vesk
