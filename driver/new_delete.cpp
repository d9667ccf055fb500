// The executable's operator new and delete: small blocks come first from the
// process's first blocks (platform/first_blocks.h), the rest from mimalloc.
// Not linked under the sanitizers, which bring their own. Every request can
// be made to fail for the tests of out-of-memory paths
// (platform/alloc_failures.h).
#include <mimalloc.h>

#include <cstddef>
#include <new>

#include "platform/alloc_failures.h"
#include "platform/first_blocks.h"

namespace {

// Serves every form of new and delete below through a few helpers. Plain requests try the first
// blocks and then mimalloc; aligned ones go straight to mimalloc. The throwing forms wrap the
// nothrow helpers and turn null into std::bad_alloc. Each delete has to take the route matching
// its new, because a plain block may come from either source.
void* take_nothrow(std::size_t length) noexcept {
  // Asked before the first blocks, so that a forced failure also hits requests they could have
  // served.
  if (vesk::allocation_fails()) return nullptr;
  if (void* first = vesk::first_blocks().take(length)) return first;
  return mi_malloc(length);
}

// The first blocks are passed over here: their take is given a length only, with no way to ask for
// an alignment.
void* take_aligned_nothrow(std::size_t length, std::size_t align) noexcept {
  if (vesk::allocation_fails()) return nullptr;
  return mi_malloc_aligned(length, align);
}

// A plain block does not record which source it came from, so the choice between the first blocks
// and mi_free is made from the block itself.
void give_back(void* block) noexcept { vesk::first_or_mi_free(vesk::first_blocks(), block); }
// Aligned blocks come from mimalloc alone, and mi_free accepts them without being told the
// alignment.
void give_back_aligned(void* block) noexcept { mi_free(block); }

void* take(std::size_t length) {
  void* block = take_nothrow(length);
  // An exception that nobody catches on the way reaches main, which reports OutOfMemory and ends
  // with status 1.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* take_aligned(std::size_t length, std::align_val_t align) {
  void* block = take_aligned_nothrow(length, static_cast<std::size_t>(align));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t length) { return take(length); }
void* operator new[](std::size_t length) { return take(length); }
// The nothrow forms call the helper directly: going through take would let an exception leave a
// noexcept function and terminate the program.
void* operator new(std::size_t length, const std::nothrow_t&) noexcept { return take_nothrow(length); }
void* operator new[](std::size_t length, const std::nothrow_t&) noexcept { return take_nothrow(length); }
void* operator new(std::size_t length, std::align_val_t align) { return take_aligned(length, align); }
void* operator new[](std::size_t length, std::align_val_t align) { return take_aligned(length, align); }
void* operator new(std::size_t length, std::align_val_t align, const std::nothrow_t&) noexcept {
  return take_aligned_nothrow(length, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t length, std::align_val_t align, const std::nothrow_t&) noexcept {
  return take_aligned_nothrow(length, static_cast<std::size_t>(align));
}

void operator delete(void* block) noexcept { give_back(block); }
void operator delete[](void* block) noexcept { give_back(block); }
// The size is not needed, so the sized and unsized forms behave alike.
void operator delete(void* block, std::size_t) noexcept { give_back(block); }
void operator delete[](void* block, std::size_t) noexcept { give_back(block); }
// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { give_back(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { give_back(block); }
// The compiler picks the align_val_t forms for over-aligned types in both new and delete, which
// keeps the two routes paired.
void operator delete(void* block, std::align_val_t) noexcept { give_back_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { give_back_aligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { give_back_aligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { give_back_aligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { give_back_aligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { give_back_aligned(block); }
