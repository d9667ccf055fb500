/*
 * Serves small early requests from a fixed static area and the rest from mimalloc, and builds the
 * parser's allocation functions on top. Blocks are carved off the area in order and never given
 * back. Since both kinds of block reach the same realloc and free, the address decides which kind
 * it is.
 */
#include "platform/first_blocks.h"

#include <mimalloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/alloc_failures.h"
#include "platform/errors.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"

namespace vesk {

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr size_t kProcessBytes = 32 * 1024;

alignas(4096) unsigned char g_process_storage[kProcessBytes];
// Constant initialization makes the area usable before any static constructor runs.
constinit FirstBlocks g_process_blocks(g_process_storage, kProcessBytes);

}  // namespace

void* FirstBlocks::take(size_t length) {
  if (length > kFirstBlockMax) return nullptr;
  // Rounds up to 16 and adds the header: 20 bytes take 48, and 0 bytes still take 16. The length
  // test above also keeps this sum from overflowing.
  size_t needed = kHeader + ((length + kAlign - 1) & ~(kAlign - 1));
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (needed > size_ - used) return nullptr;
  } while (!used_.compare_exchange_weak(used, used + needed, std::memory_order_relaxed));
  // The requested length goes in front of the block, where length_of reads it back for a realloc.
  std::memcpy(storage_ + used, &length, sizeof length);
  return storage_ + used + kHeader;
}

bool FirstBlocks::holds(const void* block) const {
  auto at = reinterpret_cast<uintptr_t>(block);
  auto start = reinterpret_cast<uintptr_t>(storage_);
  return at >= start && at - start < size_;
}

size_t FirstBlocks::length_of(const void* block) const {
  size_t length = 0;
  std::memcpy(&length, static_cast<const unsigned char*>(block) - kHeader, sizeof length);
  return length;
}

FirstBlocks& first_blocks() { return g_process_blocks; }

void* first_or_mi_malloc(FirstBlocks& blocks, size_t length) {
  if (void* first = blocks.take(length)) return first;
  return mi_malloc(length);
}

void* first_or_mi_calloc(FirstBlocks& blocks, size_t count, size_t size) {
  // Dividing instead of multiplying keeps the product from overflowing; whatever fails the test is
  // left to mi_calloc.
  if (size != 0 && count <= kFirstBlockMax / size) {
    if (void* first = blocks.take(count * size)) return std::memset(first, 0, count * size);
  }
  return mi_calloc(count, size);
}

// A first block never grows in place: it moves, and the old one stays unused.
void* first_or_mi_realloc(FirstBlocks& blocks, void* block, size_t length) {
  if (block == nullptr) return first_or_mi_malloc(blocks, length);
  if (!blocks.holds(block)) return mi_realloc(block, length);
  void* moved = first_or_mi_malloc(blocks, length);
  // The old block is untouched here, so the caller still holds valid data after a failure.
  if (moved == nullptr) return nullptr;
  size_t old_length = blocks.length_of(block);
  std::memcpy(moved, block, old_length < length ? old_length : length);
  return moved;
}

void first_or_mi_free(FirstBlocks& blocks, void* block) {
  // A first block is simply left in place. Null lies outside the area and goes to mi_free, which
  // accepts it.
  if (!blocks.holds(block)) mi_free(block);
}

namespace {

// The parser has no way to report a block it did not get: out of memory
// there ends the process as an error.
[[noreturn]] void out_of_memory_in_parser() {
  // Has to come first, because _exit runs no exit handlers that could still write buffered output.
  flush_stdout();
  write_stderr_error_line(ErrorCode::OutOfMemory);
  _exit(1);
}

void* given(void* block) {
  if (block == nullptr) out_of_memory_in_parser();
  return block;
}

// Counts requested bytes per thread; a realloc adds its full new length and a free subtracts
// nothing.
thread_local uint64_t t_parser_bytes = 0;

// In the sanitizer build the parser's blocks come from the C heap.
constexpr bool kSystemHeap =
#if defined(VESK_SANITIZED)
    true;
#else
    false;
#endif

}  // namespace

void* packed_malloc(size_t length) {
  if (allocation_fails()) out_of_memory_in_parser();
  t_parser_bytes += length;
  // The C heap may answer a zero-byte request with null, which given would take for lack of
  // memory, so at least one byte is asked for.
  if (kSystemHeap) return given(std::malloc(length == 0 ? 1 : length));
  return given(first_or_mi_malloc(first_blocks(), length));
}

void* packed_calloc(size_t count, size_t size) {
  if (allocation_fails()) out_of_memory_in_parser();
  t_parser_bytes += uint64_t(count) * size;
  if (kSystemHeap) return given(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
  return given(first_or_mi_calloc(first_blocks(), count, size));
}

void* packed_realloc(void* block, size_t length) {
  if (allocation_fails()) out_of_memory_in_parser();
  t_parser_bytes += length;
  if (kSystemHeap) return given(std::realloc(block, length == 0 ? 1 : length));
  return given(first_or_mi_realloc(first_blocks(), block, length));
}

uint64_t parser_bytes_requested() { return t_parser_bytes; }

void packed_free(void* block) {
  // The choice is fixed for the whole build, so a block returns to the heap it came from.
  if (kSystemHeap) {
    std::free(block);
    return;
  }
  first_or_mi_free(first_blocks(), block);
}

}  // namespace vesk
