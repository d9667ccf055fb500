/*
 * Gives out numbers in place of C pointers and turns them back, checking each number against a
 * slot's generation. Slots hold the pointers, a hash map leads from a pointer to its slot so that
 * registering twice finds the same handle, and a queue holds released slots for reuse. Registering
 * takes a slot from the queue or the end of the array and enters it in the map; releasing undoes
 * the map entry, advances the generation and queues the slot. The internal helpers take no lock
 * themselves, so the public functions must hold it around them.
 */
#include "runtime/natives/handle_table.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/page_allocator.h"

namespace vesk {

namespace {

// A slot keeps its generation and its issued mark after release; that is how an old number can
// still be told apart from one that never named anything.
struct HandleSlot {
  uint64_t pointer = 0;     // 0 when free
  uint32_t generation = 0;  // low 20 bits used
  uint8_t live = 0;         // holds a registered pointer
  uint8_t issued = 0;       // given out at least once
};

// Open-addressing map from pointer to slot index; key 0 marks an empty cell.
struct PointerMapCell {
  uint64_t pointer;
  uint32_t index;
};

struct HandleTable {
  std::mutex lock;
  HandleSlot* slots = nullptr;
  uint64_t slot_count = 0;
  uint64_t slot_capacity = 0;
  PointerMapCell* cells = nullptr;
  uint64_t cell_capacity = 0;  // a power of two, or 0
  uint64_t cell_count = 0;
  uint32_t* queue = nullptr;
  uint64_t queue_head = 0;
  uint64_t queue_end = 0;
  uint64_t queue_capacity = 0;
};

HandleTable& table() {
  static HandleTable t;
  return t;
}

// Keeps index + 1 within the low 32 bits of a handle, where 0 is reserved to mean no slot.
constexpr uint64_t kMaxSlots = 0xFFFFFFFE;
constexpr double kMaxHandle = 9007199254740991.0;  // 2^53 - 1

// Grows `array` of `capacity` items of `size` bytes to `new_capacity`,
// keeping the first `used`; false when memory runs out (nothing changed).
bool grow_array(void*& array, uint64_t size, uint64_t capacity, uint64_t used, uint64_t new_capacity) {
  AllocatorRef pages = page_allocator();
  // Growing in place keeps the address. Otherwise the items move, so pointers into the old array,
  // such as a HandleSlot*, must not be kept across a call that can grow it.
  if (array != nullptr && pages.resize(array, capacity * size, new_capacity * size, 3)) return true;
  void* fresh = pages.alloc(new_capacity * size, 3);
  if (fresh == nullptr) return false;
  if (array != nullptr) {
    std::memcpy(fresh, array, used * size);
    pages.free(array, capacity * size, 3);
  }
  array = fresh;
  return true;
}

// Aligned pointers share zero low bits, while the map picks a cell by the low bits alone. The
// shifts and multiplications bring the high bits down, so that neighbouring pointers spread out.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

PointerMapCell* map_find(HandleTable& t, uint64_t pointer) {
  if (t.cell_capacity == 0) return nullptr;
  uint64_t mask = t.cell_capacity - 1;
  // The search ends at an empty cell, and there is one because map_insert keeps the table at most
  // half full.
  for (uint64_t at = mix(pointer) & mask;; at = (at + 1) & mask) {
    PointerMapCell& cell = t.cells[at];
    if (cell.pointer == 0) return nullptr;
    if (cell.pointer == pointer) return &cell;
  }
}

// The caller must know that the pointer is absent and that a cell is free; neither is checked
// here.
void map_put_fresh(PointerMapCell* cells, uint64_t capacity, uint64_t pointer, uint32_t index) {
  uint64_t mask = capacity - 1;
  uint64_t at = mix(pointer) & mask;
  while (cells[at].pointer != 0) at = (at + 1) & mask;
  cells[at] = PointerMapCell{pointer, index};
}

bool map_insert(HandleTable& t, uint64_t pointer, uint32_t index) {
  if (PointerMapCell* cell = map_find(t, pointer)) {
    cell->index = index;
    return true;
  }
  // Grows before the load would pass one half: 64 cells take 32 pointers, and the 33rd moves them
  // all to 128 cells. The old cells stay in use until the new ones are filled, so a failed request
  // changes nothing.
  if ((t.cell_count + 1) * 2 > t.cell_capacity) {
    uint64_t capacity = t.cell_capacity == 0 ? 64 : t.cell_capacity * 2;
    AllocatorRef pages = page_allocator();
    auto* cells = static_cast<PointerMapCell*>(pages.alloc(capacity * sizeof(PointerMapCell), 3));
    if (cells == nullptr) return false;
    std::memset(static_cast<void*>(cells), 0, capacity * sizeof(PointerMapCell));
    for (uint64_t i = 0; i < t.cell_capacity; i++) {
      if (t.cells[i].pointer != 0) map_put_fresh(cells, capacity, t.cells[i].pointer, t.cells[i].index);
    }
    if (t.cells != nullptr) pages.free(t.cells, t.cell_capacity * sizeof(PointerMapCell), 3);
    t.cells = cells;
    t.cell_capacity = capacity;
  }
  map_put_fresh(t.cells, t.cell_capacity, pointer, index);
  t.cell_count++;
  return true;
}

// Removes the pointer, shifting later cells of its run back (no tombstones).
void map_erase(HandleTable& t, uint64_t pointer) {
  PointerMapCell* cell = map_find(t, pointer);
  if (cell == nullptr) return;
  uint64_t mask = t.cell_capacity - 1;
  uint64_t hole = static_cast<uint64_t>(cell - t.cells);
  t.cells[hole].pointer = 0;
  t.cell_count--;
  // Emptying a cell in the middle of a run would hide the cells after it from map_find, so the
  // rest of the run is walked up to the next empty cell.
  for (uint64_t at = (hole + 1) & mask; t.cells[at].pointer != 0; at = (at + 1) & mask) {
    uint64_t home = mix(t.cells[at].pointer) & mask;
    // The cell may move into the hole when its home does not lie in (hole, at].
    bool between = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (!between) {
      t.cells[hole] = t.cells[at];
      t.cells[at].pointer = 0;
      hole = at;
    }
  }
}

bool queue_push(HandleTable& t, uint32_t index) {
  if (t.queue_end == t.queue_capacity) {
    uint64_t capacity = t.queue_capacity;
    // Capacities run 32, 80, 152 and so on. Entries already read also count as used until
    // take_slot shifts them out.
    do capacity = capacity + capacity / 2 + 32;
    while (capacity <= t.queue_end);
    void* array = t.queue;
    if (!grow_array(array, sizeof(uint32_t), t.queue_capacity, t.queue_end, capacity)) return false;
    t.queue = static_cast<uint32_t*>(array);
    t.queue_capacity = capacity;
  }
  t.queue[t.queue_end++] = index;
  return true;
}

// The caller holds the lock.
void release_handle_slot(HandleTable& t, uint32_t index) {
  HandleSlot& slot = t.slots[index];
  // Must come before the pointer is cleared, as the pointer is the key to erase.
  map_erase(t, slot.pointer);
  slot.pointer = 0;
  slot.live = 0;
  // The slot keeps its last generation, but as it is no longer live its handle yields no pointer
  // and reads as released.
  if (slot.generation == kHandleGenerationMask) return;  // retired: a new generation would wrap to 0
  slot.generation = (slot.generation + 1) & kHandleGenerationMask;
  (void)queue_push(t, index);  // unqueued when out of memory: the slot is never reused
}

// Slot 0 gives 1 at generation 0 and 4294967297 at generation 1.
double handle_of(uint32_t index, uint32_t generation) {
  return static_cast<double>((uint64_t{generation} << 32) | (uint64_t{index} + 1));
}

// The slot a handle names with its generation matching, or null; *issued
// tells whether the number names an issued slot at all.
HandleSlot* decode(HandleTable& t, double handle, bool* issued = nullptr) {
  if (issued != nullptr) *issued = false;
  // Written as a negated range so that NaN is refused too; the cast below is then exact and in
  // range.
  if (!(handle >= 1 && handle <= kMaxHandle) || std::trunc(handle) != handle) return nullptr;
  auto number = static_cast<uint64_t>(handle);
  uint64_t low = number & 0xFFFFFFFF;
  if (low == 0) return nullptr;
  uint64_t index = low - 1;
  if (index >= t.slot_count) return nullptr;
  HandleSlot& slot = t.slots[index];
  // Set before the generation is compared, so a stale number of a reused slot still reports as
  // issued.
  if (issued != nullptr) *issued = slot.issued != 0;
  if ((number >> 32) != slot.generation) return nullptr;
  return &slot;
}

// A slot index for a new registration, or false when the table is full.
bool take_slot(HandleTable& t, uint32_t* index) {
  // Released slots are reused oldest first, before the array grows.
  if (t.queue_head < t.queue_end) {
    uint64_t position = t.queue_head++;
    *index = t.queue[position];
    // Once at least 1025 entries are read and they make up about half the queue, the unread ones
    // move to the front. With position 1024 and end 2000, 975 entries move and the head returns to
    // 0.
    if (position > 1023 && t.queue_end < 2 * position + 2) {
      uint64_t unread = t.queue_end - t.queue_head;
      std::memmove(t.queue, t.queue + t.queue_head, unread * sizeof(uint32_t));
      t.queue_head = 0;
      t.queue_end = unread;
    }
    return true;
  }
  // False here means that no index is left; the growth below also gives false when memory runs
  // out.
  if (t.slot_count > kMaxSlots - 1) return false;
  if (t.slot_count == t.slot_capacity) {
    uint64_t capacity = t.slot_capacity;
    do capacity = capacity + capacity / 2 + 8;
    while (capacity <= t.slot_count);
    void* array = t.slots;
    if (!grow_array(array, sizeof(HandleSlot), t.slot_capacity, t.slot_count, capacity)) return false;
    t.slots = static_cast<HandleSlot*>(array);
    t.slot_capacity = capacity;
  }
  t.slots[t.slot_count] = HandleSlot{};
  *index = static_cast<uint32_t>(t.slot_count++);
  return true;
}

}  // namespace

double host_register_handle(void* pointer) {
  if (pointer == nullptr) return 0;
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto key = reinterpret_cast<uint64_t>(pointer);
  // Registrations are not counted: a second one returns the same number, and a single release ends
  // it for every holder.
  if (PointerMapCell* cell = map_find(t, key)) {
    HandleSlot& slot = t.slots[cell->index];
    if (slot.live) return handle_of(cell->index, slot.generation);
  }
  uint32_t index = 0;
  if (!take_slot(t, &index)) return 0;
  // The slot was taken but never given out for this pointer, so it goes back to the queue with its
  // generation unchanged.
  if (!map_insert(t, key, index)) {
    (void)queue_push(t, index);
    return 0;
  }
  HandleSlot& slot = t.slots[index];
  slot.pointer = key;
  slot.live = 1;
  slot.issued = 1;
  return handle_of(index, slot.generation);
}

void* host_handle_pointer(double handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  HandleSlot* slot = decode(t, handle);
  return (slot != nullptr && slot->live) ? reinterpret_cast<void*>(slot->pointer) : nullptr;
}

uint32_t host_handle_state(double handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  bool issued = false;
  HandleSlot* slot = decode(t, handle, &issued);
  if (slot != nullptr && slot->live) return 1;
  // A slot that was issued but does not match or is not live counts as released.
  return issued ? 2 : 0;
}

void* host_release_handle(double handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  HandleSlot* slot = decode(t, handle);
  if (slot == nullptr || !slot->live) return nullptr;
  void* pointer = reinterpret_cast<void*>(slot->pointer);
  release_handle_slot(t, static_cast<uint32_t>(slot - t.slots));
  return pointer;
}

uint32_t host_release_pointer(void* pointer) {
  if (pointer == nullptr) return 0;
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  PointerMapCell* cell = map_find(t, reinterpret_cast<uint64_t>(pointer));
  if (cell == nullptr || !t.slots[cell->index].live) return 0;
  // The index is passed by value, which matters because the release erases the very cell it was
  // read from.
  release_handle_slot(t, cell->index);
  return 1;
}

void reset_handle_table_for_tests() {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  AllocatorRef pages = page_allocator();
  if (t.slots) pages.free(t.slots, t.slot_capacity * sizeof(HandleSlot), 3);
  if (t.cells) pages.free(t.cells, t.cell_capacity * sizeof(PointerMapCell), 3);
  if (t.queue) pages.free(t.queue, t.queue_capacity * sizeof(uint32_t), 3);
  t.slots = nullptr;
  t.cells = nullptr;
  t.queue = nullptr;
  // Generations are lost with the slots, so numbering starts again at 1 and handles from before
  // the reset may match new ones.
  t.slot_count = t.slot_capacity = t.cell_capacity = t.cell_count = 0;
  t.queue_head = t.queue_end = t.queue_capacity = 0;
}

void set_handle_generation_for_tests(uint32_t slot_index, uint32_t generation) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  // The pointer and live mark stay, so handles given out under another generation stop matching.
  // Setting 0xFFFFF and then releasing the slot shows its retirement.
  if (slot_index < t.slot_count) t.slots[slot_index].generation = generation & kHandleGenerationMask;
}

}  // namespace vesk
