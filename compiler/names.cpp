// Interned names and the copy of the constant pool for the run.
#include <cstring>

#include "compiler/core.h"
#include "platform/runtime_allocators.h"

namespace vesk {

Err intern_name(ProgramBuilder& b, Text name, uint16_t* id) {
  // Short names are folded on the stack; longer ones in the arena.
  char small[256];
  char* lowered = small;
  if (name.size() > sizeof small) {
    lowered = static_cast<char*>(b.allocator.alloc(name.size(), 0));
    if (lowered == nullptr) return Err::OutOfMemory;
  }
  for (size_t i = 0; i < name.size(); ++i) lowered[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
  Text key(lowered, name.size());
  if (const uint32_t* found = b.name_ids.find(key)) {
    *id = uint16_t(*found);
    return Err::Ok;
  }
  if (b.names_frozen) {
    b.first_refusal.cause = "eval: a name the program never mentions";
    b.first_refusal.excerpt = name;
    return Err::Unsupported;
  }
  // Ids are 16 bits: past 65,536 names a new name gets no id rather than
  // another name's.
  if (b.names.count >= 65536) {
    refuse_node_because(b, SourceNode{}, "the program has more than 65536 distinct names");
    return Err::Unsupported;
  }
  bool ok = true;
  Text owned = key.data() == small ? copy_text(b.allocator, key, &ok) : key;
  if (!ok) return Err::OutOfMemory;
  if (!b.names.push(b.allocator, name)) return Err::OutOfMemory;
  uint32_t n = uint32_t(b.names.count - 1);
  if (!b.name_ids.put(b.allocator, owned, n)) {
    b.names.truncate(n);
    return Err::OutOfMemory;
  }
  *id = uint16_t(n);
  return Err::Ok;
}

Err copy_konst_table(AllocatorRef a, const Value* pool, uint64_t count, Value** out) {
  *out = nullptr;
  if (count >= (uint64_t(1) << 60)) return Err::OutOfMemory;
  Value* copy = static_cast<Value*>(a.alloc(count == 0 ? 16 : count * sizeof(Value), 3));
  if (copy == nullptr) return Err::OutOfMemory;
  // The table and its texts are static: they stay until the process ends.
  keep_for_the_process(copy);
  for (uint64_t i = 0; i < count; ++i) {
    const Value& v = pool[i];
    if (v.tag != ValueTag::Text) {
      copy[i] = v;
      continue;
    }
    const auto* from = reinterpret_cast<const ConstTextHeader*>(v.payload);
    uint32_t n = from->length;
    char* bytes = static_cast<char*>(a.alloc(n == 0 ? 1 : n, 0));
    auto* header = static_cast<ConstTextHeader*>(a.alloc(sizeof(ConstTextHeader), 3));
    keep_for_the_process(bytes);
    keep_for_the_process(header);
    if (bytes == nullptr || header == nullptr) return Err::OutOfMemory;
    if (n == 0) {
      bytes[0] = 0;
    } else {
      std::memcpy(bytes, from->bytes, n);
    }
    *header = ConstTextHeader{bytes, n, kStaticTextRefcount, 0, 0};
    copy[i] = Value{reinterpret_cast<uint64_t>(header), ValueTag::Text, 0};
  }
  *out = copy;
  return Err::Ok;
}

}  // namespace vesk
