// The executable's operator new and delete: small blocks come first from the
// process's first blocks (platform/first_blocks.h), the rest from mimalloc.
// Not linked under the sanitizers, which bring their own.
#include <mimalloc.h>

#include <cstddef>
#include <new>

#include "platform/first_blocks.h"

namespace {

void* take(std::size_t length) {
  if (void* first = vesk::first_blocks().take(length)) return first;
  return mi_new(length);
}

void* take_nothrow(std::size_t length) noexcept {
  if (void* first = vesk::first_blocks().take(length)) return first;
  return mi_new_nothrow(length);
}

void give_back(void* block) noexcept { vesk::first_or_mi_free(vesk::first_blocks(), block); }

}  // namespace

void* operator new(std::size_t length) { return take(length); }
void* operator new[](std::size_t length) { return take(length); }
void* operator new(std::size_t length, const std::nothrow_t&) noexcept { return take_nothrow(length); }
void* operator new[](std::size_t length, const std::nothrow_t&) noexcept { return take_nothrow(length); }
void* operator new(std::size_t length, std::align_val_t align) { return mi_new_aligned(length, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t length, std::align_val_t align) { return mi_new_aligned(length, static_cast<std::size_t>(align)); }
void* operator new(std::size_t length, std::align_val_t align, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(length, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t length, std::align_val_t align, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(length, static_cast<std::size_t>(align));
}

void operator delete(void* block) noexcept { give_back(block); }
void operator delete[](void* block) noexcept { give_back(block); }
void operator delete(void* block, std::size_t) noexcept { give_back(block); }
void operator delete[](void* block, std::size_t) noexcept { give_back(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { give_back(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { give_back(block); }
void operator delete(void* block, std::align_val_t) noexcept { mi_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { mi_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { mi_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { mi_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(block); }
