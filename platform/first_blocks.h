// The first small blocks of the process, packed into one block.
//
// mimalloc gives every block size a page of its own and lays a free list over
// the first 4 KiB of it when the size is first used, so the few dozen small
// blocks of a short run (the parse, the compile, the start of the run) write
// some forty fresh memory pages; on a virtual machine a fresh page costs
// about 10 us, more than all the rest of a one-line program's own work.
// The first small blocks are therefore cut one after another from one
// 32 KiB block, of which a short run fills a few pages. A first block is
// never reused and never moves; once the block is used up, every block comes
// from mimalloc. At most 32 KiB of the process stay unused that way.
//
// The run-time allocator (runtime_allocators.h), the parser's allocator and
// the executable's operator new take their small blocks here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vesk {

// Blocks of at most this many bytes are taken from the first blocks.
inline constexpr size_t kFirstBlockMax = 2048;

// Blocks cut in order from a fixed piece of storage (aligned to 16), each
// after a 16-byte header that keeps its length; safe from any thread.
class FirstBlocks {
 public:
  constexpr FirstBlocks(unsigned char* storage, size_t size) : storage_(storage), size_(size) {}

  // A block of `length` bytes aligned to 16, or null when `length` is over
  // kFirstBlockMax or the storage is used up.
  void* take(size_t length);

  // Whether `block` lies in the storage.
  bool holds(const void* block) const;

  // The length `block` (which the storage holds) was taken with.
  size_t length_of(const void* block) const;

 private:
  unsigned char* storage_;
  size_t size_;
  std::atomic<size_t> used_{0};
};

// The process's first blocks.
FirstBlocks& first_blocks();

// malloc, calloc, realloc and free over `blocks` and mimalloc, for the
// parser's allocator.
void* first_or_mi_malloc(FirstBlocks& blocks, size_t length);
void* first_or_mi_calloc(FirstBlocks& blocks, size_t count, size_t size);
void* first_or_mi_realloc(FirstBlocks& blocks, void* block, size_t length);
void first_or_mi_free(FirstBlocks& blocks, void* block);

// The same over the process's first blocks, for the parser (tree-sitter):
// these never return null, since the parser could not report it; out of
// memory ends the process with "error: OutOfMemory". In the sanitizer build
// they are the C heap's.
void* packed_malloc(size_t length);
void* packed_calloc(size_t count, size_t size);
void* packed_realloc(void* block, size_t length);
void packed_free(void* block);

// The bytes the three functions above have been asked for on the calling
// thread since it began (a block grown by packed_realloc counts its new
// length). The parser's work grows with them, and unlike a clock they are the
// same on every run of the same parse: the loader bounds a parse by them.
uint64_t parser_bytes_requested();

}  // namespace vesk
