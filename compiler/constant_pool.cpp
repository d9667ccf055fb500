// The constant pool: texts (found through a map), integers and floats
// (found by a scan), all appended at the end so an index never changes.
#include <cstring>

#include "compiler/core.h"

namespace vesk {

namespace {

Err append_constant(ProgramBuilder& b, const Value& v, uint32_t* index) {
  if (!b.constants.push(b.allocator, v)) return Err::OutOfMemory;
  *index = uint32_t(b.constants.count - 1) + b.constant_base;
  return Err::Ok;
}

}  // namespace

Err intern_text_constant(ProgramBuilder& b, Text text, uint32_t* index) {
  CompileStats& stats = compile_stats();
  ++stats.konst_index;
  stats.konst = b.constants.count;
  if (text.size() > 1 && (text[0] == '"' || text[0] == '\'' || text[0] == '`')) {
    text = text.substr(1, text.size() - 2);
  }
  if (const uint32_t* found = b.text_constants.find(text)) {
    *index = *found + b.constant_base;
    return Err::Ok;
  }
  if (text.size() > 0xFFFFFFFFu) return Err::Unsupported;
  auto* header = static_cast<ConstTextHeader*>(b.allocator.alloc(sizeof(ConstTextHeader), 3));
  if (header == nullptr) return Err::OutOfMemory;
  *header = ConstTextHeader{text.data(), uint32_t(text.size()), 1, 0, 0};
  uint32_t position = uint32_t(b.constants.count);
  VESK_TRY(append_constant(b, Value{reinterpret_cast<uint64_t>(header), ValueTag::Text, 0}, index));
  if (!b.text_constants.put(b.allocator, text, position)) {
    b.constants.truncate(position);
    return Err::OutOfMemory;
  }
  stats.konst = b.constants.count;
  return Err::Ok;
}

Err intern_lowered_text_constant(ProgramBuilder& b, Text text, uint32_t* index) {
  char* buffer = static_cast<char*>(b.allocator.alloc(text.size() + 2, 0));
  if (buffer == nullptr) return Err::OutOfMemory;
  buffer[0] = '"';
  for (size_t i = 0; i < text.size(); ++i) buffer[i + 1] = char(ascii_lower(static_cast<unsigned char>(text[i])));
  buffer[text.size() + 1] = '"';
  return intern_text_constant(b, Text(buffer, text.size() + 2), index);
}

Err intern_integer_constant(ProgramBuilder& b, int64_t v, uint32_t* index) {
  for (uint64_t i = 0; i < b.constants.count; ++i) {
    const Value& c = b.constants[i];
    if (c.tag == ValueTag::Integer && c.payload == uint64_t(v)) {
      *index = uint32_t(i) + b.constant_base;
      return Err::Ok;
    }
  }
  return append_constant(b, Value{uint64_t(v), ValueTag::Integer, 0}, index);
}

Err intern_float_constant(ProgramBuilder& b, double x, uint32_t* index) {
  for (uint64_t i = 0; i < b.constants.count; ++i) {
    const Value& c = b.constants[i];
    if (c.tag != ValueTag::Float) continue;
    double y;
    std::memcpy(&y, &c.payload, sizeof y);
    if (y == x) {
      *index = uint32_t(i) + b.constant_base;
      return Err::Ok;
    }
  }
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return append_constant(b, Value{bits, ValueTag::Float, 0}, index);
}

}  // namespace vesk
