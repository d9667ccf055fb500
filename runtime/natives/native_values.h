// Small helpers of the built-in natives for reading arguments and writing
// results in the native calling convention.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/natives/vnt_abi.h"

namespace vesk {

// A number argument (kind 1 or 2) as a double; false for any other kind.
inline bool native_number(const NativeValue& v, double* out) {
  if (v.kind == kNativeInteger) {
    *out = static_cast<double>(static_cast<int64_t>(v.payload));
    return true;
  }
  if (v.kind == kNativeFloat) {
    std::memcpy(out, &v.payload, 8);
    return true;
  }
  return false;
}

// The bytes of a text argument (kind 3).
inline std::string_view native_text(const NativeValue& v) {
  if (v.length == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(v.payload), v.length);
}

inline void set_integer_result(NativeValue* result, int64_t value) {
  *result = NativeValue{static_cast<uint64_t>(value), kNativeInteger, 0};
}

// Points the result at bytes the caller keeps alive until the host copies them.
inline void set_text_result(NativeValue* result, std::string_view bytes) {
  *result = NativeValue{reinterpret_cast<uint64_t>(bytes.data()), kNativeText, static_cast<uint32_t>(bytes.size())};
}

}  // namespace vesk
