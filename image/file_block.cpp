// Mappings for whole files.
#include "image/file_block.h"

#include <sys/mman.h>

#include "platform/alloc_failures.h"

namespace vesk {

namespace {

constexpr uint64_t kHugePage = uint64_t{2} << 20;

// The mapping behind a block: room for the block and the alignment slack.
uint64_t mapping_length(uint64_t length) {
  return length >= kHugePage ? (length + kHugePage - 1) / kHugePage * kHugePage + kHugePage
                             : (length + 4095) / 4096 * 4096;
}

}  // namespace

void* file_block_alloc(uint64_t length) {
  if (length == 0) length = 1;
  if (length > (uint64_t{1} << 46) || allocation_fails()) return nullptr;
  const uint64_t mapped = mapping_length(length);
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (length < kHugePage) return base;
  // Keep the aligned middle; the slack before and after goes back at once.
  auto start = reinterpret_cast<uintptr_t>(base);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  uint64_t body = (length + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(base, aligned - start);
  uintptr_t end = start + mapped;
  if (end > aligned + body) ::munmap(reinterpret_cast<void*>(aligned + body), end - (aligned + body));
  ::madvise(reinterpret_cast<void*>(aligned), body, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void file_block_free(void* block, uint64_t length) {
  if (block == nullptr) return;
  if (length == 0) length = 1;
  uint64_t body = length >= kHugePage ? (length + kHugePage - 1) / kHugePage * kHugePage : (length + 4095) / 4096 * 4096;
  ::munmap(block, body);
}

}  // namespace vesk
