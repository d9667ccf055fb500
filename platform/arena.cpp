#include "platform/arena.h"

#include "platform/alloc_failures.h"

#include <cstring>

namespace vesk {

namespace {

constexpr uint64_t kHeaderSize = sizeof(ArenaBuffer);
// Requests beyond this are refused, so that size arithmetic never wraps.
constexpr uint64_t kLargestRequest = uint64_t{1} << 60;
// The buffers themselves need only the header's alignment; a request's own
// alignment is met inside the buffer.
constexpr uint8_t kBufferLog2Align = 4;

char* usable_start(ArenaBuffer* buffer) { return reinterpret_cast<char*>(buffer) + kHeaderSize; }
uint64_t usable_size(const ArenaBuffer* buffer) { return buffer->size - kHeaderSize; }

Arena& arena_of(void* context) { return *static_cast<Arena*>(context); }

// Whether `block` of `length` bytes is the most recent block of the arena.
bool is_newest_block(const Arena& arena, const void* block, uint64_t length) {
  if (arena.newest == nullptr) return false;
  return static_cast<const char*>(block) + length == usable_start(arena.newest) + arena.end_index;
}

// Serves `length` bytes at `align` from the newest buffer, or nullptr when
// they do not fit; the needed end index is left in `needed_end`.
void* take_from_newest(Arena& arena, uint64_t length, uint64_t align, uint64_t& needed_end) {
  char* base = usable_start(arena.newest);
  auto address = reinterpret_cast<uintptr_t>(base) + arena.end_index;
  uintptr_t adjusted = (address + align - 1) & ~(uintptr_t{align} - 1);
  uint64_t index = arena.end_index + (adjusted - address);
  needed_end = index + length;
  if (needed_end > usable_size(arena.newest)) return nullptr;
  arena.end_index = needed_end;
  return base + index;
}

}  // namespace

// A large request's buffer: this header, then the block.
struct LargeBlock {
  LargeBlock* previous;  // newer
  LargeBlock* next;      // older
  uint64_t size;         // bytes of the whole buffer, this header included
  uint64_t unused;
};

namespace {

constexpr uint64_t kLargeHeader = sizeof(LargeBlock);
static_assert(kLargeHeader % 16 == 0);

bool is_large(uint64_t length, uint8_t log2_align) { return length >= kArenaLargeRequest && log2_align <= 4; }

LargeBlock* large_header(void* block) { return reinterpret_cast<LargeBlock*>(static_cast<char*>(block) - kLargeHeader); }

void* alloc_large(Arena& arena, uint64_t length) {
  uint64_t size = length + kLargeHeader;
  auto* header = static_cast<LargeBlock*>(arena.child.alloc(size, kBufferLog2Align));
  if (header == nullptr) return nullptr;
  *header = LargeBlock{nullptr, arena.large, size, 0};
  if (arena.large != nullptr) arena.large->previous = header;
  arena.large = header;
  return reinterpret_cast<char*>(header) + kLargeHeader;
}

void free_large(Arena& arena, void* block) {
  LargeBlock* header = large_header(block);
  if (header->previous != nullptr) header->previous->next = header->next;
  if (header->next != nullptr) header->next->previous = header->previous;
  if (arena.large == header) arena.large = header->next;
  arena.child.free(header, header->size, kBufferLog2Align);
}

void* arena_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
  Arena& arena = arena_of(context);
  if (length > kLargestRequest || log2_align > 32 || allocation_fails()) return nullptr;
  if (is_large(length, log2_align)) return alloc_large(arena, length);
  uint64_t align = uint64_t{1} << log2_align;
  if (arena.newest != nullptr) {
    uint64_t needed_end = 0;
    if (void* block = take_from_newest(arena, length, align, needed_end)) return block;
    // Grow the newest buffer in place when the child allows it; by half its
    // size at least, so that a long run of small requests costs few resizes.
    uint64_t bigger = kHeaderSize + needed_end;
    if (bigger < arena.newest->size + arena.newest->size / 2) bigger = arena.newest->size + arena.newest->size / 2;
    if (arena.child.resize(arena.newest, arena.newest->size, bigger, kBufferLog2Align)) {
      arena.newest->size = bigger;
      return take_from_newest(arena, length, align, needed_end);
    }
  }
  // A new buffer: one and a half times what the previous one held plus this request.
  uint64_t previous = arena.newest != nullptr ? usable_size(arena.newest) : 0;
  uint64_t wanted = previous + length + align + 2 * kHeaderSize;
  uint64_t size = wanted + wanted / 2;
  auto* buffer = static_cast<ArenaBuffer*>(arena.child.alloc(size, kBufferLog2Align));
  if (buffer == nullptr) return nullptr;
  buffer->next = arena.newest;
  buffer->size = size;
  arena.newest = buffer;
  arena.end_index = 0;
  uint64_t needed_end = 0;
  return take_from_newest(arena, length, align, needed_end);
}

bool arena_resize(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t) {
  Arena& arena = arena_of(context);
  // A large block keeps its buffer and may only shrink while it stays large;
  // a small block never grows into a large one.
  if (is_large(length, log2_align)) return new_length <= length && is_large(new_length, log2_align);
  if (is_large(new_length, log2_align)) return false;
  if (!is_newest_block(arena, block, length)) return new_length <= length;
  if (new_length <= length) {
    arena.end_index -= length - new_length;
    return true;
  }
  uint64_t growth = new_length - length;
  if (growth > usable_size(arena.newest) - arena.end_index) return false;
  arena.end_index += growth;
  return true;
}

void* arena_remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length,
                  uintptr_t ret) {
  Arena& arena = arena_of(context);
  // A large block grows through its own buffer, which the child may move.
  if (is_large(length, log2_align) && is_large(new_length, log2_align) && new_length > length &&
      new_length <= kLargestRequest && !allocation_fails()) {
    LargeBlock* header = large_header(block);
    auto* moved = static_cast<LargeBlock*>(
        arena.child.remap(header, header->size, new_length + kLargeHeader, kBufferLog2Align));
    if (moved == nullptr) return nullptr;
    moved->size = new_length + kLargeHeader;
    if (moved->previous != nullptr) moved->previous->next = moved;
    if (moved->next != nullptr) moved->next->previous = moved;
    if (arena.large == header) arena.large = moved;
    return reinterpret_cast<char*>(moved) + kLargeHeader;
  }
  return arena_resize(context, block, length, log2_align, new_length, ret) ? block : nullptr;
}

