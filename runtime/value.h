// The 16-byte run-time value held in registers, globals, constants, list
// items and object attributes.
#pragma once

#include <cstdint>

namespace vesk {

// The kind of a Value.
enum class ValueTag : uint32_t {
  None = 0,
  Integer = 1,   // 64-bit signed integer in `payload`
  Float = 2,     // 64-bit float, its bits in `payload`
  Text = 3,      // `payload` points to a TextHeader
  List = 4,      // `payload` points to a ListHeader (also a map or a function value, by flags)
  Object = 5,    // `payload` points to an ObjectHeader (also a record, by a flag)
  Library = 6,   // library handle
  Pointer = 7,   // pointer handle
  Boolean = 8,   // 0 or 1 in `payload`
  Decimal = 9,   // fixed-point decimal: integer digits in `payload`, `scale` digits after the point
};

struct Value {
  uint64_t payload = 0;
  ValueTag tag = ValueTag::None;
  uint32_t scale = 0;
};
static_assert(sizeof(Value) == 16, "a Value is 16 bytes");

}  // namespace vesk
