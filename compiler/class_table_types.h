// The flat class and accessor tables of a compiled program, in the layouts
// the machine reads (built by compiler/class_tables.cpp).
#pragma once

#include <cstdint>

namespace vesk {

// The call data of one method (8 bytes, the layout the machine reads).
struct MethodEntry {
  uint32_t entry = 0;     // first instruction of the method's function
  uint8_t frame = 0;      // registers of its frame
  uint8_t mask_id = 0;    // function id when 63 or less, else 0xFF
  uint8_t zero = 0;
  uint8_t param_count = 0;  // without a leading "this"; 255 for 255 and more
};
static_assert(sizeof(MethodEntry) == 8, "a method entry is 8 bytes");

// One attribute slot of a class (8 bytes).
struct AttributeSlot {
  uint32_t slot = 0;
  uint16_t name_id = 0;
  uint16_t zero = 0;
};
static_assert(sizeof(AttributeSlot) == 8, "an attribute slot is 8 bytes");

inline constexpr uint16_t kNoParentClass = 0xFFFF;
inline constexpr uint32_t kNoAccessor = 0xFFFFFFFF;

// K classes, N name columns.
struct ClassTables {
  uint32_t* dispatch = nullptr;  // K x N: 1 + index into method_ent, 0 none
  uint64_t width = 0;            // N
  MethodEntry* method_ent = nullptr;
  uint64_t method_count = 0;
  uint32_t* class_slots = nullptr;  // K
  uint32_t* attr_from = nullptr;    // K + 1
  AttributeSlot* attr_ent = nullptr;
  uint64_t attr_count = 0;
  uint32_t* class_konst = nullptr;   // K: the lower-cased class name
  uint16_t* class_parent = nullptr;  // K: kNoParentClass when none
  uint64_t class_count = 0;
};

struct AccessorTables {
  uint32_t* getter = nullptr;  // per name id: the name id of "get" + name
  uint32_t* setter = nullptr;
  uint64_t count = 0;
};

}  // namespace vesk
