// Allocation interface of the whole system.
//
// Code allocates through an `AllocatorRef` handed down by its caller, never
// through a global heap (tree-sitter alone keeps to the C heap). Two
// allocators are made at start-up: the compile-time arena (wrapped by a
// counting allocator) and the run-time allocator (mimalloc, or the poisoning
// allocator under VESK_POISON). Out of memory is reported as a null block or
// `false`; what to do about it is the caller's decision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// The four hooks of an allocator, in this order.
struct AllocatorHooks {
  // A block of `length` bytes aligned to 2^`log2_align`, or nullptr.
  void* (*alloc)(void* context, uint64_t length, uint8_t log2_align, uintptr_t return_address);
  // Whether the block now has `new_length` bytes in place (it never moves).
  bool (*resize)(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                 uintptr_t return_address);
  // The block with `new_length` bytes, possibly moved with its contents, or
  // nullptr (the caller then allocates, copies and frees).
  void* (*remap)(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                 uintptr_t return_address);
  // Gives the block back.
  void (*free)(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t return_address);
};

// One allocator as a value: a context handed to every hook, and the hooks.
struct AllocatorRef {
  void* context = nullptr;
  const AllocatorHooks* hooks = nullptr;

  void* alloc(uint64_t length, uint8_t log2_align = 4) const {
    return hooks->alloc(context, length, log2_align, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
  bool resize(void* block, uint64_t length, uint64_t new_length, uint8_t log2_align = 4) const {
    return hooks->resize(context, block, length, log2_align, new_length,
                         reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
  void* remap(void* block, uint64_t length, uint64_t new_length, uint8_t log2_align = 4) const {
    return hooks->remap(context, block, length, log2_align, new_length,
                        reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
  void free(void* block, uint64_t length, uint8_t log2_align = 4) const {
    hooks->free(context, block, length, log2_align, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
};

// The process-wide run-time allocator slot, filled once at start-up (and by
// tests that want to count or fail allocations). Everything that allocates at
// run time reads it: values, the virtual machine, eval, natives.
AllocatorRef& runtime_allocator();

}  // namespace vesk