void arena_free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t) {
  Arena& arena = arena_of(context);
  if (block == nullptr) return;
  if (is_large(length, log2_align)) return free_large(arena, block);
  if (is_newest_block(arena, block, length)) arena.end_index -= length;
}

constexpr AllocatorHooks kArenaHooks = {arena_alloc, arena_resize, arena_remap, arena_free};

const Arena* g_main_arena = nullptr;

}  // namespace

Arena make_arena(AllocatorRef child) { return Arena{child, nullptr, 0, nullptr}; }

AllocatorRef arena_allocator(Arena& arena) { return AllocatorRef{&arena, &kArenaHooks}; }

void arena_deinit(Arena& arena) {
  ArenaBuffer* buffer = arena.newest;
  while (buffer != nullptr) {
    ArenaBuffer* next = buffer->next;
    arena.child.free(buffer, buffer->size, kBufferLog2Align);
    buffer = next;
  }
  arena.newest = nullptr;
  arena.end_index = 0;
  while (arena.large != nullptr) free_large(arena, reinterpret_cast<char*>(arena.large) + kLargeHeader);
}

void arena_reset(Arena& arena, uint64_t keep_limit) {
  ArenaBuffer* kept = arena.newest;
  if (kept != nullptr && kept->size > keep_limit) kept = nullptr;
  ArenaBuffer* buffer = arena.newest;
  while (buffer != nullptr) {
    ArenaBuffer* next = buffer->next;
    if (buffer != kept) arena.child.free(buffer, buffer->size, kBufferLog2Align);
    buffer = next;
  }
  if (kept != nullptr) kept->next = nullptr;
  arena.newest = kept;
  arena.end_index = 0;
  while (arena.large != nullptr) free_large(arena, reinterpret_cast<char*>(arena.large) + kLargeHeader);
}

bool arena_take_mark(Arena& arena, ArenaMark* out) {
  ArenaMark mark{arena.newest, arena.end_index};
  if (arena_alloc(&arena, 1, 0, 0) == nullptr) return false;
  *out = mark;
  return true;
}

bool arena_after_mark(const Arena& arena, const ArenaMark& mark, const void* address) {
  auto p = reinterpret_cast<uintptr_t>(address);
  for (const ArenaBuffer* buffer = arena.newest; buffer != nullptr; buffer = buffer->next) {
    auto start = reinterpret_cast<uintptr_t>(buffer) + kHeaderSize;
    auto end = reinterpret_cast<uintptr_t>(buffer) + buffer->size;
    if (buffer == mark.buffer) return p >= start + mark.end_index && p < end;
    if (p >= start && p < end) return true;
  }
  return false;
}

void arena_reset_to(Arena& arena, const ArenaMark& mark, bool poison) {
  // How far the mark's buffer is used: the arena's end while it is still the
  // newest; once later buffers came, it may be used up to its last byte.
  uint64_t used_end = arena.end_index;
  while (arena.newest != nullptr && arena.newest != mark.buffer) {
    ArenaBuffer* older = arena.newest->next;
    if (poison) std::memset(usable_start(arena.newest), 0xA5, usable_size(arena.newest));
    arena.child.free(arena.newest, arena.newest->size, kBufferLog2Align);
    arena.newest = older;
    if (older != nullptr) used_end = usable_size(older);
  }
  if (arena.newest != nullptr && poison && used_end > mark.end_index) {
    std::memset(usable_start(arena.newest) + mark.end_index, 0xA5, used_end - mark.end_index);
  }
  arena.end_index = arena.newest != nullptr ? mark.end_index : 0;
}

uint64_t arena_capacity(const Arena& arena) {
  uint64_t total = 0;
  for (const ArenaBuffer* buffer = arena.newest; buffer != nullptr; buffer = buffer->next) total += buffer->size;
  for (const LargeBlock* block = arena.large; block != nullptr; block = block->next) total += block->size;
  return total;
}

uint64_t arena_bytes_in_use(const Arena& arena) {
  uint64_t total = 0;
  for (const ArenaBuffer* buffer = arena.newest; buffer != nullptr; buffer = buffer->next) {
    total += buffer->size - sizeof(ArenaBuffer);
  }
  for (const LargeBlock* block = arena.large; block != nullptr; block = block->next) total += block->size - kLargeHeader;
  return total;
}

void publish_main_arena(const Arena* arena) { g_main_arena = arena; }

uint64_t main_arena_capacity() { return g_main_arena != nullptr ? arena_capacity(*g_main_arena) : 0; }

}  // namespace vesk
